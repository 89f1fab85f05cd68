#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "event_loop_bridge/retained_input.hpp"
#include "support.hpp"

namespace event_loop_bridge::state {
namespace {

namespace sp = ecs::std_plugins;
namespace wn = windowing;
using testing::BridgeApp;

class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    b.finish();
    s = std::make_unique<BridgeLoopState>(*b.app);
    s->startup_forced_updates = 0;
    s->lifecycle = s->previous_lifecycle = Lifecycle::Running;
    sp::Window w;
    w.resolution.physical_width = 800;
    w.resolution.physical_height = 600;
    win = testing::spawn_window(*s, b.loop(), w);
    b.loop().queue().clear();
    // Keep the update step out of these tests unless they ask for it.
    s->startup_forced_updates = 1;
  }
  void send(wn::WindowEvent e) { s->intake_window_event(b.loop(), id, std::move(e)); }
  sp::Window& window() { return *b.world().get_mut<sp::Window>(win); }
  const sp::Window& cached() { return b.world().get<CachedWindow>(win)->window; }
  template <class T>
  std::vector<T> buffered() {
    std::vector<T> out;
    for (const auto& e : s->window_events) {
      if (const T* v = std::get_if<T>(&e)) out.push_back(*v);
    }
    return out;
  }
  // The retained pointer wake systems with `HitTest` telling what lies
  // under the pointer, and the resources they use.
  template <auto HitTest>
  void install_retained_wakes() {
    namespace ri = retained_input;
    ecs::World& w = b.world();
    w.init_resource<sp::InputFocus>();
    w.init_resource<ri::RetainedPointerWakeSettings>();
    w.init_resource<ri::RetainedPointerWakeState>();
    w.init_resource<ri::RetainedPointerWakeDiagnostics>();
    w.insert_resource(ri::RetainedPointerWakeSystems{
        ecs::register_system<HitTest>(w), ecs::register_system<&ri::retained_cursor_motion_wakes>(w),
        ecs::register_system<&ri::retained_cursor_boundary_wakes>(w),
        ecs::register_system<&ri::retained_mouse_button_wakes>(w)});
  }
  // The pointer events buffered for the next update, in order: "m" and its
  // x for a motion, "b" a button, "w" a wheel.
  std::string pointer_order() {
    std::string out;
    for (const auto& e : s->window_events) {
      if (const auto* m = std::get_if<sp::CursorMoved>(&e)) out += "m" + std::to_string(int(m->position.x));
      if (std::holds_alternative<sp::MouseButtonInput>(e)) out += "b";
      if (std::holds_alternative<sp::MouseWheel>(e)) out += "w";
    }
    return out;
  }
  void reset_flags() {
    s->window_events.clear();
    s->raw_window_events.clear();
    s->window_event_received = false;
  }

  BridgeApp b;
  std::unique_ptr<BridgeLoopState> s;
  ecs::Entity win;
  const wn::WindowId id{1};
};

TEST_F(Intake, ResizedBuffersTheLogicalSizeAndMarksTheWindow) {
  window().resolution.scale_factor = 2.0f;
  send(wn::Resized{{1000, 500}});
  const auto resized = buffered<sp::WindowResized>();
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].width, 500.0f);
  EXPECT_EQ(resized[0].height, 250.0f);
  EXPECT_EQ(cached().resolution.physical_width, 1000u);  // the changed window is cached again
  EXPECT_TRUE(s->window_event_received);
  EXPECT_EQ(s->raw_window_events.size(), 1u);
}

TEST_F(Intake, CursorDeltaOnlyFromAPositionInsideTheWindow) {
  // First motion: no previous position, no delta.
  send(wn::CursorMoved{{}, 10, 20});
  send(wn::CursorMoved{{}, 13, 24});
  auto moved = buffered<sp::CursorMoved>();
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_FALSE(moved[0].delta.has_value());
  ASSERT_TRUE(moved[1].delta.has_value());
  EXPECT_EQ(*moved[1].delta, (sp::Vec2{3, 4}));
  EXPECT_EQ(cached().physical_cursor_position, (std::array<double, 2>{13, 24}));

  // The window shrank below the stored position: no delta, position stored.
  reset_flags();
  window().resolution.physical_width = 5;
  send(wn::CursorMoved{{}, 2, 2});
  moved = buffered<sp::CursorMoved>();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(moved[0].delta.has_value());

  // Leaving clears the position in both copies; the next motion has no delta.
  send(wn::CursorLeft{});
  EXPECT_FALSE(window().physical_cursor_position.has_value());
  EXPECT_FALSE(cached().physical_cursor_position.has_value());
  reset_flags();
  send(wn::CursorMoved{{}, 1, 1});
  EXPECT_FALSE(buffered<sp::CursorMoved>()[0].delta.has_value());
}

