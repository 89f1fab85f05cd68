// The share picker over the X server of scripts/test-env: the real engine
// lists the server's screen and shoots its previews with the X11 screen
// capture, the in-call screen's actions open the picker, share from it and
// cancel it. The UI world is headless (a world surface, no window).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../../../../../crates/engine/tests/support.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/time.hpp"
#include "picker_scene.hpp"
#include "quon_call_engine/plugin.hpp"
#include "quon_call_engine/state/session.hpp"
#include "screens/incall/view.hpp"
#include "quon_engine/features/call/settings/thumbs.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/sets.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/media/runtime/input/video/source/screen/native.hpp"
#include "vorla_framework/media/runtime/output/sources/native.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "screens/picker/view.hpp"

namespace quon_call_ui::picker {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace rs = reactive_render::surface;
namespace media = vf::media::runtime;
namespace ev = quon_engine::features::common::event;
namespace thumbs = quon_engine::features::call::settings::screen::sources::thumbs;
using active::ActionCode;
using active::InCallAction;
using active::InCallParts;
using active::InCallState;
using active::MountedChild;
using vf::widgets::button::ButtonActivated;

// The X11 listing and its previews, counting the preview captures.
class XServerSources final : public media::output::sources::ScreenSourceEnumerator {
 public:
  base::Result<std::vector<media::output::sources::ScreenSourceInfo>, media::MediaError> list_sources() override {
    return native_.list_sources();
  }
  std::vector<std::vector<std::uint8_t>> thumbnails() override { return native_.thumbnails(); }
  bool thumbnails_unavailable() const override { return native_.thumbnails_unavailable(); }
  bool thumbnails_failed() const override { return native_.thumbnails_failed(); }
  std::optional<media::input::VideoFrame> capture_thumbnail(std::uint64_t id,
                                                            media::output::sources::ScreenSourceKind kind,
                                                            std::uint32_t bound) override {
    // The count goes up before the native call, so a capture that returns no frame is counted too.
    captures.fetch_add(1);
    return native_.capture_thumbnail(id, kind, bound);
  }
  // Atomic, so that it can be raised on one thread while a test reads it on another.
  std::atomic<int> captures{0};

 private:
  media::output::sources::NativeScreenSourceEnumerator native_;
};

// What reached the engine, and the in-call commands.
struct Heard {
  // Id and kind of each pick in order of arrival, repeats included. Comparing the whole vector
  // therefore also shows that a pick came exactly once.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> picks;
  std::vector<bool> visibility;
  std::vector<std::uint8_t> tracks_enabled;
};
void on_pick(ecs::On<ev::ScreenSourcePickIntent> e, ecs::ResMut<Heard> h) { h->picks.emplace_back(e->source_id, e->source_kind); }
void on_visible(ecs::On<ev::ScreenPickerVisibilitySetIntent> e, ecs::ResMut<Heard> h) { h->visibility.push_back(e->visible); }
// Keeps the wire byte of a track that is being switched on. `get_if` gives null for any other
// in-call command, and a command that switches a track off is passed over, so neither leaves a
// trace here.
void on_track(ecs::On<active::session::InCallCommand> c, ecs::ResMut<Heard> h) {
  if (const auto* t = std::get_if<active::session::InCallCommand::TrackEnabled>(&c->value); t && t->enabled) {
    h->tracks_enabled.push_back(fenk_protocol::entity::wire_byte(t->kind));
  }
}

// A call the engine counts as running, held against its own systems.
void hold_call(ecs::Query<ecs::Mut<thumbs::pass::CallSessionState>, ecs::With<quon_engine::features::common::shell::AppShell>> states,
               ecs::Query<ecs::Mut<::fenk_protocol::entity::state::app::connection::ConnectionState>,
                          ecs::With<quon_engine::features::common::shell::AppShell>>
                   links) {
  // Both loops read through `get()` and write only when the value differs, so an update that finds
  // 3 and 2 already in place writes nothing.
  for (auto s : states) {
    if (s.get().status_code() != 3) s->set_status_code(3);
  }
  for (auto l : links) {
    if (l.get().status() != 2) l->set_status(2);
  }
}

class PickerOverXServer : public quon_engine::testing::EngineTest {
 protected:
  // The display is checked before anything is built. GTEST_SKIP returns from here and the test
  // body is not run, so the tests can use `runner`, `overlay` and `incall` without checking them.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    EngineTest::SetUp();
    build(app);
    app.add_plugins(quon_call_engine::CallEnginePlugin{});
    app.init_resource<vorla_framework::clipboard::Clipboard>();
    app.add_plugins(sp::TimePlugin{});
    testing::add_picker_scene_plugins(app);
    app.insert_resource(vf::media::query::MediaQuery{{}, 1000, 800});
    // The engine gets the fixture's own enumerator, and the fixture keeps its shared pointer to
    // it, so a test can read `captures` on the very object the engine captures with.
    app.world().insert_resource(media::output::sources::ScreenSourceEnumeratorService{sources});
    app.init_resource<Heard>();
    app.add_observer<&on_pick>().add_observer<&on_visible>().add_observer<&on_track>();
    app.add_observer<&active::handle_action>();
    // Runs with the engine's own systems in every update, so a status that one of them changes is
    // put back by the next update at the latest.
    app.add_systems(ecs::Update, ecs::system<&hold_call>().in_set(quon_engine::features::EngineSet::Route));
    ecs::World& w = app.world();
    {
      // The spawns are only queued here, but their ids can be used at once: `overlay` goes into
      // `parts` before its entity is filled in. Both entities are complete once the queue has been
      // applied.
      ecs::CommandQueue queue;
      ecs::Commands c(queue, w);
      const ecs::Entity surface = vf::world::surface::spawn_world_surface(
          c, sp::Transform{}, vf::world::surface::Surface{1000, 800, 10.0F, 8.0F});
      // The overlay starts with an empty `MountedChild`. The picker's root appears in it when the
      // picker opens, which is how `picker()` and `picker_root()` find it.
      overlay = c.spawn(sp::Name{"vorla_world_flow"}, vf::world::node::LayoutNode{},
                        vf::world::ui_layout::flow::UiFlow::column(), MountedChild{}, ecs::ChildOf(surface))
                    .id();
      InCallParts parts{};
      parts.overlay_host = overlay;
      incall = c.spawn(InCallState{}, parts).id();
      queue.apply(w);
      w.flush();
    }
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }

