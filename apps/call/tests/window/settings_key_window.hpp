#pragma once
// The settings dialog on its Recording tab in a real window, for the key
// field's test in settings_key_window_test.cpp: its app and systems are
// built in settings_key_window.cpp.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "call_window.hpp"
#include "ecs/app/external.hpp"

namespace call::settings_key {

struct Seen {
  std::mutex mutex;
  bool built = false;
  // Builds of the key field: each build of the page makes a new binding.
  int builds = 0;
  std::optional<ecs::Entity> key_binding;
  std::optional<ecs::Entity> key_editor;
  std::optional<ecs::Entity> focused;
  bool editor_alive = false;
  std::string shown;  // the editor's text
  std::uint32_t caret = 0;
  std::string stored_key;
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<unsigned long> x_window{0};
};
// Written by the driver: take the focus from the key field.
struct LeaveField {};

class KeyFieldWindow : public testing::CallWindowTest<Seen> {
 protected:
  // The window with the dialog open on the Recording tab, the summary tier
  // "cloud", and the key field focused once it is built.
  void start();
  std::optional<ecs::ExternalMessageWriter<LeaveField>> leave_writer;
};

}  // namespace call::settings_key
