/*
 * Drives the bridge's window systems over a scripted backend, with no real window involved. A test
 * edits a component or writes a message, runs one update, and then reads what came out on three
 * sides: the calls the fake window recorded, the messages in the world, and the captured log
 * lines. The fixture first spawns a window and runs an update, so the systems' cached copy equals
 * the component and a later update answers just the test's own edit. Several tests run further
 * updates to show that a correction written back by a system is not taken for a new change.
 */
#include <gtest/gtest.h>

#include <limits>

#include "event_loop_bridge/system.hpp"
#include "support.hpp"

namespace event_loop_bridge::system {
namespace {

namespace wn = windowing;
using testing::BridgeApp;

using testing::messages;

// An app whose last schedule runs the bridge's systems; one window.
class WindowSystems : public ::testing::Test {
 protected:
  // The order matters: the plugins must be finished before the loop state is built on the app, and
  // the loop state is what creates the platform window for the spawned entity. The calls recorded
  // during creation and the settling update are cleared at the end, so tests can compare the whole
  // call list.
  void SetUp() override {
    b.finish();
    s = std::make_unique<state::BridgeLoopState>(*b.app);
    sp::Window w;
    w.title = "first";
    win = testing::spawn_window(*s, b.loop(), w);
    b.app->update();  // settle: the cached copy now matches
    native = b.loop().window(wn::WindowId{1});
    native->clear_calls();
  }
  sp::Window& window() { return *b.world().get_mut<sp::Window>(win); }
  void update() { b.app->update(); }

  // Declared before the loop state, which is built on this app, so that the loop state is
  // destroyed first.
  BridgeApp b;
  std::unique_ptr<state::BridgeLoopState> s;
  ecs::Entity win;
  // Borrowed, not owned. The tests that let the window close do not touch it afterwards.
  wn::FakeWindow* native = nullptr;
};

// The rows share one window and run in order, so each starts from the state the previous one left.
// Focusing gives a call because the row before it cleared the flag, and going back to windowed
// needs the borderless row first.
TEST_F(WindowSystems, AttributeRows) {
  struct Row {
    const char* name;
    std::function<void(sp::Window&)> change;
    std::vector<std::string> calls;
  };
  // Some expected values are adjusted on the way out. A minimum of 0x50 is sent as 1x50, an
  // infinite maximum height drops the whole maximum although the width is 900, and a cursor at
  // (10.4, 20.6) is rounded to (10,21).
  const std::vector<Row> rows = {
      {"title only", [](sp::Window& w) { w.title = "second"; }, {"set_title(second)"}},
      {"focus false", [](sp::Window& w) { w.focused = false; }, {}},
      {"focus true", [](sp::Window& w) { w.focused = true; }, {"focus_window"}},
      {"maximise then drag",
       [](sp::Window& w) {
         w.set_maximized(true);
         w.start_drag_move();
       },
       {"set_maximized(true)", "drag_window"}},
      {"cursor outside (-1, 10)", [](sp::Window& w) { w.physical_cursor_position = std::array<double, 2>{-1, 10}; },
       {}},
      {"cursor outside (width, 10)",
       [](sp::Window& w) {
         // An x equal to the width is already outside, since the last pixel column is width - 1.
         w.physical_cursor_position = std::array<double, 2>{double(w.resolution.physical_width), 10};
       },
       {}},
      {"visible", [](sp::Window& w) { w.visible = false; }, {"set_visible(false)"}},
      {"borderless fullscreen, no monitor known",
       [](sp::Window& w) { w.mode.kind = sp::WindowMode::Kind::BorderlessFullscreen; },
       {"set_fullscreen(borderless)"}},
      {"back to windowed", [](sp::Window& w) { w.mode.kind = sp::WindowMode::Kind::Windowed; },
       {"set_fullscreen(none)"}},
      {"explicit position",
       [](sp::Window& w) { w.position = {sp::WindowPosition::Kind::At, {}, {30, 40}}; },
       {"set_outer_position(30,40)"}},
      {"size limits, infinite maximum",
       [](sp::Window& w) { w.resize_constraints = {0, 50, 900, std::numeric_limits<float>::infinity()}; },
       {"set_min_inner_size(1x50)", "set_max_inner_size(none)"}},
      {"level, input method, theme",
       [](sp::Window& w) {
         // Four fields changed in one update give four calls in a fixed order, whatever order they
         // were assigned in.
         w.window_level = sp::WindowLevel::AlwaysOnTop;
         w.ime_enabled = true;
         w.ime_position = {5, 6};
         w.window_theme = sp::WindowTheme::Dark;
       },
       {"set_window_level(2)", "set_ime_allowed(true)", "set_ime_cursor_area(5,6 10x10)", "set_theme(dark)"}},
      {"cursor inside", [](sp::Window& w) { w.physical_cursor_position = std::array<double, 2>{10.4, 20.6}; },
       {"set_cursor_position(10,21)"}},
      {"drag resize", [](sp::Window& w) { w.start_drag_resize(sp::CompassOctant::SouthEast); },
       {"drag_resize_window(3)"}},
  };
  for (const Row& row : rows) {
    native->clear_calls();
    row.change(window());
    update();
    EXPECT_EQ(native->calls(), row.calls) << row.name;
  }
  // Maximise and drag are one-shot requests: the system takes them out of the component once it
  // has acted on them.
  EXPECT_FALSE(b.world().get<sp::Window>(win)->maximize_request.has_value());
  EXPECT_FALSE(b.world().get<sp::Window>(win)->drag_move_request);
}

// The override changes how the size is interpreted, not the physical size, so the native window
// gets no call.
TEST_F(WindowSystems, ScaleOverrideAloneSendsOneScaleMessageAndNoSizeRequest) {
  window().resolution.scale_factor_override = 2.0f;
  update();
  EXPECT_TRUE(native->calls().empty());
  const auto scale = messages<sp::WindowScaleFactorChanged>(b.world());
  ASSERT_EQ(scale.size(), 1u);
  EXPECT_EQ(scale[0].scale_factor, 2.0);
  size_t general = 0;
  // The general stream carries many kinds of event in one variant, so the count filters by the
  // kind held.
  for (const auto& e : messages<sp::WindowEvent>(b.world())) general += std::holds_alternative<sp::WindowScaleFactorChanged>(e);
  EXPECT_EQ(general, 1u);
}

TEST_F(WindowSystems, AConstrainedSizeAnswerIsReported) {
  // The limit is set on the fake itself, not through the component's constraints, so 1600x900 is
  // requested and the window answers 1000x700. The component must then take the granted size.
  native->state().max_inner_size = wn::LogicalSize{1000, 700};
  window().resolution.physical_width = 1600;
  window().resolution.physical_height = 900;
  update();
  EXPECT_EQ(b.world().get<sp::Window>(win)->resolution.physical_width, 1000u);
  const auto resized = messages<sp::WindowResized>(b.world());
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].width, 1000.0f);
  EXPECT_EQ(resized[0].height, 700.0f);
}

