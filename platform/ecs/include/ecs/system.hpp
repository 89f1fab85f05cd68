#pragma once
// Systems: plain functions whose parameter types declare their access.
//
//   void integrate(ecs::Query<ecs::Mut<Transform>, const Velocity&> q, ecs::Res<Time> time);
//
// `ecs::make_system<&integrate>()` builds a system instance. Each parameter
// type P specialises `ecs::ParamTraits<P>` with:
//   State init(World&, SystemMeta&)            registers access, builds state
//   bool validate(State&, World&, SystemMeta&, std::optional<Error>&)
//   P fetch(State&, World&, SystemMeta&, Tick this_run)
//   void apply(State&, World&)                 applies deferred work
//   bool fetched(const P&)                     optional: true when a fetched
//                                              value is usable, so an
//                                              observer taking only such
//                                              parameters skips validate
//   bool fetch_validates                       optional (with fetched): a
//                                              fetch that is not usable is
//                                              the validation's own answer
// A validation failure skips the run and keeps `last_run`; `Single` fails
// silently, a missing resource or message store with an error.
//
// Idle forms: `ecs::make_system<&f, &f_idle>()` gives a plain system (no
// input, nothing returned) a cheap test of whether its run would have
// nothing to do, together with what such a run must still do. `f_idle`
// takes an `IdleTick&` and an `Unfetched<P>` for each parameter P of `f`:
//   bool import_idle(ecs::IdleTick& tick, ecs::Unfetched<ecs::ResMut<Queue>> queue, ...);
// It returns false, having drawn no tick and changed nothing, when `f` must
// run; otherwise it draws the run's tick from `tick`, does what the run
// would have done (marking a written resource changed, say) and returns
// true. The executors then record the run as they record any run, without
// fetching or validating the parameters. An idle form must not throw.
// A caller that knows the form's tests hold (`IdleTick::vouched`) says so;
// the form then only does what the run must still do.

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ecs/access.hpp"
#include "ecs/error.hpp"
#include "ecs/observer_list.hpp"
#include "ecs/event.hpp"
#include "ecs/tick.hpp"
#include "ecs/type_id.hpp"
#include "ecs/world.hpp"

namespace ecs {

struct SystemMeta {
  std::string name;
  TypeId type;
  FilteredAccessSet access;
  Tick last_run = 0;
  bool has_deferred = false;
  bool is_exclusive = false;
  bool is_non_send = false;
  // Commands go to the world's internal queue (observers).
  bool commands_to_world = false;
  // Its idle form holds whenever no message waits in the world's external
  // queues (ExternalPending) and the world's resources are as they were
  // when it last held: the multi-threaded executor then vouches for it
  // (IdleTick::vouched) after one look at the count for all such systems.
  bool idle_while_nothing_pending = false;
  uint32_t world_id = 0;
};

class System;

namespace detail {
// Stops when two of the parameters `m` lists conflict (a registration error).
void check_param_conflicts(const SystemMeta& m);
// The skipped run of an observer whose parameter went missing: validates
// and runs it the ordinary way, which reports the missing parameter.
[[gnu::cold]] void run_observer_validated(System& s, World& w, void* input, Tick this_run);
}  // namespace detail

// A type-erased system instance.
class System {
 public:
  virtual ~System();
  const SystemMeta& meta() const { return meta_; }
  SystemMeta& meta() { return meta_; }
  std::string_view name() const { return meta_.name; }
  TypeId type_id() const { return meta_.type; }
  bool is_initialized() const { return initialized_; }
  bool is_exclusive() const { return meta_.is_exclusive; }
  bool has_deferred() const { return meta_.has_deferred; }
  bool is_non_send() const { return meta_.is_non_send; }
  Tick last_run() const { return meta_.last_run; }
  void set_last_run(Tick t) { meta_.last_run = t; }

