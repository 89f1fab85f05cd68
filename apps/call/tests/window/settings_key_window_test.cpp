// The recording page's API key field in a real window: SDL under Xvfb
// (scripts/test-env), keys posted with the X test extension. The dialog
// opens on the Recording tab with the summary tier "cloud"; the key field
// takes the focus and three characters are typed. Each keystroke stores the
// whole text, the field keeps the focus and its caret follows the text (no
// rebuild despawns it), the field shows only the mask, and no log line
// holds the key. Leaving the field rebuilds the page once, with the next
// update.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "base/testing/log_capture.hpp"
#include "settings_key_window.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None
#undef InputFocus

namespace call::settings_key {
namespace {

using namespace std::chrono_literals;
namespace xt = ::event_loop_bridge::testing;

TEST_F(KeyFieldWindow, TypingKeepsFocusAndCaretStoresEachTextAndLogsNoKey) {
  start();
  if (IsSkipped()) return;
  base::testing::LogCapture logs({"quon_engine::features::call::transcribe::kv", "quon_call_engine::state::transcription",
                                  "quon_call_ui::settings", "quon_call_ui::settings::sync", "ecs"},
                                 base::log::Level::trace);
  bool focused = false, stored = false, kept = false;
  std::string shown;
  std::uint32_t caret = 0;
  int builds_typing = 0, builds_before = 0, builds_after = 0;
  run_driven(
      [&](xt::Display* dpy, int, int) {
        focused = wait_for([](Seen& s) { return s.built && s.key_editor && s.focused == s.key_editor; });
        if (!focused) {
          failure = "the key field never took the focus";
          return;
        }
        {
          std::lock_guard lock(seen->mutex);
          builds_before = seen->builds;
        }
        for (xt::KeySym k : {XK_q, XK_7, XK_z}) xt::tap_keys(dpy, {k}, 20ms, 80ms);
        stored = wait_for([](Seen& s) { return s.stored_key == "q7z"; });
        std::this_thread::sleep_for(300ms);
        {
          std::lock_guard lock(seen->mutex);
          kept = seen->editor_alive && seen->focused == seen->key_editor;
          shown = seen->shown;
          caret = seen->caret;
          builds_typing = seen->builds;
        }
        // The field is left, then the next input runs the update that
        // rebuilds the page (as the release after a click elsewhere does).
        leave_writer->write(LeaveField{});
        wait_for([](Seen& s) { return !s.focused; });
        xt::tap_keys(dpy, {XK_Shift_L}, 20ms, 80ms);
        wait_for([&](Seen& s) { return s.builds > builds_typing && s.built; });
        std::lock_guard lock(seen->mutex);
        builds_after = seen->builds;
      },
      [this] { settle(); }, [this] { settle(); });
  EXPECT_TRUE(focused);
  EXPECT_TRUE(stored) << "each keystroke stores the whole text";
  EXPECT_TRUE(kept) << "the field being typed in stays and keeps the focus";
  EXPECT_EQ(builds_typing, builds_before) << "typing rebuilt the dialog";
  EXPECT_EQ(builds_after, builds_typing + 1) << "leaving the field rebuilds once";
  EXPECT_EQ(shown.find("q7z"), std::string::npos) << "the field shows only the mask";
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(caret, shown.size()) << "the caret follows the typed text";
  EXPECT_FALSE(logs.contains("q7z")) << logs.text();
}

}  // namespace
}  // namespace call::settings_key
