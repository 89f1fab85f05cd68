#pragma once
// The layout package's published part: what every laid-out node and layout
// root carries, the ten post-update sets the layout runs in, and the
// relayout-all event.
//
// Units. A layout root's `Dimension` is in world units; its
// `absolute_scale` is world units per layout unit, so the space a flow tree
// under it is offered is `Dimension / absolute_scale` layout units. Every
// node's `Dimension` is in world units.
//
// Depth sets a draw and hit-test order among overlapping nodes; it never
// moves geometry. `ComputedUiDepth` is the `UiDepth` value for the absolute
// form, and the parent's computed depth plus the value for the relative and
// additive forms (a node without a parent that carries `ComputedUiDepth`
// counts from 0). It is kept by `propagate_ui_depth` in `PostCompute`.
//
// Writes by the package's systems compare first (a NaN counts as
// different), so a change flag always means a changed value.

#include <cstdint>

#include "ecs/event.hpp"
#include "ecs/schedule.hpp"

namespace vorla_framework::world::ui_layout {

// The node size, world units (the flow solver writes it).
struct Dimension {
  static constexpr bool tracks_column_changes = true;
  float width = 0.0F;
  float height = 0.0F;
  friend constexpr bool operator==(const Dimension&, const Dimension&) = default;
};

// A layout root: the top of the flow trees below it. `absolute_scale` is
// world units per layout unit; finite and positive (checked where it is
// set, see `require_absolute_scale`). A root needs a `Dimension` as well.
struct UiLayoutRoot {
  static constexpr bool tracks_column_changes = true;
  float absolute_scale = 1.0F;
  friend constexpr bool operator==(const UiLayoutRoot&, const UiLayoutRoot&) = default;
};

// Marker of a layout root placed in the 3D world (a world surface).
struct UiLayoutRoot3d {};

// Panics with "ui layout absolute scale must be finite and positive" unless
// `scale` is finite and greater than zero.
void require_absolute_scale(float scale);

enum class DepthForm : uint8_t {
  Relative = 0,  // parent's computed depth + value
  Absolute = 1,  // value
  Additive = 2,  // parent's computed depth + value
};

// The depth a node asks for (see the file comment).
struct UiDepth {
  // Set once by most nodes; depth propagation looks for changed rows every
  // update, so an unchanged table is skipped whole.
  static constexpr bool tracks_column_changes = true;
  DepthForm form = DepthForm::Relative;
  float value = 0.0F;
  static constexpr UiDepth relative(float v) { return UiDepth{DepthForm::Relative, v}; }
  static constexpr UiDepth absolute(float v) { return UiDepth{DepthForm::Absolute, v}; }
  static constexpr UiDepth additive(float v) { return UiDepth{DepthForm::Additive, v}; }
  friend constexpr bool operator==(const UiDepth&, const UiDepth&) = default;
};

struct ComputedUiDepth {
  static constexpr bool tracks_column_changes = true;
  float value = 0.0F;
  friend constexpr bool operator==(const ComputedUiDepth&, const ComputedUiDepth&) = default;
};

// The package's own (non-flow) layout: a node centred at a fraction of its
// parent's `Dimension` (0.5, 0.5 is the middle; x to the right, y down) with
// an absolute size in layout units. The plain layout pass writes the node's
// translation (centred on the parent, y up, world units) and its
// `Dimension` (size times the layout root's absolute scale).
struct UiPlainLayout {
  float x_fraction = 0.5F;
  float y_fraction = 0.5F;
  float width = 0.0F;
  float height = 0.0F;
  // The window placement: centred in the parent, with this absolute size.
  static constexpr UiPlainLayout centred(float w, float h) { return UiPlainLayout{0.5F, 0.5F, w, h}; }
  friend constexpr bool operator==(const UiPlainLayout&, const UiPlainLayout&) = default;
};

// Marker of a node drawn as a unit square scaled by its transform: its hit
// box is (0.5, 0.5) in local units whatever its `Dimension`.
struct UiUnitPlane3d {
  static constexpr bool tracks_column_changes = true;
};

// Marker: the layout package's picking never reports this node.
struct NoUiLayoutPicking {};

// Relayout-all: every layout root is marked changed, so the next compute
// pass re-solves every flow tree. Trigger it through commands.
struct UiRelayoutAll : ecs::Event {};

// The ten post-update sets of the layout, configured in this order.
// `PresentationGeometry` runs before, and `Clip` after, the engine's
// transform propagation.
ECS_LABEL_ENUM(UiLayoutSystems, RestoreLayout, Invalidate, ConstraintCompute, TargetPolicy, PreCompute, Compute,
               PostCompute, Presentation, PresentationGeometry, Clip)

}  // namespace vorla_framework::world::ui_layout