  // Builds parameter state and access; sets last_run = tick - MAX_CHANGE_AGE.
  void initialize(World& w) {
    if (initialized_) {
      QUON_CHECK(meta_.world_id == w.id(), "system state used with a world other than its own");
      return;
    }
    meta_.world_id = w.id();
    meta_.last_run = w.change_tick() - MAX_CHANGE_AGE;
    init_params(w);
    initialized_ = true;
  }
  // False skips the run; `error` is set when the skip must be reported.
  virtual bool validate(World& w, std::optional<Error>& error) = 0;
  // True when validation cannot fail (no parameters, or only parameters
  // that always validate): runs skip the call.
  bool always_valid() const { return always_valid_; }
  // Runs once with `this_run` drawn by the caller. `input`/`output` point to
  // the In<T> value (or TriggerContext) and the output slot, when any.
  virtual Result<> run(World& w, Tick this_run, void* input, void* output) = 0;
  // Validates and, when every parameter is valid, runs as `run` does, its
  // result in `result`: what `validate` then `run` do, in one call. False
  // when validation skipped the run (`error` set when the skip must be
  // reported). A system whose parameters tell from their fetched values
  // whether they exist fetches each once rather than checking it first.
  virtual bool run_if_valid(World& w, Tick this_run, void* input, void* output, std::optional<Error>& error,
                            Result<>& result);
  // For an initialised observer returning nothing whose parameters tell
  // from their fetched values whether they exist (BareParam): runs it as
  // `this_run`, the tick the caller drew, fetching each parameter once with
  // no separate validation. True when it ran, and the caller records
  // `this_run` as its last run; false when a parameter was missing, and the
  // run was skipped and reported as a validated run would have been. A panic
  // propagates to the caller. Null for any other system.
  using BareRun = detail::BareObserverRun;
  BareRun bare_run() const { return bare_run_; }
  // For a system with an idle form (see the top of this header): when its
  // run would have nothing to do, draws the run's tick (without an atomic
  // read-modify-write when `exclusive`: nothing else draws ticks of `w`
  // meanwhile), does what the run must still do, records the tick as its
  // last run and returns true; otherwise changes nothing and returns false,
  // and the caller runs the system. Null for any other system. Call only on
  // a system initialised for `w` (run_idle checks that).
  // `vouched` as IdleTick::vouched.
  using IdleRun = bool (*)(System& s, World& w, bool exclusive, bool vouched);
  IdleRun idle_run() const { return idle_run_; }
  // For a run condition that answers straight from the world, without the
  // parameter fetch of a run, and never throws (the library's conditions):
  // stores in `answer` what its run at `this_run`, the tick the caller drew,
  // would return, does what that run would do beside (a message reader's
  // cursor moves) and returns true; the caller records the tick as its
  // last run. False, having changed nothing, when a parameter is missing:
  // the caller then runs it the ordinary way, which reports that. Null for
  // any other system. Call only on a system initialised for `w`.
  using Answer = bool (*)(System& s, World& w, Tick this_run, bool& answer);
  Answer answer() const { return answer_; }
  // For a system with no input, no result and only parameters whose
  // validation never fails: fetches the parameters as `this_run` and calls
  // the function itself, all of `run` without a result to pass back. A
  // panic propagates; the caller records the run. Call only on a system
  // initialised for `w`. Null for any other system.
  using PlainRun = void (*)(System& s, World& w, Tick this_run);
  PlainRun plain_run() const { return plain_run_; }
  // Applies deferred parameters (commands).
  virtual void apply_deferred(World& w) = 0;
  // The age check: clamps every last-run tick the system keeps.
  virtual void check_change_ticks(Tick now) { check_tick(meta_.last_run, now); }

 protected:
  System() = default;
  System(std::string_view name, TypeId type);
  virtual void init_params(World& w) = 0;
  SystemMeta meta_;
  bool initialized_ = false;
  bool always_valid_ = false;
  BareRun bare_run_ = nullptr;
  IdleRun idle_run_ = nullptr;
  Answer answer_ = nullptr;
  PlainRun plain_run_ = nullptr;
};

template <class P>
struct ParamTraits;

// ------------------------------------------------------------- function traits

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
};

template <class T>
struct In {
  T value;
  T& operator*() { return value; }
  T* operator->() { return &value; }
};