TEST_F(Intake, CursorMotionWritesThePositionWithoutAChangeMarkUntilDelivered) {
  // Delivery (every pointer event wakes for now) marks the window changed;
  // the intake's own write does not. Checked on the cached-copy sync: a
  // plain intake write would leave the cached copy behind otherwise.
  const ecs::Tick before = b.world().get_ref<sp::Window>(win).last_changed();
  send(wn::CursorMoved{{}, 4, 4});
  EXPECT_NE(b.world().get_ref<sp::Window>(win).last_changed(), before);
  EXPECT_TRUE(s->window_event_received);
  EXPECT_EQ(s->raw_window_events.size(), 1u);
}

bool never(ecs::In<sp::WindowMoved>) { return false; }
bool always(ecs::In<sp::WindowMoved>) { return true; }
bool never_button(ecs::In<sp::MouseButtonInput>) { return false; }
bool never_cursor(ecs::In<sp::CursorMoved>) { return false; }
bool never_boundary(ecs::In<CursorBoundaryEvent>) { return false; }

TEST_F(Intake, WakeFiltersDecideHeldBackPointerAndMoveEvents) {
  ecs::World& w = b.world();
  // No filter: a move wakes and is not counted.
  send(wn::Moved{{5, 6}});
  EXPECT_TRUE(s->window_event_received);
  EXPECT_EQ(w.resource<WindowMoveWakeDiagnostics>().evaluated, 0u);
  reset_flags();

  // A filter that never wakes: the position is kept, nothing is delivered.
  w.insert_resource(WindowMoveWakeFilter{ecs::register_system<&never>(w)});
  const ecs::Tick before = w.get_ref<sp::Window>(win).last_changed();
  send(wn::Moved{{7, 8}});
  EXPECT_FALSE(s->window_event_received);
  EXPECT_TRUE(s->raw_window_events.empty());
  EXPECT_EQ(w.get_ref<sp::Window>(win).last_changed(), before);
  EXPECT_EQ(w.resource<WindowMoveWakeDiagnostics>().suppressed, 1u);

  w.insert_resource(WindowMoveWakeFilter{ecs::register_system<&always>(w)});
  send(wn::Moved{{9, 9}});
  EXPECT_TRUE(s->window_event_received);
  EXPECT_EQ(buffered<sp::WindowMoved>().size(), 1u);
  EXPECT_EQ(w.resource<WindowMoveWakeDiagnostics>().woken, 1u);
  reset_flags();

  // A filter whose system is gone: logged, delivered, counted as woken.
  const auto gone = ecs::register_system<&never>(w);
  ASSERT_TRUE(ecs::unregister_system(w, gone));
  w.insert_resource(WindowMoveWakeFilter{gone});
  send(wn::Moved{{1, 1}});
  EXPECT_TRUE(s->window_event_received);
  EXPECT_EQ(w.resource<WindowMoveWakeDiagnostics>().woken, 2u);
  reset_flags();

  // Pointer filters: a suppressed press still updates the pressed state.
  w.init_resource<sp::ButtonInput<sp::MouseButton>>();
  w.insert_resource(MouseButtonWakeFilter{ecs::register_system<&never_button>(w)});
  w.insert_resource(CursorMotionWakeFilter{ecs::register_system<&never_cursor>(w)});
  w.insert_resource(CursorBoundaryWakeFilter{ecs::register_system<&never_boundary>(w)});
  send(wn::CursorEntered{});
  send(wn::CursorMoved{{}, 3, 3});
  send(wn::MouseInput{{}, wn::ElementState::Pressed, {}});
  EXPECT_FALSE(s->window_event_received);
  EXPECT_TRUE(w.resource<sp::ButtonInput<sp::MouseButton>>().pressed(sp::MouseButton::Left));
  EXPECT_EQ(w.resource<MouseButtonWakeDiagnostics>().suppressed, 1u);
}

bool always_cursor(ecs::In<sp::CursorMoved>) { return true; }
bool always_button(ecs::In<sp::MouseButtonInput>) { return true; }
retained_input::RetainedPointerHitTest over_nothing(ecs::In<retained_input::RetainedPointerLocation>) {
  return retained_input::RetainedPointerHitTest::miss();
}

