#pragma once
// The engine's UI node layer: data only.
//
// A UI node is an entity with `Node` (its style). The layout pass, which
// lives with the framework's flow solver, reads the style of every node of
// a `ChildOf` tree and writes `ComputedNode` (laid-out size, content size,
// inverse scale factor) and `UiGlobalTransform` (the node's centre), only
// where a value changed. The remaining components are what the node shows
// (background, border, shadows, text style, image, material) and how it is
// offset (`UiTransform`, `ScrollPosition`); the engine defines them, it
// does not draw them.
//
// Units: style lengths are logical pixels (or a percentage of the parent,
// or of the viewport); computed values are physical pixels, and
// `inverse_scale_factor` turns them back into logical ones.
//
// UI opacity: `UiOpacity` is the factor an entity contributes to itself and
// its descendants; `ComputedUiOpacity` is the product of the factors on the
// path from the hierarchy's root to the entity (1 when there are none).

#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/type_id.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/math.hpp"

namespace ecs::std_plugins {

struct Font;

struct UiOpacity {
  static constexpr bool tracks_column_changes = true;
  float value = 1;
  friend constexpr bool operator==(UiOpacity, UiOpacity) = default;
};

struct ComputedUiOpacity {
  static constexpr bool tracks_column_changes = true;
  float value = 1;
  friend constexpr bool operator==(ComputedUiOpacity, ComputedUiOpacity) = default;
};

// ----------------------------------------------------------------- style

// A length of the UI style.
struct Val {
  // Em and Rem are font-relative; places without a font size take 16 px.
  enum class Kind : uint8_t { Auto, Px, Percent, Vw, Vh, VMin, VMax, Em, Rem };
  Kind kind = Kind::Auto;
  float value = 0;