// The tick of a run that an idle form may stand in for, drawn from the
// world only when the idle form takes the run (`draw`).
class IdleTick {
 public:
  IdleTick(World& w, bool exclusive, bool vouched = false) : world_(w), exclusive_(exclusive), vouched_(vouched) {}
  // The caller knows the form would find nothing to do and every parameter
  // there (SystemMeta::idle_while_nothing_pending): it must take the run.
  bool vouched() const { return vouched_; }
  // The run's tick, drawn on the first call.
  [[gnu::always_inline]] Tick draw() {
    if (!drawn_) {
      tick_ = exclusive_ ? world_.increment_change_tick_exclusive() : world_.increment_change_tick();
      drawn_ = true;
    }
    return tick_;
  }

 private:
  World& world_;
  Tick tick_ = 0;
  bool exclusive_;
  bool vouched_;
  bool drawn_ = false;
};

// A system parameter not fetched yet, as an idle form receives it: it may
// ask whether the value is there, look at a resource without taking it, or
// fetch the parameter as the run would have (for the tick it drew).
template <class P>
class Unfetched {
 public:
  using State = typename ParamTraits<P>::State;
  Unfetched(State& state, World& w, SystemMeta& meta) : state_(state), world_(w), meta_(meta) {}
  bool present() const
    requires requires(State& s, World& w) { ParamTraits<P>::present(s, w); }
  {
    return ParamTraits<P>::present(state_, world_);
  }
  // The resource itself, unmarked; null when it is missing.
  auto peek() const
    requires requires(State& s, World& w) { ParamTraits<P>::peek(s, w); }
  {
    return ParamTraits<P>::peek(state_, world_);
  }
  // The parameter as a run at `this_run` receives it (check `present` first).
  P fetch(Tick this_run) const { return ParamTraits<P>::fetch(state_, world_, meta_, this_run); }
  // The parameter as the run at the tick `tick` then draws receives it,
  // with one look-up; nothing, and no tick drawn, when it is missing.
  std::optional<P> fetch_present(IdleTick& tick) const
    requires requires(State& s, World& w, ResourcePlace& p, SystemMeta& m) {
      ParamTraits<P>::locate(s, w, p);
      ParamTraits<P>::at(p, m, Tick{});
    }
  {
    ResourcePlace place;
    if (!ParamTraits<P>::locate(state_, world_, place)) return std::nullopt;
    return ParamTraits<P>::at(place, meta_, tick.draw());
  }

 private:
  State& state_;
  World& world_;
  SystemMeta& meta_;
};

// A parameter an observer's bare run may take: fetched straight from the
// world, with presence read off the fetched value (ParamTraits<P>::fetched).
template <class P>
concept BareParam = requires(const P& p) {
  { ParamTraits<P>::fetched(p) } -> std::same_as<bool>;
};

// A parameter whose validation never fails: a system taking only such
// parameters skips the validation call on every run.
template <class P>
concept AlwaysValidParam = requires {
  requires ParamTraits<P>::always_valid;
};

// A parameter a run may fetch before knowing that it is valid: its
// validation never fails, or its fetched value tells whether it exists.
template <class P>
concept CheckedParam = BareParam<P> || AlwaysValidParam<P>;

template <class T>
struct is_in : std::false_type {};
template <class T>
struct is_in<In<T>> : std::true_type {};
template <class T>
struct is_on : std::false_type {};
template <class E, class C>
struct is_on<On<E, C>> : std::true_type {};

namespace detail {
// The input of an observer's shared system code; the function's own caller
// turns it into the On<E, C> the function takes, so observers of different
// events share that code too.
struct TriggerInput {
  explicit TriggerInput(TriggerContext* c) : ctx(c) {}
  TriggerContext* ctx;
};
}  // namespace detail
template <>
struct is_on<detail::TriggerInput> : std::true_type {};

// How a system receives input: nothing, In<T>, or an observer trigger.
template <class Args>
struct InputOf {
  using type = void;
  using rest = Args;
};
template <class A0, class... A>
  requires(is_in<std::decay_t<A0>>::value || is_on<std::decay_t<A0>>::value)
struct InputOf<std::tuple<A0, A...>> {
  using type = std::decay_t<A0>;
  using rest = std::tuple<A...>;
};