TEST_F(Intake, RetainedPointerWakesDecideBeforeTheFilters) {
  namespace ri = retained_input;
  ecs::World& w = b.world();
  w.init_resource<sp::ButtonInput<sp::MouseButton>>();
  w.insert_resource(CursorMotionWakeFilter{ecs::register_system<&always_cursor>(w)});
  w.insert_resource(MouseButtonWakeFilter{ecs::register_system<&always_button>(w)});
  install_retained_wakes<&over_nothing>();
  const ecs::Tick before = w.get_ref<sp::Window>(win).last_changed();
  send(wn::CursorEntered{});
  send(wn::CursorMoved{{}, 3, 3});
  send(wn::MouseInput{{}, wn::ElementState::Pressed, wn::MouseButton{wn::MouseButtonKind::Right}});
  EXPECT_FALSE(s->window_event_received);
  EXPECT_TRUE(s->raw_window_events.empty());
  EXPECT_EQ(w.get_ref<sp::Window>(win).last_changed(), before);
  EXPECT_EQ(window().physical_cursor_position, (std::array<double, 2>{3, 3}));
  EXPECT_TRUE(w.resource<sp::ButtonInput<sp::MouseButton>>().pressed(sp::MouseButton::Right));
  const auto& d = w.resource<ri::RetainedPointerWakeDiagnostics>();
  EXPECT_EQ(d.cursor_boundary_suppressed, 1u);
  EXPECT_EQ(d.cursor_motion_suppressed, 1u);
  EXPECT_EQ(d.mouse_button_suppressed, 1u);
  EXPECT_EQ(w.resource<MouseButtonWakeDiagnostics>().evaluated, 0u);  // the filter was not asked

  // Uninstalled: the filters decide again.
  w.remove_resource<ri::RetainedPointerWakeSystems>();
  send(wn::CursorMoved{{}, 4, 4});
  EXPECT_TRUE(s->window_event_received);
}

// The one entity under the pointer wherever it is.
ecs::Entity under_pointer = ecs::Entity::PLACEHOLDER;
retained_input::RetainedPointerHitTest over_the_target(ecs::In<retained_input::RetainedPointerLocation>) {
  return retained_input::RetainedPointerHitTest::hit(under_pointer);
}

// Keys wait for the update while a press moves the focus at once: the move
// is recorded at the first key after the press, so the keys typed before it
// still reach the field they were typed into.
TEST_F(Intake, APressThatMovesTheFocusAfterWaitingKeysRecordsWhereItMoved) {
  ecs::World& w = b.world();
  w.init_resource<sp::FocusSteps>();
  const ecs::Entity typed_into = w.spawn(sp::TabIndex{});
  under_pointer = w.spawn(sp::TabIndex{});
  w.flush();
  install_retained_wakes<&over_the_target>();
  w.resource_mut<sp::InputFocus>()->set(typed_into, sp::focus_cause::PRESS);
  send(wn::CursorMoved{{}, 3, 3});
  const wn::MouseInput press{{}, wn::ElementState::Pressed, wn::MouseButton{wn::MouseButtonKind::Left}};
  const wn::MouseInput release{{}, wn::ElementState::Released, wn::MouseButton{wn::MouseButtonKind::Left}};
  // A press with no key waiting leaves nothing to record.
  send(press);
  send(release);
  EXPECT_EQ(w.resource<sp::InputFocus>().get(), under_pointer);
  EXPECT_TRUE(w.resource<sp::FocusSteps>().moves.empty());

  w.resource_mut<sp::InputFocus>()->set(typed_into, sp::focus_cause::PRESS);
  wn::KeyEvent key;
  key.physical_key = wn::PhysicalKey::of(wn::KeyCode::KeyA);
  key.logical_key = wn::LogicalKey::character("a");
  key.text = "a";
  send(wn::KeyboardInput{{}, key, false});
  key.state = wn::ElementState::Released;
  send(wn::KeyboardInput{{}, key, false});
  ASSERT_EQ(buffered<sp::KeyboardInput>().size(), 2u);
  send(press);
  EXPECT_EQ(w.resource<sp::InputFocus>().get(), under_pointer);
  const sp::FocusSteps& steps = w.resource<sp::FocusSteps>();
  EXPECT_EQ(steps.before, typed_into);
  EXPECT_EQ(steps.moves, (std::vector<std::pair<size_t, std::optional<ecs::Entity>>>{{2, under_pointer}}));
}