  ecs::World& w() { return app.world(); }
  // Flushes, updates and then asks `done`, until it holds or 30 seconds have passed. The pause
  // gives work on other threads time to finish between updates. A timeout is only reported as
  // false, so the caller has to assert on the result.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      w().flush();
      runner->update();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Activates a fresh action of the in-call root, as its control would.
  void press(ActionCode code) { activate(w().spawn(InCallAction{incall, code})); }
  // The entity is passed as both arguments, so the activation lands on the action entity itself.
  // The flush applies what the observers queued before this returns.
  void activate(ecs::Entity e) {
    w().trigger(ButtonActivated::on(e, e));
    w().flush();
  }
  // Null when nothing is mounted in the overlay and also when the mounted child has no
  // `PickerState`. The pointer leads into the world's storage, so ask again after an update
  // instead of keeping it.
  const PickerState* picker() {
    const auto* mounted = w().get<MountedChild>(overlay);
    return mounted && mounted->child ? w().get<PickerState>(*mounted->child) : nullptr;
  }
  // The Share button's activation lands on the share action entity.
  void press_share() { activate(picker()->share_action); }
  // Reads the mounted child unchecked, so the picker has to be open.
  ecs::Entity picker_root() { return *w().get<MountedChild>(overlay)->child; }
  // The first screen of the picker's list.
  std::optional<ShareSource> screen() {
    // A closed picker and a list without a screen both give an empty result, so this can be polled
    // from the first update on. The source is returned as a copy and outlives the picker.
    const PickerState* p = picker();
    if (p == nullptr) return std::nullopt;
    for (const ShareSource& s : p->sources) {
      if (s.kind == SCREEN_KIND) return s;
    }
    return std::nullopt;
  }
  // The mounted cell of the screen, when it shows its thumbnail.
  std::optional<ecs::Entity> cell_with_thumbnail(std::uint64_t id) {
    for (auto [e, cell, frame] : w().query<ecs::Entity, const SelectSource&, const SourceChoiceFrame&>()) {
      // The kind is compared as well as the id, so a source of another kind with the same number
      // is not taken for the screen.
      if (cell.source.id != id || cell.source.kind != SCREEN_KIND) continue;
      // The picture is painted on the cell's frame entity, not on the cell. A cell whose first
      // fill is not yet an image is passed over, and the caller tries again after the next update.
      const auto* surface = w().get<rs::ReactiveSurface>(frame.frame);
      if (surface && !surface->fills.empty() && std::holds_alternative<rs::paint::ImageFill>(surface->fills[0])) return e;
    }
    return std::nullopt;
  }
  // Opens the picker from the in-call screen and waits for the server's
  // screen to show in a cell with its thumbnail.
  std::pair<ShareSource, ecs::Entity> open_with_thumbnail() {
    press(ActionCode::OpenPicker);
    std::optional<ecs::Entity> cell;
    // ASSERT cannot be used in a function that returns a value. On a timeout the cell comes back
    // as PLACEHOLDER instead, which each test checks before going on.
    EXPECT_TRUE(run_until([&] {
      const auto s = screen();
      if (!s) return false;
      cell = cell_with_thumbnail(s->id);
      return cell.has_value();
    })) << "the X server's screen never showed with a thumbnail";
    return {screen().value_or(ShareSource{}), cell.value_or(ecs::Entity::PLACEHOLDER)};
  }

