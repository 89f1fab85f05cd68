#include "vorla_framework/plugin/window/window.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/check.hpp"
#include "base/utf8.hpp"
#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"

namespace vorla_framework::plugin::window {

namespace sp = ecs::std_plugins;

std::optional<float> parse_ui_scale(std::string_view value) {
  std::string_view digits = value;
  // An explicit plus sign is allowed once; `from_chars` takes only a minus.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  float parsed = 0.0F;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (!std::isfinite(parsed) || parsed < 0.25F || parsed > 8.0F) return std::nullopt;
  return parsed;
}

bool maximized_now(const ecs::Option<ecs::NonSend<event_loop_bridge::windows::BridgeWindows>>& natives,
                   ecs::Entity window, const WindowMaximized& mirrored) {
  if (!natives) return mirrored.value;
  const auto native = (*natives).get().window_for(window);
  return native ? native->is_maximized() : mirrored.value;
}

void sync_maximized(ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>> primary,
                    ecs::Option<ecs::NonSend<event_loop_bridge::windows::BridgeWindows>> natives,
                    ecs::ResMut<WindowMaximized> maximized) {
  std::optional<ecs::Entity> only;
  int count = 0;
  primary.for_each([&](ecs::Entity e) {
    only = e;
    ++count;
  });
  if (count != 1 || !natives) return;
  const auto native = (*natives).get().window_for(*only);
  if (!native) return;
  const bool now = native->is_maximized();
  if (maximized.get().value != now) maximized->value = now;
}

void apply_chrome(ecs::Option<ecs::Res<WindowChrome>> chrome,
                  ecs::Query<ecs::Mut<sp::Window>, ecs::With<sp::PrimaryWindow>> windows) {
  if (!chrome) return;
  const bool decorations = (*chrome).get() == WindowChrome::System;
  windows.for_each([&](ecs::Mut<sp::Window> w) {
    if (w.get().decorations != decorations) w->decorations = decorations;
  });
}

namespace {

std::optional<sp::CompassOctant> resize_edge(float lx, float ly, float width, float height) {
  const float b = RESIZE_BORDER;
  if (lx < b) {
    if (ly < b) return sp::CompassOctant::NorthWest;
    if (ly > height - b) return sp::CompassOctant::SouthWest;
    return sp::CompassOctant::West;
  }
  if (lx > width - b) {
    if (ly < b) return sp::CompassOctant::NorthEast;
    if (ly > height - b) return sp::CompassOctant::SouthEast;
    return sp::CompassOctant::East;
  }
  if (ly < b) return sp::CompassOctant::North;
  if (ly > height - b) return sp::CompassOctant::South;
  return std::nullopt;
}

}  // namespace

void titlebar_gestures(ecs::Query<ecs::Entity, ecs::Mut<sp::Window>, ecs::With<sp::PrimaryWindow>> windows,
                       ecs::MessageReader<sp::MouseButtonInput> buttons, ecs::Res<sp::Time<>> time,
                       ecs::Res<WindowMaximized> maximized, ecs::Local<LastTitlebarPress> last,
                       ecs::Option<ecs::Res<WindowChrome>> chrome,
                       ecs::Option<ecs::NonSend<event_loop_bridge::windows::BridgeWindows>> natives) {
  if (chrome && (*chrome).get() == WindowChrome::System) {
    buttons.clear();
    last->at = 0.0F;
    last->input_time.reset();
    return;
  }
  // A change handle lives only inside the query's iteration.
  size_t primaries = 0;
  windows.for_each([&](ecs::Entity, ecs::Mut<sp::Window>) { ++primaries; });
  if (primaries != 1) return;
  windows.for_each([&](ecs::Entity entity, ecs::Mut<sp::Window> window) {
    buttons.for_each([&](const sp::MouseButtonInput& input) {
      if (input.button != sp::MouseButton::Left || input.state != sp::ButtonState::Pressed) return;
      const sp::Window& w = window.get();
      if (!w.physical_cursor_position) return;
      const auto [x, y] = *w.physical_cursor_position;
      if (x < 0.0 || y < 0.0 || !(x < w.resolution.physical_width) || !(y < w.resolution.physical_height)) return;
      const float scale = w.scale_factor();
      const float lx = static_cast<float>(x) / scale;
      const float ly = static_cast<float>(y) / scale;
      const float width = static_cast<float>(w.resolution.physical_width) / scale;
      const float height = static_cast<float>(w.resolution.physical_height) / scale;
      const bool maximized_at_press = maximized_now(natives, entity, maximized.get());
      if (w.resizable && !maximized_at_press) {
        if (const auto edge = resize_edge(lx, ly, width, height)) {
          window->start_drag_resize(*edge);
          return;
        }
      }
      if (!(ly <= TITLE_STRIP_HEIGHT) || lx < 0.0F || lx > width - CAPTION_RESERVE) return;
      // Presses that carry their own times pair by them: a late update must
      // not part a double click, nor join two presses far apart.
      const float now = time->elapsed_secs();
      bool paired = last->at > 0.0F && now - last->at < DOUBLE_CLICK_SECONDS;
      if (last->at > 0.0F && last->input_time && input.time) {
        const std::chrono::duration<float> gap = *input.time - *last->input_time;
        paired = gap.count() >= 0.0F && gap.count() < DOUBLE_CLICK_SECONDS;
      }
      if (paired) {
        last->at = 0.0F;
        last->input_time.reset();
        window->set_maximized(!maximized_at_press);
      } else {
        last->at = now;
        last->input_time = input.time;
        window->start_drag_move();
      }
    });
  });
}

void WindowPolicyPlugin::build(ecs::App& app) {
  ecs::World& w = app.world();
  // Read once while the app is built, before any worker starts.
  const char* raw = std::getenv("VORLA_UI_SCALE");  // NOLINT(concurrency-mt-unsafe)
  if (raw != nullptr && base::utf8::valid(raw)) {
    if (const auto scale = parse_ui_scale(raw)) {
      w.query<ecs::Mut<sp::Window>, ecs::With<sp::PrimaryWindow>>().for_each(
          [&](ecs::Mut<sp::Window> window) { window->resolution.scale_factor_override = *scale; });
    }
  }
  app.init_resource<WindowMaximized>();
  app.add_systems(ecs::PreUpdate, ecs::system<&sync_maximized>());
}

void WindowPolicyPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<sp::WindowPlugin>()) {
    base::fatal("WindowPolicyPlugin requires the engine's window plugin (ecs::std_plugins::WindowPlugin)");
  }
}

}  // namespace vorla_framework::plugin::window
