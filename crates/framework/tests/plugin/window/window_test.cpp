// The desktop window policy: the UI scale from the environment, the chrome
// flag and the title-bar gestures on a 1280 x 720 primary window.

#include "vorla_framework/plugin/window/window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/one_shot.hpp"
#include "event_loop_bridge/monitors.hpp"
#include "event_loop_bridge/windows.hpp"
#include "windowing/fake.hpp"

namespace vorla_framework::plugin::window {
namespace {

namespace sp = ecs::std_plugins;
using Octant = sp::CompassOctant;

TEST(UiScale, AcceptsWholeDecimalsFromAQuarterToEight) {
  struct Case {
    const char* text;
    std::optional<float> scale;
  };
  for (const Case& c : {Case{"0.25", 0.25F}, Case{"8", 8.0F}, Case{"1e0", 1.0F}, Case{"2.50", 2.5F},
                        Case{"+1.5", 1.5F}, Case{"8.0000001", 8.0F},  // rounds to 8 as a 32-bit float
                        Case{"0.2", {}}, Case{"8.5", {}}, Case{"8.000001", {}}, Case{"0", {}}, Case{"-1", {}},
                        Case{"inf", {}}, Case{"nan", {}}, Case{"", {}}, Case{" 1.5", {}}, Case{"1.5 ", {}},
                        Case{"1.5x", {}}, Case{"+-1", {}}}) {
    EXPECT_EQ(parse_ui_scale(c.text), c.scale) << '"' << c.text << '"';
  }
}

TEST(WindowPolicy, OverridesTheScaleOfThePrimaryWindowsOfStartUp) {
  ecs::App app;
  const ecs::Entity primary = app.world().spawn(sp::Window{}, sp::PrimaryWindow{});
  const ecs::Entity other = app.world().spawn(sp::Window{});
  ::setenv("VORLA_UI_SCALE", "1.75", 1);
  app.add_plugins(WindowPolicyPlugin{});
  ::unsetenv("VORLA_UI_SCALE");
  EXPECT_EQ(app.world().get<sp::Window>(primary)->resolution.scale_factor_override, 1.75F);
  EXPECT_EQ(app.world().get<sp::Window>(other)->resolution.scale_factor_override, std::nullopt);
  EXPECT_FALSE(app.world().resource<WindowMaximized>().value);
  // Built without the engine's window plugin: start-up stops at finish.
  QUON_EXPECT_PANIC(ecs::ManualRunner runner(app),
                    "WindowPolicyPlugin requires the engine's window plugin (ecs::std_plugins::WindowPlugin)");
}

class Gestures : public ::testing::Test {
 protected:
  windowing::FakeEventLoop loop;  // outlives the native windows the world holds
  ecs::World world;
  ecs::Entity window = world.spawn(sp::Window{}, sp::PrimaryWindow{});
  decltype(ecs::register_system<&titlebar_gestures>(std::declval<ecs::World&>())) system;

  Gestures() {
    ecs::register_message<sp::MouseButtonInput>(world);
    world.insert_resource(sp::Time<>{});
    world.init_resource<WindowMaximized>();
    system = ecs::register_system<&titlebar_gestures>(world);
    advance(10.0);
  }
  void advance(double seconds) {
    world.resource<sp::Time<>>().advance_by(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds)));
  }
  sp::Window& w() { return world.get_mut<sp::Window>(window).get_mut(); }
  // A press (or other input) at a logical point of the window.
  void input(float x, float y, sp::MouseButton button = sp::MouseButton::Left,
             sp::ButtonState state = sp::ButtonState::Pressed,
             std::optional<std::chrono::milliseconds> own_time = std::nullopt) {
    const float s = w().scale_factor();
    w().physical_cursor_position = std::array<double, 2>{x * s, y * s};
    world.resource<ecs::Messages<sp::MouseButtonInput>>().write(sp::MouseButtonInput{button, state, window, own_time});
    ASSERT_TRUE(ecs::run_system(world, system));
  }
  // What the last inputs asked for, cleared as the bridge would.
  struct Asked {
    bool move = false;
    std::optional<Octant> resize;
    std::optional<bool> maximize;
    friend bool operator==(const Asked&, const Asked&) = default;
  };
  Asked take() {
    Asked a{w().drag_move_request, w().drag_resize_request, w().maximize_request};
    w().drag_move_request = false;
    w().drag_resize_request.reset();
    w().maximize_request.reset();
    return a;
  }
};

TEST_F(Gestures, PressesMoveOrResizeByWhereTheyLand) {
  struct Case {
    float x, y;
    bool maximized;
    Asked asked;
  };
  const float W = 1280, H = 720;
  for (const Case& c : {Case{10, 20, false, {true, {}, {}}}, Case{1200, 20, false, {}},  // caption reserve
                        Case{10, 41, false, {}}, Case{W - 144, 40, false, {true, {}, {}}},
                        Case{100, 2, false, {false, Octant::North, {}}}, Case{100, 2, true, {true, {}, {}}},
                        Case{2, 2, false, {false, Octant::NorthWest, {}}},
                        Case{2, H - 2, false, {false, Octant::SouthWest, {}}},
                        Case{W - 2, 2, false, {false, Octant::NorthEast, {}}},
                        Case{W - 2, H - 2, false, {false, Octant::SouthEast, {}}},
                        Case{W - 2, 300, false, {false, Octant::East, {}}},
                        Case{5, 300, false, {}}}) {  // exactly 5 is off the band
    world.resource<WindowMaximized>().value = c.maximized;
    advance(1.0);  // no double click between cases
    input(c.x, c.y);
    EXPECT_EQ(take(), c.asked) << c.x << ", " << c.y << (c.maximized ? " maximised" : "");
  }
}

