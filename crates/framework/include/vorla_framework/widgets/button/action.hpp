#pragma once
// The button contract between hit targets and the entities they tell: a
// hit target carries `ButtonAction` naming the entity that receives
// `ButtonActivated`; `ButtonLoading` on a hit target keeps it silent.
// The button plugin that forwards taps belongs with the widgets; the world
// buttons raise `ButtonActivated` on keyboard activation.

#include "ecs/entity.hpp"
#include "ecs/event.hpp"

namespace vorla_framework::widgets::button {

struct ButtonAction {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  friend constexpr bool operator==(const ButtonAction&, const ButtonAction&) = default;
};

// Marker: the button is busy; activations are not forwarded.
struct ButtonLoading {};

// Raised on `entity` (the action's target); `source` is the hit target.
struct ButtonActivated : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::Entity source = ecs::Entity::PLACEHOLDER;
};

}  // namespace vorla_framework::widgets::button
