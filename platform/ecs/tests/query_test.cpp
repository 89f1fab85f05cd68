#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "ecs/ecs.hpp"

namespace {

struct A {
  int v = 0;
};
struct B {};
struct Total {
  int v = 0;
};

int errors_seen = 0;
void count_errors(const ecs::Error&, const ecs::ErrorContext&) { ++errors_seen; }

TEST(WorldQuery, IteratesInOneCallWithTheWorldsTicks) {
  ecs::World w;
  const ecs::Entity plain = w.spawn(A{1});
  const ecs::Entity marked = w.spawn(A{2}, B{});
  int sum = 0;
  for (const A& a : w.query<const A&>()) sum += a.v;
  EXPECT_EQ(sum, 3);

  // Changes are judged as for get_ref: since the last clear_trackers.
  w.clear_trackers();
  w.increment_change_tick();  // as a system run would
  w.spawn(A{5}, Total{});     // an archetype made after the first call
  w.query<ecs::Mut<A>, ecs::With<B>>().for_each([](ecs::Mut<A> a) { a->v = 10; });
  EXPECT_EQ((w.query<ecs::Entity, ecs::Added<A>>().count()), 1u);
  EXPECT_EQ((w.query<ecs::Entity, ecs::Changed<A>>().count()), 2u) << "the spawn and the write through the query";
  for (auto [e, a] : w.query<ecs::Entity, ecs::Ref<A>>()) {
    EXPECT_EQ(a.is_changed(), w.get_ref<A>(e).is_changed());
  }
  EXPECT_FALSE(w.get_ref<A>(plain).is_changed());
  EXPECT_TRUE(w.get_ref<A>(marked).is_changed());
  sum = 0;
  w.query<const A&>().for_each([&](const A& a) { sum += a.v; });
  EXPECT_EQ(sum, 16);
}

struct Summarised {
  static constexpr bool tracks_column_changes = true;
  int v = 0;
};

// An `Or` of change filters skips, per table, the members whose column
// summary is no change, and still finds rows changed in another member,
// whether the rows are iterated or looked up.
TEST(Query, OrOfChangesWithAndWithoutSummaries) {
  ecs::World w;
  const ecs::Entity quiet = w.spawn(A{}, Summarised{});
  const ecs::Entity moved = w.spawn(A{}, Summarised{});
  const ecs::Entity other = w.spawn(Summarised{});
  w.clear_trackers();
  w.increment_change_tick();
  w.get_mut<A>(moved)->v = 1;
  using Q = ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>;
  std::vector<ecs::Entity> seen;
  w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>().for_each(
      [&](ecs::Entity e) { seen.push_back(e); });
  EXPECT_EQ(seen, std::vector<ecs::Entity>{moved});
  seen.clear();
  for (ecs::Entity e : w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>()) seen.push_back(e);
  EXPECT_EQ(seen, std::vector<ecs::Entity>{moved});
  Q q = w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>();
  EXPECT_TRUE(q.get(moved));
  EXPECT_FALSE(q.get(quiet));
  w.get_mut<Summarised>(other)->v = 2;
  EXPECT_TRUE((w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>().get(other)));
  EXPECT_EQ((w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>().count()), 2u);
}

TEST(Query, GetManyFetchesSeveralOrNamesTheFault) {
  ecs::World w;
  const ecs::Entity a = w.spawn(A{1});
  const ecs::Entity b = w.spawn(A{2});
  const ecs::Entity plain = w.spawn(B{});
  const ecs::Entity gone = w.spawn(A{3});
  w.despawn(gone);

  auto both = w.query<const A&>().get_many(b, a);
  ASSERT_TRUE(both);
  auto [first, second] = *both;
  EXPECT_EQ(first.v, 2);
  EXPECT_EQ(second.v, 1);
  EXPECT_TRUE(w.query<const A&>().get_many(a, a)) << "reading one entity twice is allowed";

  using Kind = ecs::QueryEntityError::Kind;
  auto fault = [](auto r) -> std::optional<ecs::QueryEntityError> {
    if (r) return std::nullopt;
    return r.error();
  };
  struct Case {
    const char* what;
    std::optional<ecs::QueryEntityError> got;
    Kind kind;
    ecs::Entity entity;
  };
  const Case cases[] = {
      {"missing", fault(w.query<ecs::Mut<A>>().get_many(a, gone)), Kind::NoSuchEntity, gone},
      {"not matched", fault(w.query<ecs::Mut<A>>().get_many(plain, a)), Kind::QueryDoesNotMatch, plain},
      {"repeated write", fault(w.query<ecs::Mut<A>>().get_many(b, a, b)), Kind::AliasedMutability, b},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got) << c.what;
    EXPECT_EQ(*c.got, (ecs::QueryEntityError{c.kind, c.entity})) << c.what;
  }

  w.clear_trackers();
  w.increment_change_tick();
  auto muts = w.query<ecs::Mut<A>>().get_many(a, b);
  ASSERT_TRUE(muts);
  std::get<0>(*muts)->v = 7;
  std::get<1>(*muts)->v = 8;
  EXPECT_EQ(w.get<A>(a)->v, 7);
  EXPECT_EQ((w.query<ecs::Entity, ecs::Changed<A>>().count()), 2u);
}

void sum_populated(ecs::Populated<const A&> q, ecs::ResMut<Total> t) {
  for (const A& a : q) t->v += a.v;
}
void sum_optional(ecs::Option<ecs::Populated<const A&>> q, ecs::ResMut<Total> t) {
  t->v += q ? 100 : 1;
}

TEST(System, PopulatedSkipsSilentlyWithoutMatches) {
  ecs::World w;
  w.insert_resource(Total{});
  w.insert_resource(ecs::FallbackErrorHandler{&count_errors});
  errors_seen = 0;
  auto populated = ecs::make_system<&sum_populated>();
  auto optional = ecs::make_system<&sum_optional>();
  EXPECT_FALSE(ecs::run_system_once(*populated, w, nullptr, nullptr));
  const ecs::Tick kept = populated->last_run();
  EXPECT_TRUE(ecs::run_system_once(*optional, w, nullptr, nullptr)) << "an optional Populated accepts none";
  EXPECT_EQ(w.resource<Total>().v, 1);
  EXPECT_FALSE(ecs::run_system_once(*populated, w, nullptr, nullptr));
  EXPECT_EQ(populated->last_run(), kept) << "a skip keeps last_run";
  EXPECT_EQ(errors_seen, 0) << "the skip is silent";

  w.spawn(A{5});
  w.spawn(A{6});
  EXPECT_TRUE(ecs::run_system_once(*populated, w, nullptr, nullptr));
  EXPECT_TRUE(ecs::run_system_once(*optional, w, nullptr, nullptr));
  EXPECT_EQ(w.resource<Total>().v, 1 + 11 + 100);
}

}  // namespace