// Motions over the target already hovered are held back; the press, release
// or wheel that wakes an update takes the last of them along first, so the
// update places the pointer where it is (a menu's full-window barrier kept
// every motion over it, and the click after the menu closed landed on the
// control it had been opened from).
TEST_F(Intake, AButtonOrWheelAfterMotionsHeldBackTakesTheLastOneAlong) {
  ecs::World& w = b.world();
  w.init_resource<sp::ButtonInput<sp::MouseButton>>();
  under_pointer = w.spawn();
  w.flush();
  install_retained_wakes<&over_the_target>();
  const wn::MouseInput press{{}, wn::ElementState::Pressed, wn::MouseButton{wn::MouseButtonKind::Left}};
  const wn::MouseInput release{{}, wn::ElementState::Released, wn::MouseButton{wn::MouseButtonKind::Left}};

  send(wn::CursorMoved{{}, 3, 3});  // onto the target: delivered
  EXPECT_EQ(pointer_order(), "m3");
  reset_flags();
  send(wn::CursorMoved{{}, 30, 40});
  send(wn::CursorMoved{{}, 50, 60});
  EXPECT_FALSE(s->window_event_received);
  EXPECT_EQ(pointer_order(), "");
  const ecs::Tick before = w.get_ref<sp::Window>(win).last_changed();
  send(press);
  EXPECT_EQ(pointer_order(), "m50b");
  EXPECT_EQ(s->raw_window_events.size(), 2u);
  EXPECT_NE(w.get_ref<sp::Window>(win).last_changed(), before);
  send(release);  // the motion went with the press
  EXPECT_EQ(pointer_order(), "m50bb");

  reset_flags();
  send(wn::CursorMoved{{}, 70, 80});
  send(wn::MouseWheel{{}, wn::LineDelta{0, 1}, wn::TouchPhase::Moved});
  EXPECT_EQ(pointer_order(), "m70w");
  ASSERT_EQ(s->raw_window_events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<wn::CursorMoved>(s->raw_window_events[0].event));

  // A cursor that left takes no held motion back in with it.
  reset_flags();
  send(wn::CursorMoved{{}, 90, 90});
  send(wn::CursorLeft{});
  send(press);
  EXPECT_EQ(pointer_order().find('m'), std::string::npos) << pointer_order();
}

// What an update lays out under the resting pointer (the wake stages' hover
// follows the rebuilt index so), when set.
ecs::Entity laid_out_under_pointer = ecs::Entity::PLACEHOLDER;
void lay_out_under_pointer(ecs::ResMut<retained_input::RetainedPointerWakeState> state) {
  if (laid_out_under_pointer != ecs::Entity::PLACEHOLDER) state.bypass_change_detection().hovered = laid_out_under_pointer;
}

TEST_F(Intake, AnUpdateThatLaysOutAnotherTargetUnderTheRestingPointerSendsTheMotionHeldThere) {
  ecs::World& w = b.world();
  under_pointer = w.spawn();
  laid_out_under_pointer = ecs::Entity::PLACEHOLDER;
  w.flush();
  install_retained_wakes<&over_the_target>();
  b.app->add_systems(ecs::Update, ecs::system<&lay_out_under_pointer>());
  s->startup_forced_updates = 0;
  send(wn::CursorMoved{{}, 3, 3});  // onto the target: delivered
  send(wn::RedrawRequested{});      // and taken by an update
  EXPECT_EQ(pointer_order(), "");
  send(wn::CursorMoved{{}, 30, 40});  // over the same target: held back
  send(wn::RedrawRequested{});        // an update that lays out nothing new there
  EXPECT_EQ(pointer_order(), "");
  // A menu's barrier goes: the target beneath the pointer is hovered now,
  // so the engine must see the pointer where it rests.
  laid_out_under_pointer = w.spawn();
  const auto updates = w.resource<ReactiveUpdateDiagnostics>().full_updates;
  send(wn::RedrawRequested{});
  EXPECT_EQ(w.resource<ReactiveUpdateDiagnostics>().full_updates, updates + 1);
  EXPECT_EQ(pointer_order(), "m30");
  EXPECT_TRUE(s->raw_window_events.size() == 1 &&
              std::holds_alternative<wn::CursorMoved>(s->raw_window_events[0].event));
  laid_out_under_pointer = ecs::Entity::PLACEHOLDER;
}

