#pragma once
// Visibility.
//
// `Visibility` is what code sets: `Inherited` (take the parent's), `Hidden`
// or `Visible` (shown even under a hidden parent). It requires
// `InheritedVisibility`, which requires `ViewVisibility`.
//
// Propagation runs in PostUpdate in `VisibilitySystems::Propagate`, after
// transform propagation, incrementally like transforms: entities whose
// `Visibility` or `ChildOf` changed, or that lost their parent, are
// recomputed with their subtrees. A root with `Inherited` is visible.
// `InheritedVisibility` is written only when it differs.
//
// The per-view step (`VisibilitySystems::CheckVisibility`) is minimal: the
// UI is retained, so an entity is visible to every view exactly when its
// inherited visibility is true.

#include <cstdint>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/fwd.hpp"
#include "ecs/label.hpp"
#include "ecs/plugin.hpp"

namespace ecs::std_plugins {

struct ViewVisibility {
  // Written rarely (only when it differs), read by every extraction: a
  // column summary lets an unchanged table skip its per-row test.
  static constexpr bool tracks_column_changes = true;
  bool visible = false;
  friend constexpr bool operator==(ViewVisibility, ViewVisibility) = default;
  bool get() const { return visible; }
};

struct InheritedVisibility {
  // Written only when it differs, read by layout, picking and the idle
  // tests of systems that run only on change: a column summary lets an
  // unchanged table skip its per-row test.
  static constexpr bool tracks_column_changes = true;
  using Required = Requires<ViewVisibility>;
  bool visible = false;
  friend constexpr bool operator==(InheritedVisibility, InheritedVisibility) = default;
  bool get() const { return visible; }
};

enum class VisibilityKind : uint8_t { Inherited, Hidden, Visible };

struct Visibility {
  static constexpr bool tracks_column_changes = true;
  using Required = Requires<InheritedVisibility>;
  VisibilityKind kind = VisibilityKind::Inherited;
  friend constexpr bool operator==(Visibility, Visibility) = default;
  static constexpr Visibility inherited() { return {VisibilityKind::Inherited}; }
  static constexpr Visibility hidden() { return {VisibilityKind::Hidden}; }
  static constexpr Visibility visible() { return {VisibilityKind::Visible}; }
};

// The kinds of renderable an entity is, as type ids (a short list).
struct VisibilityClass {
  std::vector<TypeId> classes;
  void push(TypeId t) {
    for (TypeId c : classes) {
      if (c == t) return;
    }
    classes.push_back(t);
  }
};

ECS_LABEL_ENUM(VisibilitySystems, Propagate, CheckVisibility)

struct VisibilityPlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
