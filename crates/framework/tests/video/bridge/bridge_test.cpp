// The bridge's main-world and extraction logic on a headless renderer app:
// which frames cost a full update, how images are reserved and resized,
// and what the render world keeps of the tracks.

#include "vorla_framework/video/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/external.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "support/render_app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/video/bridge/upload.hpp"

namespace vorla_framework::video::bridge {
namespace {

namespace sp = ecs::std_plugins;
using media::runtime::output::video::SlotFrame;

// Stands in for a real plugin by name alone. The bridge's finish() check is met by plugins with
// the expected names, so the tests can satisfy it, or leave one name out, without the setup the
// real plugins would do.
struct NamedPlugin : ecs::Plugin {
  explicit NamedPlugin(std::string n) : n_(std::move(n)) {}
  void build(ecs::App&) override {}
  std::string name() const override { return n_; }
  std::string n_;
};

void add_prerequisites(ecs::App& app, bool core = true, bool asset = true, bool window = true) {
  if (core) app.add_plugins(NamedPlugin(core::CORE_PLUGIN));
  if (asset) app.add_plugins(NamedPlugin(std::string(ecs::type_name<sp::AssetPlugin>())));
  if (window) app.add_plugins(NamedPlugin(std::string(ecs::type_name<sp::WindowPlugin>())));
}

// Publishes one frame of the given size, as a track pipeline does.
void publish(VideoFrameSlot& slot, std::uint64_t sequence, std::uint32_t w, std::uint32_t h) {
  // The size lives in the slot apart from the frame, so tests can also call set_size() alone to
  // give a track a size before any frame exists.
  slot.set_size(w, h);
  media::runtime::input::VideoFrame frame;
  frame.width = w;
  frame.height = h;
  // The plane holds four bytes whatever w and h say. Tests built on this helper check sizes,
  // sequence and bookkeeping, not pixels.
  frame.data = media::runtime::input::cpu_frame_data({{0, 0, 0, 0}}, {4});
  slot.publish({sequence, std::move(frame)});
}

// The ids of the image modified events written since the last look.
struct ModifiedImages {
  // Ids are appended in event order and repeats are kept, so comparing the list with a single id
  // also proves that there was no second event.
  std::vector<sp::AssetId<sp::Image>> ids;
};
void record_modified(ecs::MessageReader<sp::AssetEvent<sp::Image>> events, ecs::ResMut<ModifiedImages> out) {
  for (const auto* event : events.read()) {
    if (event->kind == sp::AssetEvent<sp::Image>::Kind::Modified) out->ids.push_back(event->id);
  }
}

// Drives the bridge by hand: a test publishes into a slot, tries render_only(), and calls update()
// itself when the pass declines. Nothing runs between those calls, so ticks and counters read
// around one of them belong to that call.
class BridgeApp : public ::testing::Test {
 protected:
  BridgeApp() {
    // The edge does nothing here because no event loop sleeps that would need waking; the tests
    // call the passes directly.
    r_.app->insert_resource(event_loop_bridge::external::RenderMessageWakeEdge{[] {}});
    add_prerequisites(*r_.app);
    r_.app->add_plugins(VideoBridgePlugin{});
    // The callback that a render-only pass runs: it drives the render sub-app and leaves the main
    // schedules alone, which is why main-world ticks must stay put in such a pass.
    r_.app->insert_resource(ecs::RenderOnlyUpdate{false, [this](ecs::App& app) {
                                                    ++render_only_passes_;
                                                    app.sub_app(reactive_render::ReactiveRenderApp)->render_only();
                                                  }});
    // record_modified() takes this resource mutably, so it has to exist before the first update.
    r_.app->init_resource<ModifiedImages>();
    r_.app->add_systems(ecs::Last, ecs::system<&record_modified>());
    r_.start();
  }
  // Hands out the ids and leaves the list empty. Call it once before the step under test to
  // discard events of the setup, or they show up in that step's result.
  std::vector<sp::AssetId<sp::Image>> take_modified() {
    return std::exchange(main().resource<ModifiedImages>().ids, {});
  }

  ecs::World& main() { return r_.main(); }
  ecs::World& render() { return r_.render(); }
  void update() { r_.update(); }
  // One render-only pass; false when it asked for a full update instead.
  bool render_only() { return event_loop_bridge::external::try_render_only_update(*r_.app); }

