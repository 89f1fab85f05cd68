#pragma once
// Ownership of widget parts that are not children in the scene hierarchy.
//
// `OwnedBy` on an entity names its owner; the owner's `Owned` lists what it
// owns in insertion order. Code writes only `OwnedBy` (insert, replace,
// remove); the list follows: it gains an entry when the queued command of
// the insertion is applied and loses one at once when `OwnedBy` leaves, and
// an emptied list is removed by a deferred check. Despawning an owner
// despawns everything it owns, recursively; removing `Owned` itself leaves
// the owned entities alive without `OwnedBy`. Self-ownership and a missing
// owner are warned about and the `OwnedBy` removed.

#include "ecs/relationship.hpp"

namespace vorla_framework::world::owner {

struct Owned;

struct OwnedBy : ecs::Relationship<OwnedBy, Owned> {
  OwnedBy() = default;
  explicit OwnedBy(ecs::Entity o) : owner(o) {}
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  ecs::Entity target() const { return owner; }
};

struct Owned : ecs::RelationshipTarget<Owned, OwnedBy> {
  static constexpr bool linked = true;
};

}  // namespace vorla_framework::world::owner
