#include "ecs/conditions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ecs/error.hpp"
#include "ecs/message.hpp"
#include "ecs/multi_threaded_executor.hpp"
#include "ecs/schedule.hpp"

namespace {

struct Watched {
  int v = 0;
};
struct Other {
  int v = 0;
};
struct Setting {
  int v = 0;
};
struct Note {
  int v = 0;
};

// A condition kept across evaluations, evaluated as the executors do, next
// to one built afresh for each evaluation (which remembers nothing).
template <auto F>
struct Kept {
  std::unique_ptr<ecs::System> condition = ecs::make_system<F>();
  bool evaluate(ecs::World& w) { return ecs::evaluate_condition(*condition, w, "gated", false, true); }
  static bool afresh(ecs::World& w) {
    std::unique_ptr<ecs::System> c = ecs::make_system<F>();
    return ecs::evaluate_condition(*c, w, "gated", false, true);
  }
};

struct Step {
  const char* what;
  std::function<void(ecs::World&)> change;
  bool expected;
};

// Applies `steps` in order to one world, evaluating the kept condition
// after each (twice: the second answer is the remembered one).
template <auto F>
void check_steps(ecs::World& w, const std::vector<Step>& steps) {
  Kept<F> kept;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(w);
    EXPECT_EQ(Kept<F>::afresh(w), s.expected) << "the case itself";
    EXPECT_EQ(kept.evaluate(w), s.expected);
    EXPECT_EQ(kept.evaluate(w), s.expected) << "answered again, unchanged";
  }
}

// The remembered answer follows every change of which entities the query
// sees with the component, whether it comes from a spawn, a despawn or a
// component moving, into an archetype that exists or one made after the
// first evaluation, or from the markers that hide an entity.
TEST(Conditions, AnyWithComponentFollowsEveryStructuralChange) {
  ecs::World w;
  ecs::Entity plain = w.spawn(Other{});
  ecs::Entity both;
  const std::vector<Step> steps = {
      {"no archetype has it", [](ecs::World&) {}, false},
      {"an archetype made for a spawn", [&](ecs::World& x) { both = x.spawn(Watched{}, Other{}); }, true},
      {"that entity despawned", [&](ecs::World& x) { x.despawn(both); }, false},
      {"inserted on an existing entity", [&](ecs::World& x) { x.insert(plain, Watched{}); }, true},
      {"removed from it", [&](ecs::World& x) { x.remove<Watched>(plain); }, false},
      {"spawned into an archetype that exists", [&](ecs::World& x) { both = x.spawn(Watched{}, Other{}); }, true},
      {"its entity made internal", [&](ecs::World& x) { x.insert(both, ecs::Internal{}); }, false},
      {"and public again", [&](ecs::World& x) { x.remove<ecs::Internal>(both); }, true},
      {"a value written", [&](ecs::World& x) { x.get_mut<Watched>(both)->v = 3; }, true},
      {"despawned through commands",
       [&](ecs::World& x) {
         x.commands().entity(both).despawn();
         x.flush();
       },
       false},
      {"spawned through commands",
       [&](ecs::World& x) {
         x.commands().spawn(Watched{});
         x.flush();
       },
       true},
      {"every entity cleared", [](ecs::World& x) { x.clear_all(); }, false},
  };
  check_steps<&ecs::any_with_component<Watched>>(w, steps);
}

// The remembered answer follows the resource coming and going, however it
// goes: removed, its value taken off its holder, its holder despawned.
TEST(Conditions, ResourceExistsFollowsTheResource) {
  ecs::World w;
  auto holder = [](ecs::World& x) { return x.resource_entity(ecs::TypeId::of<Setting>()); };
  const std::vector<Step> steps = {
      {"never inserted", [](ecs::World&) {}, false},
      {"inserted", [](ecs::World& x) { x.insert_resource(Setting{}); }, true},
      {"written", [](ecs::World& x) { x.resource_mut<Setting>()->v = 2; }, true},
      {"removed", [](ecs::World& x) { x.remove_resource<Setting>(); }, false},
      {"inserted again", [](ecs::World& x) { x.insert_resource(Setting{}); }, true},
      {"taken off its holder", [&](ecs::World& x) { x.remove<Setting>(holder(x)); }, false},
      {"put back", [](ecs::World& x) { x.insert_resource(Setting{}); }, true},
      {"its holder despawned", [&](ecs::World& x) { x.despawn(holder(x)); }, false},
      {"another resource inserted", [](ecs::World& x) { x.insert_resource(Note{}); }, false},
  };
  check_steps<&ecs::resource_exists<Setting>>(w, steps);
}

