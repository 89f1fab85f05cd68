#pragma once
// Component descriptions.
//
// A component is any movable C++ type. Its description is fixed the first
// time a world registers it and read from static members of the type:
//
//   struct Hover { static constexpr auto storage = ecs::StorageKind::SparseSet; };
//   struct Surface {
//     static constexpr bool tracks_column_changes = true;
//     static constexpr bool is_send = true;
//     using Required = ecs::Requires<Transform, Visibility>;
//     static void on_add(ecs::DeferredWorld w, ecs::HookContext ctx);
//   };

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/entity.hpp"
#include "ecs/fwd.hpp"
#include "ecs/type_id.hpp"

namespace ecs {

inline constexpr ComponentId INVALID_COMPONENT = std::numeric_limits<uint32_t>::max();

enum class StorageKind : uint8_t { Table, SparseSet };

// Who caused a lifecycle reaction.
enum class HookCaller : uint8_t { Direct, Command, Despawn, Clear };

struct HookContext {
  Entity entity;
  ComponentId component_id = INVALID_COMPONENT;
  HookCaller caller = HookCaller::Direct;
};

using ComponentHook = void (*)(DeferredWorld, HookContext);

struct ComponentHooks {
  ComponentHook on_add = nullptr;
  ComponentHook on_insert = nullptr;
  ComponentHook on_replace = nullptr;
  ComponentHook on_remove = nullptr;
  ComponentHook on_despawn = nullptr;
};

// A required component: inserted with `construct` when missing.
struct RequiredComponent {
  ComponentId id = INVALID_COMPONENT;
  std::function<void(void*)> construct;  // placement-constructs the value
};

// Marks the single entity that holds a resource of some type.
struct IsResource {};
// Marks engine-internal entities (observers, registered systems); default
// queries do not see them.
struct Internal {};

template <class... R>
struct Requires {};

// How a component type is stored and handled, fixed by its C++ type.
struct ComponentLayout {
  TypeId type;
  size_t size = 0;
  size_t align = 1;
  StorageKind storage = StorageKind::Table;
  bool is_send = true;
  bool is_mutable = true;
  bool tracks_column_changes = false;
  // Values move with a byte copy and the source needs no destructor call
  // (trivially copyable types); storage then skips the function pointers.
  bool trivially_relocatable = false;
  // Destroying a value does nothing.
  bool trivially_destructible = false;
  // Moves *src into uninitialised dst and destroys *src.
  void (*relocate)(void* dst, void* src) = nullptr;
  // Moves *src into uninitialised dst; *src stays alive (moved-from).
  void (*move_construct)(void* dst, void* src) = nullptr;
  void (*destroy)(void* p) = nullptr;
  // Copy-constructs into dst, or null when the type is not copyable.
  void (*clone)(void* dst, const void* src) = nullptr;
  ComponentHooks hooks;
};

// A tick kept as a column summary keeps it: the tick in the low 32 bits,
// bit 32 set once one was written. Copies take the value.
struct SummaryCell {
  std::atomic<uint64_t> value{0};
  SummaryCell() = default;
  SummaryCell(const SummaryCell& o) : value(o.value.load(std::memory_order_relaxed)) {}
  SummaryCell& operator=(const SummaryCell& o) {
    value.store(o.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
};

// A component as one world registered it.
struct ComponentInfo : ComponentLayout {
  ComponentId id = INVALID_COMPONENT;
  std::string name;
  std::vector<RequiredComponent> required;
  // For a type that tracks column changes: the highest of the summaries of
  // every column of the type in this world (tables and the sparse set),
  // raised with them, lowered only by the age check. A reader whose last
  // run is at or after it knows that no column of the type holds a row
  // changed or added since, without visiting one.
  mutable SummaryCell changed_summary;
  // Writes of the type's changed ticks in resource columns leave the
  // world's resource write epoch alone (World::uncount_resource_writes).
  bool writes_uncounted = false;
};

namespace detail {

template <class T>
void relocate_value(void* dst, void* src) {
  T* s = static_cast<T*>(src);
  ::new (dst) T(std::move(*s));
  s->~T();
}
template <class T>
void move_value(void* dst, void* src) {
  ::new (dst) T(std::move(*static_cast<T*>(src)));
}
template <class T>
void destroy_value(void* p) {
  static_cast<T*>(p)->~T();
}
template <class T>
void clone_value(void* dst, const void* src) {
  ::new (dst) T(*static_cast<const T*>(src));
}

}  // namespace detail

// Reads a type's static description members.
template <class T>
struct ComponentTraits {
  static constexpr StorageKind storage() {
    if constexpr (requires { T::storage; }) return T::storage;
    else return StorageKind::Table;
  }
  static constexpr bool is_send() {
    if constexpr (requires { T::is_send; }) return T::is_send;
    else return true;
  }
  static constexpr bool is_mutable() {
    if constexpr (requires { T::is_mutable; }) return T::is_mutable;
    else return true;
  }
  static constexpr bool tracks_column_changes() {
    if constexpr (requires { T::tracks_column_changes; }) return T::tracks_column_changes;
    else return false;
  }
  static constexpr ComponentHooks hooks() {
    ComponentHooks h;
    if constexpr (requires { &T::on_add; }) h.on_add = &T::on_add;
    if constexpr (requires { &T::on_insert; }) h.on_insert = &T::on_insert;
    if constexpr (requires { &T::on_replace; }) h.on_replace = &T::on_replace;
    if constexpr (requires { &T::on_remove; }) h.on_remove = &T::on_remove;
    if constexpr (requires { &T::on_despawn; }) h.on_despawn = &T::on_despawn;
    return h;
  }
};

namespace detail {

// Everything a world needs to register a component type, fixed at compile
// time: registering T costs one call with a pointer to this table, and the
// per-type code is only the value operations below.
struct ComponentDescriptor : ComponentLayout {
  std::string_view name;
  // Registers the components of `T::Required` for the component `id`.
  void (*register_required)(World& w, ComponentId id) = nullptr;
};

template <class T>
void register_required_of(World& w, ComponentId id);

template <class T>
constexpr ComponentDescriptor describe_component() {
  static_assert(std::is_move_constructible_v<T>, "a component must be movable");
  ComponentDescriptor d;
  d.type = TypeId::of<T>();
  d.name = type_name<T>();
  d.size = sizeof(T);
  d.align = alignof(T);
  d.storage = ComponentTraits<T>::storage();
  d.is_send = ComponentTraits<T>::is_send();
  d.is_mutable = ComponentTraits<T>::is_mutable();
  d.tracks_column_changes = ComponentTraits<T>::tracks_column_changes();
  d.trivially_relocatable = std::is_trivially_copyable_v<T>;
  d.trivially_destructible = std::is_trivially_destructible_v<T>;
  d.relocate = &relocate_value<T>;
  d.move_construct = &move_value<T>;
  d.destroy = &destroy_value<T>;
  if constexpr (std::is_copy_constructible_v<T>) d.clone = &clone_value<T>;
  d.hooks = ComponentTraits<T>::hooks();
  if constexpr (requires { typename T::Required; }) d.register_required = &register_required_of<T>;
  return d;
}

template <class T>
inline constexpr ComponentDescriptor component_descriptor = describe_component<T>();

}  // namespace detail

// The description of T as a value (without its required components).
ComponentInfo make_component_info(const detail::ComponentDescriptor& d);
template <class T>
ComponentInfo make_component_info() {
  return make_component_info(detail::component_descriptor<T>);
}

}  // namespace ecs
