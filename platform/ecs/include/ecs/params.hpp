#pragma once
// System parameters: resources, queries, commands, messages, locals, ...

#include <optional>
#include <string>
#include <utility>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/message.hpp"
#include "ecs/query.hpp"
#include "ecs/removed.hpp"
#include "ecs/system.hpp"

namespace ecs {

// ------------------------------------------------------------------- resources

template <class T>
class Res : public Ref<T> {
 public:
  using Ref<T>::Ref;
};

template <class T>
class ResMut : public Mut<T> {
 public:
  using Mut<T>::Mut;
};

template <class T>
class NonSend : public Ref<T> {
 public:
  using Ref<T>::Ref;
};

template <class T>
class NonSendMut : public Mut<T> {
 public:
  using Mut<T>::Mut;
};

// An optional parameter: empty when the inner parameter would not validate.
template <class P>
class Option : public std::optional<P> {
 public:
  using std::optional<P>::optional;
};

namespace detail {
struct ResourceState {
  ComponentId id = INVALID_COMPONENT;
  TypeId type;
  // Resolved when first used and whenever the world's resources change,
  // so that a run looks nothing up by type.
  ResourceSlot slot;
};

ResourceState init_resource_access(World& w, SystemMeta& m, ComponentId id, TypeId type, bool write);
template <class T>
ResourceState init_resource_access(World& w, SystemMeta& m, bool write) {
  return init_resource_access(w, m, w.register_component<T>(), TypeId::of<T>(), write);
}

bool missing_resource_error(World& w, TypeId t, std::optional<Error>& error);

// True when the resource of `s` exists.
inline bool resource_present(World& w, ResourceState& s) {
  ResourcePlace p;
  return w.locate_resource(s.slot, s.id, s.type, p, false);
}
// The resource of `s`, or null, with nothing marked (an idle form's look).
inline const void* resource_peek(World& w, ResourceState& s) {
  ResourcePlace p;
  return w.locate_resource(s.slot, s.id, s.type, p, false) ? p.value : nullptr;
}
// The resource of `s` and its change ticks, judged for a run from
// `last_run` to `this_run`; a null value when it is missing.
// Not flattened: every resource parameter of every system inlines this,
// and a flattened copy (the look-up inlined too) made an idle update of the
// engine 12-18 % slower for about 2 % on an observer's resource fetch.
inline void* resource_fetch(World& w, ResourceState& s, Tick last_run, Tick this_run, TickCells& ticks) {
  ResourcePlace p;
  if (!w.locate_resource(s.slot, s.id, s.type, p)) [[unlikely]] {
    ticks = TickCells{nullptr, nullptr, nullptr, last_run, this_run};
    return nullptr;
  }
  ticks = TickCells{p.added, p.changed, p.column, last_run, this_run};
  return p.value;
}
}  // namespace detail

template <class T>
struct ParamTraits<Res<T>> {
  using State = detail::ResourceState;
  static State init(World& w, SystemMeta& m) { return detail::init_resource_access<T>(w, m, false); }
  static bool present(State& s, World& w) { return detail::resource_present(w, s); }
  static const T* peek(State& s, World& w) { return static_cast<const T*>(detail::resource_peek(w, s)); }
  static bool validate(State& s, World& w, SystemMeta&, std::optional<Error>& e) {
    return present(s, w) || detail::missing_resource_error(w, s.type, e);
  }
  static Res<T> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    TickCells t;
    void* value = detail::resource_fetch(w, s, m.last_run, this_run, t);
    return Res<T>(static_cast<T*>(value), t);
  }
  static bool fetched(const Res<T>& r) { return static_cast<bool>(r); }
  static void apply(State&, World&) {}
};

template <class T>
struct ParamTraits<ResMut<T>> {
  using State = detail::ResourceState;
  static State init(World& w, SystemMeta& m) { return detail::init_resource_access<T>(w, m, true); }
  static bool present(State& s, World& w) { return detail::resource_present(w, s); }
  static const T* peek(State& s, World& w) { return static_cast<const T*>(detail::resource_peek(w, s)); }
  // Locates the resource once for an idle form that fetches it only when
  // it is there: false when it is missing, else `at` gives the parameter.
  static bool locate(State& s, World& w, ResourcePlace& p) { return w.locate_resource(s.slot, s.id, s.type, p); }
  static ResMut<T> at(const ResourcePlace& p, SystemMeta& m, Tick this_run) {
    return ResMut<T>(static_cast<T*>(p.value), TickCells{p.added, p.changed, p.column, m.last_run, this_run});
  }
  static bool validate(State& s, World& w, SystemMeta&, std::optional<Error>& e) {
    return present(s, w) || detail::missing_resource_error(w, s.type, e);
  }
  static ResMut<T> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    TickCells t;
    void* value = detail::resource_fetch(w, s, m.last_run, this_run, t);
    return ResMut<T>(static_cast<T*>(value), t);
  }
  static bool fetched(const ResMut<T>& r) { return static_cast<bool>(r); }
  static void apply(State&, World&) {}
};

