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
// A validation failure skips the run and keeps `last_run`; `Single` fails
// silently, a missing resource or message store with an error.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ecs/access.hpp"
#include "ecs/error.hpp"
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
  uint32_t world_id = 0;
};

// A type-erased system instance.
class System {
 public:
  virtual ~System() = default;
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
  // Runs once with `this_run` drawn by the caller. `input`/`output` point to
  // the In<T> value (or TriggerContext) and the output slot, when any.
  virtual Result<> run(World& w, Tick this_run, void* input, void* output) = 0;
  // Applies deferred parameters (commands).
  virtual void apply_deferred(World& w) = 0;

 protected:
  virtual void init_params(World& w) = 0;
  SystemMeta meta_;
  bool initialized_ = false;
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

template <class T>
struct is_in : std::false_type {};
template <class T>
struct is_in<In<T>> : std::true_type {};
template <class T>
struct is_on : std::false_type {};
template <class E, class C>
struct is_on<On<E, C>> : std::true_type {};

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
template <class R>
struct ReturnOf {
  using Out = R;
  static constexpr bool fallible = false;
};
template <>
struct ReturnOf<Result<>> {
  using Out = void;
  static constexpr bool fallible = true;
};

template <class P>
constexpr bool param_is_exclusive() {
  if constexpr (requires { ParamTraits<P>::exclusive; }) return ParamTraits<P>::exclusive;
  else return false;
}
}  // namespace detail

template <auto F>
class FunctionSystem final : public System {
  using Traits = FnTraits<decltype(F)>;
  using InputT = typename InputOf<typename Traits::Args>::type;
  using Rest = typename InputOf<typename Traits::Args>::rest;
  using Ret = typename Traits::Ret;

  template <class Tuple>
  struct ParamsOf;
  template <class... P>
  struct ParamsOf<std::tuple<P...>> {
    using Decayed = std::tuple<std::remove_cvref_t<P>...>;
    using States = std::tuple<typename ParamTraits<std::remove_cvref_t<P>>::State...>;
  };
  using Params = typename ParamsOf<Rest>::Decayed;
  using States = typename ParamsOf<Rest>::States;

 public:
  using Input = InputT;
  using Output = std::conditional_t<std::is_same_v<Ret, Result<>>, void, Ret>;

  FunctionSystem() {
    meta_.name = std::string(function_name<F>());
    meta_.type = TypeId::of_value<F>();
  }

  bool validate(World& w, std::optional<Error>& error) override {
    return validate_each(w, error, std::make_index_sequence<std::tuple_size_v<Params>>{});
  }

  Result<> run(World& w, Tick this_run, void* input, void* output) override {
    return call(w, this_run, input, output, std::make_index_sequence<std::tuple_size_v<Params>>{});
  }

  void apply_deferred(World& w) override {
    apply_each(w, std::make_index_sequence<std::tuple_size_v<Params>>{});
  }

 protected:
  void init_params(World& w) override {
    init_each(w, std::make_index_sequence<std::tuple_size_v<Params>>{});
    size_t a = 0, b = 0;
    if (meta_.access.self_conflict(a, b)) {
      base::fatal("system `" + meta_.name + "` has conflicting parameters " + std::to_string(a) + " and " +
            std::to_string(b) + "; use ParamSet or disjoint filters");
    }
  }

 private:
  template <size_t... I>
  void init_each(World& w, std::index_sequence<I...>) {
    states_.emplace(ParamTraits<std::tuple_element_t<I, Params>>::init(w, meta_)...);
  }
  template <size_t... I>
  bool validate_each(World& w, std::optional<Error>& error, std::index_sequence<I...>) {
    bool ok = true;
    // Stop at the first failing parameter.
    ((ok = ok && ParamTraits<std::tuple_element_t<I, Params>>::validate(std::get<I>(*states_), w, meta_, error)),
     ...);
    return ok;
  }
  template <size_t... I>
  void apply_each(World& w, std::index_sequence<I...>) {
    (ParamTraits<std::tuple_element_t<I, Params>>::apply(std::get<I>(*states_), w), ...);
  }
  template <size_t... I>
  Result<> call(World& w, Tick this_run, void* input, void* output, std::index_sequence<I...>) {
    auto invoke = [&]() -> decltype(auto) {
      if constexpr (std::is_void_v<InputT>) {
        return F(ParamTraits<std::tuple_element_t<I, Params>>::fetch(std::get<I>(*states_), w, meta_, this_run)...);
      } else if constexpr (is_in<InputT>::value) {
        return F(std::move(*static_cast<InputT*>(input)),
                 ParamTraits<std::tuple_element_t<I, Params>>::fetch(std::get<I>(*states_), w, meta_, this_run)...);
      } else {
        return F(InputT(static_cast<TriggerContext*>(input)),
                 ParamTraits<std::tuple_element_t<I, Params>>::fetch(std::get<I>(*states_), w, meta_, this_run)...);
      }
    };
    if constexpr (std::is_void_v<Ret>) {
      invoke();
      return base::ok;
    } else if constexpr (std::is_same_v<Ret, Result<>>) {
      return invoke();
    } else {
      if (output) ::new (output) Ret(invoke());
      else (void)invoke();
      return base::ok;
    }
  }

  std::optional<States> states_;
};

template <auto F>
std::unique_ptr<System> make_system() {
  return std::make_unique<FunctionSystem<F>>();
}

// Runs a system once: draws a tick, validates, runs, records last_run.
// Errors go to the world's handler. Returns false when validation skipped it.
// A panic in the system becomes an error of Panic severity with
// `panic_message`; what the error handler throws propagates.
bool run_system_once(System& s, World& w, void* input, void* output,
                     ErrorContext::Kind kind = ErrorContext::Kind::System,
                     std::string_view panic_message = "System panicked");

}  // namespace ecs
