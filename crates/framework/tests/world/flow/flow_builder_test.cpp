#include "vorla_framework/world/flow/flow_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vorla_framework::world::flow {
namespace {

using ui_layout::flow::FlowAxis;
using ui_layout::flow::FlowLength;
using ui_layout::flow::FlowLengthKind;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(FlowBuilder, StartsFromThePresetsAndRecordsTheCaller) {
  const int line = __LINE__ + 1;
  const FlowBuilder row = new_row();
  EXPECT_EQ(row.flow, UiFlow::row());
  EXPECT_EQ(row.depth, 0.0F);
  EXPECT_EQ(row.created_at.line(), static_cast<unsigned>(line));
  EXPECT_NE(std::string(row.created_at.file_name()).find("flow_builder_test.cpp"), std::string::npos);
  EXPECT_EQ(new_column().flow, UiFlow::column());
  EXPECT_EQ(new_column().flow.axis, FlowAxis::Column);
}

TEST(FlowBuilder, SettersStoreValidatedPixels) {
  const FlowBuilder b =
      new_row().set_gap(-0.0F).set_width(120).set_height(0).set_padding(4).set_axis_padding(6, 2);
  EXPECT_EQ(b.flow.column_gap.kind, FlowLengthKind::Px);
  EXPECT_TRUE(std::signbit(b.flow.column_gap.value));  // -0.0 passes and is kept
  EXPECT_EQ(b.flow.row_gap, b.flow.column_gap);
  EXPECT_EQ(b.flow.width, FlowLength::px(120));
  EXPECT_EQ(b.flow.height, FlowLength::px(0));
  EXPECT_EQ(b.flow.padding_left, FlowLength::px(6));
  EXPECT_EQ(b.flow.padding_right, FlowLength::px(6));
  EXPECT_EQ(b.flow.padding_top, FlowLength::px(2));
  EXPECT_EQ(b.flow.padding_bottom, FlowLength::px(2));
}

TEST(FlowBuilder, GrowthMakesTheMinimumsDefinite) {
  const FlowBuilder b = new_column().set_growth(2);
  EXPECT_EQ(b.flow.grow, 2.0F);
  EXPECT_EQ(b.flow.min_width, FlowLength::px(0));
  EXPECT_EQ(b.flow.min_height, FlowLength::px(0));

  // Only the tags change: an edited payload survives.
  FlowBuilder edited = new_row();
  edited.flow.min_width.value = 15;
  edited = std::move(edited).set_growth(1);
  EXPECT_EQ(edited.flow.min_width, FlowLength::px(15));
}

TEST(FlowBuilderDeathTest, BadNumbersStopWithTheFieldName) {
  EXPECT_DEATH((void)new_row().set_gap(-1), "native flow gap must be finite and non-negative");
  EXPECT_DEATH((void)new_row().set_width(NaN), "native flow width must be finite and non-negative");
  EXPECT_DEATH((void)new_row().set_height(INF), "native flow height must be finite and non-negative");
  EXPECT_DEATH((void)new_row().set_padding(-INF), "native flow padding must be finite and non-negative");
  EXPECT_DEATH((void)new_row().set_axis_padding(NaN, NaN),
               "native flow horizontal padding must be finite and non-negative");
  EXPECT_DEATH((void)new_row().set_axis_padding(1, INF),
               "native flow vertical padding must be finite and non-negative");
  EXPECT_DEATH((void)new_row().set_growth(INF), "native flow growth must be finite and non-negative");
  EXPECT_DEATH((void)new_row().set_growth(-0.5F), "native flow growth must be finite and non-negative");
}

}  // namespace
}  // namespace vorla_framework::world::flow
