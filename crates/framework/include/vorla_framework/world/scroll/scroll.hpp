#pragma once
// World scroll areas: a flow node that clips its single child, the content,
// and moves it by an offset in layout units without laying anything out
// again. The content's translation is its laid-out translation (the base)
// shifted by the offset times the surface's pixel scale; when the layout
// moves the content, the new translation becomes the base and the offset
// is applied on top of it in the same update.
//
// Offsets change through `SetScrollOffset`, `AnimateScrollTo`, the wheel
// (the engine's `Scroll` pointer event) and reveals (`RevealScrollTarget`
// and the engine's `ScrollIntoView`). Every path goes through one clamp:
// 0 on a disabled axis, else min(max_offset, max(0, wanted)), where the
// max and min ignore a NaN operand, so a NaN asked for gives 0 and stored
// offsets stay finite. Every change triggers `ScrollOffsetChanged`; a
// computed offset equal to the stored one changes nothing.
//
// Systems (post-update, `ScrollSystems`, after the layout's compute pass
// and before transform propagation) visit only what changed and write only
// differences; scrolling never marks a flow tree dirty. A running animation
// keeps a pacer wake keyed by `ScrollAnimation` at 60 Hz and withdraws it
// on the update that stores the end. Main thread only.

#include <cstdint>
#include <optional>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/schedule.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::scroll {

struct Vec2f {
  float x = 0.0F;
  float y = 0.0F;
  friend constexpr bool operator==(const Vec2f&, const Vec2f&) = default;
};
struct Vec3f {
  float x = 0.0F;
  float y = 0.0F;
  float z = 0.0F;
  friend constexpr bool operator==(const Vec3f&, const Vec3f&) = default;
};

// Stored as one byte; any value other than 0 and 1 behaves as `Both`.
enum class ScrollAxis : uint8_t { Horizontal = 0, Vertical = 1, Both = 2 };

struct ScrollArea {
  static constexpr bool tracks_column_changes = true;
  Vec2f offset;
  Vec2f max_offset;
  Vec2f viewport;
  ScrollAxis axis = ScrollAxis::Vertical;
};

struct ScrollAreaParts {
  ecs::Entity content = ecs::Entity::PLACEHOLDER;
};

struct ScrollContent {
  static constexpr bool tracks_column_changes = true;
  ecs::Entity area = ecs::Entity::PLACEHOLDER;
  float pixel_scale = 1.0F;  // world units per layout unit
  Vec3f base;
  Vec3f projected;
  uint8_t has_base = 0;
};

struct FollowScrollEnd {
  float threshold = 0.0F;
  uint8_t measured = 0;
};

// The same nine curves as `animation::Easing`, evaluated by it.
enum class ScrollEasing : uint8_t {
  Linear = 0,
  QuadIn = 1,
  QuadOut = 2,
  Smoothstep = 3,
  CubicIn = 4,
  CubicOut = 5,
  CubicInOut = 6,
  Ease = 7,
  BackOut = 8,
};
float scroll_easing(ScrollEasing easing, float t);

// On an area while an animated scroll runs; also the key of its pacer wake.
struct ScrollAnimation {
  Vec2f from;
  Vec2f to;
  double start = 0.0;  // engine clock, elapsed seconds
  float duration = 0.0F;
  ScrollEasing easing = ScrollEasing::Linear;
};

// Entity events.
struct ScrollOffsetChanged : ecs::EntityEvent {
  float x = 0.0F;
  float y = 0.0F;
};
struct SetScrollOffset : ecs::EntityEvent {
  float x = 0.0F;
  float y = 0.0F;
};
struct AnimateScrollTo : ecs::EntityEvent {
  float x = 0.0F;
  float y = 0.0F;
  float duration = 0.0F;
  ScrollEasing easing = ScrollEasing::Linear;
};

// Reveal settings; also the component of an entity waiting to be revealed.
struct ScrollRevealPending {
  static constexpr bool tracks_column_changes = true;
  uint8_t animate = 0;
  ScrollEasing easing = ScrollEasing::Linear;
  float duration = 0.0F;
  float align_x = 0.0F;
  float align_y = 0.0F;
  uint8_t nearest = 1;
};
struct RevealScrollTarget : ecs::EntityEvent {
  ScrollRevealPending settings;
};

// Resource: layout units per wheel line.
struct PixelsPerWheelLine {
  float value = 100.0F;
};

ECS_LABEL_ENUM(ScrollSystems, Systems)

// The clamp rule (see the file comment).
Vec2f clamp_offset(const ScrollArea& area, Vec2f wanted);

// Builder of an area. `new_area` records the caller's location.
struct CommandScroll {
  ui_layout::flow::UiFlow flow = ui_layout::flow::UiFlow::column();
  std::optional<float> follow_threshold;
  ecs::Entity content = ecs::Entity::PLACEHOLDER;
  flow::SourceLocation created_at;
  float depth = 0.0F;
  ScrollAxis axis = ScrollAxis::Vertical;

  static CommandScroll new_area(ScrollAxis axis, flow::SourceLocation at = flow::SourceLocation::current());
  // Stops with "scroll follow threshold must be finite and non-negative"
  // for a negative, NaN or infinite `follow_threshold`.
  ecs::Entity spawn(ecs::Commands& commands) &&;
};

class ScrollPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::scroll
