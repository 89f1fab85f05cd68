/*
 * Turns an anchor box, a menu size and a viewport size into the menu's top-left corner and the
 * side it ended up on. place_menu picks the rule from the request's kind and hands the vertical
 * kinds to place_menu_vertically. Both end in clamped, so a position that doesn't fit is pulled
 * back to the margin rather than rejected. Nothing is stored between calls.
 */
#include "vorla_framework/widgets/menu/anchored.hpp"

#include <cmath>

namespace vorla_framework::widgets::menu::anchored {
namespace {

// Clamps one coordinate to [margin, max(view - margin - size, margin)]. A NaN
// or infinite bound or coordinate falls back to the margin, so the result is
// always finite.
float clamp_axis(float v, float size, float view) {
  float hi = view - MENU_MARGIN - size;
  // A menu larger than the view leaves hi under the margin; its top or left edge then wins and the
  // far edge overflows. With a margin of 8, a 300 wide menu in a 200 wide view gives hi = -108,
  // which becomes 8.
  if (!(hi >= MENU_MARGIN) || !std::isfinite(hi)) hi = MENU_MARGIN;
  if (!std::isfinite(v) || v < MENU_MARGIN) return MENU_MARGIN;
  return v > hi ? hi : v;
}

PlacedMenu clamped(const MenuPlacementRequest& r, float x, float y, MenuSide side) {
  return {clamp_axis(x, r.menu_width, r.viewport_width), clamp_axis(y, r.menu_height, r.viewport_height), side};
}

float start_aligned_x(const MenuPlacementRequest& r) {
  return r.direction == 1 ? r.anchor_right - r.menu_width : r.anchor_left;
}

// "Less than the margin, or not a number".
bool below_margin_or_nan(float v) { return !(v >= MENU_MARGIN); }

}  // namespace

PlacedMenu place_menu_vertically(const MenuPlacementRequest& r, VerticalPreference preference) {
  const float L = r.anchor_left, T = r.anchor_top, R = r.anchor_right, B = r.anchor_bottom;
  const float W = r.menu_width, H = r.menu_height, VW = r.viewport_width, VH = r.viewport_height;

  const float half = VW * 0.5f;
  const float c = (L + R) * 0.5f;
  float x;
  // The second test centres a wide anchor whose edges leave the band but whose middle is exactly
  // the viewport's. Otherwise the menu lines up with the anchor edge that leaves it more room: 100
  // to 200 in a view of 1000 has 800 free on the right against 100, so x = 100.
  if ((R <= CENTRE_BAND_HIGH * half && L >= CENTRE_BAND_LOW * half) || c == half) {
    x = c - 0.5f * W;
  } else if (VW - R > L) {
    x = L;
  } else {
    x = R - W;
  }

  const float below_y = B + MENU_GAP;
  const float above_y = T - MENU_GAP - H;
  bool below;
  switch (static_cast<uint8_t>(preference)) {
    case 0: {
      const bool fits_below = below_y + H <= VH - MENU_MARGIN;
      const float room_above = T - MENU_GAP - MENU_MARGIN;
      const float room_below = VH - MENU_MARGIN - below_y;
      // Above is taken when the menu doesn't fit below but fits above, or when it fits neither and
      // there is more room above; a tie goes below.
      below = fits_below || (!(room_above > room_below) && below_margin_or_nan(above_y));
      break;
    }
    case 1:
      below = true;
      break;
    default:
      below = false;
      break;
  }
  return below ? clamped(r, x, below_y, MenuSide::Below) : clamped(r, x, above_y, MenuSide::Above);
}

PlacedMenu place_menu(const MenuPlacementRequest& r) {
  const float L = r.anchor_left, T = r.anchor_top, R = r.anchor_right, B = r.anchor_bottom;
  const float W = r.menu_width, H = r.menu_height, VW = r.viewport_width, VH = r.viewport_height;
  const bool rtl = r.direction == 1;

  struct Visitor {
    const MenuPlacementRequest& r;
    float L, T, R, B, W, H, VW, VH;
    bool rtl;
    PlacedMenu operator()(const Vertical& v) const { return place_menu_vertically(r, v.preference); }
    PlacedMenu operator()(const OverAnchor& o) const {
      if (!o.offset) return place_menu_vertically(r, VerticalPreference::Automatic);
      // Raises the menu so that the point offset below its top meets the anchor's middle: anchor
      // 100 to 140 with offset 50 gives y = 70.
      return clamped(r, start_aligned_x(r), (T + B) * 0.5f - *o.offset, MenuSide::OverAnchor);
    }
    PlacedMenu operator()(const Flush&) const {
      const bool below =
          (B + H <= VH - MENU_MARGIN) || (T - MENU_MARGIN <= VH - MENU_MARGIN - B && below_margin_or_nan(T - H));
      return below ? clamped(r, start_aligned_x(r), B, MenuSide::Below)
                   : clamped(r, start_aligned_x(r), T - H, MenuSide::Above);
    }
    PlacedMenu operator()(const Below&) const {
      return clamped(r, start_aligned_x(r), B + MENU_GAP, MenuSide::Below);
    }
    PlacedMenu operator()(const Beside&) const {
      const float end_x = rtl ? L - MENU_GAP - W : R + MENU_GAP;
      const float start_x = rtl ? R + MENU_GAP : L - MENU_GAP - W;
      // The start side is the fallback without a fit test of its own; clamped then keeps it in
      // view, if need be over the anchor.
      if (end_x >= MENU_MARGIN && end_x + W <= VW - MENU_MARGIN) return clamped(r, end_x, T, MenuSide::EndSide);
      return clamped(r, start_x, T, MenuSide::StartSide);
    }
  };
  return std::visit(Visitor{r, L, T, R, B, W, H, VW, VH, rtl}, r.kind);
}

}  // namespace vorla_framework::widgets::menu::anchored
