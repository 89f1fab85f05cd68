#pragma once
// A headless world for the focus module: the engine's input, focus and
// navigation plugins, the core and focus plugins, keys pressed by hand and
// focusable entities placed at logical screen positions.

#include <memory>
#include <string>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"

namespace vorla_framework::focus::testing {

namespace sp = ecs::std_plugins;

struct Fired {
  std::vector<uint64_t> actions;
};
inline void note_shortcut(ecs::On<ShortcutActivated> ev, ecs::ResMut<Fired> fired) {
  fired->actions.push_back(ev->shortcut.action);
}

class FocusWorld {
 public:
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;

  FocusWorld() {
    app.add_plugins(sp::InputPlugin{}).add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::TabNavigationPlugin{});
    app.add_plugins(sp::DirectionalNavigationPlugin{}).add_plugins(plugin::core::CorePlugin{});
    app.add_plugins(FocusPlugin{});
    app.init_resource<Fired>();
    app.add_observer<&note_shortcut>();
    runner = std::make_unique<ecs::ManualRunner>(app);
    update();
  }
  ecs::World& world() { return app.world(); }
  void update() { runner->update(); }

  // A focusable entity at (x, y) logical pixels.
  ecs::Entity button(float x, float y, std::optional<ecs::Entity> parent = std::nullopt) {
    ecs::Entity e = world().spawn(sp::TabIndex{0}, sp::UiGlobalTransform{{x, y}}, sp::ComputedNode{});
    if (parent) world().insert(e, ecs::ChildOf(*parent));
    world().flush();
    return e;
  }

  // Presses the keys together (in order) for one update, then releases them.
  void keys(std::initializer_list<sp::KeyCode> codes) {
    for (sp::KeyCode c : codes) send(c, sp::ButtonState::Pressed);
    update();
    for (sp::KeyCode c : codes) send(c, sp::ButtonState::Released);
    update();
  }
  void send(sp::KeyCode c, sp::ButtonState state) {
    sp::KeyboardInput k;
    k.key_code = c;
    k.state = state;
    world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
  }

  std::optional<ecs::Entity> focused() { return world().resource<sp::InputFocus>().focus; }
  bool ring() { return world().resource<sp::InputFocusVisible>().visible; }
  void focus(ecs::Entity e, uint8_t cause) {
    world().resource_mut<sp::InputFocus>()->set(e, cause);
    update();
  }
  std::vector<uint64_t> fired() {
    std::vector<uint64_t> out = std::move(world().resource_mut<Fired>()->actions);
    world().resource_mut<Fired>()->actions.clear();
    return out;
  }
};

}  // namespace vorla_framework::focus::testing
