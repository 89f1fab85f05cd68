// The call window as a real process beside the local call service, on the X
// display of scripts/test-env (Xvfb, lavapipe, a private session bus): the
// window's title, icon and frame; at most a few render-only passes before
// its first update (the loop waits for the GPU start-up to end); the
// connect screen read by OCR, its fields measured in the screenshot and
// named on the accessibility bus; the connect form filled with the X test
// extension (a port out of range, a port nothing listens on, then the
// service's own port and hash); the pre-call screen; and no updates or
// render-only passes while the window rests with no field focused; a
// handshake with a host that never answers costing the window no CPU. Then
// two windows joining a call beside quon-call-headless. Keys wait for the
// focus they move to show on the accessibility bus (a helper script reads
// it). Screenshots and logs stay in the test's folder when it fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window_process.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>

namespace call::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(CallWindowProcess, ConnectFormRejectsABadPortReportsADeadOneAndReachesThePreCallScreen) {
  service = start_service(QUON_TEST_SERVICE_BINARY, dir.path());
  ASSERT_TRUE(service) << read_text(dir.path() / "service.log");
  open_window("a");
  ASSERT_NE(at->x, 0u) << "the window never showed: " << log_of(*at);

  // The title "Connect" and the button "CONNECT" read the same case-blind.
  ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"}, 1)) << last_text;
  EXPECT_GE(occurrences(last_text, "connect"), 2u) << last_text;
  // The loop slept through the GPU start-up until its end woke it: a loop
  // that looks at the start-up again and again runs thousands of passes.
  const TracedRuns shown = traced_runs(trace(at->name));
  EXPECT_LE(shown.passes_before_first_update, 3u) << "render-only passes before the first full update";
  EXPECT_EQ(updates_over_rest(), 0u) << "the connect screen ran updates with no field focused";
  EXPECT_EQ(traced_runs(trace(at->name)).render_only_passes, shown.render_only_passes)
      << "render-only passes while the connect screen rested";

  // Set by the updates that drew the screen.
  EXPECT_EQ(window_title(dpy, at->x), "Quon Call");
  EXPECT_TRUE(undecorated(dpy, at->x));
  bool icon = false;
  for (const IconEntry& e : window_icons(dpy, at->x)) icon = icon || (e.width == 256 && e.height == 256 && e.opaque);
  EXPECT_TRUE(icon) << "no opaque 256 x 256 icon";

  // The three fields as drawn: the card's width, centred in the window.
  const std::vector<Fill> fills = field_fills();
  EXPECT_EQ(fills.size(), 3u);
  for (const Fill& f : fills) {
    EXPECT_NEAR(f.width(), 360, 2) << "field at y " << f.top;
    EXPECT_NEAR(f.centre(), window_width() / 2.0, 1) << "field at y " << f.top;
  }
  // What an assistive technology reads: the fields by their captions, the
  // button by its label.
  EXPECT_TRUE(accessible({{FIELD_ROLE, "Host"}, {FIELD_ROLE, "Port"}, {FIELD_ROLE, HASH_NAME},
                          {BUTTON_ROLE, "CONNECT"}}))
      << last_nodes;

  // Tab to Host, then Port, the hash and the button; each key waits for
  // the focus it moves to show on the accessibility bus.
  ASSERT_TRUE(focus(dpy, at->x));
  ASSERT_TRUE(move_focus("Tab", "Host"));
  ASSERT_TRUE(replace_with("127.0.0.1")) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "Port"));
  ASSERT_TRUE(replace_with("65536")) << last_focus;
  ASSERT_TRUE(move_focus("Tab", HASH_NAME));
  ASSERT_TRUE(replace_with(service->hash)) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "CONNECT"));
  tap(dpy, "space");
  EXPECT_TRUE(shows("invalid_port", {"Enter a host and a port between"})) << last_text;

  // Round the focus order from the button to Port.
  const int dead = dead_port();
  ASSERT_TRUE(tab_to("Port")) << last_focus;
  ASSERT_TRUE(replace_with(std::to_string(dead))) << last_focus;
  ASSERT_TRUE(move_focus("Tab", HASH_NAME));
  ASSERT_TRUE(move_focus("Tab", "CONNECT"));
  tap(dpy, "space");
  // The OCR reads the host's full stops and the colon unreliably (a stray
  // ";" may join them), and now and then one digit of the port in the field
  // or in the line: the port is read whole at least once.
  EXPECT_TRUE(shows("dead_port", {"Connection failed"})) << last_text;
  EXPECT_GE(occurrences(last_text, std::to_string(dead)), 1u) << last_text;

  ASSERT_TRUE(tab_to("Port")) << last_focus;
  ASSERT_TRUE(replace_with(std::to_string(service->port))) << last_focus;
  ASSERT_TRUE(move_focus("Tab", HASH_NAME));
  ASSERT_TRUE(move_focus("Tab", "CONNECT"));
  tap(dpy, "space");
  EXPECT_TRUE(shows("precall", {"Ready to call?", "Create call"})) << last_text;
  EXPECT_EQ(updates_over_rest(), 0u) << "the connected pre-call screen ran updates with no field focused";
}

