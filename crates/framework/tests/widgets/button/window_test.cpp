// A native button in a real window: SDL under Xvfb (scripts/test-env), the
// pointer and keys posted with the X test extension, the window's cursor
// read back with XFixes. Picking reports the button for a rectangle of the
// window. After each scenario the window rests 5 s: it must run no update
// and hold no paced wake-up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "base/testing/command_output.hpp"
#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "reactive_render/plugin.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/cursor/paint.hpp"
#include "vorla_framework/cursor/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#undef None
#undef InputFocus

namespace vorla_framework::widgets::button {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
namespace cfg = event_loop_bridge::config;
namespace xt = event_loop_bridge::testing;

// Shared by the app's systems, which write it, and the drive callback, which reads it while the
// app keeps updating. The mutex guards activations and fill; the atomics can be polled without it.
struct Seen {
  std::mutex mutex;
  int activations = 0;
  rs::ReactivePaint fill;
  // Goes up by one in each update. The tests load it twice and take the difference as the cost of
  // what happened in between.
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<unsigned long> x_window{0};
};
// Gives systems and the observer access to the fixture's Seen and to the button under test. The
// shared pointer keeps Seen alive for as long as the world or the fixture holds it.
struct SeenRes {
  std::shared_ptr<Seen> seen;
  ecs::Entity button;
};

// The button covers (40, 40)-(200, 120) of the window, logical pixels.
void rect_backend(ecs::Res<sp::PointerLocations> pointers, ecs::Res<SeenRes> res,
                  ecs::MessageWriter<sp::PointerHits> out) {
  // Writes one message for each pointer, also when it is outside the button. The empty pick list
  // is what tells picking that the pointer has left.
  for (const auto& [pointer, at] : pointers->pointers) {
    sp::PointerHits hits;
    hits.pointer = pointer;
    const sp::Vec2 p = at.position;
    // The rectangle is half open: x = 40 is inside and x = 200 is outside. The tests use (100, 80)
    // as a point on the button and (280, 200) as one off it.
    if (p.x >= 40 && p.x < 200 && p.y >= 40 && p.y < 120) hits.picks.push_back({res->button, sp::HitData{}});
    out.write(std::move(hits));
  }
}

// Runs in Last, after the update's other work, so it records the state the update ended with.
void observe(ecs::Res<SeenRes> res, ecs::Res<cfg::ReactiveUpdatePacer> pacer,
             ecs::Query<const rs::ReactiveSurface&> surfaces,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  std::lock_guard lock(s.mutex);
  // Until the button has a surface with a fill, the earlier value stays, so a reader may still see
  // the default paint.
  if (auto surface = surfaces.get(res->button); surface && !(*surface).fills.empty()) s.fill = (*surface).fills[0];
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  // Raised after the other fields are stored, so once a reader sees the new count those fields
  // hold values at least as recent.
  s.updates.fetch_add(1);
}

// Does not look at the event's target, which is enough while the window holds a single button.
void count_activation(ecs::On<ButtonActivated>, ecs::Res<SeenRes> res) {
  std::lock_guard lock(res->seen->mutex);
  ++res->seen->activations;
}

// Sent by the drive callback to turn the button off. The callback runs beside the app and so goes
// through a message instead of touching the world.
struct Disable {};
void disable(ecs::MessageReader<Disable> in, ecs::Res<SeenRes> res, ecs::Query<ecs::Mut<NativeButtonEnabled>> buttons) {
  // Without this return the write below would run in each update and mark the component as changed
  // although nothing was asked.
  if (in.is_empty()) return;
  // Consumes all waiting messages at once; two requests have the same effect as one.
  in.clear();
  if (auto b = buttons.get(res->button)) (*b)->value = false;
}

// Takes the same path as Disable, but ends the loading state and with it the spinner.
struct StopLoading {};
void stop_loading(ecs::MessageReader<StopLoading> in, ecs::Res<SeenRes> res,
                  ecs::Query<ecs::Mut<NativeButtonLoading>> buttons) {
  if (in.is_empty()) return;
  in.clear();
  if (auto b = buttons.get(res->button)) (*b)->value = false;
}

// Given both to the theme and to paint_cursor in the cursor test, so the shown and the expected
// images are built from the same numbers.
const cursor::CursorStyle STYLE{theme::ThemeColor::srgb(1, 1, 1), theme::ThemeColor::srgb(0, 0, 0), 24, 2, 0, 0};

class NativeButtonWindow : public xt::RealWindowTest<Seen> {
 protected:
  // Builds the app in the order the tests rely on: window, plugins, theme, button, then the
  // systems that observe and steer it. If the window cannot be opened the test is marked as
  // skipped and the rest is left out, so button and the writers are unset. That is why each test
  // checks IsSkipped() right after calling this.
  void start(bool styled, bool loading = false) {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
    open_window("button test");
    if (IsSkipped()) return;
    app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
    app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{});
    app.add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::AccessibilityPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(vorla_framework::plugin::core::CorePlugin{});
    theme::Theme theme;
    // Only the cursor test asks for this; the others keep the cursor style of a default theme.
    if (styled) theme.cursor_style = STYLE;
    // The theme must be in the world before the button is spawned, because the spawn context below
    // reads it from there.
    app.insert_resource(theme);
    app.add_plugins(theme::ThemePlugin{}).add_plugins(world::paint::PaintPlugin{});
    app.add_plugins(sp::HeadlessWidgetsPlugin{}).add_plugins(world::interaction::InteractionPlugin{});
    app.add_plugins(world::button::WorldButtonPlugin{}).add_plugins(spinner::SpinnerPlugin{});
    app.add_plugins(gesture::GesturePlugin{}).add_plugins(ButtonPlugin{}).add_plugins(cursor::CursorPlugin{});

