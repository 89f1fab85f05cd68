// Pictures reach the in-call screen's tiles in a real window: SDL under
// Xvfb (scripts/test-env), the event-loop bridge updating only on demand,
// the call UI and the renderer on lavapipe drawing the window's scene into
// its offscreen target, read back after every frame. The tiles: the local
// camera (track 20) and a remote screen share (track 21). Tracks join and
// get their slots through an external message, as the engine's records
// arrive; pictures the way the track pipelines hand them over, from another
// thread: published into the slot, then one `VideoReady`. Nothing else wakes
// the window, and once the pictures stopped it rests.
//
// One windowing loop per process: each test runs in its own process under
// CTest.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "call_window.hpp"
#include "call/views/host.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "screens/incall/view.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"
#include "vorla_framework/media/runtime/output/video/slot.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "world/gpu_scene_app.hpp"

namespace call {
namespace {

using namespace std::chrono_literals;
namespace sp = ::ecs::std_plugins;
namespace rr = ::reactive_render;
namespace st = ::fenk_protocol::entity::state;
namespace cs = ::fenk_protocol::entity::state::app::call::session;
namespace bridge = ::vorla_framework::video::bridge;
namespace output = ::vorla_framework::media::runtime::output::video;
namespace input = ::vorla_framework::media::runtime::input;
using ::fenk_protocol::entity::call::session::track::CallSessionTrack;

constexpr std::uint32_t W = 1280, H = 720;
constexpr std::uint64_t CAMERA = 20, SHARE = 21;
// The pictures: one flat colour each (sRGB bytes as the target stores them).
constexpr std::array<std::uint8_t, 3> CAMERA_RGB{60, 180, 40}, SHARE_RGB{200, 40, 160};
// A tile shows its picture when the frame holds this many pixels of its
// colour (a tile is about 440 x 250).
constexpr std::size_t PICTURE_PIXELS = 20000;

struct Seen {
  std::mutex mutex;
  // The tiles laid out (under the mutex).
  std::size_t tiles = 0;
  // The passes (full and render-only) run when a tile first showed its
  // picture in a drawn frame (under the mutex).
  std::map<std::uint64_t, std::uint64_t> shown_at;
  std::atomic<std::uint64_t> updates{0}, passes{0};
  std::atomic<unsigned long> x_window{0};
  std::atomic<size_t> pacer_keys{0};
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};
struct Mounted {
  bool done = false;
};

// A track that joins the call (the engine's records of it arriving), with
// the slot its pictures come through; with `slot_only`, the slot a track
// already in the call gets when its pipeline starts.
struct Arrive {
  std::uint64_t key = 0;
  std::shared_ptr<output::VideoFrameSlot> slot;
  bool slot_only = false;
};

// The call's tiles and video tracks of each key: participant, kind and
// whether it is the local one.
struct TrackInfo {
  std::uint64_t participant;
  std::uint8_t kind, local;
};
const std::map<std::uint64_t, TrackInfo> TRACKS{{CAMERA, {2, 1, 1}}, {SHARE, {3, 2, 0}}};

// Gives the track of `key` its slot, as its pipeline does when it starts.
void attach_slot(ecs::World& w, std::uint64_t key, std::shared_ptr<output::VideoFrameSlot> slot) {
  for (auto [e, track] : w.query<ecs::Entity, const CallSessionTrack&>()) {
    if (track.track_id() == key) w.insert(e, bridge::VideoSlot{slot});
  }
}

// Adds the track's tile entry and its track entity (with its slot when
// given).
void add_track(ecs::World& w, std::uint64_t key, std::shared_ptr<output::VideoFrameSlot> slot) {
  const TrackInfo& t = TRACKS.at(key);
  for (auto session : w.query<ecs::Mut<cs::CallSessionState>, ecs::With<views::AppShell>>()) {
    std::vector<cs::CallSessionTile> entries = session.get().entries();
    entries.push_back(cs::CallSessionTile::new_(t.participant, key, t.kind, t.local, 1, 0, 0));
    session.get_mut().set_entries(entries);
  }
  const ecs::Entity e = w.spawn(CallSessionTrack::new_(key, 7, t.kind, 0, t.participant, 1));
  if (slot) w.insert(e, bridge::VideoSlot{std::move(slot)});
}

void arrive(ecs::MessageReader<Arrive> in, ecs::Commands commands) {
  for (const Arrive* a : in.read()) {
    commands.queue([key = a->key, slot = a->slot, slot_only = a->slot_only](ecs::World& w) {
      if (slot_only) {
        attach_slot(w, key, slot);
      } else {
        add_track(w, key, slot);
      }
    });
  }
}

// Once the stage's flow root exists, the in-call screen goes under it; the
// cameras draw into the offscreen target, which is read back.
void mount(ecs::ResMut<Mounted> mounted,
           ecs::Query<ecs::Entity, ecs::With<vorla_framework::plugin::window::DesktopWindowHost>> hosts,
           ecs::Query<ecs::Mut<sp::Camera>> cameras, ecs::Commands commands) {
  testing::draw_offscreen(cameras, W, H);
  if (mounted->done) return;
  for (ecs::Entity host : hosts) {
    namespace flow = vorla_framework::world::flow;
    flow::FlowBuilder column = flow::new_column();
    column.flow.width = vorla_framework::world::ui_layout::flow::FlowLength::percent(1.0F);
    column.flow.height = vorla_framework::world::ui_layout::flow::FlowLength::percent(1.0F);
    const ecs::Entity node =
        flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), commands);
    commands.entity(node).add_child(quon_call_ui::active::spawn_incall_root(commands));
    commands.entity(host).add_child(node);
    mounted->done = true;
    return;
  }
}

