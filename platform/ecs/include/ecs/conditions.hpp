#pragma once
// Built-in run conditions and condition combinators.
//
//   .run_if<&ecs::resource_exists<Time>>()
//   .run_if(ecs::not_<&ecs::resource_changed<Time>>())
//
// Each built-in condition answers from the world directly (System::answer)
// rather than through a generic system's run. Those whose answer depends
// only on which entities have which components and which resources exist
// (`any_with_component`, `resource_exists`) keep their last answer with
// what it was read from (presence ticks, the world's resource generation)
// and, with those unchanged, give it again without looking further. The
// others read what they read on every evaluation: a message store can be
// written with no tick marked (through World::get_resource's pointer, say)
// and a reader's answer depends on its cursor, and a change test depends on
// the condition's own last run.

#include <array>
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
// A parameter whose validation never fails.
template <class P>
inline constexpr bool never_missing = AlwaysValidParam<P>;
template <class T>
inline constexpr bool never_missing<Option<Res<T>>> = true;

// A built-in condition F of one parameter P: its runs fetch P and call F,
// as the generic system's would, and its answer (System::answer) does the
// same without the dispatch of a run. Derived forms may answer otherwise.
template <auto F, class P>
class LibraryCondition : public System {
  static_assert(CheckedParam<P>, "a built-in condition's parameter tells from its fetch whether it exists");

 public:
  using Param = ParamTraits<P>;
  LibraryCondition() : System(function_name<F>(), TypeId::of_value<F>()) {
    always_valid_ = never_missing<P>;
    answer_ = &answer_fetched;
  }
  bool validate(World& w, std::optional<Error>& error) override { return Param::validate(*state_, w, meta_, error); }
  Result<> run(World& w, Tick this_run, void* /*input*/, void* output) override {
    const bool value = F(Param::fetch(*state_, w, meta_, this_run));
    if (output) *static_cast<bool*>(output) = value;
    return base::ok;
  }
  void apply_deferred(World& w) override { Param::apply(*state_, w); }

 protected:
  void init_params(World& w) override {
    state_.emplace(Param::init(w, meta_));
    check_param_conflicts(meta_);
  }
  // Fetches P as a run would; false, with nothing done, when it is missing
  // (never for a parameter that always validates).
  static bool answer_fetched(System& s, World& w, Tick this_run, bool& answer) {
    auto& self = static_cast<LibraryCondition&>(s);
    P p = Param::fetch(*self.state_, w, self.meta_, this_run);
    if constexpr (BareParam<P>) {
      if (!Param::fetched(p)) return false;
    }
    answer = F(std::move(p));
    return true;
  }

  std::optional<typename Param::State> state_;
};

// A condition's last answer and the values it was read from.
template <size_t N>
struct RememberedAnswer {
  std::array<uint64_t, N> key{};
  bool known = false;
  bool value = false;
  // The remembered answer while `now` equals the key; else `read()`, kept.
  template <class Read>
  [[gnu::always_inline]] bool get(const std::array<uint64_t, N>& now, Read&& read) {
    if (!known || now != key) [[unlikely]] {
      value = read();
      key = now;
      known = true;
    }
    return value;
  }
};

// any_with_component<T>: whether some entity the query sees has T changes
// only when an entity gains or loses T or a component the query hides
// (resources, internal entities), or one with T is spawned or despawned,
// and each of those stamps the presence tick of that component at the
// current tick. The ticks move forward past the tick an evaluation draws,
// and the age check only moves old ones (to a value no stamp had), so equal
// ticks mean an unchanged answer.
template <class T>
class AnyWithComponentCondition final : public LibraryCondition<&any_with_component<T>, Query<Entity, With<T>>> {
  using Base = LibraryCondition<&any_with_component<T>, Query<Entity, With<T>>>;

 public:
  AnyWithComponentCondition() { this->answer_ = &answer_remembered; }

 protected:
  void init_params(World& w) override {
    Base::init_params(w);
    ids_ = {w.register_component<T>(), w.component_id<IsResource>(), w.component_id<Internal>()};
  }

 private:
  static bool answer_remembered(System& s, World& w, Tick this_run, bool& answer) {
    auto& self = static_cast<AnyWithComponentCondition&>(s);
    const std::array<uint64_t, 3> now{w.presence_tick(self.ids_[0]), w.presence_tick(self.ids_[1]),
                                      w.presence_tick(self.ids_[2])};
    answer = self.remembered_.get(now, [&] {
      bool value = false;
      Base::answer_fetched(s, w, this_run, value);
      return value;
    });
    return true;
  }