namespace detail {

// The states of a system's parameters, one base per parameter (lighter to
// compile than a std::tuple).
template <size_t I, class S>
struct StateSlot {
  S value;
};
template <size_t I, class S>
S& state_at(StateSlot<I, S>& slot) {
  return slot.value;
}
template <class Seq, class... S>
struct StateList;
template <size_t... I, class... S>
struct StateList<std::index_sequence<I...>, S...> : StateSlot<I, S>... {
  template <class... V>
  explicit StateList(V&&... v) : StateSlot<I, S>{std::forward<V>(v)}... {}
};

// The system of every function of the type `Fn` whose parameters (after
// the input) are `P...`: the function is a run-time pointer, so all
// functions with one signature share this code and a function itself costs
// only its `make_system` line and the one function that calls it (CallOf,
// or for a plain system `run_plain`, which fetches its parameters too).
template <class Fn, class Input, class Params>
class FnSystemCore;

template <class R, class... A, class InputT, class... P>
class FnSystemCore<R (*)(A...), InputT, std::tuple<P...>> final : public System {
  using Fn = R (*)(A...);
  using Indices = std::index_sequence_for<P...>;
  using States = StateList<Indices, typename ParamTraits<P>::State...>;

 public:
  using IdleFn = bool (*)(IdleTick&, Unfetched<P>...);
  // Systems of this shape have a plain run (System::plain_run): make_system
  // gives them `run_plain<F>` in place of a shared call of the function.
  static constexpr bool plain = std::is_void_v<InputT> && std::is_void_v<R> && (AlwaysValidParam<P> && ...);

  // A plain system calling F, which has this shape.
  template <auto F>
  struct PlainOf {};
  template <auto F>
  FnSystemCore(PlainOf<F>, std::string_view name, TypeId type, IdleRun idle = nullptr)
      : FnSystemCore(nullptr, name, type) {
    static_assert(plain);
    plain_run_ = &run_plain<F>;
    idle_run_ = idle;
  }

  // `bare`, when given, calls the function itself (see CallOf::bare).
  FnSystemCore(Fn fn, std::string_view name, TypeId type, BareRun bare = nullptr) : System(name, type), fn_(fn) {
    always_valid_ = (AlwaysValidParam<P> && ...);
    if constexpr (sizeof...(P) == 0 && std::is_void_v<R> && std::is_same_v<InputT, TriggerInput>) {
      bare_run_ = bare ? bare : &run_bare;
    } else if constexpr (std::is_void_v<R> && std::is_same_v<InputT, TriggerInput> && (BareParam<P> && ...)) {
      bare_run_ = &run_fetched;
    }
  }

  // The same with an idle form, `idle` being run_idle_form<Idle> (plain
  // systems only).
  FnSystemCore(Fn fn, std::string_view name, TypeId type, IdleRun idle) : FnSystemCore(fn, name, type) {
    static_assert(std::is_void_v<InputT> && std::is_void_v<R>, "an idle form is for plain systems");
    idle_run_ = idle;
  }
  // System::idle_run of a system of this shape whose idle form is Idle,
  // which it calls directly. Flattened: the form's few resource look-ups
  // are most of what an idle run costs, and only idle forms inline them
  // (an empty import's run took 2-3 ns less, of about 20).
  template <auto Idle>
  [[gnu::flatten]] static bool run_idle_form(System& s, World& w, bool exclusive, bool vouched) {
    return static_cast<FnSystemCore&>(s).template call_idle<Idle>(w, exclusive, vouched, Indices{});
  }

  bool validate(World& w, std::optional<Error>& error) override { return validate_each(w, error, Indices{}); }

  Result<> run(World& w, Tick this_run, void* input, void* output) override {
    return call(w, this_run, input, output, Indices{});
  }

  bool run_if_valid(World& w, Tick this_run, void* input, void* output, std::optional<Error>& error,
                    Result<>& result) override {
    if constexpr ((CheckedParam<P> && ...) && !(AlwaysValidParam<P> && ...)) {
      return call_checked(w, this_run, input, output, error, result, Indices{});
    } else {
      if (!always_valid_ && !validate_each(w, error, Indices{})) return false;
      result = call(w, this_run, input, output, Indices{});
      return true;
    }
  }

  void apply_deferred(World& w) override { apply_each(w, Indices{}); }

