#pragma once
// The call recording commands, report line and test window of
// quon-call-headless (see headless.cpp for the whole list).

#include <memory>
#include <string>
#include <string_view>

#include "ecs/app/app.hpp"

namespace headless_record {

using Say = void (*)(const std::string& line);

// A plain X11 window standing in for the app's window, so that a take with
// "Record video" on has a picture to capture: a 640 x 360 top-level window
// whose colour changes at every `paint`. Opened only when an X display
// answers.
class RecordWindow {
 public:
  static std::unique_ptr<RecordWindow> open();
  ~RecordWindow();
  RecordWindow(const RecordWindow&) = delete;
  RecordWindow& operator=(const RecordWindow&) = delete;
  // The X11 window identifier.
  unsigned long id() const { return window_; }
  void paint();

 private:
  RecordWindow() = default;
  void* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long frame_ = 0;
};

// Makes `window` the app's primary window for recordings.
void use_window(ecs::App& app, const RecordWindow& window);
// The report line when the recording's state changed since the last call.
void report(ecs::World& w, Say say);
// One command; false when `line` is none of the recording ones.
bool command(ecs::World& w, std::string_view line, Say say);

}  // namespace headless_record
