#pragma once
// The flow layout model: the settings every laid-out scene primitive carries
// (`UiFlow`) and the four companions that refine a node (`UiFlowMeasure`,
// `UiFlowBaseline`, `UiFlowIntrinsic`, `UiFlowFit`).
//
// These are plain values. `UiFlow` accepts any numbers: the builders validate
// theirs before storing them, and the solver tolerates whatever gets through
// (negative sizes end as zero, an unusable aspect ratio is ignored, NaN sizes
// resolve to zero). The only validating constructor here is
// `UiFlowIntrinsic::create`.
//
// Units: every length is an f32 in layout units (the logical pixels of the
// surface). Positions are measured from the parent's top-left corner, x to
// the right and y downwards.

#include <cstdint>
#include <optional>
#include <vector>

namespace vorla_framework::world::ui_layout::flow {

// Tag of a `FlowLength`. Values outside the four variants are read like
// `Auto`.
enum class FlowLengthKind : std::uint32_t {
  Auto = 0,     // no value; its meaning depends on the field
  Px = 1,       // the payload, in layout units
  Percent = 2,  // the payload times the field's reference length (1.0 = 100 %)
  Fr = 3,       // a flexible fraction; only grid track lists give it meaning
};

// A tagged length: a u32 tag followed by an f32 payload.
struct FlowLength {
  FlowLengthKind kind = FlowLengthKind::Auto;
  float value = 0.0F;

  static constexpr FlowLength auto_length() { return {}; }
  static constexpr FlowLength px(float v) { return {FlowLengthKind::Px, v}; }
  static constexpr FlowLength percent(float v) { return {FlowLengthKind::Percent, v}; }
  static constexpr FlowLength fr(float v) { return {FlowLengthKind::Fr, v}; }

  // `Px` or `Percent`: the length resolves to a number.
  constexpr bool is_definite() const {
    return kind == FlowLengthKind::Px || kind == FlowLengthKind::Percent;
  }

  // The number this length stands for against `reference`, or nothing for
  // `Auto`, `Fr` and unknown tags.
  constexpr std::optional<float> resolve(float reference) const {
    if (kind == FlowLengthKind::Px) return value;
    if (kind == FlowLengthKind::Percent) return value * reference;
    return std::nullopt;
  }

  // As `resolve`, with zero where there is no number.
  constexpr float resolve_or_zero(float reference) const {
    return resolve(reference).value_or(0.0F);
  }

  friend constexpr bool operator==(const FlowLength&, const FlowLength&) = default;
};

enum class GridLineKind : std::uint16_t {
  Auto = 0,  // automatic placement
  Line = 1,  // a 1-based line number
};

// Start of a grid placement: a u16 tag and an i16 value. Unknown tags are
// read as automatic placement.
struct GridLine {
  GridLineKind kind = GridLineKind::Auto;
  std::int16_t value = 0;

  static constexpr GridLine automatic() { return {}; }
  static constexpr GridLine line(std::int16_t number) { return {GridLineKind::Line, number}; }

  friend constexpr bool operator==(const GridLine&, const GridLine&) = default;
};

enum class GridEndKind : std::uint16_t {
  SpanOne = 0,  // spans one track
  Line = 1,     // an exclusive, 1-based end line (i16)
  Span = 2,     // a span count (u16)
};

// End of a grid placement: a u16 tag and a 16-bit value whose meaning
// follows the tag. Unknown tags are read as a span of one.
struct GridEnd {
  GridEndKind kind = GridEndKind::SpanOne;
  std::uint16_t bits = 0;

  static constexpr GridEnd span_one() { return {}; }
  static constexpr GridEnd line(std::int16_t number) {
    return {GridEndKind::Line, static_cast<std::uint16_t>(number)};
  }
  static constexpr GridEnd span(std::uint16_t count) { return {GridEndKind::Span, count}; }

  constexpr std::int16_t end_line() const { return static_cast<std::int16_t>(bits); }
  constexpr std::uint16_t span_count() const { return bits; }