 protected:
  void init_params(World& w) override {
    states_.emplace(ParamTraits<P>::init(w, meta_)...);
    check_param_conflicts(meta_);
  }

 private:
  template <size_t... I>
  bool validate_each(World& w, std::optional<Error>& error, std::index_sequence<I...>) {
    bool ok = true;
    // Stop at the first failing parameter.
    ((ok = ok && ParamTraits<P>::validate(state_at<I>(*states_), w, meta_, error)), ...);
    return ok;
  }
  template <size_t... I>
  void apply_each(World& w, std::index_sequence<I...>) {
    (ParamTraits<P>::apply(state_at<I>(*states_), w), ...);
  }
  template <size_t... I>
  Result<> call([[maybe_unused]] World& w, [[maybe_unused]] Tick this_run, [[maybe_unused]] void* input,
                [[maybe_unused]] void* output, std::index_sequence<I...>) {
    if constexpr (plain) {
      plain_run_(*this, w, this_run);
      return base::ok;
    } else {
      return call_with(input, output, ParamTraits<P>::fetch(state_at<I>(*states_), w, meta_, this_run)...);
    }
  }
  // The plain run of a system calling F: the parameters are fetched
  // straight into F's arguments, so a query reaches F's body in registers
  // (or stored once, where F is not inlined) rather than copied on the way.
  template <auto F>
  static void run_plain(System& s, World& w, Tick this_run) {
    static_cast<FnSystemCore&>(s).template call_plain<F>(w, this_run, Indices{});
  }
  // A plain run is only ever called for the system's own world (see
  // System::plain_run), so a parameter may skip asking which world it is.
  template <auto F, size_t... I>
  void call_plain([[maybe_unused]] World& w, [[maybe_unused]] Tick this_run, std::index_sequence<I...>) {
    [[maybe_unused]] States& states = *states_;
    F(fetch_in_own_world<P>(state_at<I>(states), w, meta_, this_run)...);
  }
  template <class Q, class S>
  [[gnu::always_inline]] static decltype(auto) fetch_in_own_world(S& state, World& w, SystemMeta& m, Tick this_run) {
    if constexpr (requires { ParamTraits<Q>::fetch_in_own_world(state, w, m, this_run); }) {
      return ParamTraits<Q>::fetch_in_own_world(state, w, m, this_run);
    } else {
      return ParamTraits<Q>::fetch(state, w, m, this_run);
    }
  }
  // Calls the function with its input and the fetched `params`, and stores
  // what it returns.
  template <class... V>
  Result<> call_with(void* input, void* output, V&&... params) {
    auto invoke = [&]() -> decltype(auto) {
      if constexpr (std::is_void_v<InputT>) {
        return fn_(std::forward<V>(params)...);
      } else if constexpr (is_in<InputT>::value) {
        return fn_(std::move(*static_cast<InputT*>(input)), std::forward<V>(params)...);
      } else {
        return fn_(InputT(static_cast<TriggerContext*>(input)), std::forward<V>(params)...);
      }
    };
    if constexpr (std::is_void_v<R>) {
      invoke();
      return base::ok;
    } else if constexpr (std::is_same_v<R, Result<>>) {
      return invoke();
    } else {
      if (output) ::new (output) R(invoke());
      else (void)invoke();
      return base::ok;
    }
  }
  // The validated run of a system of CheckedParams: each parameter fetched
  // once (braced: in order) and the function called when all are there.
  // Otherwise validation, which reports the missing one, decides.
  template <size_t... I>
  bool call_checked(World& w, Tick this_run, void* input, void* output, std::optional<Error>& error,
                    Result<>& result, std::index_sequence<I...>) {
    States& states = *states_;
    std::tuple<decltype(ParamTraits<P>::fetch(state_at<I>(states), w, meta_, this_run))...> params{
        ParamTraits<P>::fetch(state_at<I>(states), w, meta_, this_run)...};
    if (!(fetched_value<P>(std::get<I>(params)) && ...)) [[unlikely]] {
      // As validate_each, in order and stopping at the first failure, but a
      // parameter fetched counts as valid.
      bool ok = true;
      ((ok = ok && (fetched_value<P>(std::get<I>(params)) ||
                    validate_unfetched<P>(state_at<I>(states), w, error))),
       ...);
      if (!ok) return false;
      result = call(w, this_run, input, output, Indices{});
      return true;
    }
    result = call_with(input, output, std::get<I>(std::move(params))...);
    return true;
  }
  template <class Q, class V>
  static bool fetched_value(const V& v) {
    if constexpr (BareParam<Q>) return ParamTraits<Q>::fetched(v);
    else return true;
  }
  // Whether a fetch of Q that found nothing is its (silent) validation.
  template <class Q>
  static constexpr bool validated_by_fetch() {
    return requires { requires ParamTraits<Q>::fetch_validates; };
  }
  // The validation of a parameter whose fetch found nothing; one whose fetch
  // is its validation (a Single) is invalid without asking again.
  template <class Q, class S>
  bool validate_unfetched(S& state, World& w, std::optional<Error>& error) {
    if constexpr (validated_by_fetch<Q>()) return false;
    else return ParamTraits<Q>::validate(state, w, meta_, error);
  }

