/*
 * Finds the archetypes a query matches and supports checks and walks over entities. finish_access
 * settles which marker components hide an archetype, and update then applies those flags to
 * archetypes it has not seen yet. check_many vets a list of entities, while next_run finds
 * stretches of rows that share one archetype.
 */
#include "ecs/query.hpp"

#include <algorithm>

#include "base/check.hpp"

namespace ecs {

ComponentCursor::Elsewhere ComponentCursor::elsewhere(World& w, const Archetype& a, ComponentId id) {
  const bool present = a.contains(id);
  return {present ? w.sparse_set(id) : nullptr, present};
}

}  // namespace ecs

namespace ecs::detail {

QueryStateBase::QueryStateBase(World& w) : world_id_(w.id()) {}
QueryStateBase::QueryStateBase(const QueryStateBase&) = default;
QueryStateBase::QueryStateBase(QueryStateBase&&) noexcept = default;
QueryStateBase& QueryStateBase::operator=(const QueryStateBase&) = default;
QueryStateBase& QueryStateBase::operator=(QueryStateBase&&) noexcept = default;
QueryStateBase::~QueryStateBase() = default;

void QueryStateBase::finish_access(World& w) {
  // Resource and engine-internal entities stay hidden unless named.
  const ComponentId res = w.component_id<IsResource>();
  const ComponentId internal = w.component_id<Internal>();
  hide_resources_ = !mentions(res);
  hide_internal_ = !mentions(internal);
  if (hide_resources_) access_.and_without(res);
  if (hide_internal_) access_.and_without(internal);
  resource_id_ = res;
  internal_id_ = internal;
}

// A `without` filter counts as naming the component too: the query has then stated its own rule
// for it, and finish_access adds none.
bool QueryStateBase::mentions(ComponentId c) const {
  if (access_.read.contains(c) || access_.archetypal.contains(c)) return true;
  for (const auto& f : access_.filters) {
    if (f.with.contains(c) || f.without.contains(c)) return true;
  }
  return false;
}

// `seen_` persists between calls, so each archetype is judged once: with `seen_` at 5 and 8
// archetypes, this tests 5, 6 and 7. This relies on finish_access having run first and on
// archetypes keeping their index.
void QueryStateBase::update(World& w, bool (*matches)(const void* self, const Archetype& a), const void* self) {
  QUON_CHECK(w.id() == world_id_, "query state used with a world other than its own");
  const auto& all = w.archetypes();
  for (; seen_ < all.size(); ++seen_) {
    const Archetype& a = *all[seen_];
    if (hide_resources_ && a.contains(resource_id_)) continue;
    if (hide_internal_ && a.contains(internal_id_)) continue;
    if (!matches(self, a)) continue;
    matched_.push_back(a.id);
  }
}

// Reports the first failure in list order. Repeats matter only when `writes` is set, since two
// mutable results would then alias: {A, B, A} fails at the second A. The search covers just the
// entries before `i`.
std::optional<QueryEntityError> check_many(const World& w, std::span<const Entity> list, bool writes,
                                           bool (*matches)(const void* self, Entity e), const void* self) {
  for (size_t i = 0; i < list.size(); ++i) {
    const Entity e = list[i];
    if (!w.contains(e)) return QueryEntityError{QueryEntityError::Kind::NoSuchEntity, e};
    if (!matches(self, e)) return QueryEntityError{QueryEntityError::Kind::QueryDoesNotMatch, e};
    if (writes && std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), e) != list.begin() + static_cast<std::ptrdiff_t>(i)) {
      return QueryEntityError{QueryEntityError::Kind::AliasedMutability, e};
    }
  }
  return std::nullopt;
}

uint64_t next_run(const World& w, ArchetypeId id, const Entity* ents, uint32_t from, uint32_t end) {
  uint32_t r = from;
  while (r < end && w.archetype_of_row(ents[r]) != id) ++r;
  const uint32_t first = r;
  while (r < end && w.archetype_of_row(ents[r]) == id) ++r;
  // The start goes in the high half and the end, exclusive, in the low half: a run over rows 2 to
  // 4 gives 2 and 5. With no match both halves equal `end`, provided `from` is not past it.
  return (uint64_t{first} << 32) | r;
}

}  // namespace ecs::detail