// A host that takes every packet and answers none: the handshake hangs
// until the transport gives up (its 8 s idle timeout). While it hangs the
// window shows the same picture, so it must not update or draw: over 5 s it
// may use at most 5 clock ticks (50 ms) of CPU, its renderer's threads
// included. A window that woke every 16 ms to redraw used about 1,000.
// What the pre-call screen's name field shows in one screenshot: the right
// edge of the text's ink (grey letters; the green caret left out) and the
// pixels of the character counter, right-aligned under the field.
struct NameFieldLook {
  int text_right = -1;
  std::vector<unsigned char> counter;
};
NameFieldLook name_field_look(const Screenshot& shot, const Fill& field) {
  NameFieldLook look;
  if (shot.empty()) return look;
  for (int y = field.top + 8; y < field.bottom - 8 && y < shot.height; ++y) {
    for (int x = field.left + 8; x < field.right - 8 && x < shot.width; ++x) {
      const unsigned char* p = shot.pixel(x, y);
      const bool grey = p[0] > 80 && std::abs(int(p[0]) - int(p[1])) < 40 && std::abs(int(p[1]) - int(p[2])) < 40;
      if (grey) look.text_right = std::max(look.text_right, x);
    }
  }
  for (int y = field.bottom + 16; y < field.bottom + 48 && y < shot.height; ++y) {
    for (int x = std::max(field.right - 72, 0); x < field.right + 2 && x < shot.width; ++x) {
      const unsigned char* p = shot.pixel(x, y);
      look.counter.insert(look.counter.end(), p, p + 3);
    }
  }
  return look;
}

// The name field's counter follows the text in the same frame: focused by
// a click, each letter typed shows in a screenshot only together with its
// new count, also for the first letter after focusing and for one typed
// after a few seconds' pause.
TEST_F(CallWindowProcess, TheNameCounterChangesInTheFrameThatShowsEachTypedLetter) {
  service = start_service(QUON_TEST_SERVICE_BINARY, dir.path());
  ASSERT_TRUE(service) << read_text(dir.path() / "service.log");
  open_window("a");
  ASSERT_NE(at->x, 0u) << "the window never showed: " << log_of(*at);
  ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"})) << last_text;
  ASSERT_TRUE(connect_to_service()) << last_text << " / focus " << last_focus;
  std::vector<Fill> fills;
  ASSERT_TRUE(wait_until([&] { return !(fills = field_fills()).empty(); }, SCREEN_LIMIT));
  const Fill field = fills.front();
  click(dpy, at->x, static_cast<int>(field.centre()), (field.top + field.bottom) / 2);
  ASSERT_TRUE(wait_until([&] { return focused().name == "Your name"; }, SCREEN_LIMIT)) << focused().name;

  for (int letter = 0; letter < 4; ++letter) {
    if (letter == 2) std::this_thread::sleep_for(3s);
    NameFieldLook before;
    ASSERT_TRUE(wait_until(
        [&] {
          before = name_field_look(grab(dpy, at->x), field);
          return !before.counter.empty();
        },
        SCREEN_LIMIT));
    // A capital W is wider than the caret's blink can move the ink's edge
    // (the first one also hides the hint, whose ink ends further right).
    type_text(dpy, "W");
    NameFieldLook after;
    ASSERT_TRUE(wait_until(
        [&] {
          after = name_field_look(grab(dpy, at->x), field);
          return std::abs(after.text_right - before.text_right) >= 6;
        },
        SCREEN_LIMIT))
        << "letter " << letter + 1 << " never showed";
    EXPECT_NE(after.counter, before.counter) << "letter " << letter + 1 << " shows before its count";
  }
  EXPECT_TRUE(wait_until([&] { return focused().text == "WWWW"; }, SCREEN_LIMIT)) << focused().text;
  if (HasFailure()) save_png(grab(dpy, at->x), dir.path() / "a-name.png");
}