  static bool run_bare(System& s, World&, void* input, Tick) {
    static_cast<FnSystemCore&>(s).fn_(InputT(static_cast<TriggerContext*>(input)));
    return true;
  }
  // Each parameter fetched once (braced: in order), then called when all
  // are there.
  static bool run_fetched(System& s, World& w, void* input, Tick this_run) {
    return static_cast<FnSystemCore&>(s).call_fetched(w, input, this_run, Indices{});
  }
  template <size_t... I>
  bool call_fetched(World& w, void* input, Tick this_run, std::index_sequence<I...>) {
    States& states = *states_;
    std::tuple<P...> params{ParamTraits<P>::fetch(state_at<I>(states), w, meta_, this_run)...};
    if (!(ParamTraits<P>::fetched(std::get<I>(params)) && ...)) [[unlikely]] {
      // Only a Single that found none or several: skipped, silently. Any
      // other missing parameter is reported by the validated run.
      if (((ParamTraits<P>::fetched(std::get<I>(params)) || validated_by_fetch<P>()) && ...)) return false;
      run_observer_validated(*this, w, input, this_run);
      return false;
    }
    fn_(InputT(static_cast<TriggerContext*>(input)), std::move(std::get<I>(params))...);
    return true;
  }

  template <auto Idle, size_t... I>
  bool call_idle(World& w, bool exclusive, bool vouched, std::index_sequence<I...>) {
    IdleTick tick(w, exclusive, vouched);
    States& states = *states_;
    if (!Idle(tick, Unfetched<P>(state_at<I>(states), w, meta_)...)) return false;
    meta_.last_run = tick.draw();  // a run draws its tick even when the form did not
    return true;
  }

  Fn fn_;
  std::optional<States> states_;
};

template <class Rest>
struct DecayedParams;
template <class... P>
struct DecayedParams<std::tuple<P...>> {
  using type = std::tuple<std::remove_cvref_t<P>...>;
};

template <class Fn>
struct FnSystemOf;
template <class R, class... A>
struct FnSystemOf<R (*)(A...)> {
  using type = FnSystemCore<R (*)(A...), typename InputOf<std::tuple<A...>>::type,
                            typename DecayedParams<typename InputOf<std::tuple<A...>>::rest>::type>;
};
template <class Fn>
using FnSystem = typename FnSystemOf<Fn>::type;

}  // namespace detail

// What a system function takes and gives: `Input` is void, In<T> or the
// observer's On<...>; `Output` is void for plain and fallible systems.
template <auto F>
struct FunctionSystem {
  using Input = typename InputOf<typename FnTraits<decltype(F)>::Args>::type;
  using Output = std::conditional_t<std::is_same_v<typename FnTraits<decltype(F)>::Ret, Result<>>, void,
                                    typename FnTraits<decltype(F)>::Ret>;
};

