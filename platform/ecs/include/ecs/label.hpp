#pragma once
// Schedule labels and enum system-set labels, for headers that name a
// schedule or declare an enum of system sets without building schedules
// (those include `ecs/schedule.hpp`).

#include <cstddef>
#include <string>
#include <string_view>

#include "ecs/type_id.hpp"

namespace ecs {

// A schedule label: a value with a debug text ("Update", "Main").
struct ScheduleLabel {
  std::string_view name;
  friend bool operator==(ScheduleLabel a, ScheduleLabel b) { return a.name == b.name; }
  friend bool operator<(ScheduleLabel a, ScheduleLabel b) { return a.name < b.name; }
};

}  // namespace ecs

// Names the values of an enum used as system sets:
//   ECS_LABEL_ENUM(CallSet, Attach, Install, Route)
#define ECS_LABEL_ENUM(Name, ...)                                                        \
  enum class Name { __VA_ARGS__ };                                                       \
  inline std::string label_name(Name v) {                                                \
    return ::ecs::detail::enum_label(::ecs::type_name<Name>(), #__VA_ARGS__, static_cast<size_t>(v)); \
  }

namespace ecs::detail {
// "Type::Value" for the value at `index` of the enumerator list `list`.
std::string enum_label(std::string_view type, std::string_view list, size_t index);
}  // namespace ecs::detail