TEST_F(WindowSystems, TransparencyCannotChangeAfterCreation) {
  testing::LogCapture logs("event_loop_bridge::system");
  window().transparent = true;
  update();
  EXPECT_FALSE(b.world().get<sp::Window>(win)->transparent);
  EXPECT_EQ(logs.count("transparency cannot be changed"), 1u);
  // The first update put the flag back to false. A second one must not see that as another change
  // and warn again.
  update();
  EXPECT_EQ(logs.count("transparency cannot be changed"), 1u);
}

TEST_F(WindowSystems, FocusLossReleasesHeldKeysGeneralFirst) {
  auto& keys = b.world().get_mut<BridgeWindowPressedKeys>(win)->keys;
  // The held keys are written straight into the component, so no key press messages exist and the
  // three inputs counted below are all releases.
  keys = {{sp::KeyCode::KeyA, sp::Key::character("a")},
          {sp::KeyCode::ShiftLeft, sp::Key(sp::NamedKey::Shift)},
          {sp::KeyCode::KeyB, sp::Key::character("b")}};
  b.world().resource<ecs::Messages<sp::WindowFocused>>().write(sp::WindowFocused{win, false});
  update();
  EXPECT_EQ(messages<sp::KeyboardFocusLost>(b.world()).size(), 1u);
  const auto released = messages<sp::KeyboardInput>(b.world());
  ASSERT_EQ(released.size(), 3u);
  EXPECT_EQ(released[0].key_code, sp::KeyCode::KeyA);
  EXPECT_EQ(released[1].key_code, sp::KeyCode::ShiftLeft);
  EXPECT_EQ(released[2].state, sp::ButtonState::Released);
  const auto general = messages<sp::WindowEvent>(b.world());
  // One focus loss followed by three releases. The focus message written by hand went to its own
  // store, not to the general one, so it does not add a fifth.
  ASSERT_EQ(general.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<sp::KeyboardFocusLost>(general[0]));
  EXPECT_TRUE(std::holds_alternative<sp::KeyboardInput>(general[1]));
  EXPECT_TRUE(b.world().get<BridgeWindowPressedKeys>(win)->keys.empty());
}