// Main world, after every full update: the tiles laid out, the window, the
// pacer.
void observe(ecs::Res<SeenRes> res, ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
             ecs::Query<const quon_call_ui::active::TileBinding&, const vorla_framework::world::ui_layout::Dimension&> tiles,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  {
    std::lock_guard lock(s.mutex);
    s.tiles = 0;
    for (auto [binding, size] : tiles) {
      (void)binding;
      s.tiles += size.width > 0;
    }
  }
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  s.updates.fetch_add(1);
  s.passes.fetch_add(1);
}

void count_render_only(ecs::Res<SeenRes> res) { res->seen->passes.fetch_add(1); }

// Render world, after every frame: reads the frame back and notes the
// first frame in which a tile shows its picture.
void read_back(ecs::Res<SeenRes> res, ecs::Res<rr::gpu::ReactiveGpuState> state) {
  Seen& s = *res->seen;
  if (!state->has_device()) return;
  std::optional<rr::gpu::CapturedFrame> frame;
  {
    std::lock_guard guard(*state->lock);
    rr::gpu::GpuRuntime* rt = rr::gpu::gpu_runtime(*state);
    if (rt == nullptr) return;
    auto captured = rr::gpu::capture_offscreen_frame(*rt);
    if (!captured || captured->width != W || captured->height != H) return;
    frame = std::move(*captured);
  }
  std::lock_guard lock(s.mutex);
  for (const auto& [key, colour] : {std::pair{CAMERA, CAMERA_RGB}, std::pair{SHARE, SHARE_RGB}}) {
    if (s.shown_at.contains(key)) continue;
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::size_t{W} * H; ++i) {
      const std::uint8_t* p = &frame->pixels[i * 4];
      bool same = true;
      for (size_t c = 0; c < 3; ++c) same &= std::abs(int(p[c]) - int(colour[c])) <= 3;
      count += same;
    }
    if (count >= PICTURE_PIXELS) s.shown_at[key] = s.passes.load();
  }
}

// A 64 x 36 picture of one colour, as a decoder or the camera hands it over.
input::VideoFrame picture(const std::array<std::uint8_t, 3>& rgb) {
  constexpr std::uint32_t FW = 64, FH = 36;
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t i = 0; i < FW * FH; ++i) pixels.insert(pixels.end(), {rgb[2], rgb[1], rgb[0], 255});  // BGRA
  input::VideoFrame f;
  f.width = FW;
  f.height = FH;
  f.format = input::PixelFormat::Bgra;
  f.data = input::cpu_frame_data({std::move(pixels)}, {std::size_t{FW} * 4});
  return f;
}

