#pragma once
// The modal stack: the roots of open dialogs, popovers and anchored menus,
// the last entry on top. A just-pressed Escape sends `DismissModal` to the
// top live entry only; its owner closes it (and removes the entry) if it
// wants to. Entries whose entities were despawned are dropped lazily, when
// an Escape press meets them on top.
//
// Openers follow `push` (a re-opened modal moves to the top) and closers
// `remove`; both go through a `ResMut<ModalStack>`, which marks the stack
// changed. Main thread only.

#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/input.hpp"

namespace vorla_framework::plugin::modal {

// Resource.
struct ModalStack {
  std::vector<ecs::Entity> entries;

  // Removes every occurrence of `root`, then appends it.
  void push(ecs::Entity root);
  void remove(ecs::Entity root);
  const ecs::Entity* top() const { return entries.empty() ? nullptr : &entries.back(); }
};

// Entity event: the target modal is asked to close itself.
struct DismissModal : ecs::EntityEvent {};

void escape_closes_top_modal(ecs::Res<ecs::std_plugins::ButtonInput<ecs::std_plugins::KeyCode>> keys,
                             ecs::ResMut<ModalStack> stack, ecs::Query<ecs::Entity> alive, ecs::Commands commands);

class ModalPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::plugin::modal