  friend constexpr bool operator==(const GridEnd&, const GridEnd&) = default;
};

enum class FlowPosition : std::uint8_t {
  Relative = 0,  // an in-flow item
  Absolute = 1,  // placed by its insets, outside its parent's flex or grid
};

enum class FlowAxis : std::uint8_t {
  Row = 0,     // main axis horizontal
  Column = 1,  // main axis vertical
};

// Only `RightToLeft` changes layout: a row lays its in-flow children out in
// reverse order (justification still runs from the left).
enum class FlowDirection : std::uint8_t {
  Inherit = 0,
  LeftToRight = 1,
  RightToLeft = 2,
};

// The value 2 is laid out exactly like `Flex`.
enum class FlowDisplay : std::uint8_t {
  Flex = 0,
  Grid = 1,
  None = 3,  // the node and its subtree get size zero
};

// Cross-axis alignment. `Start`/`FlexStart` and `End`/`FlexEnd` behave
// alike; `Baseline` acts only on the items of a row (elsewhere as `Start`).
enum class FlowAlign : std::uint8_t {
  Start = 0,
  End = 1,
  FlexStart = 2,
  FlexEnd = 3,
  Center = 4,
  Baseline = 5,
  Stretch = 6,
};

// Distribution of free main-axis space. `Stretch` distributes nothing.
enum class FlowJustify : std::uint8_t {
  Start = 0,
  End = 1,
  FlexStart = 2,
  FlexEnd = 3,
  Center = 4,
  Stretch = 5,
  SpaceBetween = 6,
  SpaceEvenly = 7,
  SpaceAround = 8,
};

// The unset marker of the alignment fields: the byte 255, no variant of
// either enumeration.
inline constexpr FlowAlign FLOW_ALIGN_UNSET{255};
inline constexpr FlowJustify FLOW_JUSTIFY_UNSET{255};

enum class FlowFitMode : std::uint8_t {
  Contain = 0,  // the smaller of the two ratios
  Cover = 1,    // the larger of the two ratios
};

// The layout settings of one node. `UiFlow{}` is the default preset;
// `row()` and `column()` are the presets that widgets use.
struct UiFlow {
  static constexpr bool tracks_column_changes = true;
  std::vector<FlowLength> columns;  // grid column tracks
  std::vector<FlowLength> rows;     // grid row tracks
  // Width divided by height; used only when finite and greater than zero.
  std::optional<float> aspect_ratio;

  // Absolute node: distances from the parent's content edges. Relative node:
  // a visual offset of (left - right, top - bottom) added after layout.
  FlowLength left, right, top, bottom;
  // Outer spacing of a flex item; `Auto` means no margin.
  FlowLength margin_left, margin_right, margin_top, margin_bottom;
  FlowLength padding_left = FlowLength::px(0.0F);
  FlowLength padding_right = FlowLength::px(0.0F);
  FlowLength padding_top = FlowLength::px(0.0F);
  FlowLength padding_bottom = FlowLength::px(0.0F);
  FlowLength width, height;  // `Auto` = content size
  FlowLength min_width, min_height;
  // Applied after the minimum, so a maximum below the minimum wins.
  FlowLength max_width, max_height;
  FlowLength column_gap;  // `Auto` and `Px` 0 both give zero spacing
  FlowLength row_gap;

  GridLine grid_column_start;
  GridEnd grid_column_end;
  GridLine grid_row_start;
  GridEnd grid_row_end;

  float grow = 0.0F;    // negative values count as 0
  float shrink = 1.0F;  // negative values count as 0
  FlowPosition position = FlowPosition::Relative;
  FlowAxis axis = FlowAxis::Row;
  std::uint8_t wrap = 0;  // non-zero: items break into several lines
  FlowDirection layout_direction = FlowDirection::Inherit;
  FlowDisplay display = FlowDisplay::Flex;
  FlowAlign align_items = FLOW_ALIGN_UNSET;   // unset behaves like `Stretch`
  FlowAlign align_self = FLOW_ALIGN_UNSET;    // unset takes the parent's `align_items`
  FlowAlign justify_self = FLOW_ALIGN_UNSET;  // grid cells; unset behaves like `Stretch`
  FlowJustify justify_content = FLOW_JUSTIFY_UNSET;  // unset behaves like `Start`

  // As the default, with both gaps `Px` 0.
  static UiFlow row();
  // As `row()`, with the `Column` axis.
  static UiFlow column();

  friend bool operator==(const UiFlow&, const UiFlow&) = default;
};

// The measured content size of a node, used as the content size of a node
// without in-flow children.
struct UiFlowMeasure {
  static constexpr bool tracks_column_changes = true;
  float width = 0.0F;
  float height = 0.0F;
  friend constexpr bool operator==(const UiFlowMeasure&, const UiFlowMeasure&) = default;
};

// Distance from the top of the node to its first baseline; overrides the
// computed baseline.
struct UiFlowBaseline {
  static constexpr bool tracks_column_changes = true;
  float offset = 0.0F;
  friend constexpr bool operator==(const UiFlowBaseline&, const UiFlowBaseline&) = default;
};

// With `UiFlowMeasure` present, the node is presented at its measured size,
// placed inside its laid-out box at fraction x of the horizontal and y of the
// vertical free space (0 = left or top, 0.5 = centre, 1 = right or bottom).
struct UiFlowIntrinsic {
  static constexpr bool tracks_column_changes = true;
  float x = 0.0F;
  float y = 0.0F;

  // Panics with "intrinsic flow alignment must be finite and
  // between zero and one" unless both fractions are finite and within
  // [0, 1] (-0.0 passes).
  static UiFlowIntrinsic create(float x, float y);

  friend constexpr bool operator==(const UiFlowIntrinsic&, const UiFlowIntrinsic&) = default;
};

// Scales an absolute leaf to its parent's laid-out size, keeping the aspect
// of its `UiFlowMeasure`. Only valid on a node with `position` `Absolute`
// and no child entities; the tree collection checks both.
struct UiFlowFit {
  static constexpr bool tracks_column_changes = true;
  FlowFitMode mode = FlowFitMode::Contain;
  friend constexpr bool operator==(const UiFlowFit&, const UiFlowFit&) = default;
};

}  // namespace vorla_framework::world::ui_layout::flow