  static constexpr Val auto_val() { return {}; }
  static constexpr Val px(float v) { return {Kind::Px, v}; }
  static constexpr Val percent(float v) { return {Kind::Percent, v}; }  // 100 = the whole reference
  static constexpr Val vw(float v) { return {Kind::Vw, v}; }
  static constexpr Val vh(float v) { return {Kind::Vh, v}; }
  static constexpr Val vmin(float v) { return {Kind::VMin, v}; }
  static constexpr Val vmax(float v) { return {Kind::VMax, v}; }
  static constexpr Val em(float v) { return {Kind::Em, v}; }
  static constexpr Val rem(float v) { return {Kind::Rem, v}; }
  friend constexpr bool operator==(Val, Val) = default;
};

struct UiRect {
  Val left, right, top, bottom;
  static constexpr UiRect all(Val v) { return {v, v, v, v}; }
  friend constexpr bool operator==(const UiRect&, const UiRect&) = default;
};

enum class Display : uint8_t { Flex, Grid, None };
enum class PositionType : uint8_t { Relative, Absolute };
enum class FlexDirection : uint8_t { Row, Column };
enum class FlexWrap : uint8_t { NoWrap, Wrap };
enum class JustifyContent : uint8_t { Default, Start, End, FlexStart, FlexEnd, Center, Stretch, SpaceBetween,
                                      SpaceEvenly, SpaceAround };
enum class AlignItems : uint8_t { Default, Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class OverflowAxis : uint8_t { Visible, Clip, Hidden, Scroll };
// The inline (reading) direction of a node's row layout.
enum class InlineDirection : uint8_t { Inherit, LeftToRight, RightToLeft };

struct Overflow {
  OverflowAxis x = OverflowAxis::Visible;
  OverflowAxis y = OverflowAxis::Visible;
  friend constexpr bool operator==(Overflow, Overflow) = default;
};

// ---------------------------------------------------------- layout output

// Written by the layout pass (physical pixels).
struct ComputedNode {
  static constexpr bool tracks_column_changes = true;
  Vec2 size;
  Vec2 content_size;  // the extent of the in-flow children, padding included
  float inverse_scale_factor = 1;
  friend constexpr bool operator==(const ComputedNode&, const ComputedNode&) = default;
};

// The node's centre in the window (physical pixels, y down); written by the
// layout pass, `UiTransform` and scrolling included.
struct UiGlobalTransform {
  Vec2 translation;
  friend constexpr bool operator==(const UiGlobalTransform&, const UiGlobalTransform&) = default;
};

// The style of a UI node; brings its layout output with it.
struct Node {
  using Required = Requires<ComputedNode, UiGlobalTransform>;
  // Layout and direction watch for new and changed styles every frame.
  static constexpr bool tracks_column_changes = true;
  Display display = Display::Flex;
  PositionType position_type = PositionType::Relative;
  // Absolute: distances from the parent's content edges. Relative: a
  // visual offset after layout.
  Val left, right, top, bottom;
  UiRect margin;
  UiRect padding{Val::px(0), Val::px(0), Val::px(0), Val::px(0)};
  Val width, height, min_width, min_height, max_width, max_height;
  std::optional<float> aspect_ratio;
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  float flex_grow = 0;
  float flex_shrink = 1;
  JustifyContent justify_content = JustifyContent::Default;
  AlignItems align_items = AlignItems::Default;
  Val column_gap = Val::px(0);
  Val row_gap = Val::px(0);
  Overflow overflow;
  InlineDirection direction = InlineDirection::Inherit;
  friend bool operator==(const Node&, const Node&) = default;
};

// How far the node's content is scrolled (logical pixels).
struct ScrollPosition {
  static constexpr bool tracks_column_changes = true;
  Vec2 offset;
  friend constexpr bool operator==(ScrollPosition, ScrollPosition) = default;
};

// An offset, scale and rotation (radians) of the node after layout.
struct UiTransform {
  static constexpr bool tracks_column_changes = true;
  Val translation_x, translation_y;
  Vec2 scale{1, 1};
  float rotation = 0;
  friend constexpr bool operator==(const UiTransform&, const UiTransform&) = default;
};

// The scale of the whole UI against the window (a resource).
struct UiScale {
  float value = 1;
};

// --------------------------------------------------------------- painting

struct BackgroundColor {
  Color color{0, 0, 0, 0};
  friend constexpr bool operator==(BackgroundColor, BackgroundColor) = default;
};

// (The image sampler has its own `BorderColor`.)
struct UiBorderColor {
  Color color{0, 0, 0, 0};
  friend constexpr bool operator==(UiBorderColor, UiBorderColor) = default;
};

struct ShadowStyle {
  Color color{0, 0, 0, 1};
  Val x_offset, y_offset, spread_radius, blur_radius;
  friend constexpr bool operator==(const ShadowStyle&, const ShadowStyle&) = default;
};

struct BoxShadow {
  std::vector<ShadowStyle> shadows;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

enum class JustifyText : uint8_t { Left, Center, Right, Justified };
enum class LineBreak : uint8_t { WordBoundary, AnyCharacter, WordOrCharacter, NoWrap };

// How a text node lays out its lines.
struct TextLayout {
  JustifyText justify = JustifyText::Left;
  LineBreak linebreak = LineBreak::WordBoundary;
  friend constexpr bool operator==(TextLayout, TextLayout) = default;
};

// The unit of a text size: logical pixels, or relative to the viewport or
// to the root font size.
enum class FontSizeUnit : uint8_t { Px, Vw, Vh, VMin, VMax, Rem };

struct TextFont {
  std::optional<Handle<Font>> font;
  float font_size = 20;
  FontSizeUnit font_size_unit = FontSizeUnit::Px;
};

struct TextColor {
  static constexpr bool tracks_column_changes = true;
  Color color = Color::white();
  friend constexpr bool operator==(TextColor, TextColor) = default;
};

struct TextShadow {
  Vec2 offset{4, 4};
  Color color{0, 0, 0, 0.75F};
  friend constexpr bool operator==(TextShadow, TextShadow) = default;
};

struct ImageNode {
  Handle<Image> image;
  Color color = Color::white();
  bool flip_x = false;
  bool flip_y = false;
};

// A node drawn by a custom material: the material asset by id and its type.
struct MaterialNode {
  UntypedAssetId material;
  TypeId material_type;
};

}  // namespace ecs::std_plugins