class InCallVideoWindow : public testing::CallWindowTest<Seen> {
 protected:
  // The window with the in-call screen of call 7 whose tracks `present`
  // are there from the start, those of `slotless` without their slot.
  void start(const std::vector<std::uint64_t>& present, const std::vector<std::uint64_t>& slotless = {}) {
    if (!open_call_window("in-call video test")) return;
    add_call_ui();
    app.add_plugins(vorla_framework::world::testing::offscreen_gpu_plugin(W, H, validation));
    ecs::World& w = app.world();
    auto session = cs::CallSessionState::default_();
    session.set_status(st::app::call::CallStatus::InCall);
    session.set_call_id(7);
    w.spawn(views::AppShell{}, st::view::connect::ConnectView::default_(),
            st::app::connection::ConnectionState::default_(), st::view::call::CallView::default_(), session);
    for (const auto& [key, info] : TRACKS) slots[key] = output::VideoFrameSlot::make();
    for (std::uint64_t key : present) add_track(w, key, slots[key]);
    for (std::uint64_t key : slotless) add_track(w, key, nullptr);
    event_loop_bridge::external::add_external_message<Arrive>(app, 4);
    arrivals.emplace(w.resource<ecs::ExternalMessageWriter<Arrive>>());
    app.add_systems(ecs::Update, ecs::system<&arrive>().after(ecs::ExternalMessageSystems::Import));
    ready.emplace(w.resource<ecs::ExternalMessageWriter<bridge::VideoReady>>());
    app.insert_resource(SeenRes{seen});
    app.init_resource<Mounted>();
    app.add_systems(ecs::Update, ecs::system<&mount>());
    app.add_systems(ecs::Last, ecs::system<&observe>().unchanged_skip(ecs::UnchangedSkip::Never));
    app.add_systems(ecs::RenderOnly, ecs::system<&count_render_only>().unchanged_skip(ecs::UnchangedSkip::Never));
    testing::add_render_read_back<&read_back>(app, SeenRes{seen});
    add_quit();
  }
  ~InCallVideoWindow() override {
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }

  // Publishes picture `sequence` into the track's slot and posts its
  // `VideoReady`, as a track pipeline does.
  void publish(std::uint64_t key, std::uint64_t sequence, const std::array<std::uint8_t, 3>& rgb) {
    input::VideoFrame f = picture(rgb);
    slots[key]->set_size(f.width, f.height);
    slots[key]->publish(output::SlotFrame{sequence, std::move(f)});
    (void)ready->write({});
  }
  // Waits until both tiles are laid out and the window rests.
  bool tiles_laid_out() {
    const bool placed = wait_for([](Seen& s) { return s.tiles == 2; }, 30s);
    settle();
    return placed;
  }
  // Streams the camera at 30 frames a second until its picture shows or 5 s
  // pass.
  void stream_camera() {
    std::atomic<bool> stop{false};
    std::jthread camera([&] {
      for (std::uint64_t n = 1; !stop.load(); ++n) {
        publish(CAMERA, n, CAMERA_RGB);
        std::this_thread::sleep_for(33ms);
      }
    });
    wait_for([](Seen& s) { return s.shown_at.contains(CAMERA); }, 5s);
    stop.store(true);
  }
  std::optional<std::uint64_t> shown_at(std::uint64_t key) {
    std::lock_guard lock(seen->mutex);
    const auto it = seen->shown_at.find(key);
    return it == seen->shown_at.end() ? std::nullopt : std::optional(it->second);
  }
  // What a driven run saw once both tiles were laid out: whether they were,
  // the render passes before `act` ran, and the pass at which the picture of
  // `key` showed, if it did.
  struct Showing {
    bool placed = false;
    std::uint64_t before = 0;
    std::optional<std::uint64_t> shown;
  };
  template <class Act>
  Showing show_after(std::uint64_t key, Act act) {
    Showing out;
    run_driven(
        [&](event_loop_bridge::testing::Display*, int, int) {
          out.placed = tiles_laid_out();
          out.before = seen->passes.load();
          act();
          out.shown = shown_at(key);
        },
        [] {}, [this] { settle(); });
    return out;
  }

  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  std::map<std::uint64_t, std::shared_ptr<output::VideoFrameSlot>> slots;
  std::optional<ecs::ExternalMessageWriter<bridge::VideoReady>> ready;
  std::optional<ecs::ExternalMessageWriter<Arrive>> arrivals;
};

