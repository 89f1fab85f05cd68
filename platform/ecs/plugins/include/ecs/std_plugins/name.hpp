#pragma once
// A human-readable entity name (diagnostics, accessibility labels).
// Type names and stable type identities come from the core:
// `ecs::type_name<T>()` and `ecs::TypeId::of<T>()`.

#include <string>
#include <string_view>

namespace ecs::std_plugins {

struct Name {
  std::string value;
  Name() = default;
  explicit Name(std::string v) : value(std::move(v)) {}
  std::string_view as_str() const { return value; }
  friend bool operator==(const Name&, const Name&) = default;
};

}  // namespace ecs::std_plugins
