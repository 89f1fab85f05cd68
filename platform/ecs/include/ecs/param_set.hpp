#pragma once
// Parameter groups.
//
// `ParamSet<P...>` holds parameters that conflict with each other; only one
// is used at a time (`p<0>()`, `p<1>()`). `Params<P...>` bundles parameters
// into one (derive from it to give the bundle a name). A struct of named
// parameters becomes a parameter itself by listing every member, in
// declaration order, with ECS_PARAM_BUNDLE:
//
//   struct Net {
//     ecs::Res<Transport> transport;
//     ecs::Query<const Peer&> peers;
//     ECS_PARAM_BUNDLE(transport, peers)
//   };
//   void sync(Net net);
//
// `Extract<P>` evaluates P against the main world lent to a sub-app's
// extract schedule, with its own ticks judged against the main world's clock.

#include <atomic>
#include <concepts>
#include <memory>
#include <tuple>

#include "ecs/params.hpp"

namespace ecs {

namespace detail {
inline std::atomic<uint32_t> next_param_set{1};
}

template <class... P>
class ParamSet {
 public:
  using States = std::tuple<typename ParamTraits<P>::State...>;
  ParamSet(States* s, World* w, SystemMeta* m, Tick t) : states_(s), world_(w), meta_(m), this_run_(t) {}
  template <size_t I>
  auto p() {
    using Param = std::tuple_element_t<I, std::tuple<P...>>;
    return ParamTraits<Param>::fetch(std::get<I>(*states_), *world_, *meta_, this_run_);
  }

 private:
  States* states_;
  World* world_;
  SystemMeta* meta_;
  Tick this_run_;
};

template <class... P>
struct ParamTraits<ParamSet<P...>> {
  using State = typename ParamSet<P...>::States;
  static State init(World& w, SystemMeta& m) {
    const size_t first = m.access.accesses.size();
    State s{ParamTraits<P>::init(w, m)...};
    // Members may conflict with each other, never with the rest.
    const uint32_t group = detail::next_param_set.fetch_add(1);
    for (size_t i = first; i < m.access.accesses.size(); ++i) m.access.accesses[i].param_set = group;
    return s;
  }
  static bool validate(State& s, World& w, SystemMeta& m, std::optional<Error>& e) {
    return std::apply([&](auto&... st) { return (ParamTraits<P>::validate(st, w, m, e) && ...); }, s);
  }
  static ParamSet<P...> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    return ParamSet<P...>(&s, &w, &m, this_run);
  }
  static void apply(State& s, World& w) {
    std::apply([&](auto&... st) { (ParamTraits<P>::apply(st, w), ...); }, s);
  }
};

struct ParamsTag {};

// A bundle of parameters fetched together.
template <class... P>
class Params : public ParamsTag {
 public:
  using Members = std::tuple<P...>;
  explicit Params(std::tuple<P...> values) : values_(std::move(values)) {}
  template <size_t I>
  auto& get() {
    return std::get<I>(values_);
  }

 private:
  std::tuple<P...> values_;
};

namespace detail {
// A struct of parameters declared with ECS_PARAM_BUNDLE.
template <class B>
concept DeclaredBundle = requires(B& b) { b.ecs_bundle_members(); };

template <class B>
struct BundleMembers {
  using type = typename B::Members;
};
template <class Tie>
struct DecayTie;
template <class... M>
struct DecayTie<std::tuple<M&...>> {
  using type = std::tuple<M...>;
};
template <DeclaredBundle B>
struct BundleMembers<B> {
  using type = typename DecayTie<decltype(std::declval<B&>().ecs_bundle_members())>::type;
};

template <class B, class... P, size_t... I>
B make_bundle(std::tuple<P...>&& values, std::index_sequence<I...>) {
  if constexpr (DeclaredBundle<B>) return B{std::get<I>(std::move(values))...};
  else return B(std::move(values));
}
}  // namespace detail

