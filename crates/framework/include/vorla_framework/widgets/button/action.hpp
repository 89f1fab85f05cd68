#pragma once
// The button contract between hit targets and the entities they tell: a
// hit target carries `ButtonAction` (tap or keyboard activation raises
// `ButtonActivated` on its target), `ButtonLongPressAction` (a long press
// raises `ButtonLongPressed`) or `ToggleAction` (a tap flips the engine's
// `Checked` marker and raises `ButtonToggled`). `ButtonLoading` on a hit
// target keeps activations and long presses silent; the engine's disabled
// marker keeps everything silent. The events are raised on the target named
// by the action, `source` being the hit target; screens tell their buttons
// apart by `source`, which need not be a part of the target.
// `SetButtonLabel` on a button's root replaces its visible label.

#include <string>

#include "ecs/entity.hpp"
#include "ecs/event.hpp"

namespace vorla_framework::widgets::button {

struct ButtonAction {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  friend constexpr bool operator==(const ButtonAction&, const ButtonAction&) = default;
};

// Marker: the button is busy; activations are not forwarded.
struct ButtonLoading {};

struct ButtonLongPressAction {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  friend constexpr bool operator==(const ButtonLongPressAction&, const ButtonLongPressAction&) = default;
};

struct ToggleAction {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  friend constexpr bool operator==(const ToggleAction&, const ToggleAction&) = default;
};

// Raised on `entity` (the action's target); `source` is the hit target.
struct ButtonActivated : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::Entity source = ecs::Entity::PLACEHOLDER;
  static ButtonActivated on(ecs::Entity target, ecs::Entity source) {
    ButtonActivated e;
    e.target = target;
    e.entity = target;
    e.source = source;
    return e;
  }
};

// `checked`: the state after the flip.
struct ButtonToggled : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::Entity source = ecs::Entity::PLACEHOLDER;
  bool checked = false;
  static ButtonToggled on(ecs::Entity target, ecs::Entity source, bool checked) {
    ButtonToggled e;
    e.target = target;
    e.entity = target;
    e.source = source;
    e.checked = checked;
    return e;
  }
};

struct ButtonLongPressed : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::Entity source = ecs::Entity::PLACEHOLDER;
  static ButtonLongPressed on(ecs::Entity target, ecs::Entity source) {
    ButtonLongPressed e;
    e.target = target;
    e.entity = target;
    e.source = source;
    return e;
  }
};

// Raised on a button's root; `label` is already localised.
struct SetButtonLabel : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  std::string label;
  static SetButtonLabel on(ecs::Entity root, std::string label) {
    SetButtonLabel e;
    e.target = root;
    e.entity = root;
    e.label = std::move(label);
    return e;
  }
};

}  // namespace vorla_framework::widgets::button