// A remote screen share of a still screen sends one picture and then
// nothing: that one picture's wake-up alone brings it onto its tile.
TEST_F(InCallVideoWindow, AScreenShareOfOnePictureShowsOnItsTile) {
  start({CAMERA, SHARE});
  if (IsSkipped()) return;
  const Showing run = show_after(SHARE, [this] {
    publish(SHARE, 1, SHARE_RGB);
    wait_for([](Seen& s) { return s.shown_at.contains(SHARE); }, 5s);
  });
  ASSERT_TRUE(run.placed) << "the tiles were never laid out";
  ASSERT_TRUE(run.shown) << "the share's picture never reached its tile; passes since it came: "
                         << seen->passes.load() - run.before;
  EXPECT_LE(*run.shown - run.before, 4u) << "passes until the picture showed";
}

// The local camera streams at 30 frames a second: its own tile shows the
// picture within a few passes of the first frame.
TEST_F(InCallVideoWindow, TheOwnCameraShowsOnItsTileWithinAFewPassesOfItsFirstFrame) {
  start({CAMERA, SHARE});
  if (IsSkipped()) return;
  const Showing run = show_after(CAMERA, [this] { stream_camera(); });
  ASSERT_TRUE(run.placed) << "the tiles were never laid out";
  ASSERT_TRUE(run.shown) << "the camera's picture never reached its tile in 5 s";
  EXPECT_LE(*run.shown - run.before, 8u) << "passes from the first frame until the picture showed";
}

// The camera switched on in a call: its tile is built while the track has
// no slot (its pipeline is still opening the camera); the slot comes with
// the pipeline, then the frames.
TEST_F(InCallVideoWindow, TheOwnCameraWhosePipelineStartsAfterItsTileShowsOnIt) {
  start({SHARE}, {CAMERA});
  if (IsSkipped()) return;
  const Showing run = show_after(CAMERA, [this] {
    arrivals->write(Arrive{CAMERA, slots[CAMERA], true});
    stream_camera();
  });
  ASSERT_TRUE(run.placed) << "the tiles were never laid out";
  EXPECT_TRUE(run.shown) << "the camera's picture never reached its tile in 5 s";
}

// A remote screen share joins a call that shows the own camera's tile: the
// receiver has decoded its one picture when the engine's records of the
// track arrive. Those records' wake-up alone brings a tile with the picture.
TEST_F(InCallVideoWindow, AScreenShareThatJoinsGetsItsTileWithItsPicture) {
  start({CAMERA});
  if (IsSkipped()) return;
  bool placed = false;
  std::uint64_t before = 0;
  std::optional<std::uint64_t> shown;
  run_driven(
      [&](event_loop_bridge::testing::Display*, int, int) {
        placed = wait_for([](Seen& s) { return s.tiles == 1; }, 30s);
        settle();
        before = seen->passes.load();
        input::VideoFrame f = picture(SHARE_RGB);
        slots[SHARE]->set_size(f.width, f.height);
        slots[SHARE]->publish(output::SlotFrame{1, std::move(f)});
        arrivals->write(Arrive{SHARE, slots[SHARE]});
        wait_for([](Seen& s) { return s.shown_at.contains(SHARE); }, 5s);
        shown = shown_at(SHARE);
      },
      [] {}, [this] { settle(); });
  ASSERT_TRUE(placed) << "the camera's tile was never laid out";
  ASSERT_TRUE(shown) << "the share's picture never reached a tile; passes since it came: "
                     << seen->passes.load() - before;
}

}  // namespace
}  // namespace call
