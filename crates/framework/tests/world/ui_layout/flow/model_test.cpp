/*
 * Pins down the style values that the solver takes as input, without running any layout. It covers
 * the defaults and how the row and column presets depart from them, which lengths resolve to a
 * number, how grid ends store lines and spans, and which intrinsic fractions are accepted or
 * panic.
 */
#include "vorla_framework/world/ui_layout/flow/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "base/testing/expect_panic.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(FlowModel, PresetsDifferOnlyWhereDocumented) {
  const UiFlow def{};
  EXPECT_EQ(def.column_gap, FlowLength::auto_length());
  EXPECT_EQ(def.row_gap, FlowLength::auto_length());
  EXPECT_EQ(def.padding_left, FlowLength::px(0.0F));
  EXPECT_EQ(def.padding_bottom, FlowLength::px(0.0F));
  EXPECT_EQ(def.width, FlowLength::auto_length());
  EXPECT_EQ(def.margin_top, FlowLength::auto_length());
  EXPECT_FALSE(def.aspect_ratio.has_value());
  EXPECT_EQ(def.grow, 0.0F);
  EXPECT_EQ(def.shrink, 1.0F);
  EXPECT_EQ(def.position, FlowPosition::Relative);
  EXPECT_EQ(def.axis, FlowAxis::Row);
  EXPECT_EQ(def.wrap, 0);
  EXPECT_EQ(def.layout_direction, FlowDirection::Inherit);
  EXPECT_EQ(def.display, FlowDisplay::Flex);
  // These four compare the stored number and not a named constant, so renumbering the constant
  // cannot quietly move the default.
  EXPECT_EQ(static_cast<int>(def.align_items), 255);
  EXPECT_EQ(static_cast<int>(def.align_self), 255);
  EXPECT_EQ(static_cast<int>(def.justify_self), 255);
  EXPECT_EQ(static_cast<int>(def.justify_content), 255);
  EXPECT_EQ(def.grid_column_start, GridLine::automatic());
  EXPECT_EQ(def.grid_row_end, GridEnd::span_one());

  UiFlow row = UiFlow::row();
  EXPECT_EQ(row.column_gap, FlowLength::px(0.0F));
  EXPECT_EQ(row.row_gap, FlowLength::px(0.0F));
  // Undoing the known differences and then comparing whole objects shows that there are no others.
  // A preset that began to set one more compared field would fail here.
  row.column_gap = row.row_gap = FlowLength::auto_length();
  EXPECT_EQ(row, def);

  UiFlow column = UiFlow::column();
  EXPECT_EQ(column.axis, FlowAxis::Column);
  column.axis = FlowAxis::Row;
  EXPECT_EQ(column, UiFlow::row());
}

TEST(FlowModel, LengthsResolveOnlyWhenDefinite) {
  struct Case {
    FlowLength length;
    std::optional<float> resolved;  // against a reference of 200
  };
  // A percentage is a fraction of the reference, so 0.25 of 200 is 50. The kind 9 is built
  // straight from a number to show that an unrecognised kind behaves like Auto.
  const Case cases[] = {
      {FlowLength::auto_length(), std::nullopt},
      {FlowLength::px(12.5F), 12.5F},
      {FlowLength::percent(0.25F), 50.0F},
      {FlowLength::percent(1.0F), 200.0F},
      {FlowLength::fr(2.0F), std::nullopt},  // Fr outside a track list is Auto
      {FlowLength{FlowLengthKind{9}, 5.0F}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.length.resolve(200.0F), c.resolved) << static_cast<int>(c.length.kind);
    // The three accessors have to agree: definite exactly when resolve gives a value, and zero
    // standing in when it does not.
    EXPECT_EQ(c.length.is_definite(), c.resolved.has_value());
    EXPECT_EQ(c.length.resolve_or_zero(200.0F), c.resolved.value_or(0.0F));
  }
}

// The two values sit at opposite ends of a 16-bit store: 65535 read as signed would come back as
// -1, and -3 read as unsigned as 65533.
TEST(FlowModel, GridEndKeepsSignedLinesAndUnsignedSpans) {
  EXPECT_EQ(GridEnd::line(-3).end_line(), -3);
  EXPECT_EQ(GridEnd::span(65535).span_count(), 65535);
  EXPECT_EQ(GridEnd::line(-3).kind, GridEndKind::Line);
}

TEST(FlowModel, IntrinsicAcceptsFractionsWithinUnitRange) {
  // Both limits are inclusive, and -0.0 passes because it is not less than zero.
  const float ok[][2] = {{0.0F, 1.0F}, {1.0F, 0.0F}, {-0.0F, 0.5F}, {0.5F, 0.5F}};
  for (const auto& v : ok) {
    const UiFlowIntrinsic i = UiFlowIntrinsic::create(v[0], v[1]);
    EXPECT_EQ(i.x, v[0]);
    EXPECT_EQ(i.y, v[1]);
  }
}

TEST(FlowModelPanicTest, IntrinsicPanicsOnBadFractions) {
  // The nearest float above one, so even a tiny tolerance in the range check would show.
  const float above_one = std::nextafter(1.0F, 2.0F);
  // Each bad value is paired with a valid one, so the panic can only come from the bad one. NaN
  // fails every ordered comparison, so a check that merely looked for values below zero or above
  // one would let it through.
  const float bad[][2] = {{above_one, 0.0F}, {0.0F, above_one}, {NaN, 0.5F},
                          {0.5F, NaN},       {INF, 0.0F},       {0.0F, -INF},
                          {-0.001F, 0.5F}};
  for (const auto& v : bad) {
    // Names the failing pair, since the loop would otherwise report the same line for all of them.
    SCOPED_TRACE(::testing::Message() << v[0] << ", " << v[1]);
    QUON_EXPECT_PANIC((void)UiFlowIntrinsic::create(v[0], v[1]),
                      "intrinsic flow alignment must be finite and between zero and one");
  }
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::flow