namespace detail {
// Calls F with F's own signature. The system keeps a pointer to this rather
// than to F: GCC instantiates a function template specialization named only
// as a template argument when something calls it.
template <auto F, class Fn = decltype(F)>
struct CallOf;
template <auto F, class R, class... A>
struct CallOf<F, R (*)(A...)> {
  using Shared = R (*)(A...);
  static constexpr bool has_bare = false;
  static R call(A... args) { return F(std::forward<A>(args)...); }
};
template <auto F, class R, class A0, class... A>
  requires is_on<std::decay_t<A0>>::value
struct CallOf<F, R (*)(A0, A...)> {
  using Shared = R (*)(TriggerInput, A...);
  static R call(TriggerInput in, A... args) { return F(std::decay_t<A0>(in.ctx), std::forward<A>(args)...); }
  // An observer of its event alone: its bare run calls F without going
  // through the shared system's function pointer.
  static constexpr bool has_bare = sizeof...(A) == 0 && std::is_void_v<R>;
  static bool bare(System&, World&, void* input, Tick) {
    F(std::decay_t<A0>(static_cast<TriggerContext*>(input)));
    return true;
  }
};
}  // namespace detail

namespace detail {
// The system a library function F gets in place of the generic one (with
// the same name, type and access): one with a System::answer, say. The
// header that declares F specialises this for F's type, giving `make()`,
// which tells F from other functions of that type by its address (at run
// time: GCC leaves a function template specialization named only in a
// constant expression undefined) and returns null for those.
template <auto F, class Fn = decltype(F)>
struct ConditionForm {};
}  // namespace detail

template <auto F>
std::unique_ptr<System> make_system() {
  using Shared = typename detail::CallOf<F>::Shared;
  if constexpr (requires { detail::ConditionForm<F>::make(); }) {
    if (std::unique_ptr<System> s = detail::ConditionForm<F>::make()) return s;
  }
  const std::string_view name = function_name<F>();
  using Core = detail::FnSystem<Shared>;
  if constexpr (detail::CallOf<F>::has_bare) {
    return std::make_unique<Core>(&detail::CallOf<F>::call, name, TypeId::of_value<F>(), &detail::CallOf<F>::bare);
  } else if constexpr (Core::plain) {
    return std::make_unique<Core>(typename Core::template PlainOf<F>{}, name, TypeId::of_value<F>());
  } else {
    return std::make_unique<Core>(&detail::CallOf<F>::call, name, TypeId::of_value<F>());
  }
}

// A system with an idle form (see the top of this header): `Idle` takes an
// `IdleTick&` and `Unfetched<P>` for each parameter P of F, in F's order.
template <auto F, auto Idle>
std::unique_ptr<System> make_system() {
  using Shared = typename detail::CallOf<F>::Shared;
  using Core = detail::FnSystem<Shared>;
  static_assert(std::is_same_v<decltype(Idle), typename Core::IdleFn>,
                "an idle form takes IdleTick& and Unfetched<P> for each parameter P of the system, in order");
  if constexpr (Core::plain) {
    return std::make_unique<Core>(typename Core::template PlainOf<F>{}, function_name<F>(), TypeId::of_value<F>(),
                                  &Core::template run_idle_form<Idle>);
  } else {
    return std::make_unique<Core>(&detail::CallOf<F>::call, function_name<F>(), TypeId::of_value<F>(),
                                  &Core::template run_idle_form<Idle>);
  }
}

// Takes the idle form of `s` when it has one and its run would have nothing
// to do (System::idle_run); true when it did, and the run is recorded.
inline bool run_idle(System& s, World& w, bool exclusive) {
  const System::IdleRun idle = s.idle_run();
  return idle && s.is_initialized() && s.meta().world_id == w.id() && idle(s, w, exclusive, false);
}

namespace detail {
// Adds one parameter's access to a system's.
void add_access(SystemMeta& m, const FilteredAccess& a);
}  // namespace detail

// Runs a system once: draws a tick, validates, runs, records last_run.
// Errors go to the world's handler. Returns false when validation skipped it.
// A panic in the system becomes an error of Panic severity with
// `panic_message`; what the error handler throws propagates.
bool run_system_once(System& s, World& w, void* input, void* output,
                     ErrorContext::Kind kind = ErrorContext::Kind::System,
                     std::string_view panic_message = "System panicked");
// As run_system_once for an observer, which runs with exclusive use of the
// world ("Observer panicked").
bool run_observer_once(System& s, World& w, TriggerContext& ctx);

}  // namespace ecs
