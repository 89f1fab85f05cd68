#pragma once
// Whether the `Main` schedule is running on a world.
//
// `run_main` counts its run on the world it runs on from its start (the
// startup labels included) until it returns or an exception leaves it, so
// the answer is true for everything Main runs, whichever way Main was run
// (`App::update`, `run_schedule(w, Main)`, a sub-app whose update schedule
// is Main), and false for a schedule run alone between updates (a
// render-only pass running RenderOnly) and once Main has left, by a panic
// too. The answer belongs to the world, not to the thread: a system on a
// worker of the multi-threaded executor gets the same answer.
//
// A system asks through the parameter `InMainUpdate`, which reads no
// component or resource: it adds no access, so it conflicts with nothing,
// wakes nothing and is never a reason to run a system that would be
// skipped as unchanged. Code holding the world asks `in_main_update(w)`.

#include "ecs/params.hpp"

namespace ecs {

bool in_main_update(const World& w);

class InMainUpdate {
 public:
  explicit InMainUpdate(bool running) : running_(running) {}
  explicit operator bool() const { return running_; }

 private:
  bool running_;
};

namespace detail {
// in_main_update through a slot the parameter keeps.
bool in_main_update(World& w, ResourceSlot& slot);
}  // namespace detail

template <>
struct ParamTraits<InMainUpdate> {
  using State = ResourceSlot;
  static State init(World&, SystemMeta&) { return State{}; }
  static constexpr bool always_valid = true;  // validate never fails
  static bool validate(State&, World&, SystemMeta&, std::optional<Error>&) { return true; }
  static InMainUpdate fetch(State& s, World& w, SystemMeta&, Tick) {
    return InMainUpdate(detail::in_main_update(w, s));
  }
  static void apply(State&, World&) {}
};

}  // namespace ecs
