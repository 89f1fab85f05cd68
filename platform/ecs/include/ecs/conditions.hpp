#pragma once
// Built-in run conditions and condition combinators.
//
//   .run_if<&ecs::resource_exists<Time>>()
//   .run_if(ecs::not_<&ecs::resource_changed<Time>>())

#include <memory>

#include "ecs/params.hpp"
#include "ecs/system.hpp"

namespace ecs {

template <class T>
bool resource_exists(Option<Res<T>> r) {
  return r.has_value();
}

template <class T>
bool resource_changed(Option<Res<T>> r) {
  return r && (*r).is_changed();
}

template <class T>
bool any_with_component(Query<Entity, With<T>> q) {
  return !q.is_empty();
}

// True when unread messages exist; reading them consumes them for this condition.
template <class T>
bool on_message(MessageReader<T> r) {
  const bool any = !r.is_empty();
  r.clear();
  return any;
}

namespace detail {
// Combines conditions: each inner condition is a full system instance with
// its own ticks and access.
class CombinedCondition final : public System {
 public:
  enum class Op { Not, And, Or };
  CombinedCondition(Op op, std::unique_ptr<System> a, std::unique_ptr<System> b)
      : op_(op), a_(std::move(a)), b_(std::move(b)) {
    meta_.name = std::string(op == Op::Not ? "not_(" : op == Op::And ? "and_(" : "or_(") + a_->meta().name +
                 (b_ ? ", " + b_->meta().name : "") + ")";
    meta_.type = a_->meta().type;
  }
  bool validate(World& w, std::optional<Error>& e) override {
    return a_->validate(w, e) && (!b_ || b_->validate(w, e));
  }
  Result<> run(World& w, Tick this_run, void*, void* output) override {
    bool x = false;
    auto r = a_->run(w, this_run, nullptr, &x);
    if (!r) return r;
    a_->set_last_run(this_run);
    bool value = x;
    if (op_ == Op::Not) {
      value = !x;
    } else if ((op_ == Op::And && x) || (op_ == Op::Or && !x)) {
      bool y = false;
      r = b_->run(w, this_run, nullptr, &y);
      if (!r) return r;
      b_->set_last_run(this_run);
      value = y;
    }
    if (output) *static_cast<bool*>(output) = value;
    return base::ok;
  }
  void apply_deferred(World& w) override {
    a_->apply_deferred(w);
    if (b_) b_->apply_deferred(w);
  }
  void check_change_ticks(Tick now) override {
    System::check_change_ticks(now);
    a_->check_change_ticks(now);
    if (b_) b_->check_change_ticks(now);
  }

 protected:
  void init_params(World& w) override {
    a_->initialize(w);
    if (b_) b_->initialize(w);
    meta_.access = a_->meta().access;
    if (b_) {
      for (const auto& acc : b_->meta().access.accesses) meta_.access.accesses.push_back(acc);
    }
  }

 private:
  Op op_;
  std::unique_ptr<System> a_;
  std::unique_ptr<System> b_;
};
}  // namespace detail

template <auto F>
std::unique_ptr<System> not_() {
  return std::make_unique<detail::CombinedCondition>(detail::CombinedCondition::Op::Not, make_system<F>(), nullptr);
}
template <auto F, auto G>
std::unique_ptr<System> and_() {
  return std::make_unique<detail::CombinedCondition>(detail::CombinedCondition::Op::And, make_system<F>(),
                                                     make_system<G>());
}
template <auto F, auto G>
std::unique_ptr<System> or_() {
  return std::make_unique<detail::CombinedCondition>(detail::CombinedCondition::Op::Or, make_system<F>(),
                                                     make_system<G>());
}

}  // namespace ecs