  // A track is just an entity with a VideoSlot. Its VideoImage is added by the reservation in the
  // next update, so reading the image before an update() finds none.
  ecs::Entity spawn_track(const std::shared_ptr<VideoFrameSlot>& slot) { return main().spawn(VideoSlot{slot}); }
  // Null when the entity has no VideoImage; callers check for that before they read a size.
  const sp::Image* image_of(ecs::Entity e) {
    const auto* image = main().get<VideoImage>(e);
    return image ? main().resource<sp::Assets<sp::Image>>().get(image->handle.id()) : nullptr;
  }
  template <class T>
  ecs::Tick resource_changed() {
    // A resource sits on an entity of its own, so its change tick is read like a component's.
    // Comparing two of these ticks shows whether the resource was written between them, even with
    // an equal value.
    return render().get_ref<T>(render().resource_entity(ecs::TypeId::of<T>())).last_changed();
  }

  reactive_render::testing::RenderApp r_ = reactive_render::testing::make_render_app();
  int render_only_passes_ = 0;
};

TEST_F(BridgeApp, FirstFrameAndSizeChangesCostOneFullUpdateEach) {
  auto slot = VideoFrameSlot::make();
  const ecs::Entity e = spawn_track(slot);
  update();
  ASSERT_NE(main().get<VideoPresentationState>(e), nullptr);
  // Before the first frame the state is recorded as 0 x 0 and false, which is what lets the next
  // pass stay render-only: the slot still matches the record.
  EXPECT_EQ(*main().get<VideoPresentationState>(e), (VideoPresentationState{0, 0, false}));
  EXPECT_TRUE(render_only()) << "a slot without frames asks for nothing";

  struct Step {
    std::uint32_t w, h;
    bool render_only;  // the pass after publishing stays render-only
    // The state after the step. Each edge is capped at 65535, so 70000 x 1080 is recorded as
    // {65535, 1080, true}.
    VideoPresentationState recorded;
  };
  const Step steps[] = {
      {1280, 720, false, {1280, 720, true}},   // first frame
      {1280, 720, true, {1280, 720, true}},    // same size
      {1280, 720, true, {1280, 720, true}},
      {640, 480, false, {640, 480, true}},     // size change
      {70000, 1080, false, {65535, 1080, true}},
      {80000, 1080, true, {65535, 1080, true}},  // both above 65,535: equal
  };
  std::uint64_t seq = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    publish(*slot, ++seq, s.w, s.h);
    // The tick is taken before the pass because the value alone could not reveal a rewrite with
    // the same contents.
    const auto before = main().get_ref<VideoPresentationState>(e).last_changed();
    EXPECT_EQ(render_only(), s.render_only);
    if (s.render_only) {
      EXPECT_EQ(main().get_ref<VideoPresentationState>(e).last_changed(), before);
    } else {
      // The declined pass changes no record itself. The full update writes the new size, and the
      // pass after it must then find nothing left to ask for.
      update();
      EXPECT_TRUE(render_only()) << "the full update recorded the presentation";
    }
    EXPECT_EQ(*main().get<VideoPresentationState>(e), s.recorded);
  }
}

// The bridge's counters tell the steady stream's render-only passes from
// the full updates of the first frame and a size change.
TEST_F(BridgeApp, CountersTellRenderOnlyPassesFromFullUpdates) {
  auto slot = VideoFrameSlot::make();
  spawn_track(slot);
  update();
  // The tests send the ready message themselves, since publish() in this file only fills the slot.
  ecs::ExternalMessageWriter<VideoReady> ready = main().resource<ecs::ExternalMessageWriter<VideoReady>>();
  // Three frames of each size: frames 1 and 4 change the presentation and need a full update,
  // while the other four fit in render-only passes.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{320, 240}, {320, 240}, {320, 240},
                                                           {640, 360}, {640, 360}, {640, 360}};
  int full_updates = 0;
  std::uint64_t seq = 0;
  for (const auto& [w, h] : sizes) {
    publish(*slot, ++seq, w, h);
    // One message goes out before each pass, so ready_passes and ready_messages must both end at
    // six, whether or not the pass was declined.
    ASSERT_TRUE(ready.write({}));
    if (!render_only()) {
      ++full_updates;
      update();
    }
  }
  const VideoBridgeCounters& c = main().resource<VideoBridgeCounters>();
  // Counted by the test from the declined passes, to compare with the bridge's own two counters
  // below.
  EXPECT_EQ(full_updates, 2);
  EXPECT_EQ(c.full_update_requests, 2u);
  EXPECT_EQ(c.presentation_changes, 2u);
  EXPECT_EQ(c.ready_passes, 6u);
  EXPECT_EQ(c.ready_messages, 6u);
}

