#pragma once
// The typed value of a dropdown, kept by the application on an entity of its
// own (the value entity), and the event that announces a pick on it. One
// instance per value type.

#include "ecs/event.hpp"

namespace vorla_framework::widgets::overlay {

template <class T>
struct DropdownValue {
  static constexpr bool tracks_column_changes = true;
  T value;
};

// Raised on the value entity after its `DropdownValue` was written.
template <class T>
struct SelectDropdown : ecs::EntityEvent {
  T value;
};

}  // namespace vorla_framework::widgets::overlay
