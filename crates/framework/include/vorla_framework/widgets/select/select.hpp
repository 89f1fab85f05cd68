#pragma once
// The typed select: binds a dropdown's menu rows to a list of values of one
// type. `TypedSelect` sits on the entity the menu raises `MenuItemSelected`
// on; its `choose` observer (attached per dropdown) copies the value of the
// chosen row into the target's `DropdownValue` (marked changed even when
// equal) and raises `SelectDropdown` with it on the target, which need not
// carry a `DropdownValue`. A row past the options, or an entity without a
// binding, is ignored. `choose` neither closes the menu nor relabels the
// trigger.
//
// `SelectPlugin` has no build work; finish stops start-up with
// "SelectPlugin requires WorldButtonPlugin" or "SelectPlugin requires
// AnchoredMenuPlugin" for the first missing one.

#include <memory>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "vorla_framework/widgets/menu/model.hpp"
#include "vorla_framework/widgets/overlay/dropdown_value.hpp"

namespace vorla_framework::widgets::select {

template <class T>
struct TypedSelect {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  std::shared_ptr<const std::vector<T>> options;
};

template <class T>
void choose(ecs::On<menu::MenuItemSelected> event, ecs::Query<const TypedSelect<T>&> selects,
            ecs::Query<ecs::Mut<overlay::DropdownValue<T>>> values, ecs::Commands commands) {
  const auto select = selects.get(event.entity());
  if (!select || !select->options || event->index >= select->options->size()) return;
  const T chosen = (*select->options)[event->index];
  if (auto value = values.get(select->target)) value->get_mut().value = chosen;
  overlay::SelectDropdown<T> announce;
  announce.target = select->target;
  announce.value = chosen;
  commands.trigger(std::move(announce));
}

class SelectPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::select