  std::shared_ptr<XServerSources> sources = std::make_shared<XServerSources>();
  ecs::App app;
  // Built from `app` and declared after it, so it is destroyed first.
  std::unique_ptr<ecs::ManualRunner> runner;
  ecs::Entity overlay, incall;
};

TEST_F(PickerOverXServer, ListsTheScreenWithAThumbnailAndSharesIt) {
  const auto [screen, cell] = open_with_thumbnail();
  ASSERT_NE(cell, ecs::Entity::PLACEHOLDER);
  EXPECT_EQ(w().resource<Heard>().visibility, std::vector<bool>{true});
  // This reference is good only up to the share below, which closes the picker.
  const PickerState& state = *picker();
  ASSERT_FALSE(state.previews.empty());
  EXPECT_GT(state.thumbnails_revision, 0u);
  const auto* image = w().resource<sp::Assets<sp::Image>>().get(state.previews[0].image.id());
  ASSERT_NE(image, nullptr);
  EXPECT_GT(image->texture.size.width, 0u);
  EXPECT_LE(image->texture.size.width, thumbs::SIZE_BOUND);

  // The cell is activated before Share, and the pick checked below must carry this screen's id and
  // kind.
  activate(cell);
  press_share();
  ASSERT_TRUE(run_until([&] { return picker() == nullptr; })) << "Share closes the picker";
  const Heard& heard = w().resource<Heard>();
  EXPECT_EQ(heard.picks, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{screen.id, SCREEN_KIND}}));
  EXPECT_EQ(heard.tracks_enabled, std::vector<std::uint8_t>{2}) << "the screen track is asked for";
  EXPECT_FALSE(w().get<InCallState>(incall)->picker_open);
}

TEST_F(PickerOverXServer, CancelStopsThePreviewCapture) {
  const auto [screen, cell] = open_with_thumbnail();
  ASSERT_NE(cell, ecs::Entity::PLACEHOLDER);
  // Noted while the picker is still open, because the overlay is what leads to the root.
  const ecs::Entity root = picker_root();
  press(ActionCode::CancelPicker);
  w().flush();
  runner->update();
  EXPECT_FALSE(w().contains(root));
  const auto& lifecycle = w().resource<thumbs::lifecycle::PreviewLifecycle>();
  EXPECT_FALSE(lifecycle.picker_visible);
  // A capture already under way at the cancel may still finish. The counts are taken only once
  // none is in flight, or such a late one could look like a new capture.
  ASSERT_TRUE(run_until([&] { return lifecycle.in_flight->load() == 0; }));
  const int captures = sources->captures.load();
  const std::uint64_t epoch = lifecycle.epoch->load();
  // Fifty updates with 10 ms pauses give a capture at least half a second in which to show up.
  for (int i = 0; i < 50; ++i) {
    runner->update();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(sources->captures.load(), captures) << "no capture after the picker closed";
  EXPECT_EQ(lifecycle.epoch->load(), epoch);
  EXPECT_EQ(w().get<thumbs::ScreenThumbnails>(shell(app)), nullptr) << "no thumbnails arrive any more";
  EXPECT_TRUE(w().resource<Heard>().picks.empty());
  EXPECT_TRUE(w().resource<Heard>().tracks_enabled.empty());
}

}  // namespace
}  // namespace quon_call_ui::picker