template <class T, bool Write>
struct NonSendTraits {
  struct State {
    TypeId type;
    // Resolved when first used and whenever the world's non-send values
    // change, so that a run looks nothing up by type.
    NonSendPlace place;
  };
  static State init(World& w, SystemMeta& m) {
    m.is_non_send = true;
    FilteredAccess a;
    a.non_send = true;
    const ComponentId id = w.register_non_send_id<T>();
    if (Write) a.add_write(id);
    else a.add_read(id);
    m.access.accesses.push_back(std::move(a));
    return State{TypeId::of<T>(), {}};
  }
  static bool present(State& s, World& w) { return w.non_send_slot(s.place, s.type) != nullptr; }
  static bool validate(State& s, World& w, SystemMeta&, std::optional<Error>& e) {
    return present(s, w) || detail::missing_resource_error(w, s.type, e);
  }
  static auto fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    NonSendSlot* slot = w.non_send_slot(s.place, s.type);
    TickCells t{&slot->ticks.added, &slot->ticks.changed, nullptr, m.last_run, this_run};
    if constexpr (Write) return NonSendMut<T>(static_cast<T*>(slot->value.get()), t);
    else return NonSend<T>(static_cast<const T*>(slot->value.get()), t);
  }
  static void apply(State&, World&) {}
};
template <class T>
struct ParamTraits<NonSend<T>> : NonSendTraits<T, false> {};
template <class T>
struct ParamTraits<NonSendMut<T>> : NonSendTraits<T, true> {};

template <class... Args>
class Single;
namespace detail {
template <class P>
inline constexpr bool is_single_v = false;
template <class... Args>
inline constexpr bool is_single_v<Single<Args...>> = true;
}  // namespace detail

template <class P>
struct ParamTraits<Option<P>> {
  using Inner = ParamTraits<P>;
  using State = typename Inner::State;
  static State init(World& w, SystemMeta& m) { return Inner::init(w, m); }
  // An optional Single accepts no match, but several still skip the run.
  static bool validate(State& s, World& w, SystemMeta& m, std::optional<Error>&) {
    if constexpr (detail::is_single_v<P>) return Inner::at_most_one(s, w, m);
    else return true;
  }
  // A parameter that can tell whether its value exists is asked that alone:
  // validating a missing one would build an error only to drop it. One
  // whose fetched value tells it too (a resource, a message store) is
  // fetched once, with one look-up, and kept when it is there: fetching a
  // missing one changes nothing.
  static Option<P> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    if constexpr (BareParam<P> && (requires { Inner::present(s, w); } || detail::is_single_v<P>)) {
      P p = Inner::fetch(s, w, m, this_run);
      if (!Inner::fetched(p)) return Option<P>();
      return Option<P>(std::in_place, std::move(p));
    } else if constexpr (requires { Inner::present(s, w); }) {
      if (!Inner::present(s, w)) return Option<P>();
    } else {
      std::optional<Error> ignored;
      if (!Inner::validate(s, w, m, ignored)) return Option<P>();
    }
    return Option<P>(std::in_place, Inner::fetch(s, w, m, this_run));
  }
  // Valid whatever it holds, except a Single (several matches skip the run).
  static bool fetched(const Option<P>&)
    requires(!detail::is_single_v<P>)
  {
    return true;
  }
  static void apply(State& s, World& w) { Inner::apply(s, w); }
};

// --------------------------------------------------------------------- queries

template <class... Args>
struct ParamTraits<Query<Args...>> {
  using State = QueryState<Args...>;
  static State init(World& w, SystemMeta& m) {
    State s(w);
    detail::add_access(m, s.access());
    return s;
  }
  static constexpr bool always_valid = true;  // validate never fails
  static bool validate(State&, World&, SystemMeta&, std::optional<Error>&) { return true; }
  static Query<Args...> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    s.update_archetypes(w);
    return Query<Args...>(w, s, m.last_run, this_run);
  }
  // As fetch, for the run of the system whose parameter this is, in `w`,
  // the world that system was initialised for (its state was built with
  // it): only whether archetypes were added is left to ask.
  static Query<Args...> fetch_in_own_world(State& s, World& w, SystemMeta& m, Tick this_run) {
    s.update_archetypes_in_own_world(w);
    return Query<Args...>(w, s, m.last_run, this_run);
  }
  static void apply(State&, World&) {}
};

// Exactly one match; with none or several the system is skipped silently.
template <class... Args>
class Single {
 public:
  using Item = typename Query<Args...>::Item;
  explicit Single(Item item) : item_(std::in_place, Held{std::move(item)}) {}
  Item& operator*() { return item_->value; }
  Item* operator->() { return &item_->value; }
  Item& get() { return item_->value; }

