// Video wakes on a real window (SDL on Xvfb, scripts/test-env): two seconds
// of a steady 30 fps stream with one size change cost one full update for
// the first frame and one for the size change; every other frame is a
// render-only pass, and the main world's presentation record changes only
// in those two updates. Afterwards the window rests without updates.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "reactive_render/plugin.hpp"
#include "video_frames.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"

namespace vorla_framework::video {
namespace {

namespace sp = ecs::std_plugins;
using namespace std::chrono_literals;

// Systems write these while the test's callbacks read them, so the counters are atomic. They are
// never reset; the test works with differences.
struct Seen {
  std::mutex mutex;
  std::atomic<uint64_t> updates{0};
  std::atomic<unsigned long> x_window{0};
  std::atomic<uint64_t> render_frames{0};
  std::atomic<uint64_t> presentation_changes{0};
};
// Holds a pointer, not the counters, so the main world and the render sub-app can each have the
// resource and still add to the same totals.
struct SeenRes {
  std::shared_ptr<Seen> seen;
};

// Runs in the main app's PostUpdate, so one call stands for one full update.
void observe(ecs::Res<SeenRes> res, ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles,
             ecs::Query<ecs::Ref<bridge::VideoPresentationState>> states) {
  Seen& s = *res->seen;
  s.updates.fetch_add(1);
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  for (const auto& state : states) {
    if (state.is_changed()) s.presentation_changes.fetch_add(1);
  }
}
void count_render(ecs::Res<SeenRes> res) { res->seen->render_frames.fetch_add(1); }

// The three loads are separate, not one snapshot, so the numbers belong together only when taken
// while the window is at rest.
struct Counts {
  uint64_t updates, render_frames, presentation_changes;
  static Counts of(const Seen& s) { return {s.updates.load(), s.render_frames.load(), s.presentation_changes.load()}; }
};

class VideoWakes : public event_loop_bridge::testing::RealWindowTest<Seen> {};

TEST_F(VideoWakes, SteadyStreamCostsRenderOnlyPassesExceptFirstFrameAndSizeChange) {
  open_window("video wakes");
  // A skip raised inside open_window only returns from that helper, so the body has to leave by
  // itself.
  if (IsSkipped()) return;
  app.add_plugins(sp::TimePlugin{}).add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{});
  app.add_plugins(sp::VisibilityPlugin{}).add_plugins(sp::AssetPlugin{}).add_plugins(sp::ImagePlugin{});
  app.add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{}).add_plugins(sp::PickingPlugin{});
  app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(plugin::core::CorePlugin{});
  app.add_plugins(bridge::VideoBridgePlugin{});
  app.insert_resource(SeenRes{seen});
  app.sub_app(reactive_render::ReactiveRenderApp)->world().insert_resource(SeenRes{seen});
  // SeenRes is not changed after it is inserted, so the counter opts out of being skipped for
  // unchanged input; a skipped pass would be missing from the total.
  app.sub_app(reactive_render::ReactiveRenderApp)
      ->schedule(reactive_render::ReactiveRender)
      .add_systems(ecs::system<&count_render>()
                       .in_set(reactive_render::ReactiveRenderSystems::Cleanup)
                       .unchanged_skip(ecs::UnchangedSkip::Never));
  app.add_systems(ecs::PostUpdate, ecs::system<&observe>());
  add_quit();
  auto slot = bridge::VideoFrameSlot::make();
  app.world().spawn(bridge::VideoSlot{slot});
  ecs::ExternalMessageWriter<bridge::VideoReady> ready =
      app.world().resource<ecs::ExternalMessageWriter<bridge::VideoReady>>();

  const testing::Pattern small = testing::Pattern::blocks(0), large = testing::Pattern::blocks(1);
  Counts before{}, after{};
  uint64_t published = 0;
  run_driven([](auto*, int, int) {},
             [&] {
               // Let the window settle: no update for half a second.
               uint64_t last = seen->updates.load();
               // Startup updates would spoil the expected count of two. The wait is bounded at 100
               // rounds, 50 seconds.
               for (int i = 0; i < 100; ++i) {
                 std::this_thread::sleep_for(500ms);
                 if (seen->updates.load() == last) break;
                 last = seen->updates.load();
               }
               // Taken before the producer exists, as its thread publishes the first frame at once
               // and that update must be counted.
               before = Counts::of(*seen);
               // The destructor joins the thread when this callback ends, so no frame is published
               // during the final wait and `ready`, captured by reference, outlives the last
               // write.
               testing::Producer producer(slot, {{640, 360, &small}, {1280, 720, &large}},
                                          [&ready] { ready.write(bridge::VideoReady{}); });
               std::this_thread::sleep_for(1s);
               // The producer reads the phase once per frame, so the new size and picture arrive
               // together with the next frame.
               producer.set_phase(1);
               std::this_thread::sleep_for(1s);
               published = producer.published();
             },
             [&] {
               std::this_thread::sleep_for(1s);  // the last wakes are handled
               after = Counts::of(*seen);
             });
  const uint64_t full = after.updates - before.updates;
  // Takes one render pass off for each full update: 61 passes with 2 updates leave 59. Fewer
  // passes than updates would wrap the unsigned difference to a huge value and fail the upper
  // bound.
  const uint64_t render_only = (after.render_frames - before.render_frames) - full;
  EXPECT_EQ(full, 2u) << "one full update for the first frame and one for the size change";
  EXPECT_EQ(after.presentation_changes - before.presentation_changes, 2u);
  // Wakes may coalesce under load; most frames still get their pass.
  EXPECT_GE(render_only, published / 3) << published << " frames published";
  // Two seconds at 33 ms give about 61 frames, so the accepted range is roughly 20 to 61.
  EXPECT_LE(render_only, published);
}

}  // namespace
}  // namespace vorla_framework::video