// Two worlds whose ticks agree, one with an entity that has the component
// and one whose entity lost it in the tick it was spawned: each condition
// answers for its own world.
TEST(Conditions, AnyWithComponentAnswersForItsOwnWorld) {
  ecs::World with;
  ecs::World without;
  with.spawn(Watched{});
  without.despawn(without.spawn(Watched{}));
  Kept<&ecs::any_with_component<Watched>> in_with;
  Kept<&ecs::any_with_component<Watched>> in_without;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(in_with.evaluate(with));
    EXPECT_FALSE(in_without.evaluate(without));
  }
}

int gated_runs = 0;
void gated() { ++gated_runs; }

enum class Exec { Single, Multi };

class CombinedConditionsTest : public ::testing::TestWithParam<Exec> {
 protected:
  // Runs a schedule of one system gated by `condition` once; true when the
  // system ran.
  bool ran(std::unique_ptr<ecs::System> condition) {
    ecs::Schedule s(ecs::ScheduleLabel{"Gated"});
    if (GetParam() == Exec::Single) s.set_executor(std::make_unique<ecs::SingleThreadedExecutor>());
    else s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    s.add_systems(ecs::system<&gated>().run_if(std::move(condition)));
    gated_runs = 0;
    s.run(w_);
    return gated_runs == 1;
  }
  ecs::World w_;
};

// not_, and_ and or_ of conditions that answer directly answer as their
// parts say, under either executor.
TEST_P(CombinedConditionsTest, CombineTheirPartsAnswers) {
  using ecs::and_;
  using ecs::not_;
  using ecs::or_;
  constexpr auto watched = &ecs::any_with_component<Watched>;
  constexpr auto setting = &ecs::resource_exists<Setting>;
  struct Case {
    const char* what;
    bool has_watched;
    bool has_setting;
    std::unique_ptr<ecs::System> (*make)();
    bool runs;
  };
  const Case cases[] = {
      {"not_, false", false, false, [] { return not_<watched>(); }, true},
      {"not_, true", true, false, [] { return not_<watched>(); }, false},
      {"and_, one true", true, false, [] { return and_<watched, setting>(); }, false},
      {"and_, other true", false, true, [] { return and_<watched, setting>(); }, false},
      {"and_, both true", true, true, [] { return and_<watched, setting>(); }, true},
      {"or_, neither", false, false, [] { return or_<watched, setting>(); }, false},
      {"or_, second", false, true, [] { return or_<watched, setting>(); }, true},
      {"or_, first", true, false, [] { return or_<watched, setting>(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w_.clear_all();
    if (c.has_watched) w_.spawn(Watched{});
    if (c.has_setting) w_.insert_resource(Setting{});
    EXPECT_EQ(ran(c.make()), c.runs);
  }
}

INSTANTIATE_TEST_SUITE_P(Executors, CombinedConditionsTest, ::testing::Values(Exec::Single, Exec::Multi));

std::vector<std::string>* journal = nullptr;
void record_error(const ecs::Error& e, const ecs::ErrorContext& ctx) {
  journal->push_back(e.message.substr(0, e.message.find(':')) + " in " + std::string(ctx.name));
}

// A condition whose message store is missing reports it and counts as
// false, keeping its last run, also inside a combination; with the store
// there it reads the messages as a run would, each once.
TEST(Conditions, OnMessageReportsAMissingStoreAndReadsEachMessageOnce) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  w.insert_resource(ecs::FallbackErrorHandler{&record_error});
  Kept<&ecs::on_message<Note>> alone;
  std::unique_ptr<ecs::System> combined = ecs::or_<&ecs::any_with_component<Watched>, &ecs::on_message<Note>>();
  alone.condition->initialize(w);
  combined->initialize(w);
  const ecs::Tick alone_last = alone.condition->last_run();
  const ecs::Tick combined_last = combined->last_run();
  EXPECT_FALSE(alone.evaluate(w));
  EXPECT_FALSE(ecs::evaluate_condition(*combined, w, "gated", false, true));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].substr(0, log[0].find(" in ")), "Message not initialized");
  EXPECT_EQ(log[1].substr(0, log[1].find(" in ")), "Message not initialized");
  EXPECT_EQ(alone.condition->last_run(), alone_last);
  EXPECT_EQ(combined->last_run(), combined_last);

  w.init_resource<ecs::Messages<Note>>();
  w.resource_mut<ecs::Messages<Note>>()->write(Note{1});
  EXPECT_TRUE(alone.evaluate(w));
  EXPECT_NE(alone.condition->last_run(), alone_last);
  EXPECT_FALSE(alone.evaluate(w)) << "read by the first evaluation";
  EXPECT_TRUE(ecs::evaluate_condition(*combined, w, "gated", false, true)) << "a reader of its own";
  EXPECT_FALSE(ecs::evaluate_condition(*combined, w, "gated", false, true));
  EXPECT_EQ(log.size(), 2u);
}


