#pragma once
// One-shot systems: registered once, run on demand with exclusive use of
// the world (including between updates). After each run the system's
// deferred commands are applied before the call returns.

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "ecs/params.hpp"
#include "ecs/system.hpp"

namespace ecs {

template <class In, class Out>
struct SystemId {
  Entity entity = Entity::PLACEHOLDER;
  friend bool operator==(SystemId a, SystemId b) { return a.entity == b.entity; }
};

struct RunSystemError {
  enum class Kind : uint8_t { NotRegistered, InvalidParams, Recursive, Failed } kind;
  Error error;
};

// The component holding a registered system; taken out while it runs.
struct RegisteredSystem {
  static constexpr auto storage = StorageKind::SparseSet;
  std::unique_ptr<System> system;
};

template <auto F>
struct CachedSystemId {
  Entity entity = Entity::PLACEHOLDER;
};

namespace detail {
template <class T>
struct InValue {
  using type = void;
};
template <class T>
struct InValue<In<T>> {
  using type = T;
};
// Runs the system held by `e`. `input` points to an In<T> or is null.
Result<void, RunSystemError> run_registered(World& w, Entity e, void* input, void* output);
// Spawns the entity holding a registered system.
Entity spawn_registered(World& w, std::unique_ptr<System> system);
// Hands a failed run-system command's error to the world's error handler
// with Warning severity.
void report_run_system_error(World& w, const RunSystemError& e, std::string_view command);
}  // namespace detail

template <auto F>
auto register_system(World& w) {
  using Sys = FunctionSystem<F>;
  using InT = typename detail::InValue<typename Sys::Input>::type;
  using Out = typename Sys::Output;
  return SystemId<InT, Out>{detail::spawn_registered(w, make_system<F>())};
}

// Unregistering an unknown id is an error callers may ignore.
template <class I, class O>
Result<void, RunSystemError> unregister_system(World& w, SystemId<I, O> id) {
  if (!w.has<RegisteredSystem>(id.entity)) {
    return base::Err{RunSystemError{RunSystemError::Kind::NotRegistered, Error("system is not registered")}};
  }
  w.despawn(id.entity);
  return base::ok;
}

template <class O>
Result<O, RunSystemError> run_system(World& w, SystemId<void, O> id) {
  if constexpr (std::is_void_v<O>) {
    return detail::run_registered(w, id.entity, nullptr, nullptr);
  } else {
    alignas(O) std::byte buf[sizeof(O)];
    auto r = detail::run_registered(w, id.entity, nullptr, buf);
    if (!r) return base::Err{std::move(r).error()};
    O* p = std::launder(reinterpret_cast<O*>(buf));
    O v = std::move(*p);
    p->~O();
    return v;
  }
}

template <class I, class O>
Result<O, RunSystemError> run_system_with(World& w, SystemId<I, O> id, I input) {
  In<I> in{std::move(input)};
  if constexpr (std::is_void_v<O>) {
    return detail::run_registered(w, id.entity, &in, nullptr);
  } else {
    alignas(O) std::byte buf[sizeof(O)];
    auto r = detail::run_registered(w, id.entity, &in, buf);
    if (!r) return base::Err{std::move(r).error()};
    O* p = std::launder(reinterpret_cast<O*>(buf));
    O v = std::move(*p);
    p->~O();
    return v;
  }
}

// Registers `F` on first use (its id kept in a resource keyed by F) and
// reuses it, and its parameter state, afterwards.
template <auto F>
auto cached_system_id(World& w) {
  using Sys = FunctionSystem<F>;
  using InT = typename detail::InValue<typename Sys::Input>::type;
  using Out = typename Sys::Output;
  auto& cached = w.init_resource<CachedSystemId<F>>();
  if (!w.has<RegisteredSystem>(cached.entity)) {
    const Entity e = register_system<F>(w).entity;
    w.resource<CachedSystemId<F>>().entity = e;
  }
  return SystemId<InT, Out>{w.resource<CachedSystemId<F>>().entity};
}

template <auto F>
auto run_system_cached(World& w) {
  return run_system(w, cached_system_id<F>(w));
}

template <auto F, class I>
auto run_system_cached_with(World& w, I input) {
  return run_system_with(w, cached_system_id<F>(w), std::move(input));
}

// Deferred forms: run when the command is applied; a failed run goes to the
// world's error handler as a warning.
template <class I, class O>
void queue_run_system_with(Commands& c, SystemId<I, O> id, I input) {
  c.queue(
      [id, in = std::move(input)](World& w) mutable {
        auto r = run_system_with(w, id, std::move(in));
        if (!r) detail::report_run_system_error(w, r.error(), "run_system_with");
      },
      "run_system_with");
}
template <auto F, class I>
void queue_run_system_cached_with(Commands& c, I input) {
  c.queue(
      [in = std::move(input)](World& w) mutable {
        auto r = run_system_cached_with<F>(w, std::move(in));
        if (!r) detail::report_run_system_error(w, r.error(), "run_system_cached_with");
      },
      "run_system_cached_with");
}

template <auto F>
auto World::register_system() {
  return ecs::register_system<F>(*this);
}
template <class I, class O>
auto World::unregister_system(SystemId<I, O> id) {
  return ecs::unregister_system(*this, id);
}
template <class I, class O>
auto World::run_system_with(SystemId<I, O> id, I input) {
  return ecs::run_system_with(*this, id, std::move(input));
}
template <auto F, class I>
auto World::run_system_cached_with(I input) {
  return ecs::run_system_cached_with<F>(*this, std::move(input));
}

template <class I, class O>
void Commands::run_system_with(SystemId<I, O> id, I input) {
  queue_run_system_with(*this, id, std::move(input));
}
template <auto F, class I>
void Commands::run_system_cached_with(I input) {
  queue_run_system_cached_with<F>(*this, std::move(input));
}

}  // namespace ecs
