/*
 * Builds row and column settings with zero pixel gaps, and range-checks intrinsic alignment
 * fractions.
 */
#include "vorla_framework/world/ui_layout/flow/model.hpp"

#include <cmath>

#include "base/check.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

// -0.0 compares equal to 0.0, so negative zero is not below zero.
bool is_unit_fraction(float v) { return std::isfinite(v) && v >= 0.0F && v <= 1.0F; }

}  // namespace

UiFlow UiFlow::row() {
  UiFlow flow;
  flow.column_gap = FlowLength::px(0.0F);
  flow.row_gap = FlowLength::px(0.0F);
  return flow;
}

// Starts from row(), so a change to the gaps there reaches columns too.
UiFlow UiFlow::column() {
  UiFlow flow = row();
  flow.axis = FlowAxis::Column;
  return flow;
}

// Each fraction scales the slack between box and measure: width 100, measure 40 and x 0.5 shift by
// 30.
UiFlowIntrinsic UiFlowIntrinsic::create(float x, float y) {
  QUON_CHECK(is_unit_fraction(x) && is_unit_fraction(y),
             "intrinsic flow alignment must be finite and between zero and one");
  return UiFlowIntrinsic{x, y};
}

}  // namespace vorla_framework::world::ui_layout::flow