TEST_F(Intake, ScaleFactorChangeThresholds) {
  struct Row {
    float previous;
    double next;
    std::optional<float> override_factor;
    bool window_message;
  };
  const Row rows[] = {
      {1.0f, 2.0, std::nullopt, true},
      {1.0f, 1.0, std::nullopt, false},
      {1.0f, 1.0 + 1e-8, std::nullopt, false},       // within 2^-23 absolute
      {1000.0f, 1000.00005, std::nullopt, false},    // beyond absolute, within relative
      {1000.0f, 1000.0002, std::nullopt, true},     // beyond both
      {1.0f, INFINITY, std::nullopt, true},
      {1.0f, 2.0, 1.5f, false},                      // an override hides the change
  };
  for (const Row& row : rows) {
    sp::Window w;
    w.resolution.scale_factor = row.previous;
    w.resolution.scale_factor_override = row.override_factor;
    auto [backend, window_value] = apply_scale_factor_change(win, w, row.next);
    EXPECT_EQ(backend.scale_factor, row.next);
    EXPECT_EQ(window_value.has_value(), row.window_message) << row.previous << " -> " << row.next;
    EXPECT_EQ(w.resolution.scale_factor, static_cast<float>(row.next));
  }
  send(wn::ScaleFactorChanged{1.5});
  EXPECT_EQ(buffered<sp::WindowBackendScaleFactorChanged>().size(), 1u);
  EXPECT_EQ(buffered<sp::WindowScaleFactorChanged>().size(), 1u);
}

TEST_F(Intake, SyntheticKeysAreRawOnlyAndRealKeysTrackHeldKeys) {
  wn::KeyEvent a;
  a.physical_key = wn::PhysicalKey::of(wn::KeyCode::KeyA);
  a.logical_key = wn::LogicalKey::character("a");
  send(wn::KeyboardInput{{}, a, true});
  EXPECT_TRUE(s->window_event_received);
  EXPECT_EQ(s->raw_window_events.size(), 1u);
  EXPECT_TRUE(buffered<sp::KeyboardInput>().empty());
  EXPECT_TRUE(b.world().get<BridgeWindowPressedKeys>(win)->keys.empty());

  reset_flags();
  send(wn::KeyboardInput{{}, a, false});
  ASSERT_EQ(b.world().get<BridgeWindowPressedKeys>(win)->keys.size(), 1u);
  EXPECT_EQ(b.world().get<BridgeWindowPressedKeys>(win)->keys[0].first, sp::KeyCode::KeyA);
  a.state = wn::ElementState::Released;
  send(wn::KeyboardInput{{}, a, false});
  EXPECT_TRUE(b.world().get<BridgeWindowPressedKeys>(win)->keys.empty());
}

TEST_F(Intake, RedrawCountingDuringAndAfterForcedUpdates) {
  s->ran_update_since_last_redraw = true;
  send(wn::RedrawRequested{});
  EXPECT_EQ(b.world().resource<WindowRedrawRequests>().count(win), 1u);
  EXPECT_FALSE(s->ran_update_since_last_redraw);
  EXPECT_EQ(b.world().resource<ReactiveUpdateDiagnostics>().full_updates, 0u);  // still forcing

  s->startup_forced_updates = 0;
  send(wn::RedrawRequested{});
  EXPECT_EQ(b.world().resource<WindowRedrawRequests>().count(win), 2u);
  EXPECT_EQ(b.world().resource<ReactiveUpdateDiagnostics>().full_updates, 1u);  // ran at once

  send(wn::Destroyed{});
  EXPECT_EQ(b.world().resource<WindowRedrawRequests>().count(win), 0u);
}

TEST_F(Intake, RenderOnlyRedrawIsNeitherRawNorAWindowEvent) {
  b.world().insert_resource(ecs::RenderOnlyUpdate{false, [](ecs::App&) {}});
  send(wn::RedrawRequested{});
  EXPECT_TRUE(s->render_only_redraw_requested);
  EXPECT_FALSE(s->window_event_received);
  EXPECT_TRUE(s->raw_window_events.empty());
  EXPECT_EQ(b.world().resource<WindowRedrawRequests>().count(win), 1u);
}

TEST_F(Intake, CloseRequestDuringStartUpWithBootstrapEndsTheLoop) {
  BridgeApp fresh;
  fresh.world().insert_resource(WindowBootstrap{});
  BridgeLoopState st(*fresh.app);
  st.intake_window_event(fresh.loop(), wn::WindowId{9}, wn::CloseRequested{});
  EXPECT_EQ(st.requested_exit, ecs::AppExit::success());
  EXPECT_TRUE(fresh.loop().exiting());
  EXPECT_FALSE(st.window_event_received);
  EXPECT_TRUE(st.raw_window_events.empty());

  // Once set up, a close request is buffered like any other event.
  send(wn::CloseRequested{});
  EXPECT_EQ(buffered<sp::WindowCloseRequested>().size(), 1u);
  EXPECT_FALSE(b.loop().exiting());
}

