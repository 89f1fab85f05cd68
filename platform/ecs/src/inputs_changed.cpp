/*
 * Builds a run condition that is true when inputs of the guarded system changed since that system
 * last ran. The direct answer and the ordinary `run` share one test, which holds true until the
 * guarded system's last-run tick is seen to move, then consults the cached cells.
 */
#include "ecs/inputs_changed.hpp"

#include <string>

#include "internal/input_cells.hpp"

namespace ecs {

namespace {

class InputsChangedCondition final : public System {
 public:
  explicit InputsChangedCondition(System& guarded)
      : System("inputs_changed(" + std::string(guarded.name()) + ")", TypeId::of<InputsChangedCondition>()),
        guarded_(guarded) {
    always_valid_ = true;  // no parameters of its own: `validate` always holds
    answer_ = &answer_changed;
  }

  bool validate(World& /*w*/, std::optional<Error>& /*error*/) override { return true; }

  Result<> run(World& w, Tick this_run, void* /*input*/, void* output) override {
    const bool value = changed(w, this_run);
    if (output) *static_cast<bool*>(output) = value;
    return base::ok;
  }

  void apply_deferred(World& /*w*/) override {}

 protected:
  void init_params(World& w) override {
    guarded_.initialize(w);
    // Copied only after the guarded system is initialized; the writes are then dropped, since the
    // test only compares ticks.
    meta_.access = guarded_.meta().access;
    meta_.access.exclusive = false;
    for (FilteredAccess& a : meta_.access.accesses) {
      a.write = ComponentSet{};
      a.write_all = false;
    }
    meta_.is_non_send = guarded_.is_non_send();
  }

 private:
  static bool answer_changed(System& s, World& w, Tick this_run, bool& answer) {
    answer = static_cast<InputsChangedCondition&>(s).changed(w, this_run);
    return true;
  }

  bool changed(World& w, Tick this_run) {
    bool changed = true;
    // Until the guarded system completes a run, it must run: its first run
    // counts everything as changed, even in a world where nothing is.
    if (!guarded_ran_) {
      if (!seen_first_) {
        seen_first_ = true;
        // With 0 recorded here, a later call that finds 7 sets `guarded_ran_` and goes on to the
        // cell test at once.
        first_last_run_ = guarded_.last_run();
      } else if (guarded_.last_run() != first_last_run_) {
        guarded_ran_ = true;
      }
    }
    if (guarded_ran_) {
      cells_.update(w, guarded_);
      // Judged from the guarded system's last run, not this condition's own, so evaluating the
      // condition does not use up a change.
      changed = !cells_.unchanged(w, guarded_.last_run(), this_run);
    }
    return changed;
  }

  // Held by reference: the guarded system must outlive this condition.
  System& guarded_;
  InputCells cells_;
  Tick first_last_run_ = 0;
  bool seen_first_ = false;
  bool guarded_ran_ = false;
};

}  // namespace

std::unique_ptr<System> inputs_changed_condition(System& guarded) {
  return std::make_unique<InputsChangedCondition>(guarded);
}

}  // namespace ecs