// A full update held behind the window's last draw lets more render-only
// passes run first: each declines again, and the change counts as one ask.
TEST_F(BridgeApp, PassesWhileAFullUpdateIsHeldCountOneAsk) {
  auto slot = VideoFrameSlot::make();
  spawn_track(slot);
  update();
  publish(*slot, 1, 320, 240);
  EXPECT_FALSE(render_only());
  EXPECT_FALSE(render_only());
  EXPECT_FALSE(render_only());
  update();
  EXPECT_TRUE(render_only());
  publish(*slot, 2, 640, 360);
  EXPECT_FALSE(render_only());
  EXPECT_FALSE(render_only());
  update();
  const VideoBridgeCounters& c = main().resource<VideoBridgeCounters>();
  // Five passes declined in all, three for the first frame and two for the resize. A counter that
  // rose with each declined pass would read 5 here instead of 2.
  EXPECT_EQ(c.full_update_requests, 2u);
  EXPECT_EQ(c.presentation_changes, 2u);
}

TEST_F(BridgeApp, SteadyFramesLeaveMainComponentsAndTrackRecordsUnchanged) {
  auto slot = VideoFrameSlot::make();
  const ecs::Entity e = spawn_track(slot);
  publish(*slot, 1, 320, 240);
  update();
  update();
  // Ticks are taken after two updates, so the reservation and extraction of the first frame have
  // settled and any later move comes from the steady frames.
  const auto state_tick = main().get_ref<VideoPresentationState>(e).last_changed();
  const auto image_tick = main().get_ref<VideoImage>(e).last_changed();
  const auto tracks_tick = resource_changed<RenderVideoTracks>();
  // Frames 2 to 5 keep the same size, and each one goes through a render-only pass and a full
  // update, so neither path may touch the records.
  for (std::uint64_t n = 2; n < 6; ++n) {
    publish(*slot, n, 320, 240);
    EXPECT_TRUE(render_only());
    update();  // full updates of other causes extract again
  }
  EXPECT_EQ(main().get_ref<VideoPresentationState>(e).last_changed(), state_tick);
  EXPECT_EQ(main().get_ref<VideoImage>(e).last_changed(), image_tick);
  EXPECT_EQ(resource_changed<RenderVideoTracks>(), tracks_tick);
}

