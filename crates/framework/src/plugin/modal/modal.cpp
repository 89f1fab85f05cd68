#include "vorla_framework/plugin/modal/modal.hpp"

#include <algorithm>

#include "base/check.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::plugin::modal {

using ecs::std_plugins::KeyCode;

void ModalStack::push(ecs::Entity root) {
  remove(root);
  entries.push_back(root);
}

void ModalStack::remove(ecs::Entity root) { std::erase(entries, root); }

void escape_closes_top_modal(ecs::Res<ecs::std_plugins::ButtonInput<KeyCode>> keys, ecs::ResMut<ModalStack> stack,
                             ecs::Query<ecs::Entity> alive, ecs::Commands commands) {
  // Only the press itself counts: a held key's repeats are not new presses.
  if (!keys->just_pressed(KeyCode::Escape)) return;
  while (!stack.get().entries.empty() && !alive.contains(stack.get().entries.back())) {
    stack->entries.pop_back();
  }
  if (const ecs::Entity* top = stack.get().top()) {
    DismissModal ev;
    ev.target = *top;
    commands.trigger(ev);
  }
}

void ModalPlugin::build(ecs::App& app) {
  app.init_resource<ModalStack>();
  app.add_systems(ecs::Update, ecs::system<&escape_closes_top_modal>());
}

void ModalPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<ecs::std_plugins::InputPlugin>()) {
    base::fatal(
        "ModalPlugin requires the engine's input plugin: use the default plugin group or add "
        "ecs::std_plugins::InputPlugin explicitly");
  }
}

}  // namespace vorla_framework::plugin::modal