  std::array<ComponentId, 3> ids_{};
  RememberedAnswer<3> remembered_;
};

// resource_exists<T>: whether the resource exists changes only when the
// world's set of resources does (its resource generation) or T leaves or
// joins its holder (T's presence tick).
template <class T>
class ResourceExistsCondition final : public LibraryCondition<&resource_exists<T>, Option<Res<T>>> {
  using Base = LibraryCondition<&resource_exists<T>, Option<Res<T>>>;

 public:
  ResourceExistsCondition() { this->answer_ = &answer_remembered; }

 protected:
  void init_params(World& w) override {
    Base::init_params(w);
    id_ = w.register_component<T>();
  }

 private:
  static bool answer_remembered(System& s, World& w, Tick /*this_run*/, bool& answer) {
    auto& self = static_cast<ResourceExistsCondition&>(s);
    const std::array<uint64_t, 2> now{w.resource_generation(), w.presence_tick(self.id_)};
    answer = self.remembered_.get(now, [&] { return ParamTraits<Res<T>>::present(*self.state_, w); });
    return true;
  }

  ComponentId id_ = INVALID_COMPONENT;
  RememberedAnswer<2> remembered_;
};

template <auto F, class T>
struct ConditionForm<F, bool (*)(Query<Entity, With<T>>)> {
  static std::unique_ptr<System> make() {
    if (F == &any_with_component<T>) return std::make_unique<AnyWithComponentCondition<T>>();
    return nullptr;
  }
};
template <auto F, class T>
struct ConditionForm<F, bool (*)(Option<Res<T>>)> {
  static std::unique_ptr<System> make() {
    if (F == &resource_exists<T>) return std::make_unique<ResourceExistsCondition<T>>();
    if (F == &resource_changed<T>) return std::make_unique<LibraryCondition<F, Option<Res<T>>>>();
    return nullptr;
  }
};
template <auto F, class T>
struct ConditionForm<F, bool (*)(MessageReader<T>)> {
  static std::unique_ptr<System> make() {
    if (F == &on_message<T>) return std::make_unique<LibraryCondition<F, MessageReader<T>>>();
    return nullptr;
  }
};
}  // namespace detail

// The direct answer of the built-in conditions for another condition
// function F of one parameter that reads the world and never throws, for
// the header declaring F to give through detail::ConditionForm:
//
//   template <auto F, class T>
//   struct ecs::detail::ConditionForm<F, bool (*)(ecs::Res<Store<T>>)> {
//     static std::unique_ptr<ecs::System> make() {
//       return F == &holds<T> ? ecs::direct_condition<F>() : nullptr;
//     }
//   };
template <auto F>
std::unique_ptr<System> direct_condition() {
  using Params = typename FnTraits<decltype(F)>::Args;
  static_assert(std::tuple_size_v<Params> == 1, "a direct condition takes one parameter");
  return std::make_unique<detail::LibraryCondition<F, std::remove_cvref_t<std::tuple_element_t<0, Params>>>>();
}

namespace detail {
// Combines conditions: each inner condition is a full system instance with
// its own ticks and access. With inner conditions that answer directly, it
// answers directly too, as long as the second one cannot miss a parameter
// (validation checks both before either runs; an answer that finds the
// first one's missing has changed nothing, and the run then reports it).
class CombinedCondition final : public System {
 public:
  enum class Op { Not, And, Or };
  CombinedCondition(Op op, std::unique_ptr<System> a, std::unique_ptr<System> b)
      : op_(op), a_(std::move(a)), b_(std::move(b)) {
    meta_.name = std::string(op == Op::Not ? "not_(" : op == Op::And ? "and_(" : "or_(") + a_->meta().name +
                 (b_ ? ", " + b_->meta().name : "") + ")";
    meta_.type = a_->meta().type;
    always_valid_ = a_->always_valid() && (!b_ || b_->always_valid());
    if (a_->answer() && (!b_ || (b_->answer() && b_->always_valid()))) answer_ = &answer_combined;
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
  // A condition that always validates always answers.
  static bool answer_combined(System& s, World& w, Tick this_run, bool& answer) {
    auto& self = static_cast<CombinedCondition&>(s);
    bool x = false;
    if (!self.a_->answer()(*self.a_, w, this_run, x)) return false;
    self.a_->set_last_run(this_run);
    bool value = x;
    if (self.op_ == Op::Not) {
      value = !x;
    } else if ((self.op_ == Op::And) == x) {
      bool y = false;
      self.b_->answer()(*self.b_, w, this_run, y);
      self.b_->set_last_run(this_run);
      value = y;
    }
    answer = value;
    return true;
  }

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