TEST_F(Intake, PlainEventsAreBufferedWithTheirWindow) {
  send(wn::Ime{wn::Ime::Kind::Preedit, "ka", std::pair<size_t, size_t>{1, 2}});
  send(wn::MouseWheel{{}, wn::PixelDelta{1.5, -2.5}, wn::TouchPhase::Moved});
  send(wn::Touch{{}, wn::TouchPhase::Started, 10, 20, std::nullopt, 4});
  send(wn::ModifiersChanged{});  // nothing buffered, still an update
  const auto ime = buffered<sp::Ime>();
  ASSERT_EQ(ime.size(), 1u);
  EXPECT_EQ(ime[0].kind, sp::Ime::Kind::Preedit);
  EXPECT_EQ(ime[0].value, "ka");
  EXPECT_EQ(ime[0].cursor, (std::array<size_t, 2>{1, 2}));
  EXPECT_EQ(ime[0].window, win);
  const auto wheel = buffered<sp::MouseWheel>();
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_EQ(wheel[0].unit, sp::MouseScrollUnit::Pixel);
  EXPECT_EQ(wheel[0].y, -2.5f);
  ASSERT_EQ(buffered<sp::TouchInput>().size(), 1u);
  EXPECT_EQ(buffered<sp::TouchInput>()[0].id, 4u);
  EXPECT_EQ(s->window_events.size(), 3u);
  EXPECT_EQ(s->raw_window_events.size(), 4u);
  EXPECT_TRUE(s->window_event_received);
}

TEST_F(Intake, UnknownWindowIdWarnsOnceAndOnlyRaisesTheFlag) {
  testing::LogCapture logs("event_loop_bridge::state");
  s->intake_window_event(b.loop(), wn::WindowId{42}, wn::Focused{true});
  EXPECT_EQ(logs.count("warning window event Focused for unknown window id 42"), 1u);
  EXPECT_TRUE(s->window_event_received);
  EXPECT_TRUE(s->window_events.empty());
  EXPECT_TRUE(s->raw_window_events.empty());
}

TEST(KeyConversion, KeepsNativeCodesRepeatAndDeadKeys) {
  wn::KeyEvent e;
  e.physical_key = wn::PhysicalKey::unidentified({wn::NativeKeyCode::Kind::Windows, 0x5b});
  e.logical_key = wn::LogicalKey::dead_key(std::nullopt);
  e.state = wn::ElementState::Pressed;
  e.repeat = true;
  e.text = "x";
  e.location = wn::KeyLocation::Left;
  const sp::KeyboardInput k = to_engine_keyboard_input(e, ecs::Entity::from_bits(3));
  EXPECT_EQ(sp::native_key_code(k.key_code), (sp::NativeKeyCode{sp::NativeKeyCode::Kind::Windows, 0x5b}));
  EXPECT_EQ(k.logical_key, sp::Key::dead(std::nullopt));
  EXPECT_TRUE(k.repeat);
  EXPECT_EQ(k.text, "x");
  EXPECT_EQ(k.window, ecs::Entity::from_bits(3));

  // Named codes and keys map by name, first to last.
  EXPECT_EQ(to_engine_key_code(wn::PhysicalKey::of(wn::KeyCode::Backquote)), sp::KeyCode::Backquote);
  EXPECT_EQ(to_engine_key_code(wn::PhysicalKey::of(wn::KeyCode::F35)), sp::KeyCode::F35);
  EXPECT_EQ(to_engine_key_code(wn::PhysicalKey::of(wn::KeyCode::ShiftLeft)), sp::KeyCode::ShiftLeft);
  EXPECT_EQ(to_engine_logical_key(wn::LogicalKey::of(wn::NamedKey::Enter)), sp::Key(sp::NamedKey::Enter));
  EXPECT_EQ(to_engine_logical_key(wn::LogicalKey::unidentified({wn::NativeKey::Kind::Web, 0, "Foo"})),
            sp::Key::unidentified({sp::NativeKey::Kind::Web, 0, "Foo"}));
}

}  // namespace
}  // namespace event_loop_bridge::state
