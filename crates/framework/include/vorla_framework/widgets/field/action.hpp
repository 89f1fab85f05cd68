#pragma once
// Requests a caller triggers on a field's root or editor, and the
// notifications a field raises on the targets its builder was given.
// `field` names the field that spoke: the editor's `TextFieldOwner` (the
// root of a full field), else the editor. Notifications are queued
// commands: their observers read the finished state.

#include <string>

#include "ecs/entity.hpp"
#include "ecs/event.hpp"

namespace vorla_framework::widgets::field {

// Replace the value (no filter, no length cut, no undo step, no
// `TextFieldChanged`).
struct EditTextField : ecs::EntityEvent {
  std::string value;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};
// Give the field the input focus (refused while disabled).
struct RequestTextFocus : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};
// Take the input focus from the field.
struct BlurTextField : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};

struct TextFieldChanged : ecs::EntityEvent {
  std::string value;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::Entity field = ecs::Entity::PLACEHOLDER;
};
struct TextFieldSubmitted : ecs::EntityEvent {
  std::string value;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::Entity field = ecs::Entity::PLACEHOLDER;
};
struct TextFieldFocused : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::Entity field = ecs::Entity::PLACEHOLDER;
};
struct TextFieldBlurred : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::Entity field = ecs::Entity::PLACEHOLDER;
};

}  // namespace vorla_framework::widgets::field
