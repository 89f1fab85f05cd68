/*
 * Computes where a panel goes next to its anchor, as plain arithmetic with no access to the world.
 * place_on_side gives the position for one side, and place_anchored_panel tries the wanted side
 * and its opposite, keeps the better one and then pushes the panel inside the margins.
 */
#include "vorla_framework/world/popover/placement.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"

namespace vorla_framework::world::popover {

namespace {

bool vertical(AnchorSide s) { return s == AnchorSide::Above || s == AnchorSide::Below; }

// How far the panel reaches past the margin box, summed over the left,
// right, top and bottom edges in that order.
float overflow(PopoverVec2 p, float w, float h, float vw, float vh, float m) {
  // Each term is zero while its edge is inside. With margin 8, a panel at x = -5 adds 13 for the
  // left edge.
  return std::max(m - p.x, 0.0F) + std::max(p.x + w - (vw - m), 0.0F) + std::max(m - p.y, 0.0F) +
         std::max(p.y + h - (vh - m), 0.0F);
}

void check_finite(const AnchorRect& a, float w, float h, const PanelPlacementSettings& s) {
  const float values[] = {a.x0, a.y0, a.x1, a.y1, w, h, s.offset.x, s.offset.y, s.gap, s.margin};
  QUON_CHECK(std::all_of(std::begin(values), std::end(values), [](float v) { return std::isfinite(v); }),
             "anchored panel placement needs finite inputs");
}

}  // namespace

PopoverVec2 place_on_side(const AnchorRect& a, float w, float h, const PanelPlacementSettings& s, AnchorSide side) {
  check_finite(a, w, h, s);
  PopoverVec2 cross;
  // Works out start, centre or end alignment for both axes; the side chosen below uses only the
  // coordinate that runs along the anchor's edge.
  switch (static_cast<uint8_t>(s.align)) {
    case 0: cross = {a.x0, a.y0}; break;
    case 1: cross = {(a.x0 + a.x1) / 2.0F - w / 2.0F, (a.y0 + a.y1) / 2.0F - h / 2.0F}; break;
    default: cross = {a.x1 - w, a.y1 - h}; break;
  }
  PopoverVec2 p;
  switch (side) {
    case AnchorSide::Above: p = {cross.x, a.y0 - h - s.gap}; break;
    case AnchorSide::Below: p = {cross.x, a.y1 + s.gap}; break;
    case AnchorSide::Left: p = {a.x0 - w - s.gap, cross.y}; break;
    case AnchorSide::Right: p = {a.x1 + s.gap, cross.y}; break;
  }
  p.x += s.offset.x;
  p.y += s.offset.y;
  if (s.arrow && !s.arrow_centered) {
    // t never exceeds half the extent, so the bounds are ordered.
    const bool v = vertical(side);
    const float extent = v ? w : h;
    const float c = v ? (a.x0 + a.x1) / 2.0F : (a.y0 + a.y1) / 2.0F;
    const float t = std::min(extent / 2.0F, ARROW_INSET);
    float& coord = v ? p.x : p.y;
    // Keeps the anchor's centre at least t inside both ends of the panel, so the arrow can point
    // at it. With centre 100, extent 200 and t = 12 the coordinate is held between -88 and 88.
    coord = std::min(c - t, std::max(c - extent + t, coord));
  }
  return p;
}

PanelPlacement place_anchored_panel(const AnchorRect& a, float w, float h, float vw, float vh,
                                    const PanelPlacementSettings& s) {
  QUON_CHECK(std::isfinite(vw) && std::isfinite(vh), "anchored panel placement needs finite inputs");
  AnchorSide side = s.side;
  PopoverVec2 p = place_on_side(a, w, h, s, side);
  const AnchorSide other_side = opposite(side);
  const PopoverVec2 other = place_on_side(a, w, h, s, other_side);
  // The comparison is strict, so on a tie the requested side wins.
  if (overflow(p, w, h, vw, vh, s.margin) > overflow(other, w, h, vw, vh, s.margin)) {
    side = other_side;
    p = other;
  }
  // The inner max keeps the upper bound from falling below the margin when the panel is too large.
  // A width of 400 in a view of 300 with margin 8 gives a bound of 8, so the panel starts at the
  // margin and runs over the far edge.
  p.x = std::min(std::max(p.x, s.margin), std::max(vw - w - s.margin, s.margin));
  p.y = std::min(std::max(p.y, s.margin), std::max(vh - h - s.margin, s.margin));
  return {p.x, p.y, side};
}

}  // namespace vorla_framework::world::popover
