#pragma once
// A scene world for widget tests: `SceneApp` (engine, renderer without GPU,
// core, paint), the theme, a hand-driven clock, and the plugins a test adds
// before `start`.

#include <chrono>
#include <memory>
#include <optional>

#include "../../world/scene_app.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"

namespace vorla_framework::testing {

namespace sp = ecs::std_plugins;

struct WidgetScene : world::testing::SceneApp {
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));

  WidgetScene() {
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
    app.add_plugins(widgets::theme::ThemePlugin{});
  }

  void step(long long after_ms) {
    *now += std::chrono::milliseconds(after_ms);
    update();
  }
  double seconds() { return std::chrono::duration<double>(*now).count(); }

  const event_loop_bridge::config::ReactiveUpdatePacer& pacer() {
    return world().resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  }
  template <class Key>
  bool waking() {
    return pacer().get<Key>() != nullptr;
  }
  widgets::theme::Theme& theme() { return world().resource<widgets::theme::Theme>(); }
};

}  // namespace vorla_framework::testing