TEST_F(CallWindowProcess, AHandshakeThatHangsCostsTheWindowNoCpu) {
  SilentHost host;
  ASSERT_NE(host.port(), 0);
  open_window("a");
  ASSERT_NE(at->x, 0u) << "the window never showed: " << log_of(*at);
  ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"})) << last_text;
  ASSERT_TRUE(focus(dpy, at->x));
  ASSERT_TRUE(move_focus("Tab", "Host"));
  ASSERT_TRUE(replace_with("127.0.0.1")) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "Port"));
  ASSERT_TRUE(replace_with(std::to_string(host.port()))) << last_focus;
  ASSERT_TRUE(move_focus("Tab", HASH_NAME));
  ASSERT_TRUE(move_focus("Tab", "CONNECT"));

  // The rest is measured once the screen shows the dial (the redraw of the
  // button and its transitions are over by the time the OCR has read it)
  // and counts only when the handshake still hangs at its end: a loaded
  // machine may leave too little of the 8 s for it, and the button, enabled
  // again, dials anew.
  const std::string gave_up = "connection error: handshake";
  std::optional<long> used;
  size_t updates = 0;
  for (int attempt = 0; attempt < 4 && !used; ++attempt) {
    if (attempt > 0) {
      // The button comes back once the transport has given up.
      ASSERT_TRUE(shows("failed", {"Connection failed"})) << last_text;
      if (blind(focused().name) != blind("CONNECT")) {
        ASSERT_TRUE(tab_to("CONNECT")) << last_focus;
      }
    }
    const size_t sent = host.datagrams();
    const size_t failures = occurrences(log_of(*at), gave_up);
    const auto hangs = [&] { return occurrences(log_of(*at), gave_up) == failures; };
    tap(dpy, "space");
    ASSERT_TRUE(wait_until([&] { return host.datagrams() > sent; }, SCREEN_LIMIT)) << log_of(*at);
    ASSERT_TRUE(shows("connecting", {"Connecting"})) << last_text;
    if (!hangs()) continue;
    const size_t updates_before = traced_updates(trace(at->name));
    const std::optional<long> before = cpu_ticks(at->process->pid());
    std::this_thread::sleep_for(REST);
    const std::optional<long> after = cpu_ticks(at->process->pid());
    ASSERT_TRUE(before && after) << log_of(*at);
    if (!hangs()) continue;
    used = *after - *before;
    updates = traced_updates(trace(at->name)) - updates_before;
  }
  ASSERT_TRUE(used) << "no handshake hung for the whole rest: " << log_of(*at);
  RecordProperty("cpu_ticks_over_rest", static_cast<int>(*used));
  EXPECT_LE(*used, 5) << "clock ticks of CPU over a " << REST.count() << " s rest while the handshake hangs";
  EXPECT_EQ(updates, 0u) << "updates while the handshake hangs";
  // The transport's verdict still reaches the screen with nothing pacing
  // the updates.
  EXPECT_TRUE(shows("failed", {"Connection failed"})) << last_text;
}

// quon-call-headless creates a call on the service; window A, connected
// through its form, refuses the code "0OIl" and joins by the call's code,
// then window B joins by it too (the headless sees both arrive); A's close
// caption ends it with status 0 (the headless sees it leave, B stays).
TEST_F(CallWindowProcess, TwoWindowsJoinACallByItsCodeABadOneIsRefusedAndAClosesWithStatusZero) {
  service = start_service(QUON_TEST_SERVICE_BINARY, dir.path());
  ASSERT_TRUE(service) << read_text(dir.path() / "service.log");
  ASSERT_TRUE(start_headless()) << headless_log();
  tell_headless("create");
  const std::optional<std::string> call_code = headless_call_code();
  ASSERT_TRUE(call_code) << headless_log();
  const std::string code = *call_code;

  open_window("a");
  CallWindow& a = *at;
  ASSERT_NE(a.x, 0u) << "the window never showed: " << log_of(a);
  ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"})) << last_text;
  ASSERT_TRUE(connect_to_service()) << last_text << " / focus " << last_focus;
  // The pre-call screen's name field: the card's width less its padding.
  const std::vector<Fill> fills = field_fills();
  ASSERT_FALSE(fills.empty());
  EXPECT_NEAR(fills.front().width(), 372, 2);
  EXPECT_NEAR(fills.front().centre(), window_width() / 2.0, 1);

  ASSERT_TRUE(join_by_code("0OIl")) << last_text << " / focus " << last_focus;
  EXPECT_TRUE(shows("invalid_code", {"Invalid call code"})) << last_text;
  ASSERT_TRUE(tab_to("Call id to join")) << last_focus;
  ASSERT_TRUE(replace_with(code)) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "Join call")) << last_focus;
  tap(dpy, "space");
  // The headless's tree gains a remote participant.
  ASSERT_TRUE(wait_until([&] { return remote_count() == 1; }, SCREEN_LIMIT)) << headless_log();

  // B, over the lower right of A, joins the same call the same way.
  open_window("b", "640,360");
  CallWindow& b = *at;
  ASSERT_NE(b.x, 0u) << "the window never showed: " << log_of(b);
  ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"})) << last_text;
  ASSERT_TRUE(connect_to_service()) << last_text << " / focus " << last_focus;
  ASSERT_TRUE(join_by_code(code)) << last_text << " / focus " << last_focus;
  EXPECT_TRUE(wait_until([&] { return remote_count() == 2; }, SCREEN_LIMIT)) << headless_log();

  // The close caption: the last of A's three caption buttons, top right.
  use(a);
  ASSERT_TRUE(focus(dpy, a.x));
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(dpy, a.x, &attributes));
  click(dpy, a.x, attributes.width - 26, 20);
  EXPECT_EQ(a.process->wait(20s), std::optional<int>(0)) << log_of(a);
  // The headless's latest tree holds B alone.
  EXPECT_TRUE(wait_until([&] { return remote_count() == 1; }, SCREEN_LIMIT)) << headless_log();
  tell_headless("quit");
}

}  // namespace
}  // namespace call::testing
