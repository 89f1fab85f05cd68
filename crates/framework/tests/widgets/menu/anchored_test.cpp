/*
 * Checks place_menu, which turns an anchor rectangle, a menu size, a viewport and a direction into
 * a top-left origin and the side taken. One table compares exact origins for ordinary input. A
 * second test crosses the placement kinds with zero, NaN and infinite numbers and asks only for
 * finite origins inside the margin.
 */
#include "vorla_framework/widgets/menu/anchored.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorla_framework::widgets::menu::anchored {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// The order is anchor left, top, right, bottom, then menu width and height, then the viewport. A
// dir of 1 lays out right-to-left.
MenuPlacementRequest req(MenuPlacement kind, float l, float t, float r, float b, float w, float h, float vw = 1000,
                         float vh = 800, uint8_t dir = 0) {
  return {kind, l, t, r, b, w, h, vw, vh, dir};
}

TEST(PlaceMenu, Cases) {
  struct Case {
    const char* name;
    MenuPlacementRequest request;
    float x, y;
    MenuSide side;
  };
  // The numbers follow from a gap of 4 and a margin of 8. Centred below: 500 - 200 / 2 = 400 and
  // 130 + 4 = 134. Flipped above: 730 + 4 + 300 passes 800, so y is 700 - 4 - 300 = 396. Forced
  // below without room: y is pulled up to 800 - 8 - 300 = 492. Flush drops the gap, so its y is
  // 130 exactly.
  const Case cases[] = {
      {"central anchor centres below", req(Vertical{}, 490, 100, 510, 130, 200, 300), 400, 134, MenuSide::Below},
      {"no room below, more above", req(Vertical{}, 20, 700, 120, 730, 200, 300), 20, 396, MenuSide::Above},
      {"right-hand anchor aligns right edges", req(Vertical{}, 860, 100, 980, 130, 200, 100), 780, 134,
       MenuSide::Below},
      {"preference 7 acts as above", req(Vertical{static_cast<VerticalPreference>(7)}, 490, 400, 510, 430, 200, 100),
       400, 296, MenuSide::Above},
      {"preference below when it does not fit", req(Vertical{VerticalPreference::Below}, 20, 700, 120, 730, 200, 300),
       20, 492, MenuSide::Below},
      {"over anchor with offset", req(OverAnchor{12.0f}, 100, 100, 200, 140, 150, 200), 100, 108,
       MenuSide::OverAnchor},
      {"over anchor without offset is automatic", req(OverAnchor{}, 490, 100, 510, 130, 200, 300), 400, 134,
       MenuSide::Below},
      {"flush below without gap", req(Flush{}, 100, 100, 200, 130, 150, 200), 100, 130, MenuSide::Below},
      {"flush above without gap", req(Flush{}, 100, 700, 200, 730, 150, 200), 100, 500, MenuSide::Above},
      {"flush right-to-left aligns the start edge", req(Flush{}, 300, 100, 400, 130, 150, 200, 1000, 800, 1), 250,
       130, MenuSide::Below},
      {"below always below", req(Below{}, 100, 700, 200, 730, 150, 200), 100, 592, MenuSide::Below},
      {"beside on the end side", req(Beside{}, 100, 100, 300, 130, 200, 100), 304, 100, MenuSide::EndSide},
      {"beside falls back to the start side", req(Beside{}, 600, 100, 900, 130, 200, 100), 396, 100,
       MenuSide::StartSide},
      {"beside right-to-left prefers the left", req(Beside{}, 600, 100, 900, 130, 200, 100, 1000, 800, 1), 396, 100,
       MenuSide::EndSide},
      {"menu wider than the viewport pins at the margin", req(Vertical{}, 490, 100, 510, 130, 1200, 100), 8, 134,
       MenuSide::Below},
      {"menu wider than the viewport, beside", req(Beside{}, 490, 100, 510, 130, 1200, 100), 8, 100,
       MenuSide::StartSide},
  };
  for (const Case& c : cases) {
    const PlacedMenu p = place_menu(c.request);
    EXPECT_FLOAT_EQ(p.x, c.x) << c.name;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.name;
    EXPECT_EQ(p.side, c.side) << c.name;
  }
}

TEST(PlaceMenu, DegenerateSizesGiveFiniteOrigins) {
  // OverAnchor{NaN} also puts the bad number into the placement kind itself, not only into the
  // rectangles.
  const MenuPlacement kinds[] = {Vertical{}, OverAnchor{}, OverAnchor{NaN}, Flush{}, Below{}, Beside{}};
  const float values[] = {0.0f, NaN, Inf, -Inf};
  for (const MenuPlacement& kind : kinds) {
    for (float v : values) {
      // The value goes in turn into the menu size, the viewport and the anchor, so one bad input
      // at a time meets ordinary ones. The last request is zero throughout.
      const MenuPlacementRequest requests[] = {
          req(kind, 100, 100, 200, 130, v, v),         req(kind, 100, 100, 200, 130, 200, 100, v, v),
          req(kind, v, v, v, v, 200, 100),             req(kind, 0, 0, 0, 0, 0, 0, 0, 0),
      };
      for (const auto& r : requests) {
        const PlacedMenu p = place_menu(r);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << kind.index() << " value " << v;
        // The top-left margin holds even when the viewport is empty, so the near edge wins over
        // the far one.
        EXPECT_GE(p.x, MENU_MARGIN);
        EXPECT_GE(p.y, MENU_MARGIN);
      }
    }
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::menu::anchored
