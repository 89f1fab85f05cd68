#pragma once
// Relationships: a source component names a target entity; the target holds
// the ordered list of its sources, kept by the engine. Code writes only the
// source. The reactions:
//  - insert of the source on E: a target equal to E, or a missing target, is
//    warned about and the source is removed (queued); otherwise E is appended
//    to the target's list by a queued command (the list lags by one command);
//  - discard of the source on E: E leaves the target's list at once (searched
//    from the end, order kept); an emptied list is removed by a queued
//    command only if it is still present and still empty;
//  - discard of the list: every source has its relationship removed (queued);
//  - despawn of the target of a linked relationship: every source is
//    despawned (queued), recursively.
//
//   struct OwnedBy : ecs::Relationship<OwnedBy, Owned> { ecs::Entity owner; };
//   struct Owned : ecs::RelationshipTarget<Owned, OwnedBy> { static constexpr bool linked = true; };

#include <algorithm>
#include <string_view>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/world.hpp"

namespace ecs {

namespace detail {
void warn_relationship(std::string_view relationship, Entity e, std::string_view what);
}

template <class Self, class Target>
struct Relationship {
  using RelationshipTargetType = Target;

  // The target: `Self::target()` when defined, else the first member.
  Entity related() const {
    const Self& self = static_cast<const Self&>(*this);
    if constexpr (requires { self.target(); }) {
      return self.target();
    } else {
      static_assert(std::is_standard_layout_v<Self>, "a relationship's first member is its target entity");
      return *reinterpret_cast<const Entity*>(&self);
    }
  }

  static void on_insert(DeferredWorld w, HookContext ctx) {
    const Self* r = w.get<Self>(ctx.entity);
    if (!r) return;
    const Entity e = ctx.entity;
    const Entity t = r->related();
    if (t == e) {
      detail::warn_relationship(type_name<Self>(), e, "relationship points to itself; removed");
      w.commands().entity(e).template try_remove<Self>();
      return;
    }
    if (!w.contains(t)) {
      detail::warn_relationship(type_name<Self>(), e, "relationship target does not exist; removed");
      w.commands().entity(e).template try_remove<Self>();
      return;
    }
    w.commands().queue(
        [e, t](World& world) {
          // Only while E still relates to T: a later change wins.
          const Self* now = world.get<Self>(e);
          if (!now || now->related() != t || !world.contains(t)) return;
          if (Mut<Target> list = world.get_mut<Target>(t)) {
            auto& v = list.bypass_change_detection().entities_;
            if (std::find(v.begin(), v.end(), e) == v.end()) {
              v.push_back(e);
              list.set_changed();
            }
          } else {
            Target fresh{};
            fresh.entities_.push_back(e);
            world.insert_applied(t, InsertMode::Replace, std::move(fresh));
          }
        },
        "relationship insert");
  }

  static void on_replace(DeferredWorld w, HookContext ctx) {
    const Self* r = w.get<Self>(ctx.entity);
    if (!r) return;
    const Entity e = ctx.entity;
    const Entity t = r->related();
    Mut<Target> list = w.get_mut<Target>(t);
    if (!list) return;
    auto& v = list.bypass_change_detection().entities_;
    auto it = std::find(v.rbegin(), v.rend(), e);
    if (it == v.rend()) return;
    v.erase(std::next(it).base());
    list.set_changed();
    if (v.empty()) {
      w.commands().queue(
          [t](World& world) {
            const Target* now = world.get<Target>(t);
            if (now && now->entities_.empty()) world.remove_applied<Target>(t);
          },
          "relationship target cleanup");
    }
  }
};

template <class Self, class Source>
struct RelationshipTarget {
  using RelationshipType = Source;

  const std::vector<Entity>& collection() const { return entities_; }
  size_t size() const { return entities_.size(); }
  bool empty() const { return entities_.empty(); }
  auto begin() const { return entities_.begin(); }
  auto end() const { return entities_.end(); }
  Entity operator[](size_t i) const { return entities_[i]; }

  static constexpr bool is_linked() {
    if constexpr (requires { Self::linked; }) return Self::linked;
    else return false;
  }

  static void on_replace(DeferredWorld w, HookContext ctx) {
    const Self* list = w.get<Self>(ctx.entity);
    if (!list) return;
    for (Entity source : list->entities_) w.commands().entity(source).template try_remove<Source>();
  }

  static void on_despawn(DeferredWorld w, HookContext ctx) {
    if constexpr (is_linked()) {
      const Self* list = w.get<Self>(ctx.entity);
      if (!list) return;
      for (Entity source : list->entities_) w.commands().entity(source).try_despawn();
    }
  }

  // Kept by the engine; code reads it through collection().
  std::vector<Entity> entities_;
};

struct Children;

// The parent link of the entity hierarchy.
struct ChildOf : Relationship<ChildOf, Children> {
  // Systems that watch for re-parenting (layout direction, tab-order
  // suppression) skip unchanged tables whole.
  static constexpr bool tracks_column_changes = true;
  ChildOf() = default;
  explicit ChildOf(Entity p) : parent(p) {}
  Entity parent = Entity::PLACEHOLDER;
  Entity target() const { return parent; }
};

// The ordered children of an entity. Despawning a parent despawns them.
struct Children : RelationshipTarget<Children, ChildOf> {
  static constexpr bool linked = true;
  static constexpr bool tracks_column_changes = true;
};

}  // namespace ecs
