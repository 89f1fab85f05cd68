/*
 * Assembles the application and turns the way it ends into a process exit code. `build_app` reads
 * the environment, adds the plugins and registers the systems; `run` then applies the command-line
 * options to the finished app before starting it. Malformed environment values fall back quietly,
 * while a wrong command line or a failed start ends the process with a message.
 */
#include "call/run.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "base/check.hpp"
#include "base/utf8.hpp"
#include "call/app_icon.hpp"
#include "call/frame_trace.hpp"
#include "call/messages.hpp"
#include "call/setup.hpp"
#include "call/views/host.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/default_plugins.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "quon_call_engine/plugin.hpp"
#include "quon_call_ui/lib.hpp"
#include "screens/theme_menu/quon.hpp"
#include "quon_engine/config.hpp"
#include "quon_engine/plugin.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/group/framework_plugins.hpp"
#include "vorla_framework/media/runtime/capture/camera/device.hpp"
#include "vorla_framework/media/runtime/core/trace.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"

namespace call {

namespace {

namespace sp = ecs::std_plugins;
namespace fw = vorla_framework;

// The engine's default plugin group with the call window's plugin in place
// of its own.
struct CallDefaultPlugins {
  sp::WindowPlugin window;
  ecs::PluginGroupBuilder build() {
    ecs::PluginGroupBuilder group = sp::DefaultPlugins{}.build();
    // Moves the plugin out, so `build()` is meant to be called once per object.
    group.set(std::move(window));
    return group;
  }
};

// Accepts one optional sign and then digits, with white space around the whole: " -12 " gives -12,
// while "", "-" and "+-5" give nullopt. The magnitude is held in 64 bits because -2147483648 is
// valid although 2147483648 does not fit in a signed 32-bit integer.
std::optional<std::int32_t> parse_i32(std::string_view piece) {
  std::string_view s = base::utf8::trim_white_space(piece);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Digits only: from_chars would take a second sign.
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // A digit run too long for 64 bits is refused here, before the value is negated or
  // range-checked.
  if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Splits at the first comma, so "10, -20" gives {10, -20}. In "1,2,3" the second comma lands in
// the Y piece, where the digit check refuses it. One bad half discards both.
std::optional<WindowPositionXY> parse_window_position(std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto x = parse_i32(value.substr(0, comma));
  const auto y = parse_i32(value.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return WindowPositionXY{*x, *y};
}

Instance instance_for(const std::optional<std::string>& ns) {
  Instance instance{quon_engine::instance_name(ns), std::nullopt};
  // For the value "a1" this gives "com.quon.call.dev.a1"; without a value the namespace stays
  // empty.
  if (ns) instance.secure_namespace = std::make_shared<const std::string>(std::string(SECURE_NAMESPACE_PREFIX) + *ns);
  return instance;
}

sp::Window primary_window(std::optional<WindowPositionXY> position) {
  sp::Window window;
  window.title = std::string(WINDOW_TITLE);
  window.decorations = false;
  // Without a position the kind keeps the default of the window record, which leaves the placement
  // automatic.
  if (position) {
    window.position.kind = sp::WindowPosition::Kind::At;
    window.position.position = {position->x, position->y};
  }
  return window;
}


std::unique_ptr<ecs::App> build_app() {
  // Set before the first plugin is added, so the switch already has its value while the plugins
  // build.
  fw::media::runtime::core::trace::set_enabled(
      fw::media::runtime::core::trace::switch_from_env(std::getenv("QUON_MEDIA_TRACE")));
  auto app = std::make_unique<ecs::App>();
  // `setup` takes the theme as a resource for the camera's clear colour, so it has to be in place
  // before Startup runs.
  app->insert_resource(quon_call_ui::theme_menu::quon_theme());

  std::optional<WindowPositionXY> position;
  // Text that does not parse leaves `position` empty, just like an unset variable.
  if (auto value = quon_engine::env_value("QUON_WINDOW_POS")) position = parse_window_position(*value);
  sp::WindowPlugin window;
  window.primary_window = primary_window(position);
  app->add_plugins(CallDefaultPlugins{std::move(window)});
  app->add_plugins(event_loop_bridge::BridgePlugin{});
  app->add_plugins(reactive_render::ReactiveRenderPlugins{{}, reactive_render::gpu::vulkan_gpu_startup()});

  app->add_plugins(fw::plugin::group::FrameworkPlugins{});
  // Inserts the localisation config whole, so a plugin added after this one that inserted its own
  // would override it.
  app->add_plugins(messages::MessagesPlugin{});

  Instance instance = instance_for(quon_engine::instance_namespace());
  app->add_plugins(quon_engine::PlatformServicesPlugin{std::move(instance.name), std::move(instance.secure_namespace)});
  app->add_plugins(quon_engine::EnginePlugin{});
  app->add_plugins(quon_call_engine::CallEnginePlugin{})
      .add_plugins(views::ViewsPlugin{})
      .add_plugins(quon_call_ui::CallUiPlugin{});

  app->add_systems(ecs::Startup, ecs::system<&setup>());
  // Registered for the whole run because a window may appear, or get its native window, in a later
  // update. Once all windows carry `IconInstalled`, the system returns at once.
  app->add_systems(ecs::Update, ecs::system<&app_icon::set_window_icons>());
  app->add_systems(ecs::Update, ecs::system<&resize_call_surface>());
  return app;
}

std::optional<RunOptions> parse_arguments(int argc, const char* const* argv) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // As the last argument, `--frame-trace` has no FILE and falls through to the usage line.
    // Otherwise the next argument is taken as the path whatever it looks like, and a repeated
    // option keeps the last path.
    if (arg == "--frame-trace" && i + 1 < argc) {
      options.frame_trace = argv[++i];
      continue;
    }
    if (arg == "--synthetic-camera") {
      options.synthetic_camera = true;
      continue;
    }
    std::fprintf(stderr, "usage: quon-call [--frame-trace FILE] [--synthetic-camera]\n");
    return std::nullopt;
  }
  return options;
}

int run(const RunOptions& options) {
  // Covers both assembly and the run. Exceptions other than `base::Panic` are not caught here.
  try {
    std::unique_ptr<ecs::App> app = build_app();
    if (options.synthetic_camera) {
      namespace source = fw::media::runtime::input::video::source;
      // Comes after all plugins are added, so that it replaces any source service one of them
      // inserted while building.
      app->insert_resource(source::VideoInputSourceService{std::make_shared<source::camera::NativeVideoInputSource>(
          fw::media::runtime::capture::camera::synthetic_camera_system())});
    }
    if (options.frame_trace) {
      // A trace that cannot be opened ends the process before the app runs, so a test does not
      // wait on a file that stays empty.
      if (auto traced = frame_trace::trace_main_world(*app, *options.frame_trace); !traced) {
        std::fprintf(stderr, "quon-call: cannot write the frame trace: %s\n", traced.error().c_str());
        return 1;
      }
    }
    return static_cast<int>(app->run().code);
  } catch (const base::Panic& stop) {
    // A broken start-up contract (a missing plugin, a bad builder number):
    // reported once, and the process fails.
    std::fprintf(stderr, "quon-call: %s\n", stop.what());
    return 1;
  }
}

}  // namespace call