TEST_F(BridgeApp, ReservesPlaceholdersAndFollowsThePublishedSize) {
  auto unsized = VideoFrameSlot::make();
  auto wide = VideoFrameSlot::make();
  wide->set_size(70000, 1080);
  auto half = VideoFrameSlot::make();
  half->set_size(1920, 0);  // one half 0: the size is unknown
  const ecs::Entity a = spawn_track(unsized), b = spawn_track(wide), c = spawn_track(half);
  // This image is put into the store by the test, with a size that neither the slot nor the
  // default gives, so a reservation that replaced it would show.
  const ImageHandle own = main().resource_mut<sp::Assets<sp::Image>>()->add(placeholder_image(10, 10));
  const ecs::Entity d = main().spawn(VideoSlot{VideoFrameSlot::make()}, VideoImage{own});
  update();

  struct Row {
    ecs::Entity e;
    std::uint32_t w, h;
  };
  // Without a usable size the reservation falls back to 640 x 360, as for a and c. The slot of b
  // says 70000, which is capped to 65535. The entity d keeps its 10 x 10, since its slot knows no
  // size.
  for (const Row& row : {Row{a, 640, 360}, Row{b, 65535, 1080}, Row{c, 640, 360}, Row{d, 10, 10}}) {
    const sp::Image* image = image_of(row.e);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), row.w);
    EXPECT_EQ(image->height(), row.h);
    EXPECT_EQ(image->texture.format, sp::TextureFormat::Bgra8UnormSrgb);
    // A reserved image is a description without pixels; the frames reach the screen through the
    // render world's external textures.
    EXPECT_FALSE(image->data.has_value());
    EXPECT_EQ(main().resource<VideoImageRegistry>().images.at(row.e), main().get<VideoImage>(row.e)->handle);
  }
  EXPECT_EQ(main().get<VideoImage>(d)->handle, own) << "an existing image is kept, not inserted again";
  // Three reserved images and the one added by hand. A fifth would mean that d was given a second
  // image.
  EXPECT_EQ(main().resource<sp::Assets<sp::Image>>().len(), 4u);

  // A resize replaces the description and sends one modified event; the
  // same size again sends none.
  const auto id = main().get<VideoImage>(a)->handle.id();
  (void)take_modified();
  // The track goes from the 640 x 360 placeholder to 1280 x 720 under the same id.
  publish(*unsized, 1, 1280, 720);
  update();
  EXPECT_EQ(take_modified(), std::vector{id});
  EXPECT_EQ(image_of(a)->width(), 1280u);
  // Going back to the placeholder's size is still a resize, because the image is compared with its
  // current size of 1280 x 720.
  publish(*unsized, 2, 640, 360);
  update();
  EXPECT_EQ(take_modified(), std::vector{id});
  EXPECT_EQ(image_of(a)->height(), 360u);
  publish(*unsized, 3, 640, 360);
  update();
  EXPECT_TRUE(take_modified().empty());
  EXPECT_EQ(main().get<VideoImage>(a)->handle.id(), id) << "the handle stays stable across resizes";
}

