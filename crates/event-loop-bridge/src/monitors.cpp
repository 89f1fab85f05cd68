#include "event_loop_bridge/monitors.hpp"

#include "base/log.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/types.hpp"

namespace event_loop_bridge::monitors {

namespace {
QUON_LOG_TARGET("event_loop_bridge::system")

namespace sp = ecs::std_plugins;

sp::Monitor monitor_component(const windowing::MonitorHandle& m) {
  sp::Monitor c;
  c.name = m.name();
  c.physical_width = m.size().width;
  c.physical_height = m.size().height;
  c.physical_position = sp::IVec2{m.position().x, m.position().y};
  c.refresh_rate_millihertz = m.refresh_rate_millihertz();
  c.scale_factor = m.scale_factor();
  for (const windowing::VideoMode& v : m.video_modes()) {
    c.video_modes.push_back(
        sp::VideoMode{sp::UVec2{v.size.width, v.size.height}, v.bit_depth, v.refresh_rate_millihertz});
  }
  return c;
}
}  // namespace

const std::pair<windowing::MonitorHandle, ecs::Entity>* BridgeMonitors::find(const windowing::MonitorHandle& m) const {
  for (const auto& e : entries) {
    if (e.first == m) return &e;
  }
  return nullptr;
}

const std::pair<windowing::MonitorHandle, ecs::Entity>* BridgeMonitors::find(ecs::Entity entity) const {
  for (const auto& e : entries) {
    if (e.second == entity) return &e;
  }
  return nullptr;
}

void refresh_monitors(const windowing::ActiveEventLoop& loop, ecs::Commands& commands, BridgeMonitors& monitors) {
  const std::optional<windowing::MonitorHandle> primary = loop.primary_monitor();
  monitors.primary = primary;
  std::vector<bool> seen(monitors.entries.size(), false);
  for (const windowing::MonitorHandle& m : loop.available_monitors()) {
    bool known = false;
    for (size_t i = 0; i < monitors.entries.size(); ++i) {
      if (monitors.entries[i].first == m) {
        if (i < seen.size()) seen[i] = true;
        known = true;
        break;
      }
    }
    if (known) continue;
    ecs::EntityCommands e = commands.spawn_empty();
    e.insert(monitor_component(m));
    if (primary && *primary == m) e.insert(sp::PrimaryMonitor{});
    seen.push_back(true);
    monitors.entries.emplace_back(m, e.id());
  }
  std::vector<std::pair<windowing::MonitorHandle, ecs::Entity>> kept;
  kept.reserve(monitors.entries.size());
  for (size_t i = 0; i < monitors.entries.size(); ++i) {
    if (seen[i]) {
      kept.push_back(std::move(monitors.entries[i]));
      continue;
    }
    const ecs::Entity entity = monitors.entries[i].second;
    log().info("Monitor removed {}", entity_text(entity));
    commands.entity(entity).try_remove<sp::MonitorWindows>();
    commands.entity(entity).try_despawn();
  }
  monitors.entries = std::move(kept);
}

}  // namespace event_loop_bridge::monitors