template <class B>
  requires std::derived_from<B, ParamsTag> || detail::DeclaredBundle<B>
struct ParamTraits<B> {
  template <class T>
  struct Of;
  template <class... P>
  struct Of<std::tuple<P...>> {
    using State = std::tuple<typename ParamTraits<P>::State...>;
    static State init(World& w, SystemMeta& m) { return State{ParamTraits<P>::init(w, m)...}; }
    static bool validate(State& s, World& w, SystemMeta& m, std::optional<Error>& e) {
      return std::apply([&](auto&... st) { return (ParamTraits<P>::validate(st, w, m, e) && ...); }, s);
    }
    static B fetch(State& s, World& w, SystemMeta& m, Tick t) {
      return detail::make_bundle<B>(
          std::apply([&](auto&... st) { return std::tuple<P...>(ParamTraits<P>::fetch(st, w, m, t)...); }, s),
          std::index_sequence_for<P...>{});
    }
    static void apply(State& s, World& w) {
      std::apply([&](auto&... st) { (ParamTraits<P>::apply(st, w), ...); }, s);
    }
  };
  using Impl = Of<typename detail::BundleMembers<B>::type>;
  using State = typename Impl::State;
  static State init(World& w, SystemMeta& m) { return Impl::init(w, m); }
  static bool validate(State& s, World& w, SystemMeta& m, std::optional<Error>& e) { return Impl::validate(s, w, m, e); }
  static B fetch(State& s, World& w, SystemMeta& m, Tick t) { return Impl::fetch(s, w, m, t); }
  static void apply(State& s, World& w) { Impl::apply(s, w); }
};

// The main world, lent to a sub-app while its extract schedule runs.
struct MainWorld {
  World* world = nullptr;
};

template <class P>
class Extract {
 public:
  explicit Extract(P p) : p_(std::move(p)) {}
  P& operator*() { return p_; }
  P* operator->() { return &p_; }
  P& get() { return p_; }

 private:
  P p_;
};

template <class P>
struct ParamTraits<Extract<P>> {
  struct State {
    typename ParamTraits<P>::State inner;
    // Shared with the main world's age check, which clamps its last run.
    std::shared_ptr<SystemMeta> main_meta;
  };
  static World& main_world(World& w) {
    MainWorld* m = w.get_resource<MainWorld>();
    QUON_CHECK(m && m->world, "Extract used outside a sub-app's extract schedule");
    return *m->world;
  }
  static State init(World& w, SystemMeta& m) {
    World& main = main_world(w);
    auto main_meta = std::make_shared<SystemMeta>();
    main_meta->name = m.name;
    main_meta->last_run = main.change_tick() - MAX_CHANGE_AGE;
    auto inner = ParamTraits<P>::init(main, *main_meta);
    main.add_tick_checker(main_meta);
    // On the sub-app's world the parameter reads the lent main world.
    detail::init_resource_access<MainWorld>(w, m, false);
    return State{std::move(inner), std::move(main_meta)};
  }
  static bool validate(State& s, World& w, SystemMeta&, std::optional<Error>& e) {
    MainWorld* m = w.get_resource<MainWorld>();
    if (!m || !m->world) return false;
    return ParamTraits<P>::validate(s.inner, *m->world, *s.main_meta, e);
  }
  static Extract<P> fetch(State& s, World& w, SystemMeta&, Tick) {
    World& main = main_world(w);
    const Tick this_run = main.change_tick();
    Extract<P> out(ParamTraits<P>::fetch(s.inner, main, *s.main_meta, this_run));
    s.main_meta->last_run = this_run;
    return out;
  }
  static void apply(State&, World&) {}
};

}  // namespace ecs

// Inside a struct of parameters: lists every member, in declaration order.
#define ECS_PARAM_BUNDLE(...) \
  auto ecs_bundle_members() { return std::tie(__VA_ARGS__); }
