// Anchored panel geometry: side choice by overflow, clamping into the
// margin box, alignment, the arrow's reach and the finite-input contract.

#include "vorla_framework/world/popover/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/testing/expect_panic.hpp"

namespace vorla_framework::world::popover {
namespace {

// offset and arrow_centered keep their defaults; a test that needs them sets them on the result.
PanelPlacementSettings settings(AnchorSide side, AnchorAlign align, float gap, float margin, bool arrow = false) {
  PanelPlacementSettings s;
  s.side = side;
  s.align = align;
  s.gap = gap;
  s.margin = margin;
  s.arrow = arrow;
  return s;
}

TEST(AnchoredPanelPlacement, Table) {
  struct Row {
    const char* name;
    // Left, top, right, bottom, with y growing downwards.
    AnchorRect anchor;
    float w, h, vw, vh;
    PanelPlacementSettings s;
    float x, y;
    // The side the panel ends up on, which differs from s.side when it flips.
    AnchorSide side;
  };
  // First row: below would span 274 to 354, 62 past the limit of 292, while above starts at 166
  // and fits, so it flips. Second: both sides overflow by 50, so it stays below and y clamps from
  // 200 to 300 - 150 = 150. Sixth: a panel 10 wide cannot keep the anchor 12 from both edges, so
  // it is centred at 120 - 5 = 115. Seventh: the anchor's centre of 12 needs x <= 12 - 12 = 0, so
  // the aligned x of 10 is pulled back.
  const Row rows[] = {
      {"below near the bottom flips above", {100, 250, 140, 270}, 60, 80, 400, 300,
       settings(AnchorSide::Below, AnchorAlign::Start, 4, 8), 100, 166, AnchorSide::Above},
      {"equal overflow keeps below, then clamps", {100, 100, 140, 200}, 60, 150, 400, 300,
       settings(AnchorSide::Below, AnchorAlign::Start, 0, 0), 100, 150, AnchorSide::Below},
      {"wider than the margin box pins at the margin", {50, 20, 70, 40}, 400, 30, 300, 300,
       settings(AnchorSide::Below, AnchorAlign::Start, 0, 12), 12, 40, AnchorSide::Below},
      {"centred on a narrow anchor", {200, 20, 210, 40}, 100, 30, 400, 300,
       settings(AnchorSide::Below, AnchorAlign::Center, 4, 8), 155, 44, AnchorSide::Below},
      {"unknown align acts as end", {200, 20, 260, 40}, 100, 30, 400, 300,
       settings(AnchorSide::Below, static_cast<AnchorAlign>(7), 0, 0), 160, 40, AnchorSide::Below},
      {"arrow centres a 10 wide panel on the anchor", {100, 100, 140, 120}, 10, 20, 400, 300,
       settings(AnchorSide::Above, AnchorAlign::Start, 4, 0, true), 115, 76, AnchorSide::Above},
      {"arrow keeps the anchor 12 inside a 100 wide panel", {10, 100, 14, 120}, 100, 20, 400, 300,
       settings(AnchorSide::Above, AnchorAlign::Start, 0, 0, true), 0, 80, AnchorSide::Above},
      {"right of the anchor, centred on y", {100, 100, 140, 120}, 50, 40, 400, 300,
       settings(AnchorSide::Right, AnchorAlign::Center, 4, 8), 144, 90, AnchorSide::Right},
      {"left at the left edge flips right", {20, 100, 60, 120}, 50, 40, 400, 300,
       settings(AnchorSide::Left, AnchorAlign::Start, 4, 8), 64, 100, AnchorSide::Right},
      {"beside the anchor clamps y, not x", {100, 280, 140, 300}, 50, 40, 400, 300,
       settings(AnchorSide::Right, AnchorAlign::Start, 0, 8), 140, 252, AnchorSide::Right},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PanelPlacement p = place_anchored_panel(r.anchor, r.w, r.h, r.vw, r.vh, r.s);
    EXPECT_FLOAT_EQ(p.x, r.x);
    EXPECT_FLOAT_EQ(p.y, r.y);
    EXPECT_EQ(p.side, r.side);
  }
}

TEST(AnchoredPanelPlacement, OffsetAndArrowReachOnOneSide) {
  PanelPlacementSettings s = settings(AnchorSide::Below, AnchorAlign::Start, 4, 0);
  s.offset = {3, -2};
  // The offset is added after alignment and gap: x is 100 + 3 = 103 and y is 120 + 4 - 2 = 122.
  const PopoverVec2 p = place_on_side({100, 100, 140, 120}, 60, 30, s, AnchorSide::Below);
  EXPECT_FLOAT_EQ(p.x, 103);
  EXPECT_FLOAT_EQ(p.y, 122);
  // The arrow pulls the offset position back so the anchor's centre (120)
  // stays 12 inside the panel's right edge: x <= 108.
  s.arrow = true;
  // Alignment and offset alone would give 100 + 40 = 140. At 108 the anchor's centre lies 120 -
  // 108 = 12 from the panel's left edge.
  s.offset = {40, 0};
  EXPECT_FLOAT_EQ(place_on_side({100, 100, 140, 120}, 60, 30, s, AnchorSide::Below).x, 108);
  // With arrow_centered the pull is not applied, so the offset position of 140 stands.
  s.arrow_centered = true;
  EXPECT_FLOAT_EQ(place_on_side({100, 100, 140, 120}, 60, 30, s, AnchorSide::Below).x, 140);
}

TEST(AnchoredPanelPlacement, NonFiniteInputStops) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  const PanelPlacementSettings s = settings(AnchorSide::Below, AnchorAlign::Start, 4, 8);
  // NaN compares false with everything, so unchecked it could slip through overflow tests and
  // clamps into the position. These calls spoil the anchor, the panel size and the viewport in
  // turn.
  QUON_EXPECT_PANIC(place_anchored_panel({NaN, 0, 10, 10}, 50, 50, 400, 300, s),
                    "anchored panel placement needs finite inputs");
  QUON_EXPECT_PANIC(place_anchored_panel({0, 0, 10, 10}, NaN, 50, 400, 300, s),
                    "anchored panel placement needs finite inputs");
  QUON_EXPECT_PANIC(place_anchored_panel({0, 0, 10, 10}, 50, 50, 400, NaN, s),
                    "anchored panel placement needs finite inputs");
  PanelPlacementSettings bad = s;
  bad.gap = NaN;
  // place_on_side has to stop on bad settings when called directly, too.
  QUON_EXPECT_PANIC(place_on_side({0, 0, 10, 10}, 50, 50, bad, AnchorSide::Above),
                    "anchored panel placement needs finite inputs");
}

}  // namespace
}  // namespace vorla_framework::world::popover
