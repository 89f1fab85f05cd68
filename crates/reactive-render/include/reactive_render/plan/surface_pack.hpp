#pragma once
// Validation and packing of a decorated surface.
//
// `validate_reactive_surface` checks a `ReactiveSurface` rule by rule and
// returns either the first rule it breaks or the surface in packed form:
// every length scaled by the style scale, every paint reduced to one of five
// kinds, gradient stops sorted, corner radii fitted to the rectangle and the
// pointer placed on its edge. `pack_reactive_surface` is the same operation
// under the name the surface preparation uses.
//
// `write_surface_records` turns a packed surface into the five GPU record
// kinds the decorated-surface shader reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "reactive_render/gpu/records.hpp"
#include "reactive_render/plan/components.hpp"
#include "reactive_render/shape.hpp"
#include "reactive_render/surface.hpp"

namespace reactive_render::plan {

using ecs::std_plugins::Vec2;

// The paint index that border-paint errors carry.
inline constexpr uint64_t BORDER_PAINT_INDEX = UINT64_MAX;

struct ReactiveSurfaceError {
  enum class Kind : uint8_t {
    NonFiniteField,
    NegativeSize,
    NonPositiveStyleScale,
    NegativeGradientRadius,
    NonPositiveImageTile,
    NegativeCutoutSize,
    NegativePointerWidth,
    NegativePointerLength,
    MultipleImages,
    GradientWithoutStops,
    NegativeShadowBlur,
  };
  Kind kind = Kind::NonFiniteField;
  std::string field;   // NonFiniteField
  Vec2 vector;         // sizes, radii and tiles
  float value = 0;     // style scale, pointer width or length, shadow blur
  uint64_t index = 0;  // cutout, paint or shadow index

  // The display text.
  std::string message() const;
};

// Number forms of the error texts. `format_float` is the shortest text that
// reads back exactly, without a decimal point for whole numbers and never in
// exponent form (2.5, -2, 0). `format_float_debug` writes whole numbers with
// ".0" and magnitudes of 1e16 and above or below 1e-4 in exponent form
// (-1.0, 1e16, 1e-5). `format_vec2` is "Vec2(x, y)" in the debug form.
std::string format_float(float v);
std::string format_float_debug(float v);
std::string format_vec2(Vec2 v);

struct PackedSurfacePaint {
  enum Kind : uint32_t { SOLID = 0, IMAGE = 1, LINEAR = 2, RADIAL = 3, CONIC = 4 };
  uint32_t kind = SOLID;
  // image: tile width, tile height, origin x, origin y; linear: start, end;
  // radial: center, radius; conic: start angle, center x, center y, 0.
  Vec4 parameters{};
  Vec4 color{};  // solid: the colour; image: the tint; gradients: unused (0)
  std::optional<ImageId> image;
  std::vector<surface::ReactiveGradientStop> stops;  // sorted by offset
  friend bool operator==(const PackedSurfacePaint&, const PackedSurfacePaint&) = default;
};

// The paint kind the surface shader uses for a packed kind.
uint32_t gpu_paint_kind(uint32_t packed_kind);

struct PackedSurfaceCutout {
  Vec4 corners_top{};
  Vec4 corners_bottom{};
  Vec4 geometry{};  // origin x, y, size x, y
  friend bool operator==(const PackedSurfaceCutout&, const PackedSurfaceCutout&) = default;
};

struct PackedSurfaceShadow {
  Vec4 geometry{};  // offset x, y, blur, spread
  Vec4 color{};
  uint8_t inset = 0;
  friend bool operator==(const PackedSurfaceShadow&, const PackedSurfaceShadow&) = default;
};

struct PackedSurfacePointer {
  float center = 0;
  float width = 0;
  float length = 0;
  uint8_t side = surface::ReactivePointer::SIDE_NONE;
  friend bool operator==(const PackedSurfacePointer&, const PackedSurfacePointer&) = default;
};

struct PackedReactiveSurface {
  std::vector<PackedSurfacePaint> fills;
  std::vector<PackedSurfaceCutout> cutouts;
  std::vector<PackedSurfaceShadow> shadows;
  PackedSurfacePaint border;
  Vec4 border_widths{};  // top, right, bottom, left
  PackedSurfacePointer pointer;
  Vec2 size;
  Vec4 corners_top{};
  Vec4 corners_bottom{};
  float style_scale = 1;
  float corner_smoothing = 0;
  uint8_t clip_shadows = 0;
  uint8_t disable_antialias = 0;
  friend bool operator==(const PackedReactiveSurface&, const PackedReactiveSurface&) = default;

