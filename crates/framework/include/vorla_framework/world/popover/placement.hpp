#pragma once
// The geometry of an anchored panel: given the anchor's box, the panel's
// size, the viewport and the panel's placement settings, the side it goes on
// and its top-left corner. Popovers and the in-call anchored menus place
// their panels through it.
//
// Units are the caller's layout units, x to the right and y downwards from
// the viewport's top-left corner. The preferred side is kept unless its
// opposite overflows the margin box strictly less; the result is then
// clamped into the margin box (a panel larger than the box is pinned to its
// start edge).
//
// Every input must be finite: a NaN or infinite input is a broken contract
// and stops the program with "anchored panel placement needs finite inputs".
// Pure and allocation-free; any thread.

#include <cstdint>

#include "vorla_framework/world/popover/popover.hpp"

namespace vorla_framework::world::popover {

struct PanelPlacementSettings {
  PopoverVec2 offset;  // added to the computed position
  float gap = 0.0F;    // between the anchor and the panel on the placement axis
  float margin = 0.0F; // kept from the viewport's edges
  AnchorSide side = AnchorSide::Below;
  AnchorAlign align = AnchorAlign::Start;  // values other than 0 and 1 act as end
  bool arrow = false;
  bool arrow_centered = false;
};

struct PanelPlacement {
  float x = 0.0F;
  float y = 0.0F;
  AnchorSide side = AnchorSide::Below;
};

// An arrow needs the anchor's centre at least min(extent / 2, 12) inside the
// panel's edge.
inline constexpr float ARROW_INSET = 12.0F;

// The panel's top-left corner on `side`, before any flip or clamp.
PopoverVec2 place_on_side(const AnchorRect& anchor, float w, float h, const PanelPlacementSettings& settings,
                          AnchorSide side);

// The side actually used and the clamped top-left corner in a `vw` × `vh`
// viewport.
PanelPlacement place_anchored_panel(const AnchorRect& anchor, float w, float h, float vw, float vh,
                                    const PanelPlacementSettings& settings);

}  // namespace vorla_framework::world::popover