TEST_F(Gestures, ASecondPressSoonTogglesMaximise) {
  input(10, 20);
  EXPECT_TRUE(take().move);
  advance(0.3);
  input(10, 20);
  EXPECT_EQ(take().maximize, true);
  world.resource<WindowMaximized>().value = true;
  advance(1.0);
  input(10, 20);
  advance(0.3);
  input(10, 20);
  EXPECT_EQ(take().maximize, false);
  // Too late for a double click: another move.
  input(10, 20);
  advance(0.5);
  input(10, 20);
  EXPECT_EQ(take(), (Asked{true, {}, {}}));
  // A press is taken once: later runs without input ask for nothing.
  advance(1.0);
  ASSERT_TRUE(ecs::run_system(world, system));
  EXPECT_EQ(take(), Asked{});
}

// Presses with their own times pair by them, however late the updates
// that handle them.
// The native window's own state at the press decides, when the window has
// one: the mirrored flag may not have caught up with it yet.
TEST_F(Gestures, TheNativeWindowsStateAtThePressDecides) {
  event_loop_bridge::windows::BridgeWindows natives;
  auto created =
      natives.create_window(loop, window, w(), sp::CursorOptions{}, event_loop_bridge::monitors::BridgeMonitors{});
  ASSERT_TRUE(created.ok());
  auto& native = static_cast<windowing::FakeWindow&>(*created.value());
  world.insert_non_send(std::move(natives));
  w().resizable = true;
  w().resolution.physical_width = 1280;
  w().resolution.physical_height = 720;
  native.state().maximized = true;  // the mirror still says restored
  input(10, 2);
  EXPECT_EQ(take(), (Asked{true, std::nullopt, std::nullopt})) << "maximised: no resize band";
  advance(0.3);
  input(10, 20);
  EXPECT_EQ(take().maximize, false) << "maximised: restore";
  native.state().maximized = false;
  world.resource<WindowMaximized>().value = true;  // and now the other way
  advance(1.0);
  input(10, 20);
  advance(0.3);
  input(10, 20);
  EXPECT_EQ(take().maximize, true) << "restored: maximise";
}

TEST_F(Gestures, TimedPressesPairByTheirOwnTimes) {
  using std::chrono::milliseconds;
  const auto press = [&](long long own_ms) {
    input(10, 20, sp::MouseButton::Left, sp::ButtonState::Pressed, milliseconds(own_ms));
  };
  press(5000);
  advance(1.0);
  press(5200);
  EXPECT_EQ(take().maximize, true) << "200 ms apart, handled a second apart";
  advance(1.0);
  press(8000);
  press(8700);  // handled in the same update
  EXPECT_EQ(take(), (Asked{true, {}, {}})) << "700 ms apart is two presses";
}

TEST_F(Gestures, OtherButtonsReleasesAndTheSystemChromeDoNothing) {
  input(10, 20, sp::MouseButton::Right);
  input(10, 20, sp::MouseButton::Left, sp::ButtonState::Released);
  EXPECT_EQ(take(), Asked{});
  world.insert_resource(WindowChrome::System);
  input(10, 20);
  EXPECT_EQ(take(), Asked{});
  // Custom again: the consumed press is not replayed.
  world.insert_resource(WindowChrome::Custom);
  ASSERT_TRUE(ecs::run_system(world, system));
  EXPECT_EQ(take(), Asked{});
}

TEST_F(Gestures, TwoPrimaryWindowsLeaveThePressesPending) {
  const ecs::Entity second = world.spawn(sp::Window{}, sp::PrimaryWindow{});
  input(10, 20);
  EXPECT_EQ(take(), Asked{});
  world.despawn(second);
  ASSERT_TRUE(ecs::run_system(world, system));
  EXPECT_TRUE(take().move);
}

TEST(WindowChromeFlag, FollowsTheResourceAndWritesOnlyAChange) {
  ecs::World world;
  const ecs::Entity window = world.spawn(sp::Window{}, sp::PrimaryWindow{});
  const auto system = ecs::register_system<&apply_chrome>(world);
  auto run = [&] {
    ASSERT_TRUE(ecs::run_system(world, system));
  };
  run();  // no chrome resource: untouched
  EXPECT_TRUE(world.get<sp::Window>(window)->decorations);
  world.insert_resource(WindowChrome::Custom);
  run();
  EXPECT_FALSE(world.get<sp::Window>(window)->decorations);
  world.increment_change_tick();
  const ecs::Tick before = world.get_ref<sp::Window>(window).last_changed();
  run();
  EXPECT_EQ(world.get_ref<sp::Window>(window).last_changed(), before);
  world.insert_resource(WindowChrome::System);
  run();
  EXPECT_TRUE(world.get<sp::Window>(window)->decorations);
}

}  // namespace
}  // namespace vorla_framework::plugin::window