    ecs::World& w = app.world();
    {
      // Commands are only recorded here. The button's id is known at once, which lets it be
      // attached to the root before the queue is applied and the entities get their components.
      ecs::CommandQueue queue;
      ecs::Commands c(queue, w);
      button = spawn_native_button(NativeButton("Call").set_loading(loading), c,
                                   NativeButtonContext{w.resource<theme::Theme>()});
      // The window's layout root, so that the spinner is laid out.
      const ecs::Entity root = c.spawn(vorla_framework::world::ui_layout::UiLayoutRoot{1.0F},
                                       vorla_framework::world::ui_layout::Dimension{320.0F, 240.0F}, sp::Transform{})
                                   .id();
      c.entity(root).add_child(button);
      queue.apply(w);
      w.flush();
    }
    app.insert_resource(SeenRes{seen, button});
    // Membership of the Backend set places the hits where picking expects them, so a pointer move
    // can change the hover state in the same update.
    app.add_systems(ecs::PreUpdate, ecs::system<&rect_backend>().in_set(sp::PickingSystems::Backend));
    app.add_systems(ecs::Last, ecs::system<&observe>());
    app.add_observer<&count_activation>();
    add_quit();
    event_loop_bridge::external::add_external_message<Disable>(app, 4);
    event_loop_bridge::external::add_external_message<StopLoading>(app, 4);
    // Between the import of outside messages and the projection of the button's state: a request
    // then shows its effect in the update that brings it in, not one update later.
    app.add_systems(ecs::Update, ecs::system<&stop_loading>()
                                     .after(ecs::ExternalMessageSystems::Import)
                                     .before(NativeButtonStateProjection::Project));
    // The writers are taken out of the world here, before the loop runs, so that the drive
    // callback can send without access to the world.
    stop_writer = w.resource<ecs::ExternalMessageWriter<StopLoading>>();
    app.add_systems(ecs::Update, ecs::system<&disable>()
                                     .after(ecs::ExternalMessageSystems::Import)
                                     .before(NativeButtonStateProjection::Project));
    disable_writer = w.resource<ecs::ExternalMessageWriter<Disable>>();
    // The button has keyboard focus from the start.
    w.resource_mut<sp::InputFocus>()->set(button, sp::focus_cause::NAVIGATION);
  }

  int activations() {
    // The observer may be counting at this moment, hence the lock. The result is a snapshot, so
    // callers wait after an input before they read it.
    std::lock_guard lock(seen->mutex);
    return seen->activations;
  }
  rs::ReactivePaint fill() {
    std::lock_guard lock(seen->mutex);
    return seen->fill;
  }

  // Settles before and after the drive. A window that animates from the
  // start (a shown spinner) never goes quiet: it only waits for its first
  // frames before the drive.
  void run(const std::function<void(Display*, int, int)>& drive, bool animated = false) {
    // The first callback runs before the drive and the second after it. The second always settles,
    // so a test with a running spinner must stop it before its drive ends.
    run_driven(
        drive,
        [this, animated] {
          if (animated) {
            // The limit ends the wait if no update comes, so the test fails on its own checks
            // instead of hanging.
            const auto limit = std::chrono::steady_clock::now() + 10s;
            while (seen->updates.load() == 0 && std::chrono::steady_clock::now() < limit)
              std::this_thread::sleep_for(10ms);
            // Lets the burst of start-up updates pass, so that it does not count towards the rate
            // measured in the drive.
            std::this_thread::sleep_for(500ms);
          } else {
            settle();
            std::this_thread::sleep_for(100ms);
          }
        },
        [this] { settle(); });
  }