// ------------------------------------------- a gate under either executor

struct Absent {};
struct Unread {};
bool noting_true() {
  journal->push_back("true");
  return true;
}
bool noting_false() {
  journal->push_back("false");
  return false;
}
bool throwing() { throw std::runtime_error("thrown"); }
bool needs_absent(ecs::Res<Absent>) { return true; }
void noting_gated() { journal->push_back("gated"); }
void record_owned(const ecs::Error& e, const ecs::ErrorContext& ctx) {
  journal->push_back(e.message.substr(0, e.message.find(':')) + " in " + std::string(ctx.name) +
                     (ctx.is_set_condition ? " of the set of " : " of ") + std::string(ctx.owner_system));
}

void noting_member() { journal->push_back("member"); }
ECS_LABEL_ENUM(GateSet, Members)

// What a schedule set up by `build` journals over two runs under one
// executor, and how many ticks each run draws.
struct TwoRuns {
  std::vector<std::string> seen;
  std::vector<ecs::Tick> ticks;
};
template <class Build>
TwoRuns run_twice(Exec exec, const Build& build) {
  TwoRuns out;
  journal = &out.seen;
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Gated"});
  if (exec == Exec::Single) s.set_executor(std::make_unique<ecs::SingleThreadedExecutor>());
  else s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  build(w, s);
  for (int run = 0; run < 2; ++run) {
    const ecs::Tick before = w.change_tick();
    s.run(w);
    out.ticks.push_back(w.change_tick() - before);
  }
  journal = nullptr;
  return out;
}

// A system's conditions, of its set and its own, are each evaluated, in
// order, with a tick of their own, whether they answer directly, run, miss
// a parameter or panic (a set's once per run for all its members); a
// failure is reported with the gated system's name. The multi-threaded
// executor decides them as the single-threaded one does, on a first and a
// second run.
TEST(Conditions, GatesEvaluateAlikeUnderEitherExecutor) {
  using Make = std::unique_ptr<ecs::System> (*)();
  struct Case {
    const char* what;
    std::vector<Make> own;
    std::vector<Make> set = {};
  };
  const Case cases[] = {
      {"false then true: both evaluated", {&ecs::make_system<&noting_false>, &ecs::make_system<&noting_true>}},
      {"all pass", {&ecs::make_system<&noting_true>, &ecs::make_system<&ecs::resource_exists<Setting>>}},
      {"direct answer declined: missing store",
       {&ecs::make_system<&ecs::on_message<Unread>>, &ecs::make_system<&noting_true>}},
      {"run missing a resource", {&ecs::make_system<&needs_absent>, &ecs::make_system<&noting_true>}},
      {"panic", {&ecs::make_system<&throwing>, &ecs::make_system<&noting_true>}},
      {"direct answer false", {&ecs::make_system<&ecs::resource_exists<Absent>>, &ecs::make_system<&noting_true>}},
      {"set passes, own fails", {&ecs::make_system<&noting_false>}, {&ecs::make_system<&noting_true>}},
      {"set fails, own passes", {&ecs::make_system<&noting_true>}, {&ecs::make_system<&noting_false>}},
      {"set's answer declined, then panic",
       {},
       {&ecs::make_system<&ecs::on_message<Unread>>, &ecs::make_system<&throwing>}},
      {"set answers directly", {}, {&ecs::make_system<&ecs::resource_exists<Setting>>}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoRuns runs[2];
    for (const Exec exec : {Exec::Single, Exec::Multi}) {
      runs[exec == Exec::Single ? 0 : 1] = run_twice(exec, [&](ecs::World& w, ecs::Schedule& s) {
        w.insert_resource(ecs::FallbackErrorHandler{&record_owned});
        w.insert_resource(Setting{});
        ecs::Configs gated = ecs::system<&noting_gated>().in_set(GateSet::Members);
        for (Make make : c.own) gated = std::move(gated).run_if(make());
        ecs::Configs set = GateSet::Members;
        for (Make make : c.set) set = std::move(set).run_if(make());
        s.configure_sets(std::move(set));
        s.add_systems(ecs::chain(std::move(gated), ecs::system<&noting_member>().in_set(GateSet::Members)));
      });
    }
    EXPECT_EQ(runs[1].seen, runs[0].seen);
    EXPECT_EQ(runs[1].ticks, runs[0].ticks) << "ticks drawn per run";
    EXPECT_FALSE(runs[0].seen.empty());
  }
}

// A member reached after its set was decided in the run has only its own
// conditions evaluated, each still with a tick of its own, and runs only
// when the set passed too; as under the single-threaded executor.
TEST(Conditions, LaterMembersReuseTheirSetsAnswer) {
  struct Case {
    const char* what;
    bool set_passes;
    bool own_passes;
    bool member_runs;
  };
  const Case cases[] = {{"set passes, own passes", true, true, true},
                        {"set passes, own fails", true, false, false},
                        {"set fails, own passes", false, true, false},
                        {"set fails, own fails", false, false, false}};
  const auto condition = [](bool passes) {
    return passes ? ecs::make_system<&noting_true>() : ecs::make_system<&noting_false>();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoRuns runs[2];
    for (const Exec exec : {Exec::Single, Exec::Multi}) {
      runs[exec == Exec::Single ? 0 : 1] = run_twice(exec, [&](ecs::World&, ecs::Schedule& s) {
        s.configure_sets(ecs::Configs(GateSet::Members).run_if(condition(c.set_passes)));
        ecs::Configs member = ecs::system<&noting_member>().in_set(GateSet::Members).run_if(condition(c.own_passes));
        s.add_systems(ecs::chain(ecs::system<&noting_gated>().in_set(GateSet::Members), std::move(member)));
      });
    }
    const std::vector<std::string>& seen = runs[1].seen;
    EXPECT_EQ(seen, runs[0].seen);
    EXPECT_EQ(runs[1].ticks, runs[0].ticks) << "ticks drawn per run";
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "member") != seen.end(), c.member_runs);
    // Per run: the set's condition once, the member's own once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "true") + std::count(seen.begin(), seen.end(), "false"), 4);
  }
}

