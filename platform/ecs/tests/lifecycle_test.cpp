/*
 * Pins down the order in which component hooks and observers fire on insert, overwrite, remove and
 * despawn, and how required components get filled in. Hooks and observers append a line to a
 * shared journal, which the fixture points at its own log, and the tests compare that log with the
 * exact expected sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecs/ecs.hpp"

namespace {

// Global because the hooks are static and the observers free functions, with no way to reach the
// fixture. It is dereferenced unchecked, so it must point at a live log before a Loud is added,
// replaced or removed.
std::vector<std::string>* journal = nullptr;
void note(const std::string& s) { journal->push_back(s); }

struct Base {
  int v = 0;
};
struct Loud {
  using Required = ecs::Requires<Base>;
  int v = 0;
  static void on_add(ecs::DeferredWorld w, ecs::HookContext c) {
    // The required component is already in place when `add` runs.
    note(std::string("hook add") + (w.has<Base>(c.entity) ? " +base" : " -base"));
  }
  static void on_insert(ecs::DeferredWorld, ecs::HookContext) { note("hook insert"); }
  // Runs while the old value is still stored: inserting Loud{2} over Loud{1} logs old=1.
  static void on_replace(ecs::DeferredWorld w, ecs::HookContext c) {
    note("hook replace old=" + std::to_string(w.get<Loud>(c.entity)->v));
  }
  // Fires before the component is taken away, so the expected note is "present".
  static void on_remove(ecs::DeferredWorld w, ecs::HookContext c) {
    note(std::string("hook remove") + (w.has<Loud>(c.entity) ? " present" : " gone"));
  }
  static void on_despawn(ecs::DeferredWorld, ecs::HookContext) { note("hook despawn"); }
};

void obs_add(ecs::On<ecs::Add, Loud>) { note("observer add"); }
void obs_insert(ecs::On<ecs::Insert, Loud>) { note("observer insert"); }
void obs_replace(ecs::On<ecs::Replace, Loud>) { note("observer replace"); }
void obs_remove(ecs::On<ecs::Remove, Loud>) { note("observer remove"); }
void obs_despawn(ecs::On<ecs::Despawn, Loud>) { note("observer despawn"); }

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = &log_;
    ecs::add_observer<&obs_add>(w_);
    ecs::add_observer<&obs_insert>(w_);
    ecs::add_observer<&obs_replace>(w_);
    ecs::add_observer<&obs_remove>(w_);
    ecs::add_observer<&obs_despawn>(w_);
    log_.clear();
  }
  ecs::World w_;
  std::vector<std::string> log_;
};

// Each Loud gets a different number, so the old= note shows which value was being replaced. At
// every step the hook comes before the observer of the same event.
TEST_F(LifecycleTest, OrderTable) {
  using V = std::vector<std::string>;
  const ecs::Entity e = w_.spawn_empty();
  w_.insert(e, Loud{1});
  EXPECT_EQ(log_, (V{"hook add +base", "observer add", "hook insert", "observer insert"})) << "insert new";
  log_.clear();

  w_.insert(e, Loud{2});
  EXPECT_EQ(log_, (V{"hook replace old=1", "observer replace", "hook insert", "observer insert"}))
      << "insert over an existing value is not an add";
  log_.clear();

  w_.remove<Loud>(e);
  EXPECT_EQ(log_, (V{"hook replace old=2", "observer replace", "hook remove present", "observer remove"}))
      << "remove";
  EXPECT_TRUE(w_.has<Base>(e)) << "removing the requiring component keeps the required one";
  log_.clear();

  w_.insert(e, Loud{3});
  // Drops the notes of the insert, leaving only those of the despawn to compare.
  log_.clear();
  w_.despawn(e);
  EXPECT_EQ(log_, (V{"hook replace old=3", "observer replace", "hook remove present", "observer remove",
                     "hook despawn", "observer despawn"}))
      << "despawn";
}

TEST_F(LifecycleTest, BundleValuesWinOverRequiredDefaults) {
  // A default Base would hold 0, so 42 shows that the value given in the bundle was kept.
  const ecs::Entity e = w_.spawn(Loud{}, Base{42});
  EXPECT_EQ(w_.get<Base>(e)->v, 42);
}

struct A { int v = 0; };
struct B { using Required = ecs::Requires<A>; };
struct C { using Required = ecs::Requires<B>; };

TEST(RequiredComponents, TransitiveAndRuntimeRegistration) {
  ecs::World w;
  const ecs::Entity e = w.spawn(C{});
  EXPECT_TRUE(w.has<B>(e));
  EXPECT_TRUE(w.has<A>(e)) << "requirements are transitive";

  struct D { int v = 0; };
  struct E2 {};
  // Has to come before the first E2 is spawned, since a new requirement is refused once an
  // archetype with E2 exists. The function supplies D{5} where a default D would hold 0.
  auto ok = w.register_required_components<E2, D>([] { return D{5}; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(w.get<D>(w.spawn(E2{}))->v, 5);
  EXPECT_FALSE((w.register_required_components<E2, D>())) << "a pair registers once";
  EXPECT_FALSE((w.register_required_components<E2, A>())) << "an archetype with E2 exists already";
}

}  // namespace