 private:
  friend struct ParamTraits<Single>;
  // What a fetch gives for no match or several: a run that fetched it is
  // skipped (ParamTraits::fetched), and no system ever receives one.
  Single() = default;
  struct Held {
    Item value;
  };
  std::optional<Held> item_;
};

template <class... Args>
struct ParamTraits<Single<Args...>> {
  using State = QueryState<Args...>;
  static State init(World& w, SystemMeta& m) { return ParamTraits<Query<Args...>>::init(w, m); }
  static bool validate(State& s, World& w, SystemMeta& m, std::optional<Error>&) {
    s.update_archetypes(w);
    Query<Args...> q(w, s, m.last_run, w.change_tick());
    auto it = q.begin();
    if (it == q.end()) return false;
    ++it;
    return it == q.end();
  }
  static bool at_most_one(State& s, World& w, SystemMeta& m) {
    s.update_archetypes(w);
    Query<Args...> q(w, s, m.last_run, w.change_tick());
    auto it = q.begin();
    if (it == q.end()) return true;
    ++it;
    return it == q.end();
  }
  // One walk: the first match, kept only when no second one follows.
  static Single<Args...> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    s.update_archetypes(w);
    Query<Args...> q(w, s, m.last_run, this_run);
    auto it = q.begin();
    if (it == q.end()) return Single<Args...>();
    Single<Args...> one(*it);
    ++it;
    if (it != q.end()) return Single<Args...>();
    return one;
  }
  // Exactly one match was fetched. A fetch that found none or several is
  // its own (silent) validation: the run is skipped without another walk.
  static bool fetched(const Single<Args...>& p) { return p.item_.has_value(); }
  static constexpr bool fetch_validates = true;
  static void apply(State&, World&) {}
};

template <class... Args>
struct ParamTraits<Populated<Args...>> {
  using State = QueryState<Args...>;
  static State init(World& w, SystemMeta& m) { return ParamTraits<Query<Args...>>::init(w, m); }
  static bool validate(State& s, World& w, SystemMeta& m, std::optional<Error>&) {
    s.update_archetypes(w);
    return !Query<Args...>(w, s, m.last_run, w.change_tick()).is_empty();
  }
  static Populated<Args...> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    return Populated<Args...>(ParamTraits<Query<Args...>>::fetch(s, w, m, this_run));
  }
  static void apply(State&, World&) {}
};

// --------------------------------------------------------------- deferred work

template <>
struct ParamTraits<Commands> {
  using State = CommandQueue;
  static State init(World&, SystemMeta& m) {
    m.has_deferred = true;
    return State{};
  }
  static constexpr bool always_valid = true;  // validate never fails
  static bool validate(State&, World&, SystemMeta&, std::optional<Error>&) { return true; }
  static Commands fetch(State& s, World& w, SystemMeta& m, Tick) {
    return m.commands_to_world ? w.commands() : Commands(s, w);
  }
  static bool fetched(const Commands&) { return true; }
  static void apply(State& s, World& w) {
    if (!s.empty()) s.apply(w);
  }
};

template <>
struct ParamTraits<DeferredWorld> {
  struct State {};
  static State init(World&, SystemMeta& m) {
    FilteredAccess a;
    a.read_all = true;
    a.write_all = true;
    m.access.accesses.push_back(std::move(a));
    m.has_deferred = true;
    return {};
  }
  static constexpr bool always_valid = true;  // validate never fails
  static bool validate(State&, World&, SystemMeta&, std::optional<Error>&) { return true; }
  static DeferredWorld fetch(State&, World& w, SystemMeta&, Tick) { return DeferredWorld(w); }
  static void apply(State&, World& w) { w.flush(); }
};

template <>
struct ParamTraits<World> {
  struct State {};
  static constexpr bool exclusive = true;
  static State init(World&, SystemMeta& m) {
    m.is_exclusive = true;
    m.access.exclusive = true;
    return {};
  }
  static constexpr bool always_valid = true;  // validate never fails
  static bool validate(State&, World&, SystemMeta&, std::optional<Error>&) { return true; }
  static World& fetch(State&, World& w, SystemMeta&, Tick) { return w; }
  static void apply(State&, World& w) { w.flush(); }
};

// Per-instance state, default-constructed.
template <class T>
class Local {
 public:
  explicit Local(T& v) : v_(&v) {}
  T& operator*() { return *v_; }
  T* operator->() { return v_; }
  T& get() { return *v_; }

 private:
  T* v_;
};

template <class T>
struct ParamTraits<Local<T>> {
  using State = T;
  static State init(World&, SystemMeta&) { return T{}; }
  static constexpr bool always_valid = true;  // validate never fails
  static bool validate(State&, World&, SystemMeta&, std::optional<Error>&) { return true; }
  static Local<T> fetch(State& s, World&, SystemMeta&, Tick) { return Local<T>(s); }
  static void apply(State&, World&) {}
};

