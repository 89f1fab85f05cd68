#pragma once
// The call application's start-up: environment, resources, the primary
// window and the plugins in their fixed order.
//
// Environment (each read once; a missing, non-UTF-8 or malformed value
// gives the default without a message):
//   QUON_MEDIA_TRACE         exactly "1" turns the media trace on
//   QUON_WINDOW_POS          "X,Y", two signed 32-bit decimals with white
//                            space allowed around each: the window's
//                            top-left corner in physical pixels
//   QUON_INSTANCE_NAMESPACE  1..64 of [A-Za-z0-9_-]: instance name
//                            "quon-call-NS" and the secure-store namespace
//                            "com.quon.call.dev.NS"; else "quon-call" and
//                            none

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/fwd.hpp"
#include "ecs/std_plugins/window.hpp"
#include "quon_engine/resources/storage/secure_store.hpp"

namespace call {

// The reverse-domain prefix of the secure-store namespace; stored entries
// are read under it, so it never changes between releases.
inline constexpr std::string_view SECURE_NAMESPACE_PREFIX = "com.quon.call.dev.";
inline constexpr std::string_view WINDOW_TITLE = "Quon Call";

struct WindowPositionXY {
  std::int32_t x = 0, y = 0;
  friend constexpr bool operator==(WindowPositionXY, WindowPositionXY) = default;
};

// The position QUON_WINDOW_POS asks for; nullopt for the automatic one.
std::optional<WindowPositionXY> parse_window_position(std::string_view value);

struct Instance {
  std::string name;
  quon_engine::resources::storage::SecureNamespace secure_namespace;
};
// The instance for a namespace value (already checked, or none).
Instance instance_for(const std::optional<std::string>& ns);

// The primary window: "Quon Call", undecorated, at `position` when given.
ecs::std_plugins::Window primary_window(std::optional<WindowPositionXY> position);

// The whole application, assembled but not run (tests and the benchmark
// build the same app).
std::unique_ptr<ecs::App> build_app();

struct RunOptions {
  // Where the main world's scheduler trace goes (`--frame-trace FILE`).
  std::optional<std::filesystem::path> frame_trace;
  // A test switch (`--synthetic-camera`): the camera is the synthetic test
  // pattern instead of the machine's cameras.
  bool synthetic_camera = false;
};
// The options of a command line; nullopt (after a usage line on standard
// error) when it holds anything else.
std::optional<RunOptions> parse_arguments(int argc, const char* const* argv);

// Builds and runs the app; returns the run's exit code (0 on a normal end,
// 1 when start-up stops).
int run(const RunOptions& options = {});

}  // namespace call