  static void move_to(Display* dpy, int x, int y) { xt::move_to(dpy, x, y); }
  static void click(Display* dpy) {
    xt::press_button(dpy, 1, true);
    // Holds the button down for a moment, so press and release arrive as separate events; the
    // longer pause after the release gives the app time to handle the click before a count is
    // read.
    std::this_thread::sleep_for(60ms);
    xt::press_button(dpy, 1, false);
    std::this_thread::sleep_for(300ms);
  }
  static void enter(Display* dpy) { xt::tap_keys(dpy, {XK_Return}, 50ms, 300ms); }
  // The pointer image the X server shows: side and hotspot.
  static std::array<int, 3> cursor_image(Display* dpy) {
    XFixesCursorImage* img = XFixesGetCursorImage(dpy);
    // A failed read gives zeros, which differ from a painted cursor with a real side length and so
    // fail the comparison.
    if (img == nullptr) return {0, 0, 0};
    std::array<int, 3> out{img->width, img->xhot, img->yhot};
    // Xlib allocated the image, so it is released here, after the three numbers have been copied
    // out.
    XFree(img);
    return out;
  }

  ecs::Entity button;
  // Empty until start() has run to its end; the drive callbacks use the writers without checking.
  std::optional<ecs::ExternalMessageWriter<Disable>> disable_writer;
  std::optional<ecs::ExternalMessageWriter<StopLoading>> stop_writer;
};

TEST_F(NativeButtonWindow, HoverPaintsTheHoverColourThenRests) {
  start(false);
  if (IsSkipped()) return;
  const theme::Theme theme;
  // Describes the button that start() mounts: a label and otherwise default state. The expected
  // colour then comes from the style resolver and follows changes of the default theme.
  NativeButtonStyleInputs in;
  in.has_label = true;
  const NativeButtonStyle style = resolve_native_style(in, theme);
  // Entry 1 of the states is the hovered one. The surface holds linear colours, so the style's
  // colour is converted before it is compared.
  const rs::ReactivePaint hovered = rs::paint::Solid{interaction::to_linear(style.states[1])};
  uint64_t hover_updates = 0;
  run([&](Display* dpy, int rx, int ry) {
    // The pointer may have been left over the button (by an earlier run on
    // this display): start off it.
    move_to(dpy, rx + 280, ry + 200);
    if (!wait_for([&](Seen& s) { return s.fill != hovered; })) failure = "the hover colour never left";
    // Leaving the button may itself cause updates; they must be over before the count starts.
    settle();
    const uint64_t before = seen->updates.load();
    move_to(dpy, rx + 100, ry + 80);
    if (!wait_for([&](Seen& s) { return s.fill == hovered; })) failure = "the hover colour was never painted";
    // Keeps counting for a while after the colour has appeared, so that a loop which goes on
    // updating would exceed the upper bound.
    std::this_thread::sleep_for(500ms);
    hover_updates = seen->updates.load() - before;
  });
  // One motion event; a loaded server may split it, never into many.
  EXPECT_GE(hover_updates, 1u);
  EXPECT_LE(hover_updates, 3u);
}

TEST_F(NativeButtonWindow, StyledThemeShowsThePaintedHandAndLeavingRestoresTheArrow) {
  start(true);
  if (IsSkipped()) return;
  // The expectation is painted by the same function at scale 1. Only side and hotspot are compared
  // with the X server's image, not the pixels.
  const cursor::paint::PaintedCursor hand = cursor::paint::paint_cursor(cursor::paint::POINTING_HAND, STYLE, 1.0F);
  const cursor::paint::PaintedCursor arrow = cursor::paint::paint_cursor(cursor::paint::DEFAULT_ARROW, STYLE, 1.0F);
  std::array<int, 3> over{}, off{};
  run([&](Display* dpy, int rx, int ry) {
    move_to(dpy, rx + 100, ry + 80);
    // A fixed wait, since there is no shared state that tells when the X server has taken over the
    // new cursor.
    std::this_thread::sleep_for(600ms);
    over = cursor_image(dpy);
    move_to(dpy, rx + 280, ry + 200);
    std::this_thread::sleep_for(600ms);
    off = cursor_image(dpy);
  });
  EXPECT_EQ(over, (std::array<int, 3>{static_cast<int>(hand.side), hand.hotspot_x, hand.hotspot_y}));
  EXPECT_EQ(off, (std::array<int, 3>{static_cast<int>(arrow.side), arrow.hotspot_x, arrow.hotspot_y}));
}

