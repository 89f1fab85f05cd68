#pragma once
// Process-wide type identity and fully qualified type names.
//
// `TypeId` is stable for the life of the process and identical in every
// world; `type_name<T>()` is the fully qualified name including template
// arguments ("ns::emit_state_updated<ns::ConnectionState>"). Plugin names,
// pacing keys and system names use both.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace ecs {

namespace detail {

// The template argument `key` ("T = ", "V = ") names in a function's
// pretty name. GCC: "constexpr std::string_view ecs::detail::raw_type_name()
// [with T = X; ...]"; clang: "... raw_type_name() [T = X]".
constexpr std::string_view pretty_argument(std::string_view pretty, std::string_view key) {
  const auto start = pretty.find(key) + key.size();
  auto end = pretty.find(';', start);
  if (end == std::string_view::npos) end = pretty.rfind(']');
  return pretty.substr(start, end - start);
}

template <class T>
constexpr std::string_view raw_type_name() {
  return pretty_argument(__PRETTY_FUNCTION__, "T = ");
}

template <auto V>
constexpr std::string_view raw_value_name() {
  return pretty_argument(__PRETTY_FUNCTION__, "V = ");
}

#if defined(__clang__)
// Clang spells an anonymous namespace "(anonymous namespace)" where GCC
// writes "{anonymous}"; names use GCC's spelling with either compiler, so
// system names and trace lines do not depend on the compiler.
template <size_t N>
struct NameText {
  char text[N + 1] = {};
  size_t size = 0;
};
template <size_t N>
constexpr NameText<N> gcc_spelling(std::string_view s) {
  constexpr std::string_view from = "(anonymous namespace)";
  constexpr std::string_view to = "{anonymous}";
  NameText<N> out;
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i, from.size()) == from) {
      for (char c : to) out.text[out.size++] = c;
      i += from.size();
    } else {
      out.text[out.size++] = s[i++];
    }
  }
  return out;
}
template <class T>
inline constexpr auto type_name_text = gcc_spelling<raw_type_name<T>().size()>(raw_type_name<T>());
template <auto V>
inline constexpr auto value_name_text = gcc_spelling<raw_value_name<V>().size()>(raw_value_name<V>());
template <class T>
constexpr std::string_view clean_type_name() {
  return {type_name_text<T>.text, type_name_text<T>.size};
}
template <auto V>
constexpr std::string_view clean_value_name() {
  return {value_name_text<V>.text, value_name_text<V>.size};
}
#else
template <class T>
constexpr std::string_view clean_type_name() {
  return raw_type_name<T>();
}
template <auto V>
constexpr std::string_view clean_value_name() {
  return raw_value_name<V>();
}
#endif

struct TypeTag {
  std::string_view name;
};

// Carries a function pointer value in a type, whose demangled name spells
// the function with every template argument fully qualified (GCC's pretty
// names leave out namespaces the function shares; clang 14's leave out the
// arguments).
template <auto F>
struct FunctionTag {};
// "ns::f<ns::A>" from the mangled name of `FunctionTag<&ns::f<ns::A>>`;
// empty when the name does not read as a function.
std::string function_name_of_tag(const char* mangled);
// The name function_name gives, worked out once per tag (from its mangled
// name, else from the compiler's pretty value name) and kept for the life
// of the process. Thread-safe.
std::string_view interned_function_name(const char* mangled, std::string_view pretty);

template <class T>
inline constexpr TypeTag type_tag{clean_type_name<T>()};

}  // namespace detail

// The identity of a C++ type (or of a value such as a function pointer).
class TypeId {
 public:
  constexpr TypeId() = default;
  constexpr std::string_view name() const { return tag_ ? tag_->name : std::string_view{}; }
  constexpr bool valid() const { return tag_ != nullptr; }
  constexpr const void* raw() const { return tag_; }
  friend constexpr bool operator==(TypeId a, TypeId b) { return a.tag_ == b.tag_; }
  friend constexpr auto operator<=>(TypeId a, TypeId b) {
    return std::compare_three_way{}(a.tag_, b.tag_);
  }

  template <class T>
  static constexpr TypeId of() { return TypeId(&detail::type_tag<T>); }

  // The identity of a compile-time value (used for function systems).
  template <auto V>
  static constexpr TypeId of_value() { return TypeId(&value_tag<V>); }

 private:
  constexpr explicit TypeId(const detail::TypeTag* tag) : tag_(tag) {}
  template <auto V>
  static constexpr detail::TypeTag value_tag{detail::clean_value_name<V>()};
  const detail::TypeTag* tag_ = nullptr;
};

template <class T>
constexpr std::string_view type_name() { return detail::clean_type_name<T>(); }

// "ns::f<ns::A>" for a function pointer value `&ns::f<ns::A>`: the
// qualified name with every template argument fully qualified, spelled the
// same by either compiler.
template <auto F>
std::string_view function_name() {
  return detail::interned_function_name(typeid(detail::FunctionTag<F>).name(), detail::clean_value_name<F>());
}

namespace detail {
// Dense process-wide numbers for types, handed out on first use: worlds map
// them to their component ids with a vector lookup instead of a hash.
uint32_t next_type_index();
template <class T>
[[gnu::always_inline]] inline uint32_t type_index() {
  static const uint32_t index = next_type_index();
  return index;
}
}  // namespace detail

}  // namespace ecs

template <>
struct std::hash<ecs::TypeId> {
  size_t operator()(ecs::TypeId t) const noexcept { return std::hash<const void*>{}(t.raw()); }
};
