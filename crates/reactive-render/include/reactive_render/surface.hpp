#pragma once
// The decorated UI surface: a rounded rectangle with ordered fills, a border,
// an optional pointer, cutouts and shadows.
//
// `ReactiveSurface` is a plain copyable record: a copy duplicates its lists
// and takes one more reference on each image handle it holds; cloning its
// entity clones it by value. Lengths are authored in logical pixels and
// scaled by `style_scale` (world units per logical pixel); `size` is in
// world units. Validation and packing happen in the render world.
//
// Registration: the component requires `Transform`, `Visibility` and
// `VisibilityClass` (in that order) and has one hook, `on_add`, which
// appends the surface's type id to the entity's `VisibilityClass` (without
// looking for an existing entry). No other hook is registered, so the class
// entry outlives a removed surface.

#include <cstdint>
#include <variant>
#include <vector>

#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/world.hpp"

namespace reactive_render::surface {

using ecs::std_plugins::Vec2;
using ecs::std_plugins::Vec4;
using ImageHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;

// Linear RGBA.
struct ReactiveColor {
  float r = 0, g = 0, b = 0, a = 0;
  friend constexpr bool operator==(const ReactiveColor&, const ReactiveColor&) = default;
};

struct ReactiveGradientStop {
  ReactiveColor color;
  float offset = 0;
  friend constexpr bool operator==(const ReactiveGradientStop&, const ReactiveGradientStop&) = default;
};

namespace paint {
struct Solid {
  ReactiveColor color;
  friend bool operator==(const Solid&, const Solid&) = default;
};
struct Image {
  ImageHandle image;
  Vec2 tile_size;
  Vec2 origin;
  ReactiveColor tint{1, 1, 1, 1};
  friend bool operator==(const Image&, const Image&) = default;
};
struct ImageFill {
  ImageHandle image;
  ReactiveColor tint{1, 1, 1, 1};
  friend bool operator==(const ImageFill&, const ImageFill&) = default;
};
struct ImageRegion {
  ImageHandle image;
  Vec2 uv_min;
  Vec2 uv_size{1, 1};
  ReactiveColor tint{1, 1, 1, 1};
  friend bool operator==(const ImageRegion&, const ImageRegion&) = default;
};
// Absolute geometry (logical pixels).
struct Linear {
  Vec2 start, end;
  std::vector<ReactiveGradientStop> stops;
  friend bool operator==(const Linear&, const Linear&) = default;
};
// Geometry as fractions of the surface size.
struct LinearRelative {
  Vec2 start, end;
  std::vector<ReactiveGradientStop> stops;
  friend bool operator==(const LinearRelative&, const LinearRelative&) = default;
};
struct Radial {
  Vec2 center, radius;
  std::vector<ReactiveGradientStop> stops;
  friend bool operator==(const Radial&, const Radial&) = default;
};
struct RadialRelative {
  Vec2 center, radius;
  std::vector<ReactiveGradientStop> stops;
  friend bool operator==(const RadialRelative&, const RadialRelative&) = default;
};
struct Conic {
  float start_angle = 0;  // radians
  Vec2 center;
  std::vector<ReactiveGradientStop> stops;
  friend bool operator==(const Conic&, const Conic&) = default;
};
struct ConicRelative {
  float start_angle = 0;
  Vec2 center;
  std::vector<ReactiveGradientStop> stops;
  friend bool operator==(const ConicRelative&, const ConicRelative&) = default;
};
}  // namespace paint

// One of ten paint variants, in this order.
using ReactivePaint = std::variant<paint::Solid, paint::Image, paint::ImageFill, paint::ImageRegion, paint::Linear,
                                   paint::LinearRelative, paint::Radial, paint::RadialRelative, paint::Conic,
                                   paint::ConicRelative>;

// Corner radii (x horizontal, y vertical) as two vectors:
// (top-left x, y, top-right x, y) and (bottom-right x, y, bottom-left x, y).
struct ReactiveCornerRadii {
  Vec4 top;
  Vec4 bottom;
  friend constexpr bool operator==(const ReactiveCornerRadii&, const ReactiveCornerRadii&) = default;
};

struct ReactiveCutout {
  ReactiveCornerRadii corners;
  Vec2 origin;
  Vec2 size;
  friend constexpr bool operator==(const ReactiveCutout&, const ReactiveCutout&) = default;
};

struct ReactiveShadow {
  Vec2 offset;
  float blur = 0;
  float spread = 0;
  ReactiveColor color;
  uint8_t inset = 0;  // 0 drop shadow outside the body, 1 inset
  friend constexpr bool operator==(const ReactiveShadow&, const ReactiveShadow&) = default;
};

struct ReactiveBorder {
  ReactivePaint paint;
  float top = 0, right = 0, bottom = 0, left = 0;
  friend bool operator==(const ReactiveBorder&, const ReactiveBorder&) = default;
};

struct ReactivePointer {
  static constexpr uint8_t SIDE_TOP = 0, SIDE_RIGHT = 1, SIDE_BOTTOM = 2, SIDE_LEFT = 3, SIDE_NONE = 255;
  float center = 0;  // position along its side
  float width = 0;
  float length = 0;
  uint8_t side = SIDE_NONE;
  friend constexpr bool operator==(const ReactivePointer&, const ReactivePointer&) = default;
};

struct ReactiveSurface {
  static constexpr bool tracks_column_changes = true;
  using Required =
      ecs::Requires<ecs::std_plugins::Transform, ecs::std_plugins::Visibility, ecs::std_plugins::VisibilityClass>;
  // Appends this component's type id to the entity's `VisibilityClass`.
  static void on_add(ecs::DeferredWorld w, ecs::HookContext ctx);

  std::vector<ReactivePaint> fills;
  std::vector<ReactiveCutout> cutouts;
  std::vector<ReactiveShadow> shadows;
  ReactiveBorder border;
  ReactivePointer pointer;
  Vec2 size;
  ReactiveCornerRadii corners;
  float style_scale = 1;
  float corner_smoothing = 0;
  uint8_t clip_shadows = 0;       // 1: shadows are clipped with the surface
  uint8_t disable_antialias = 0;  // 1: hard edges

  friend bool operator==(const ReactiveSurface&, const ReactiveSurface&) = default;
};

}  // namespace reactive_render::surface