TEST_F(NativeButtonWindow, ClickAndEnterActivateOnceEachAndADisabledButtonIsSilent) {
  start(false);
  if (IsSkipped()) return;
  // Running totals, not counts per input: one click gives 1, Enter makes it 2, and the disabled
  // button must leave it at 2.
  int after_click = 0, after_enter = 0, after_disabled = 0;
  run([&](Display* dpy, int rx, int ry) {
    move_to(dpy, rx + 100, ry + 80);
    std::this_thread::sleep_for(100ms);
    click(dpy);
    after_click = activations();
    enter(dpy);
    after_enter = activations();
    disable_writer->write(Disable{});
    // The request takes effect in a later update. Without the pause the next click could still
    // reach an enabled button.
    std::this_thread::sleep_for(300ms);
    // The pointer has not moved since the first click, so only the disabled state can keep this
    // one silent.
    click(dpy);
    enter(dpy);
    after_disabled = activations();
  });
  EXPECT_EQ(after_click, 1);
  EXPECT_EQ(after_enter, 2);
  EXPECT_EQ(after_disabled, 2);
}

TEST_F(NativeButtonWindow, AShownSpinnerRunsAboutThirtyUpdatesASecondAndAHiddenOneNone) {
  start(false, true);
  if (IsSkipped()) return;
  uint64_t while_loading = 0;
  run([&](Display*, int, int) {
    // Counting starts after the start-up wait in run(), so the two seconds cover the spinner's
    // steady rate only.
    const uint64_t before = seen->updates.load();
    std::this_thread::sleep_for(2s);
    while_loading = seen->updates.load() - before;
    // The settling after the drive needs a quiet window, which a shown spinner would prevent. This
    // also covers the second half of the test's name: once hidden, the spinner must cause no
    // updates.
    stop_writer->write(StopLoading{});
  }, true);
  // About 60 in 2 s; a loaded machine runs fewer, never many more.
  EXPECT_GE(while_loading, 20u);
  // The bounds are 10 and 35 updates a second around the expected 30.
  EXPECT_LE(while_loading, 70u);
}

// Runs the AT-SPI client on this process; returns its output.
std::string atspi(const char* mode) {
  // The process id tells the client which application to look for. Error output is merged in, so a
  // Python traceback appears in the failed comparison.
  const std::string cmd = std::string("/usr/bin/python3 ") + VORLA_WIDGETS_TEST_DIR + "/atspi_buttons.py " +
                          std::to_string(getpid()) + " " + mode + " 2>&1";
  int status = 0;
  std::string out = base::testing::command_output(cmd, &status);
  // A failed run gets extra text and so cannot equal an expected output, even if the lines before
  // it were right.
  if (status != 0) out += "exit " + std::to_string(status);
  return out;
}

TEST_F(NativeButtonWindow, AScreenReaderSeesAPushButtonAndItsClickActivatesOnce) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  // Tries the import in a separate process first, so a machine without the module skips the test
  // instead of failing it.
  if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-pyatspi missing";
  start(false);
  if (IsSkipped()) return;
  std::string enabled, disabled;
  int after_click = 0;
  run([&](Display*, int, int) {
    // Blocks this callback until the client has finished, while the app goes on running and can
    // answer it.
    enabled = atspi("click");
    wait_for([](Seen& s) { return s.activations > 0; }, 5000ms);
    // The wait above ends at the first activation; this pause leaves time for an unwanted second
    // one to be counted.
    std::this_thread::sleep_for(300ms);
    after_click = activations();
    disable_writer->write(Disable{});
    // The bus shows the change once the bridge publishes it: read until it
    // does (or 10 s pass).
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // Reads at least once, and the last output is kept, so a timeout shows in the comparison below
    // what the bus still reported.
    do {
      disabled = atspi("read");
    } while (disabled != "push button|Call|False\n" && std::chrono::steady_clock::now() < limit);
  });
  EXPECT_EQ(enabled, "push button|Call|True\nclick|True\n");
  EXPECT_EQ(after_click, 1);
  EXPECT_EQ(disabled, "push button|Call|False\n");
}

}  // namespace
}  // namespace vorla_framework::widgets::button