TEST_F(WindowSystems, FocusMovingBetweenWindowsReleasesNothing) {
  b.world().get_mut<BridgeWindowPressedKeys>(win)->keys = {{sp::KeyCode::KeyA, sp::Key::character("a")}};
  b.world().resource<ecs::Messages<sp::WindowFocused>>().write(sp::WindowFocused{win, false});
  // A gain in the same update means the focus stayed within the application, so the loss before it
  // must not release the held key.
  b.world().resource<ecs::Messages<sp::WindowFocused>>().write(sp::WindowFocused{ecs::Entity::from_bits(99), true});
  update();
  EXPECT_TRUE(messages<sp::KeyboardFocusLost>(b.world()).empty());
  EXPECT_EQ(b.world().get<BridgeWindowPressedKeys>(win)->keys.size(), 1u);
}

TEST_F(WindowSystems, DespawnClosesAndReleasesTheWindowOneRunLater) {
  testing::LogCapture logs("event_loop_bridge::system");
  // A weak pointer, because a shared one held here would keep the window alive and the last check
  // could not pass.
  std::weak_ptr<wn::Window> weak = testing::window_table(b.world()).window_for(win);
  b.world().despawn(win);
  update();
  EXPECT_EQ(logs.count("info Closing window " + entity_text(win)), 1u);
  EXPECT_EQ(messages<sp::WindowClosed>(b.world()).size(), 1u);
  EXPECT_EQ(testing::window_table(b.world()).size(), 0u);
  EXPECT_FALSE(weak.expired());  // held on the drop list for one run
  update();
  EXPECT_TRUE(weak.expired());
}

TEST_F(WindowSystems, ExitClosesEveryWindowOnce) {
  b.world().resource<ecs::Messages<ecs::AppExit>>().write(ecs::AppExit::success());
  // Two exit messages in one update must still close the window once.
  b.world().resource<ecs::Messages<ecs::AppExit>>().write(ecs::AppExit::success());
  update();
  EXPECT_EQ(messages<sp::WindowClosing>(b.world()).size(), 1u);
  EXPECT_EQ(testing::window_table(b.world()).size(), 0u);
  EXPECT_TRUE(b.world().contains(win));  // the component stays
  // Messages are retained for a limited number of updates. After two more the first closing
  // message has aged out, so an empty store shows that no second one was written.
  update();
  update();
  EXPECT_TRUE(messages<sp::WindowClosing>(b.world()).empty());
}

TEST_F(WindowSystems, CursorOptionsReapplyTheGrabAndRestoreItWhenRefused) {
  testing::LogCapture logs("event_loop_bridge::system");
  sp::CursorOptions hidden;
  hidden.visible = false;
  b.world().insert(win, hidden);
  update();
  EXPECT_EQ(native->calls(), (std::vector<std::string>{"set_cursor_grab(none)", "set_cursor_visible(false)"}));

  native->clear_calls();
  // With both modes refused, no grab can take the place of the locked one, and the component goes
  // back to None.
  native->behaviour().refused_grabs = {wn::CursorGrabMode::Locked, wn::CursorGrabMode::Confined};
  b.world().get_mut<sp::CursorOptions>(win)->grab_mode = sp::CursorGrabMode::Locked;
  update();
  EXPECT_EQ(b.world().get<sp::CursorOptions>(win)->grab_mode, sp::CursorGrabMode::None);
  EXPECT_EQ(logs.count("warning Could not set cursor grab mode for window first: grab refused"), 1u);
  update();
  EXPECT_EQ(logs.count("Could not set cursor grab mode"), 1u);  // the restore is not a change
}

TEST_F(WindowSystems, MonitorTrackingFollowsTheKnownCurrentMonitor) {
  wn::MonitorInfo info;
  info.id = 7;
  info.size = {1920, 1080};
  const wn::MonitorHandle m(info);
  b.loop().set_monitors({m}, m);
  s->finish_loop_iteration(b.loop());  // the monitor pass spawns its entity
  const ecs::Entity monitor = b.world().resource<monitors::BridgeMonitors>().entries.at(0).second;
  // This changes just what the fake reports. The title edit below changes the component, which
  // gets the window looked at again.
  native->state().current_monitor = m;
  window().title = "moved";
  update();
  ASSERT_NE(b.world().get<sp::OnMonitor>(win), nullptr);
  EXPECT_EQ(b.world().get<sp::OnMonitor>(win)->monitor, monitor);

  // A current monitor the table does not know leaves the relation alone.
  wn::MonitorInfo other;
  // This id was never given to the loop, so no monitor entity stands for it and the relation keeps
  // the old one.
  other.id = 8;
  native->state().current_monitor = wn::MonitorHandle(other);
  window().title = "again";
  update();
  EXPECT_EQ(b.world().get<sp::OnMonitor>(win)->monitor, monitor);
}

}  // namespace
}  // namespace event_loop_bridge::system
