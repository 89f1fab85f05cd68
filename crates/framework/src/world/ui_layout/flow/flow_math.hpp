#pragma once
// Small rules shared by the flex, grid and measuring code of the solver.

#include <cmath>
#include <cstddef>

#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

namespace vorla_framework::world::ui_layout::flow::detail {

// Every maximum and minimum of the layout ignores a NaN operand: the other
// operand wins (as std::fmax and std::fmin, which are library calls here).
inline float max_of(float a, float b) { return (a < b || std::isnan(a)) ? b : a; }
inline float min_of(float a, float b) { return (b < a || std::isnan(a)) ? b : a; }

// A NaN read from a companion component (a text measurement gone wrong)
// counts as zero, so it cannot spread into positions.
inline float nan_to_zero(float v) { return std::isnan(v) ? 0.0F : v; }

inline bool is_hidden(const UiFlow& flow) { return flow.display == FlowDisplay::None; }
inline bool is_absolute(const UiFlow& flow) { return flow.position == FlowPosition::Absolute; }
inline bool is_grid(const UiFlow& flow) { return flow.display == FlowDisplay::Grid; }
inline bool is_column(const UiFlow& flow) { return flow.axis == FlowAxis::Column; }
inline bool is_wrapped(const UiFlow& flow) { return flow.wrap != 0; }
inline bool is_right_to_left(const UiFlow& flow) {
  return flow.layout_direction == FlowDirection::RightToLeft;
}

inline bool is_stretch(FlowAlign align) {
  return align == FlowAlign::Stretch || align == FLOW_ALIGN_UNSET;
}
inline bool is_end(FlowAlign align) { return align == FlowAlign::End || align == FlowAlign::FlexEnd; }

// `align_self`, or the container's `align_items` when unset.
inline FlowAlign item_alignment(const UiFlow& item, const UiFlow& container) {
  return item.align_self != FLOW_ALIGN_UNSET ? item.align_self : container.align_items;
}

// The largest of a series, NaN-ignoring; `value` stays 0 for an empty one.
struct Largest {
  bool any = false;
  float value = 0.0F;
  void add(float v) {
    value = any ? max_of(value, v) : v;
    any = true;
  }
};

// Min/max clamps in their fixed order (min width, min height, max width,
// max height), each only when definite; widths are Percent of `rw`, heights
// of `rh`. A maximum below the minimum wins.
inline void clamp_to_bounds(const UiFlow& flow, float rw, float rh, float& w, float& h) {
  if (auto v = flow.min_width.resolve(rw)) w = max_of(w, *v);
  if (auto v = flow.min_height.resolve(rh)) h = max_of(h, *v);
  if (auto v = flow.max_width.resolve(rw)) w = min_of(w, *v);
  if (auto v = flow.max_height.resolve(rh)) h = min_of(h, *v);
}

// Where a line's items start and what is added between them, from the
// distributable space `d` and the item count `n`.
struct Justification {
  float start = 0.0F;
  float between = 0.0F;
};

inline Justification justify(FlowJustify justify_content, float d, std::size_t n) {
  const auto count = static_cast<float>(n);
  switch (justify_content) {
    case FlowJustify::End:
    case FlowJustify::FlexEnd:
      return {d, 0.0F};
    case FlowJustify::Center:
      return {d * 0.5F, 0.0F};
    case FlowJustify::SpaceBetween:
      return {0.0F, n > 1 ? d / (count - 1.0F) : 0.0F};
    case FlowJustify::SpaceEvenly:
      return {d / (count + 1.0F), d / (count + 1.0F)};
    case FlowJustify::SpaceAround:
      if (n == 0) return {};
      return {d / count * 0.5F, d / count};
    default:  // Start, FlexStart, Stretch, unset
      return {};
  }
}

}  // namespace vorla_framework::world::ui_layout::flow::detail
