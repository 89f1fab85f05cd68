/*
 * Drives call recording without the real application window: it opens a small X11 window, hands
 * its id to the recorder as the primary window, and repaints it so there is something to capture.
 * Commands toggle recording, switch video on or off and print the format, while report polls the
 * shell's record state and prints it when its text changes. The window object has to outlive its
 * use by the app, which receives just the id.
 */
#include "headless_record.hpp"

#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/transcription.hpp"
#include "quon_engine/features/call/record.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "vorla_framework/media/runtime/record/native/worker.hpp"

// Last: Xlib's macros (None, Status, ...) clash with names above.
#include <X11/Xlib.h>

namespace headless_record {
namespace {

namespace rec = ::quon_engine::features::call::record;

constexpr unsigned WIDTH = 640;
constexpr unsigned HEIGHT = 360;

std::string state_line(const rec::CallRecordState& s) {
  // The order sets the priority: a running recording hides an error or path still in the state,
  // and an error hides a saved path.
  if (s.recording) return "record recording";
  if (!s.error.empty()) return "record failed " + s.error;
  if (!s.saved_path.empty()) return "record saved " + s.saved_path;
  return "record idle";
}

}  // namespace

std::unique_ptr<RecordWindow> RecordWindow::open() {
  Display* d = XOpenDisplay(nullptr);
  // Without a reachable X display there is no window, and the caller gets a null pointer.
  if (d == nullptr) return nullptr;
  std::unique_ptr<RecordWindow> w(new RecordWindow());
  w->display_ = d;
  const int screen = DefaultScreen(d);
  w->window_ = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, WIDTH, HEIGHT, 0, BlackPixel(d, screen),
                                   BlackPixel(d, screen));
  XStoreName(d, w->window_, "quon-call-headless recording");
  XMapWindow(d, w->window_);
  // Waits until the X server has processed the requests above, so the window exists there before
  // its id is passed on.
  XSync(d, False);
  return w;
}

RecordWindow::~RecordWindow() {
  auto* d = static_cast<Display*>(display_);
  // The window is destroyed while the connection it needs is still open.
  XDestroyWindow(d, window_);
  XCloseDisplay(d);
}

void RecordWindow::paint() {
  auto* d = static_cast<Display*>(display_);
  // A colour that steps at every paint, so the capture sees a change.
  ++frame_;
  // Red, green and blue step by 40, 15 and 90 and wrap at 256: a frame_ of 1 gives 0x280f5a.
  const unsigned long colour = ((frame_ * 40) & 0xff) << 16 | ((frame_ * 15) & 0xff) << 8 | ((frame_ * 90) & 0xff);
  GC gc = XCreateGC(d, window_, 0, nullptr);
  XSetForeground(d, gc, colour);
  XFillRectangle(d, window_, gc, 0, 0, WIDTH, HEIGHT);
  XFreeGC(d, gc);
  // Xlib buffers requests, so without the flush the new colour might not reach the window until
  // later.
  XFlush(d);
}

void use_window(ecs::App& app, const RecordWindow& window) {
  namespace native = ::vorla_framework::media::runtime::record::native;
  app.insert_resource(rec::PrimaryWindowHandle{native::RecordingWindowHandle{native::RecordingWindowHandle::Kind::X11,
                                                                             window.id()}});
}

void report(ecs::World& w, Say say) {
  // Kept between calls to suppress repeats. It starts empty, so the first state found is printed,
  // even "record idle".
  static std::string last;
  using AppShell = ::quon_engine::features::common::shell::AppShell;
  for (const auto& s : w.query<const rec::CallRecordState&, ecs::With<AppShell>>()) {
    std::string now = state_line(s);
    if (now != last) say(now);
    last = std::move(now);
  }
}

bool command(ecs::World& w, std::string_view line, Say say) {
  namespace tr = ::quon_call_engine::state::transcription;
  if (line == "record") {
    w.trigger(::quon_engine::features::common::event::CallRecordToggleIntent{});
  } else if (line == "record-video on" || line == "record-video off") {
    w.trigger(tr::TranscriptionSettingsUpdate{tr::TranscriptionSettingsUpdate::RecordVideo{line == "record-video on"}});
  } else if (line == "record-format") {
    const auto* settings = w.get_resource<::quon_engine::features::call::transcribe::kv::Settings>();
    // Absent settings count as video off.
    const bool video = settings != nullptr && settings->record_video();
    say("record-format " + ::vorla_framework::media::runtime::record::native::recording_format_line(video));
  } else {
    return false;
  }
  return true;
}

}  // namespace headless_record