// ------------------------------------------------- Single in a condition

int single_runs = 0;
int single_seen = 0;
bool one_watched_positive(ecs::Single<ecs::Entity, const Watched&> one) { return std::get<1>(*one).v > 0; }
void take_one_watched(ecs::Single<ecs::Entity, ecs::Mut<Watched>> one) {
  ++single_runs;
  single_seen = std::get<1>(*one)->v;
}

// A Single as a condition's parameter and as a system's: with one match
// each sees that match; with none or several the condition counts as false
// and the system is skipped, silently (nothing reported) and with their
// last runs kept, under either executor.
TEST(Conditions, SingleDecidesAsConditionAndAsSystemParameter) {
  struct Case {
    int matches;
    bool gated;  // the system runs only if one_watched_positive holds
    bool runs;
  };
  const Case cases[] = {{0, true, false},  {1, true, true},  {2, true, false},
                        {0, false, false}, {1, false, true}, {2, false, false}};
  for (const Exec exec : {Exec::Single, Exec::Multi}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (exec == Exec::Single ? "single" : "multi") << "-threaded, "
                                        << c.matches << " matches" << (c.gated ? ", gated" : ""));
      std::vector<std::string> log;
      journal = &log;
      ecs::World w;
      w.insert_resource(ecs::FallbackErrorHandler{&record_error});
      for (int k = 0; k < c.matches; ++k) w.spawn(Watched{7 + k});
      w.spawn(Other{});
      ecs::Schedule s(ecs::ScheduleLabel{"Gated"});
      if (exec == Exec::Single) s.set_executor(std::make_unique<ecs::SingleThreadedExecutor>());
      else s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
      std::unique_ptr<ecs::System> condition = ecs::make_system<&one_watched_positive>();
      ecs::System* cond = condition.get();
      if (c.gated) s.add_systems(ecs::system<&take_one_watched>().run_if(std::move(condition)));
      else s.add_systems(ecs::system<&take_one_watched>());
      single_runs = 0;
      single_seen = 0;
      for (int run = 0; run < 2; ++run) {
        const ecs::Tick cond_last = cond->is_initialized() ? cond->last_run() : 0;
        s.run(w);
        if (c.gated && run == 1 && c.matches != 1) {
          EXPECT_EQ(cond->last_run(), cond_last) << "a skipped condition keeps its last run";
        }
      }
      EXPECT_EQ(single_runs, c.runs ? 2 : 0);
      EXPECT_EQ(single_seen, c.runs ? 7 : 0);
      EXPECT_TRUE(log.empty()) << log.front();
      journal = nullptr;
    }
  }
}

}  // namespace
