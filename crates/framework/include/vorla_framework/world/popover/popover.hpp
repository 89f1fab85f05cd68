#pragma once
// Anchored popovers: a panel that floats next to an anchor entity (the
// button that opens it), above, below, left or right of it, aligned to one
// of its edges or its centre, kept inside the world surface with a margin,
// flipped to the opposite side when that side overflows strictly less, and
// optionally drawn with a pointer aimed at the anchor. A modal popover goes
// on the modal stack and gets an invisible full-surface barrier that
// catches clicks outside the panel.
//
// Sides and alignment are physical; the layout direction does not mirror
// them. Placement arithmetic is in the surface's logical pixels, y down.
//
// Wake-ups: an opening popover asks the update pacer for a 1 ns wake keyed
// by `PendingAnchoredPanelReveal` until it is shown, then for nothing. A
// popover whose anchor leaves its surface, loses its size or its transform
// chain is closed, with no wake. Main thread only.

#include <cstdint>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/world.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::world::popover {

enum class AnchorSide : uint8_t { Above = 0, Below = 1, Left = 2, Right = 3 };
// Any value other than 0 and 1 acts as `End`.
enum class AnchorAlign : uint8_t { Start = 0, Center = 1, End = 2 };

AnchorSide opposite(AnchorSide side);

struct PopoverVec2 {
  float x = 0.0F;
  float y = 0.0F;
  friend constexpr bool operator==(const PopoverVec2&, const PopoverVec2&) = default;
};

struct AnchoredPanelConfig {
  PopoverVec2 offset;
  float gap = 0.0F;
  float margin = 0.0F;
  float depth = 1.0F;
  AnchorSide side = AnchorSide::Below;
  AnchorAlign align = AnchorAlign::Start;
  bool pointer = false;
  bool pointer_centered = false;
  bool modal = false;
  bool dismissible = false;
  bool open = false;
};

// Stops the program with the first failed check's text (gap, margin,
// offset, depth, then dismissible without modal).
void validate_config(const AnchoredPanelConfig& config);

struct AnchoredPanel {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  ecs::Entity panel = ecs::Entity::PLACEHOLDER;
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  AnchoredPanelConfig config;
  AnchorSide side = AnchorSide::Below;
  bool open = false;
  bool revealed = false;

  // Discard hook (replace, remove, despawn): leaves the modal stack, hides
  // the root and the panel, and queues the root's despawn.
  static void on_replace(ecs::DeferredWorld w, ecs::HookContext ctx);
};

struct AnchoredBarrier {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
};

// Only the key of the popovers' pacer requests.
struct PendingAnchoredPanelReveal {};

struct SetAnchoredPanelOpen : ecs::EntityEvent {
  bool open = false;
};
struct SetAnchoredPanelTarget : ecs::EntityEvent {
  ecs::Entity new_target = ecs::Entity::PLACEHOLDER;
};
struct AnchoredPanelDismissed : ecs::EntityEvent {};

// The anchor's box in the surface's logical pixels, y down.
struct AnchorRect {
  float x0 = 0.0F, y0 = 0.0F, x1 = 0.0F, y1 = 0.0F;
};

struct PopoverPlacement {
  float x = 0.0F;  // top-left, logical pixels
  float y = 0.0F;
  AnchorSide side = AnchorSide::Below;
  reactive_render::surface::ReactivePointer pointer;  // side 255 without a pointer
};

// Where a `w` × `h` panel goes for `anchor` on a `surface_w` × `surface_h`
// surface: the configured side unless its overflow is strictly larger than
// the opposite side's, then clamped into the margins.
PopoverPlacement place_popover(const AnchorRect& anchor, float w, float h, float surface_w, float surface_h,
                               const AnchoredPanelConfig& config);

// The panel's pointer for the configured side before any placement: offset
// 4, width 8, length 8 on the edge facing the anchor; none without
// `pointer`.
reactive_render::surface::ReactivePointer initial_pointer(const AnchoredPanelConfig& config);

// Validates `config`, builds the root, the barrier and the panel's layers
// and inserts `AnchoredPanel` on `owner` (see the file comment).
void attach_command_anchored_panel(ecs::Commands& commands, const widgets::theme::Theme& theme,
                                   const widgets::theme::ThemeSurfacePattern* pattern,
                                   direction::LayoutDirection direction, ecs::Entity owner, ecs::Entity panel,
                                   const AnchoredPanelConfig& config);

class WorldPopoverPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::popover