// -------------------------------------------------------------------- messages

template <class T>
class MessageReader {
 public:
  MessageReader(const Messages<T>* store, uint64_t* cursor) : store_(store), cursor_(cursor) {}
  // Unread messages, oldest first; reading consumes them for this reader.
  std::vector<const T*> read() {
    std::vector<const T*> out;
    store_->read_from(*cursor_, [&](const T& m) { out.push_back(&m); });
    return out;
  }
  template <class F>
  void for_each(F&& f) {
    store_->read_from(*cursor_, std::forward<F>(f));
  }
  size_t len() const { return store_->unread(*cursor_); }
  bool is_empty() const { return len() == 0; }
  void clear() { *cursor_ = store_->count(); }

 private:
  template <class>
  friend struct ParamTraits;
  const Messages<T>* store_;
  uint64_t* cursor_;
};

template <class T>
class MessageWriter {
 public:
  explicit MessageWriter(Mut<Messages<T>> store) : store_(store) {}
  uint64_t write(T m) { return store_->write(std::move(m)); }

 private:
  template <class>
  friend struct ParamTraits;
  Mut<Messages<T>> store_;
};

namespace detail {
bool missing_messages_error(TypeId t, std::optional<Error>& error);
}

template <class T>
struct ParamTraits<MessageReader<T>> {
  struct State {
    detail::ResourceState res;
    uint64_t cursor = 0;
  };
  static State init(World& w, SystemMeta& m) {
    return State{detail::init_resource_access<Messages<T>>(w, m, false), 0};
  }
  static bool present(State& s, World& w) { return detail::resource_present(w, s.res); }
  static bool validate(State& s, World& w, SystemMeta&, std::optional<Error>& e) {
    return present(s, w) || detail::missing_messages_error(s.res.type, e);
  }
  static MessageReader<T> fetch(State& s, World& w, SystemMeta&, Tick) {
    ResourcePlace p;
    const bool found = w.locate_resource(s.res.slot, s.res.id, s.res.type, p, false);
    return MessageReader<T>(found ? static_cast<const Messages<T>*>(p.value) : nullptr, &s.cursor);
  }
  static bool fetched(const MessageReader<T>& r) { return r.store_ != nullptr; }
  static void apply(State&, World&) {}
};

template <class T>
struct ParamTraits<MessageWriter<T>> {
  using State = detail::ResourceState;
  static State init(World& w, SystemMeta& m) { return detail::init_resource_access<Messages<T>>(w, m, true); }
  static bool present(State& s, World& w) { return detail::resource_present(w, s); }
  static bool validate(State& s, World& w, SystemMeta&, std::optional<Error>& e) {
    return present(s, w) || detail::missing_messages_error(s.type, e);
  }
  static MessageWriter<T> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    TickCells t;
    void* value = detail::resource_fetch(w, s, m.last_run, this_run, t);
    return MessageWriter<T>(Mut<Messages<T>>(static_cast<Messages<T>*>(value), t));
  }
  static bool fetched(const MessageWriter<T>& r) { return static_cast<bool>(r.store_); }
  static void apply(State&, World&) {}
};

// Entities that lost component T (despawns included), each once per reader.
template <class T>
class RemovedComponents {
 public:
  RemovedComponents(const RemovedStream* stream, uint64_t* cursor) : stream_(stream), cursor_(cursor) {}
  std::vector<Entity> read() {
    std::vector<Entity> out;
    if (!stream_) return out;
    uint64_t id = stream_->older_start;
    for (const auto* buf : {&stream_->older, &stream_->newer}) {
      for (Entity e : *buf) {
        if (id >= *cursor_) out.push_back(e);
        ++id;
      }
    }
    *cursor_ = stream_->count();
    return out;
  }
  bool is_empty() const { return !stream_ || stream_->count() <= *cursor_; }

 private:
  const RemovedStream* stream_;
  uint64_t* cursor_;
};

template <class T>
struct ParamTraits<RemovedComponents<T>> {
  struct State {
    ComponentId id;
    uint64_t cursor = 0;
  };
  static State init(World& w, SystemMeta&) {
    const ComponentId id = w.register_component<T>();
    w.removed().add_reader(id);
    return State{id, 0};
  }
  static constexpr bool always_valid = true;  // validate never fails
  static bool validate(State&, World&, SystemMeta&, std::optional<Error>&) { return true; }
  static RemovedComponents<T> fetch(State& s, World& w, SystemMeta&, Tick) {
    return RemovedComponents<T>(w.removed().get(s.id), &s.cursor);
  }
  static void apply(State&, World&) {}
};

}  // namespace ecs