  // The image every image paint binds: the first image fill's, else the
  // border's when it is an image.
  std::optional<ImageId> image() const;
};

using SurfaceResult = base::Result<PackedReactiveSurface, ReactiveSurfaceError>;

// `shape`, when given, replaces the surface's corner radii and smoothing.
SurfaceResult validate_reactive_surface(const surface::ReactiveSurface& surface,
                                        const shape::ReactivePresentedShape* shape = nullptr);
inline SurfaceResult pack_reactive_surface(const surface::ReactiveSurface& surface,
                                           const shape::ReactivePresentedShape* shape = nullptr) {
  return validate_reactive_surface(surface, shape);
}

// Bytes the surface's records take in the decorated-surface buffers:
// 192 + 64 per fill + 32 per gradient stop + 48 per shadow and cutout.
uint64_t decorated_surface_upload_bytes(const PackedReactiveSurface& packed);

// The quad extension beyond the body (left, top, right, bottom) that drop
// shadows and the pointer need.
Vec4 surface_outer_extent(const PackedReactiveSurface& packed);

// Where a surface's elements start in the four element buffers (element
// indices, narrowed to u32 when packed).
struct SurfaceRecordRanges {
  uint64_t first_paint = 0;
  uint64_t first_stop = 0;
  uint64_t first_shadow = 0;
  uint64_t first_cutout = 0;
};

// How many elements the surface takes in each buffer: fills + 1 paints (the
// border paint last), the stops of its gradient paints, its shadows and
// cutouts.
struct SurfaceElementCounts {
  uint64_t paints = 0, stops = 0, shadows = 0, cutouts = 0;
  friend bool operator==(const SurfaceElementCounts&, const SurfaceElementCounts&) = default;
};
SurfaceElementCounts surface_element_counts(const PackedReactiveSurface& packed);

// The GPU records of one surface. An index or count beyond u32 stops the
// program with "<what> exceeds the GPU index limit" ("surface paint range",
// "surface fill count", "surface shadow range", "surface shadow count",
// "surface cutout range", "surface cutout count", "surface gradient-stop
// range", "surface gradient-stop end"); an index sum beyond u32 with
// "surface border paint index exceeds GPU address space" or "surface
// gradient-stop index exceeds GPU address space".
gpu::SurfaceHeader pack_surface_header(const PackedReactiveSurface& packed, const SurfaceRecordRanges& ranges);
// Fills then the border paint, stop indices made absolute from `first_stop`.
std::vector<gpu::SurfacePaint> pack_surface_paints(const PackedReactiveSurface& packed, uint64_t first_stop);
std::vector<gpu::GradientStop> pack_surface_stops(const PackedReactiveSurface& packed);
std::vector<gpu::SurfaceShadow> pack_surface_shadows(const PackedReactiveSurface& packed);
std::vector<gpu::SurfaceCutout> pack_surface_cutouts(const PackedReactiveSurface& packed);

// Records of one surface appended to the five arrays; the header refers to
// the first index of each range by its position in those arrays.
struct SurfaceRecords {
  std::vector<gpu::SurfaceHeader> headers;
  std::vector<gpu::SurfacePaint> paints;
  std::vector<gpu::GradientStop> stops;
  std::vector<gpu::SurfaceShadow> shadows;
  std::vector<gpu::SurfaceCutout> cutouts;
};
void write_surface_records(const PackedReactiveSurface& packed, SurfaceRecords& out);

}  // namespace reactive_render::plan
