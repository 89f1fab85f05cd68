// Row stepping, type-ahead characters and matching, and the mapping from
// placement codes to placements.

#include "vorla_framework/widgets/menu/model.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace vorla_framework::widgets::menu {
namespace {

using ecs::std_plugins::KeyCode;
using Row = std::optional<uint32_t>;

// Checks the functions a menu relies on for choosing a row and finding its place, with plain
// values and no widget world. Rows are moved by step_row; typed keys go through typed_character,
// and type_ahead_match looks a lower-case prefix up among the labels. For placement, a code and
// its payload become a kind through placement_kind, and place_menu turns that kind plus the
// anchor, menu and surface sizes into a position and a side. The tests share no state, so they can
// run in any order.
TEST(StepRow, Table) {
  struct Case {
    const char* name;
    std::vector<bool> enabled;
    Row current;
    int32_t step;
    Row expected;
  };
  const Case cases[] = {
      {"no rows keeps the current value", {}, 3u, 1, 3u},
      {"forward from nothing lands on the first enabled", {false, true, true}, std::nullopt, 1, 1u},
      {"backward from nothing lands on the last enabled", {true, true, false}, std::nullopt, -1, 1u},
      {"zero step from nothing starts at the first row", {true, true, true}, std::nullopt, 0, 0u},
      {"forward from the last enabled wraps to the first", {true, false, true, false}, 2u, 1, 0u},
      {"backward from the first wraps to the last", {true, true, true}, 0u, -1, 2u},
      {"disabled rows are skipped", {true, false, false, true}, 0u, 1, 3u},
      {"every row disabled keeps the current row", {false, false}, 1u, 1, 1u},
      {"every row disabled and nothing current", {false, false}, std::nullopt, -1, std::nullopt},
      {"a large step wraps modulo the row count", {true, true, true}, 1u, -7, 0u},
      {"extreme steps do not overflow", {true, true, true}, 2u, INT32_MIN, 0u},
  };
  for (const Case& c : cases) {
    // std::vector<bool> packs its flags into bits and has no array of bool to point at, so the
    // flags are first spread out to one byte per row.
    std::vector<char> storage(c.enabled.begin(), c.enabled.end());
    const std::span<const bool> enabled(reinterpret_cast<const bool*>(storage.data()), storage.size());
    // Worked wraps: from row 1 of 3, a step of -7 gives -6, which is 0 modulo 3. From row 2,
    // INT32_MIN gives -2147483646, also a multiple of 3, so row 0 again; negating that step in 32
    // bits would overflow.
    EXPECT_EQ(step_row(enabled, c.current, c.step), c.expected) << c.name;
  }
}

// Keys that give no character are passed over, so Shift before C still yields 'c', and letters
// come out lower case whether or not Shift is held. Without a digit or letter key the result is
// empty.
TEST(TypeAhead, CharacterOfTheFirstDigitOrLetterKey) {
  struct Case {
    std::vector<KeyCode> keys;
    std::optional<char> expected;
  };
  const Case cases[] = {
      {{KeyCode::ShiftLeft, KeyCode::KeyC}, 'c'},
      {{KeyCode::Numpad7}, '7'},
      {{KeyCode::Digit0, KeyCode::KeyZ}, '0'},
      {{KeyCode::KeyZ}, 'z'},
      {{KeyCode::Space, KeyCode::Enter, KeyCode::NumpadEnter}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(typed_character(c.keys), c.expected);
}

TEST(TypeAhead, FirstEnabledRowWithTheLowerCasedPrefix) {
  const std::vector<std::string> labels{"Camera", "Cable", "Capture", "ÉCRAN", "Ca"};
  const bool enabled[] = {true, false, true, true};  // "Ca" lies beyond the flags
  EXPECT_EQ(type_ahead_match(labels, enabled, "ca"), 0u);
  // Only "Cable" starts with "cab", and its flag is off, so there is no other row to fall back to.
  EXPECT_EQ(type_ahead_match(labels, enabled, "cab"), std::nullopt) << "a matching disabled row is skipped";
  EXPECT_EQ(type_ahead_match(labels, enabled, "cap"), 2u);
  // In UTF-8 the two letters differ in their second byte (C3 89 against C3 A9), so lower-casing
  // ASCII alone would miss this row.
  EXPECT_EQ(type_ahead_match(labels, enabled, "écr"), 3u) << "non-ASCII capitals are lower-cased";
  // An empty prefix would fit any label, yet it must select nothing.
  EXPECT_EQ(type_ahead_match(labels, enabled, ""), std::nullopt);
  EXPECT_EQ(type_ahead_match({}, enabled, "c"), std::nullopt);
  // Five flags now cover "Ca" as well, but "Capture" at index 2 comes before it and wins.
  const bool second_off[] = {false, false, true, true, true};
  EXPECT_EQ(type_ahead_match(labels, second_off, "ca"), 2u);
}

TEST(PlacementCodes, PresentationsAndKinds) {
  EXPECT_EQ(placement_code(PresentVertical{0x0101}).code, PLACE_VERTICAL);
  // The payload is handed on whole; it is placement_kind that narrows it to the low byte.
  EXPECT_EQ(placement_code(PresentVertical{0x0101}).payload, 0x0101u);
  EXPECT_EQ(placement_code(PresentAutomatic{2u}).code, PLACE_AUTOMATIC);
  EXPECT_EQ(placement_code(PresentDropdown{}).code, PLACE_DROPDOWN);
  EXPECT_EQ(placement_code(PresentBelowWithGap{}).code, PLACE_BELOW_WITH_GAP);

  using namespace anchored;
  // A code-2 menu preferring below goes below even without room, then is
  // clamped: y = 600 - 8 - 200.
  MenuPlacementRequest r{placement_kind(PLACE_VERTICAL, 0x0201), 10, 500, 60, 530, 100, 200, 800, 600, 0};
  PlacedMenu p = place_menu(r);
  EXPECT_EQ(p.side, MenuSide::Below) << "only the low byte counts";
  EXPECT_FLOAT_EQ(p.y, 392);
  r.kind = placement_kind(PLACE_VERTICAL, 9);
  // With payload 9 the menu goes to the other side of the same anchor.
  EXPECT_EQ(place_menu(r).side, MenuSide::Above);
  // The over-anchor offset travels as float bits.
  // The over-anchor offset travels as float bits: the row centre 15 below
  // the menu's top lines up with the anchor's centre (315).
  p = place_menu({placement_kind(PLACE_OVER_ANCHOR, std::bit_cast<uint32_t>(15.0F)), 10, 300, 60, 330, 100, 200, 800,
                  600, 0});
  EXPECT_EQ(p.side, MenuSide::OverAnchor);
  EXPECT_FLOAT_EQ(p.y, 300);
  EXPECT_FLOAT_EQ(p.x, 10);
}

TEST(PlacementCodes, EdgeTable) {
  using namespace anchored;
  struct Case {
    const char* name;
    uint32_t code;
    // Edges of the anchor, then width and height of the menu.
    float l, t, r, b, w, h;
    // 1 means right-to-left. Both submenu cases end up left of the anchor at x 296, but that side
    // is StartSide for 0 and EndSide for 1.
    uint8_t dir;
    float x, y;
    MenuSide side;
  };
  const Case cases[] = {
      {"automatic goes above at y 296 and x 10", PLACE_AUTOMATIC, 10, 500, 60, 530, 100, 200, 0, 10, 296,
       MenuSide::Above},
      {"an anchor in the middle band centres the menu", PLACE_AUTOMATIC, 300, 100, 500, 130, 100, 200, 0, 350, 134,
       MenuSide::Below},
      {"wider than the surface pins at 8", PLACE_AUTOMATIC, 10, 100, 60, 130, 900, 200, 0, 8, 134, MenuSide::Below},
      {"submenu on the start side at 296", PLACE_SUBMENU, 500, 100, 700, 130, 200, 150, 0, 296, 100,
       MenuSide::StartSide},
      {"right-to-left submenu tries the left first", PLACE_SUBMENU, 500, 100, 700, 130, 200, 150, 1, 296, 100,
       MenuSide::EndSide},
      {"dropdown flush under its trigger", PLACE_DROPDOWN, 100, 100, 300, 140, 200, 150, 0, 100, 140,
       MenuSide::Below},
      {"dropdown flush above near the bottom", PLACE_DROPDOWN, 100, 500, 300, 540, 200, 150, 0, 100, 350,
       MenuSide::Above},
      {"below with a gap", PLACE_BELOW_WITH_GAP, 100, 100, 300, 140, 200, 150, 0, 100, 144, MenuSide::Below},
  };
  for (const Case& c : cases) {
    // The surface is 800 by 600 throughout. Automatic above: 500 - 4 - 200 = 296. Centred: the
    // anchor's middle 400 less half of 100 is 350. Submenu: 700 + 4 + 200 passes the right edge,
    // so x = 500 - 4 - 200 = 296. Dropdowns leave out the 4 px gap, so above is 500 - 150 = 350.
    const PlacedMenu p = place_menu({placement_kind(c.code, 0), c.l, c.t, c.r, c.b, c.w, c.h, 800, 600, c.dir});
    EXPECT_FLOAT_EQ(p.x, c.x) << c.name;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.name;
    EXPECT_EQ(p.side, c.side) << c.name;
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::menu
