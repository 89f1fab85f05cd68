#pragma once
// A headless app for widget tests: the engine's time plugin with a
// hand-driven clock, the framework core, and the plugins a test adds.
// `step` advances the clock and runs one update.

#include <chrono>
#include <memory>
#include <optional>

#include "ecs/fwd.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"

namespace vorla_framework::testing {

namespace sp = ecs::std_plugins;

class WidgetWorld {
 public:
  ecs::App app;
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  std::unique_ptr<ecs::ManualRunner> runner;

  WidgetWorld() {
    app.add_plugins(sp::TimePlugin{}).add_plugins(plugin::core::CorePlugin{});
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
  }

  // Call after adding the plugins under test.
  void start() {
    runner = std::make_unique<ecs::ManualRunner>(app);
    step(0);
  }

  ecs::World& world() { return app.world(); }

  void step(long long after_ms) {
    *now += std::chrono::milliseconds(after_ms);
    runner->update();
  }

  const event_loop_bridge::config::ReactiveUpdatePacer& pacer() {
    return world().resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  }
  template <class Key>
  std::optional<uint64_t> wake_ns() {
    const auto* w = pacer().get<Key>();
    if (!w) return std::nullopt;
    return w->interval.secs * 1'000'000'000ull + w->interval.nanos;
  }
};

}  // namespace vorla_framework::testing