// The reservation runs only in updates that changed something it reads;
// after idle updates every kind of change still reaches it.
TEST_F(BridgeApp, ChangesAfterIdleUpdatesStillReachTheReservation) {
  auto slot_a = VideoFrameSlot::make(), slot_b = VideoFrameSlot::make();
  slot_a->set_size(320, 240);
  slot_b->set_size(320, 240);
  const ecs::Entity a = spawn_track(slot_a), b = spawn_track(slot_b);
  // Filled by the "track added" step. The closures capture it by reference, so the later steps see
  // the spawned entity and not this placeholder.
  ecs::Entity c = ecs::Entity::PLACEHOLDER;
  update();
  const ImageHandle image_a = main().get<VideoImage>(a)->handle;
  // Three updates without a change let the reservation go quiet. A change tracked only during the
  // update right after the last one would be lost here.
  const auto idle = [&] {
    for (int i = 0; i < 3; ++i) update();
  };
  // A missing image counts as 0 x 0, so a check fails with a readable difference instead of
  // reading through null.
  const auto size_of = [&](ecs::Entity e) {
    const sp::Image* image = image_of(e);
    return image ? std::pair{image->width(), image->height()} : std::pair{0u, 0u};
  };
  // True when the registry and the component hold the same handle. Both have to agree, because the
  // registry entry is what keeps the reservation and the component is what is shown.
  const auto reserved = [&](ecs::Entity e) {
    const auto& images = main().resource<VideoImageRegistry>().images;
    const auto* image = main().get<VideoImage>(e);
    return image && images.contains(e) && images.at(e) == image->handle;
  };

  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<void()> check;
  };
  // The steps share one world and depend on their order: c exists from the second step on, b is
  // gone after the third, and the 160 x 90 of the replaced slot is still expected by the last one.
  const Step steps[] = {
      {"size change", [&] { publish(*slot_a, 1, 1280, 720); },
       [&] {
         EXPECT_EQ(size_of(a), (std::pair{1280u, 720u}));
         EXPECT_EQ(main().get<VideoImage>(a)->handle, image_a);
       }},
      {"track added",
       [&] {
         auto slot_c = VideoFrameSlot::make();
         slot_c->set_size(640, 480);
         c = spawn_track(slot_c);
       },
       [&] {
         EXPECT_TRUE(reserved(c));
         EXPECT_EQ(size_of(c), (std::pair{640u, 480u}));
       }},
      {"track removed", [&] { main().despawn(b); },
       [&] {
         EXPECT_FALSE(main().resource<VideoImageRegistry>().images.contains(b));
         EXPECT_TRUE(reserved(a));
         EXPECT_TRUE(reserved(c));
       }},
      {"slot replaced",
       [&] {
         // The new slot has published nothing, so the image of a must shrink from 1280 x 720 to
         // 160 x 90 by the slot's size alone.
         auto other = VideoFrameSlot::make();
         other->set_size(160, 90);
         main().insert(a, VideoSlot{other});
       },
       [&] { EXPECT_EQ(size_of(a), (std::pair{160u, 90u})); }},
      {"image removed", [&] { main().remove<VideoImage>(c); },
       [&] {
         // The slot is still there, so the track gets a new image, sized from the slot at 640 x
         // 480 again.
         EXPECT_TRUE(reserved(c));
         EXPECT_EQ(size_of(c), (std::pair{640u, 480u}));
       }},
      {"placeholder replaced in the store",
       [&] {
         // Overwrites the stored image under an unchanged handle. Neither the slot nor the
         // component changes, so the asset store itself has to trigger the reservation.
         const auto id = main().get<VideoImage>(a)->handle.id();
         main().resource_mut<sp::Assets<sp::Image>>()->insert(id, placeholder_image(8, 8));
       },
       [&] { EXPECT_EQ(size_of(a), (std::pair{160u, 90u})); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    idle();
    step.change();
    // A removed image is given back in the update after the one that
    // releases its reservation.
    update();
    update();
    step.check();
  }
}

TEST_F(BridgeApp, RemovedImagesAreReleasedFromRegistryAndRenderWorld) {
  auto slot = VideoFrameSlot::make();
  const ecs::Entity a = spawn_track(slot);
  update();
  const ImageHandle handle = main().get<VideoImage>(a)->handle;
  const AssetKey key = handle.id().untyped();
  // A second entity without a slot holds the same image: it is no track but
  // keeps the image live.
  const ecs::Entity holder = main().spawn(VideoImage{handle});
  update();
  // Two entities show the image, but only the one with a slot becomes a track record.
  EXPECT_EQ(render().resource<RenderVideoTracks>().tracks.size(), 1u);
  EXPECT_TRUE(render().resource<RenderVideoImages>().ids.contains(key));
  // Stand in for an uploaded frame.
  render().resource_mut<reactive_render::external::ReactiveExternalImages>()->insert(key, {});
  // The owner is a plain int, since the test looks only at whether the entry is still there.
  render().resource_mut<ExternalVideoTextures>()->owners[key] = std::make_shared<int>(1);

  main().despawn(a);
  update();
  // The registry follows the tracks, while the render world's entries follow every entity that
  // shows the image. So the reservation goes with a, and the texture stays for the holder.
  EXPECT_FALSE(main().resource<VideoImageRegistry>().images.contains(a));
  EXPECT_TRUE(render().resource<RenderVideoTracks>().tracks.empty());
  EXPECT_TRUE(render().resource<reactive_render::external::ReactiveExternalImages>().images.contains(key))
      << "another entity still shows the image";

  // With the last entity gone, one update must clear the external image, its owner and the live id
  // together.
  main().despawn(holder);
  update();
  EXPECT_FALSE(render().resource<reactive_render::external::ReactiveExternalImages>().images.contains(key));
  EXPECT_FALSE(render().resource<ExternalVideoTextures>().owners.contains(key));
  EXPECT_TRUE(render().resource<RenderVideoImages>().ids.empty());
}

// A despawned track gives its slot back at the next update; a picture its
// playout still publishes afterwards wakes nothing and is never fetched.
TEST_F(BridgeApp, ADespawnedTrackReleasesItsSlotAndDropsALatePicture) {
  auto slot = VideoFrameSlot::make();
  const ecs::Entity e = spawn_track(slot);
  publish(*slot, 1, 320, 240);
  update();
  update();
  // Bit 0 of the flags marks a slot that an image consumes. It is cleared when the slot is given
  // back.
  ASSERT_EQ(slot->flags.load() & 1u, 1u) << "the track's image consumes the slot";
  main().despawn(e);
  update();
  EXPECT_EQ(slot->flags.load() & 1u, 0u);
  EXPECT_TRUE(render().resource<RenderVideoTracks>().tracks.empty());
  // A new size would make a live track decline the pass, so the render-only pass below succeeds
  // only if no track still watches this slot.
  publish(*slot, 2, 640, 480);
  EXPECT_TRUE(render_only()) << "no track left to ask for a full update";
  update();
  EXPECT_TRUE(render().resource<upload::PendingFrames>().frames.empty());
  EXPECT_TRUE(render().resource<upload::FrameConsumers>().slots.empty());
  // The late picture must not lead anyone to claim the slot again.
  EXPECT_EQ(slot->flags.load() & 1u, 0u);
  EXPECT_TRUE(main().resource<VideoImageRegistry>().images.empty());
}

TEST_F(BridgeApp, TrackRecordsFollowSlotAndTransferOverride) {
  auto slot = VideoFrameSlot::make();
  const ecs::Entity e = spawn_track(slot);
  update();
  // Returns a copy read anew at each call, so a later check sees the records of the latest update.
  const auto record = [&] { return render().resource<RenderVideoTracks>().tracks.at(e); };
  EXPECT_EQ(record().slot, slot);
  EXPECT_FALSE(record().transfer_override);

  struct Row {
    const char* what;
    float value;
    // Whether the update is expected to write the render world's track records.
    bool replaces;
  };
  const Row rows[] = {{"set", 2.2F, true},
                      {"unchanged", 2.2F, false},
                      {"changed", 2.4F, true},
                      {"NaN", std::numeric_limits<float>::quiet_NaN(), true},
                      {"NaN again", std::numeric_limits<float>::quiet_NaN(), true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The component is inserted again in each row, also with an equal value, so the records can
    // stay untouched only if the values themselves are compared. NaN differs from itself, so both
    // NaN rows count as a change.
    main().insert(e, Rec709TransferOverride{row.value});
    const auto before = resource_changed<RenderVideoTracks>();
    update();
    EXPECT_EQ(resource_changed<RenderVideoTracks>() != before, row.replaces);
    ASSERT_TRUE(record().transfer_override);
    EXPECT_TRUE(std::isnan(row.value) ? std::isnan(*record().transfer_override)
                                      : *record().transfer_override == row.value);
  }
  // The override goes and the slot changes before the same update, so one pass of the extraction
  // has to pick up both.
  main().remove<Rec709TransferOverride>(e);
  auto other = VideoFrameSlot::make();
  main().insert(e, VideoSlot{other});
  update();
  EXPECT_EQ(record().slot, other);
  EXPECT_FALSE(record().transfer_override);
}

TEST(VideoBridgePluginFinish, StopsWithoutEachPrerequisite) {
  struct Row {
    bool core, asset, window;
    const char* message;
  };
  const Row rows[] = {
      {false, true, true, "VideoBridgePlugin requires CorePlugin"},
      {true, false, true, "VideoBridgePlugin requires AssetPlugin"},
      {true, true, false, "VideoBridgePlugin requires WindowPlugin for external frame delivery"},
  };
  for (const Row& row : rows) {
    // Each row needs a fresh app, because the plugins of the previous row are already in it and
    // its finish() has panicked.
    auto r = reactive_render::testing::make_render_app();
    r.app->insert_resource(event_loop_bridge::external::RenderMessageWakeEdge{[] {}});
    add_prerequisites(*r.app, row.core, row.asset, row.window);
    r.app->add_plugins(VideoBridgePlugin{});
    // Adding the plugin has to succeed without the prerequisite; the panic is expected from
    // finish().
    QUON_EXPECT_PANIC(r.app->finish(), row.message);
  }
  // An app without the renderer but with all three named prerequisites, so the check that fails is
  // the one for ImagePlugin.
  ecs::App bare;
  bare.insert_resource(event_loop_bridge::external::RenderMessageWakeEdge{[] {}});
  add_prerequisites(bare);
  bare.add_plugins(VideoBridgePlugin{});
  QUON_EXPECT_PANIC(bare.finish(), "VideoBridgePlugin requires ImagePlugin");
}

}  // namespace
}  // namespace vorla_framework::video::bridge
