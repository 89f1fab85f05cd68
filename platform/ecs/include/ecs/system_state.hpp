#pragma once
// Parameters fetched outside a schedule.
//
//   ecs::SystemState<ecs::Query<const Window&>, ecs::Commands> state(world);
//   auto [windows, commands] = state.get(world);
//   ...
//   state.apply(world);  // applies what `commands` queued
//
// Each `get` draws a fresh tick and judges changes since the previous `get`
// (the state's own `last_run`, as a system's). Parameters that fail to
// validate (a missing resource, a Single without its one match) stop the
// program, as does using the state with a world other than its own.

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "ecs/params.hpp"
#include "ecs/system.hpp"

namespace ecs {

namespace detail {

// What every SystemState shares, kept out of line.
class SystemStateBase {
 public:
  const SystemMeta& meta() const { return meta_; }
  Tick last_run() const { return meta_.last_run; }

 protected:
  SystemStateBase(World& w, std::string name);
  // Checks the world and draws this get's tick.
  Tick begin_get(World& w);
  void check_world(const World& w) const;
  // Stops with the reason the parameters did not validate.
  [[noreturn]] void invalid(const std::optional<Error>& error) const;

  // On the heap, shared with the world's age check, which clamps its last
  // run as it does a system's.
  std::shared_ptr<SystemMeta> shared_meta_;
  SystemMeta& meta_;
};

}  // namespace detail

template <class... P>
class SystemState : public detail::SystemStateBase {
  using Indices = std::index_sequence_for<P...>;
  using States = detail::StateList<Indices, typename ParamTraits<P>::State...>;

 public:
  explicit SystemState(World& w) : SystemStateBase(w, std::string(type_name<SystemState>())) {
    states_.emplace(ParamTraits<P>::init(w, meta_)...);
    detail::check_param_conflicts(meta_);
  }

  // The parameters, judged from the previous get to now.
  std::tuple<P...> get(World& w) {
    const Tick this_run = begin_get(w);
    std::optional<Error> error;
    if (!validate_each(w, error, Indices{})) invalid(error);
    std::tuple<P...> out = fetch_each(w, this_run, Indices{});
    meta_.last_run = this_run;
    return out;
  }

  // Applies deferred parameters (commands) to the world.
  void apply(World& w) {
    check_world(w);
    apply_each(w, Indices{});
  }

 private:
  template <size_t... I>
  bool validate_each(World& w, std::optional<Error>& error, std::index_sequence<I...>) {
    bool ok = true;
    ((ok = ok && ParamTraits<P>::validate(detail::state_at<I>(*states_), w, meta_, error)), ...);
    return ok;
  }
  template <size_t... I>
  std::tuple<P...> fetch_each(World& w, Tick this_run, std::index_sequence<I...>) {
    return std::tuple<P...>(ParamTraits<P>::fetch(detail::state_at<I>(*states_), w, meta_, this_run)...);
  }
  template <size_t... I>
  void apply_each(World& w, std::index_sequence<I...>) {
    (ParamTraits<P>::apply(detail::state_at<I>(*states_), w), ...);
  }

  std::optional<States> states_;
};

}  // namespace ecs
