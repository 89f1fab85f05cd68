/*
 * Checks the path of a ReactiveSurface from styling input to GPU records.
 * validate_reactive_surface either returns an error for the first broken rule or a
 * PackedReactiveSurface with lengths scaled, radii fitted, relative positions resolved and
 * gradient stops sorted. The later tests feed that packed form to the byte count, the outer extent
 * and the record writers, so they dereference the result and need valid input. Records of many
 * surfaces share the same arrays, and each header finds its own through start indices and counts.
 */
#include "reactive_render/plan/surface_pack.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace reactive_render::plan {
namespace {

using namespace surface;
using ecs::std_plugins::AssetIndex;
using ecs::std_plugins::Image;
using ImgHandle = ecs::std_plugins::Handle<Image>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Equal indices give equal image ids, which is how the tests choose between one shared image and
// two distinct ones.
ImgHandle image(uint32_t index) { return ImgHandle::weak(AssetIndex{index, 1}); }

// Width and height differ, so a calculation that mixes up the axes gives a wrong number.
ReactiveSurface base_surface() {
  ReactiveSurface s;
  s.size = {100, 200};
  return s;
}

// Stores each stop's input position in its red channel: stops({1, 0}) gives red 0 at offset 1 and
// red 1 at offset 0. After sorting, the red values show where each stop came from.
std::vector<ReactiveGradientStop> stops(std::initializer_list<float> offsets) {
  std::vector<ReactiveGradientStop> out;
  float n = 0;
  for (float o : offsets) out.push_back({{n++, 0, 0, 1}, o});
  return out;
}

// Folds both outcomes into one string, so a table row can expect "ok" or the full message in the
// same column.
std::string error_of(const ReactiveSurface& s, const shape::ReactivePresentedShape* shape = nullptr) {
  const auto r = validate_reactive_surface(s, shape);
  return r.ok() ? std::string("ok") : r.error().message();
}

TEST(SurfaceNumberFormat, DisplayAndDebugForms) {
  // The two forms part at whole numbers, where debug adds ".0", and at extremes, where debug turns
  // to an exponent: 1e16 and 0.00001 use one, while 0.0001 is still written out.
  const struct {
    float v;
    const char* display;
    const char* debug;
  } cases[] = {
      {0, "0", "0.0"},
      {-2, "-2", "-2.0"},
      {2.5f, "2.5", "2.5"},
      {1e16f, "10000000000000000", "1e16"},
      {1e-5f, "0.00001", "1e-5"},
      {-0.0f, "-0", "-0.0"},
      {1.5e-5f, "0.000015", "1.5e-5"},
      {0.0001f, "0.0001", "0.0001"},
      {123456.7f, "123456.7", "123456.7"},
      {kNaN, "NaN", "NaN"},
      {-kInf, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.v), c.display) << c.display;
    EXPECT_EQ(format_float_debug(c.v), c.debug) << c.debug;
  }
  // Vectors print their components in the debug form, while a lone number in a surface message
  // uses the display form. That is why the table below has "Vec2(-1.0, 2.0)" beside "must be
  // positive: -2".
  EXPECT_EQ(format_vec2({-1, 2}), "Vec2(-1.0, 2.0)");
  EXPECT_EQ(format_vec2({-1, 2.5f}), "Vec2(-1.0, 2.5)");
}

// Each row breaks one rule; where a surface breaks two, the first in check
// order is the one reported.
TEST(ValidateReactiveSurface, FirstBrokenRuleInCheckOrder) {
  using Edit = std::function<void(ReactiveSurface&)>;
  // Messages report values after scaling: a relative radius of (-0.5, 0.5) on 100 x 200 reads
  // (-50.0, 100.0), and a pointer length of -1.5 at scale 2 reads -3. A corner of 3e38 is finite,
  // but times 10 it overflows a float and is rejected. The border paint has no fill number and is
  // reported as gradient 18446744073709551615, the largest 64-bit unsigned value. A pointer side
  // of 255 means no pointer, so its other fields are not looked at.
  const struct {
    const char* name;
    Edit edit;
    // Compared as a whole string, so rewording a message or changing its number format breaks the
    // row.
    const char* message;
  } cases[] = {
      {"NaN width", [](auto& s) { s.size.x = kNaN; }, "surface field `size` is not finite"},
      {"size before scale", [](auto& s) { s.size.y = kInf; s.style_scale = kNaN; },
       "surface field `size` is not finite"},
      {"scale", [](auto& s) { s.style_scale = kInf; }, "surface field `style_scale` is not finite"},
      {"smoothing before negative size",
       [](auto& s) { s.corner_smoothing = kNaN; s.size = {-1, 2}; },
       "surface field `corner_smoothing` is not finite"},
      {"negative size", [](auto& s) { s.size = {-1, 2}; }, "surface size cannot be negative: Vec2(-1.0, 2.0)"},
      {"zero scale", [](auto& s) { s.style_scale = 0; }, "surface style scale must be positive: 0"},
      {"negative scale", [](auto& s) { s.style_scale = -2; }, "surface style scale must be positive: -2"},
      {"corner", [](auto& s) { s.corners.top.z = kNaN; }, "surface field `top_right` is not finite"},
      {"corner scaled to infinity",
       [](auto& s) { s.corners.bottom.z = 3e38f; s.style_scale = 10; },
       "surface field `bottom_left` is not finite"},
      {"solid", [](auto& s) { s.fills = {paint::Solid{{1, kNaN, 0, 1}}}; }, "surface field `solid` is not finite"},
      {"image tile", [](auto& s) { s.fills = {paint::Image{image(1), {kNaN, 1}, {}, {}}}; },
       "surface field `image.tile_size` is not finite"},
      {"image origin", [](auto& s) { s.fills = {paint::Image{image(1), {1, 1}, {kInf, 0}, {}}}; },
       "surface field `image.origin` is not finite"},
      {"image zero tile", [](auto& s) { s.fills = {paint::Image{image(1), {0, 4}, {}, {}}}; },
       "surface image tile must be positive: Vec2(0.0, 4.0)"},
      {"image fill tint", [](auto& s) { s.fills = {paint::ImageFill{image(1), {kNaN, 0, 0, 0}}}; },
       "surface field `image_fill.tint` is not finite"},
      {"region negative uv", [](auto& s) { s.fills = {paint::ImageRegion{image(1), {}, {-1, 1}, {}}}; },
       "surface image tile must be positive: Vec2(-1.0, 1.0)"},
      {"region uv size", [](auto& s) { s.fills = {paint::ImageRegion{image(1), {}, {kNaN, 1}, {}}}; },
       "surface field `image_region.uv_size` is not finite"},
      {"linear end", [](auto& s) { s.fills = {paint::Linear{{}, {kNaN, 0}, stops({0})}}; },
       "surface field `linear.end` is not finite"},
      {"relative start", [](auto& s) { s.fills = {paint::LinearRelative{{kNaN, 0}, {}, {}}}; },
       "surface field `linear_relative.start` is not finite"},
      {"radial negative radius", [](auto& s) { s.fills = {paint::Radial{{}, {-1, 2}, {}}}; },
       "gradient radius cannot be negative: Vec2(-1.0, 2.0)"},
      {"relative radius shown scaled", [](auto& s) { s.fills = {paint::RadialRelative{{}, {-0.5f, 0.5f}, stops({0})}}; },
       "gradient radius cannot be negative: Vec2(-50.0, 100.0)"},
      {"conic centre before angle", [](auto& s) { s.fills = {paint::Conic{kNaN, {kNaN, 0}, {}}}; },
       "surface field `conic.center` is not finite"},
      {"conic relative angle", [](auto& s) { s.fills = {paint::ConicRelative{kInf, {}, {}}}; },
       "surface field `conic_relative.start_angle` is not finite"},
      {"gradient at fill 2 without stops",
       [](auto& s) { s.fills = {paint::Solid{}, paint::Solid{}, paint::Linear{}}; },
       "surface gradient 2 has no stops"},
      {"border gradient without stops", [](auto& s) { s.border.paint = paint::Conic{}; },
       "surface gradient 18446744073709551615 has no stops"},
      {"NaN offset of stop 1 in fill 1",
       [](auto& s) { s.fills = {paint::Solid{}, paint::Linear{{}, {}, stops({0, kNaN})}}; },
       "surface field `gradient[1].stop[1].offset` is not finite"},
      {"stop colour", [](auto& s) { auto st = stops({0}); st[0].color.a = kInf; s.fills = {paint::Radial{{}, {}, st}}; },
       "surface field `gradient[0].stop[0].color` is not finite"},
      {"fills before border widths",
       [](auto& s) { s.border.top = kNaN; s.fills = {paint::Solid{{kNaN, 0, 0, 0}}}; },
       "surface field `solid` is not finite"},
      {"border width", [](auto& s) { s.border.bottom = kNaN; }, "surface field `border.bottom` is not finite"},
      {"border widths before the border paint",
       [](auto& s) { s.border.left = kInf; s.border.paint = paint::Linear{}; },
       "surface field `border.left` is not finite"},
      {"pointer width", [](auto& s) { s.pointer = {0, -1, 1, 0}; }, "surface pointer width cannot be negative: -1"},
      {"pointer length scaled",
       [](auto& s) { s.pointer = {0, 1, -1.5f, 2}; s.style_scale = 2; },
       "surface pointer length cannot be negative: -3"},
      {"pointer centre", [](auto& s) { s.pointer = {kNaN, -1, 1, 1}; }, "surface field `pointer.center` is not finite"},
      {"no pointer is not checked", [](auto& s) { s.pointer = {kNaN, -1, -1, 255}; }, "ok"},
      {"cutout origin", [](auto& s) { s.cutouts = {{}, ReactiveCutout{{}, {kNaN, 0}, {}}}; },
       "surface field `cutout[1].origin` is not finite"},
      {"cutout size", [](auto& s) { s.cutouts = {ReactiveCutout{{}, {}, {kInf, 0}}}; },
       "surface field `cutout[0].size` is not finite"},
      {"cutout negative size", [](auto& s) { s.cutouts = {{}, {}, ReactiveCutout{{}, {}, {2, -1}}}; },
       "surface cutout 2 cannot have negative size: Vec2(2.0, -1.0)"},
      {"cutout corner has no prefix",
       [](auto& s) { s.cutouts = {ReactiveCutout{{{0, 0, 0, 0}, {0, 0, kNaN, 0}}, {}, {1, 1}}}; },
       "surface field `bottom_left` is not finite"},
      {"two images",
       [](auto& s) { s.fills = {paint::ImageFill{image(1), {}}, paint::Image{image(2), {1, 1}, {}, {}}}; },
       "one surface draw cannot bind more than one distinct image"},
      {"fill and border images differ",
       [](auto& s) { s.fills = {paint::ImageFill{image(1), {}}}; s.border.paint = paint::ImageFill{image(3), {}}; },
       "one surface draw cannot bind more than one distinct image"},
      {"fill and border share an image",
       [](auto& s) { s.fills = {paint::ImageFill{image(1), {}}}; s.border.paint = paint::ImageFill{image(1), {}}; },
       "ok"},
      {"images before shadows",
       [](auto& s) {
         s.fills = {paint::ImageFill{image(1), {}}, paint::ImageFill{image(2), {}}};
         // The NaN blur is a second error placed on purpose behind the image conflict, so the row
         // fails if shadows are checked before images.
         s.shadows = {ReactiveShadow{{}, kNaN, 0, {}, 0}};
       },
       "one surface draw cannot bind more than one distinct image"},
      {"shadow spread", [](auto& s) { s.shadows = {ReactiveShadow{{}, 1, kNaN, {}, 0}}; },
       "surface field `shadow.spread` is not finite"},
      {"shadow colour", [](auto& s) { s.shadows = {ReactiveShadow{{}, 1, 1, {kNaN, 0, 0, 0}, 0}}; },
       "surface field `shadow.color` is not finite"},
      {"shadow blur scaled",
       [](auto& s) { s.shadows = {ReactiveShadow{{}, -1, 0, {}, 0}}; s.style_scale = 2; },
       "surface shadow 0 has negative blur -2"},
      {"negative radii are accepted", [](auto& s) { s.corners.top = {-5, -5, -1, 0}; }, "ok"},
      {"region uv size of zero is accepted",
       [](auto& s) { s.fills = {paint::ImageRegion{image(1), {}, {0, 1}, {}}}; }, "ok"},
  };
  for (const auto& c : cases) {
    // Each row edits a fresh surface, so no breakage carries over to the next.
    ReactiveSurface s = base_surface();
    c.edit(s);
    EXPECT_EQ(error_of(s), c.message) << c.name;
  }
}

TEST(ValidateReactiveSurface, ErrorCarriesItsKindAndPayload) {
  ReactiveSurface s = base_surface();
  // The first shadow is valid, so the reported index must be 1. The payload holds the scaled blur,
  // -1 * 2 = -2, and not the input.
  s.shadows = {{}, ReactiveShadow{{}, -1, 0, {}, 0}};
  s.style_scale = 2;
  const auto r = validate_reactive_surface(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ReactiveSurfaceError::Kind::NegativeShadowBlur);
  EXPECT_EQ(r.error().index, 1u);
  EXPECT_EQ(r.error().value, -2.0f);
}

TEST(ValidateReactiveSurface, CornerRadiiAreFittedTogether) {
  ReactiveSurface s = base_surface();  // 100 x 200
  s.corners.top = {60, 60, 60, 60};
  const auto r = validate_reactive_surface(s);
  ASSERT_TRUE(r.ok());
  // Two radii of 60 share the top edge of 100, so they need 120 and are shrunk by 100/120 to 50.
  // The one factor applies to the vertical radii too, although 60 fits easily in the height of
  // 200.
  const float f = 100.0f / 120.0f;
  EXPECT_EQ(r->corners_top, (Vec4{60 * f, 60 * f, 60 * f, 60 * f}));
  EXPECT_EQ(r->corners_bottom, (Vec4{0, 0, 0, 0}));

  s.corners = {{-5, 10, 0, 0}, {0, 0, 0, 0}};
  const auto fits = validate_reactive_surface(s);
  EXPECT_EQ(fits->corners_top, (Vec4{0, 10, 0, 0})) << "negative becomes 0; radii that fit stay";

  // Radii are scaled before fitting: 30 at scale 2 is 60.
  s.corners = {{30, 0, 30, 0}, {0, 0, 0, 0}};
  // The style scale enlarges the radii but not the size: 60 + 60 still has to fit into a width of
  // 100, which gives 50 each.
  s.style_scale = 2;
  EXPECT_EQ(validate_reactive_surface(s)->corners_top, (Vec4{50, 0, 50, 0}));
}

TEST(ValidateReactiveSurface, PresentedShapeReplacesRadiiAndSmoothing) {
  ReactiveSurface s = base_surface();
  s.corners.top = {1, 1, 1, 1};
  s.corner_smoothing = kNaN;  // replaced, so never checked
  // Its smoothing of 3 lies outside the range -1 to 1 on purpose, to show that values taken from
  // the shape are clamped as well.
  const shape::ReactivePresentedShape shape{{{4, 4, 0, 0}, {0, 0, 2, 2}}, 3};
  const auto r = validate_reactive_surface(s, &shape);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->corners_top, (Vec4{4, 4, 0, 0}));
  EXPECT_EQ(r->corners_bottom, (Vec4{0, 0, 2, 2}));
  EXPECT_EQ(r->corner_smoothing, 1) << "clamped";
  // Without a shape the surface's own smoothing is used again and clamped at the lower end.
  s.corner_smoothing = -3;
  EXPECT_EQ(validate_reactive_surface(s)->corner_smoothing, -1);
}

TEST(ValidateReactiveSurface, PointerIsPlacedOnItsEdge) {
  const struct {
    ReactivePointer pointer;
    Vec2 size;
    float center;
  } cases[] = {
      {{5, 30, 4, ReactivePointer::SIDE_TOP}, {20, 50}, 10},     // wider than its edge: middle
      {{0, 8, 4, ReactivePointer::SIDE_RIGHT}, {20, 100}, 4},    // pushed in by half its width
      {{99, 8, 4, ReactivePointer::SIDE_LEFT}, {20, 100}, 96},   // along the height
      {{15, 8, 4, ReactivePointer::SIDE_BOTTOM}, {20, 100}, 15}, // already inside
  };
  // The centre is held between half the width and the edge length minus half the width: for 99 on
  // an edge of 100 with width 8 that is 100 - 4 = 96. A pointer wider than its edge leaves no such
  // range, so it goes to the middle. Top and bottom edges run along the width, left and right
  // along the height.
  for (const auto& c : cases) {
    ReactiveSurface s;
    s.size = c.size;
    s.pointer = c.pointer;
    const auto r = validate_reactive_surface(s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->pointer.center, c.center) << int(c.pointer.side);
    EXPECT_EQ(r->pointer.width, c.pointer.width) << "width is kept";
  }
}

TEST(ValidateReactiveSurface, PaintsAreNormalised) {
  ReactiveSurface s = base_surface();  // 100 x 200
  // A scale other than 1 separates the two kinds of input: absolute lengths are doubled, while
  // relative positions are multiplied by the surface size alone.
  s.style_scale = 2;
  s.fills = {
      paint::Solid{{1, 0, 0, 1}},
      paint::Image{image(7), {3, 4}, {1, 2}, {1, 1, 1, 0.5f}},
      paint::ImageFill{image(7), {}},
      paint::ImageRegion{image(7), {0.5f, 0.25f}, {0.5f, 0}, {}},
      paint::LinearRelative{{0, 0.5f}, {1, 1}, stops({0.5f, -0.0f, 0.0f, 0.5f, 0.25f})},
      paint::Radial{{1, 2}, {3, 4}, stops({1})},
      paint::ConicRelative{1.5f, {0.5f, 0.5f}, stops({1})},
  };
  // The paint's points double to (2, 2) and (4, 4). Of the widths, -3 becomes 0 instead of an
  // error, and 1 and 2 become 2 and 4.
  s.border = {paint::Linear{{1, 1}, {2, 2}, stops({1, 0})}, -3, 1, 2, 0};
  const auto r = validate_reactive_surface(s);
  ASSERT_TRUE(r.ok());
  const auto& f = r->fills;
  EXPECT_EQ(f[0].kind, PackedSurfacePaint::SOLID);
  EXPECT_EQ(f[0].color, (Vec4{1, 0, 0, 1}));
  EXPECT_EQ(f[1].kind, PackedSurfacePaint::IMAGE);
  // Tile size first, then origin, both doubled.
  EXPECT_EQ(f[1].parameters, (Vec4{6, 8, 2, 4}));
  EXPECT_EQ(f[1].color, (Vec4{1, 1, 1, 0.5f}));
  EXPECT_EQ(f[2].parameters, (Vec4{100, 200, 0, 0})) << "image fill: not scaled";
  // A uv height of 0 is accepted, so the division uses this tiny value, the single precision
  // epsilon, in place of 0 and the tile stays finite.
  const float tile_y = 200 / 1.1920929e-7f;
  // A region becomes a tile large enough for the uv part to cover the surface, 100 / 0.5 = 200
  // wide, shifted back by the uv start: -(0.5 * 200) = -100.
  EXPECT_EQ(f[3].parameters, (Vec4{200, tile_y, -100, -(0.25f * tile_y)}));
  EXPECT_EQ(f[4].kind, PackedSurfacePaint::LINEAR);
  // Start (0, 0.5) and end (1, 1) times 100 x 200; the style scale plays no part.
  EXPECT_EQ(f[4].parameters, (Vec4{0, 100, 100, 200}));
  // Stable in the float total order: -0 before +0, equal offsets keep order.
  std::vector<float> colours;
  for (const auto& st : f[4].stops) colours.push_back(st.color.r);
  // The inputs were 0.5, -0, +0, 0.5 and 0.25 with red 0 to 4. Sorted, they are -0 (1), +0 (2),
  // 0.25 (4), 0.5 (0) and 0.5 (3).
  EXPECT_EQ(colours, (std::vector<float>{1, 2, 4, 0, 3}));
  // An equality check cannot tell -0 from +0, so the sign bit is read instead.
  EXPECT_TRUE(std::signbit(f[4].stops[0].offset));
  EXPECT_EQ(f[5].kind, PackedSurfacePaint::RADIAL);
  EXPECT_EQ(f[5].parameters, (Vec4{2, 4, 6, 8}));
  EXPECT_EQ(f[6].kind, PackedSurfacePaint::CONIC);
  // The packed form keeps the angle first and the centre after it; the angle is not scaled.
  EXPECT_EQ(f[6].parameters, (Vec4{1.5f, 50, 100, 0}));
  EXPECT_EQ(r->border.parameters, (Vec4{2, 2, 4, 4}));
  EXPECT_EQ(r->border.stops[0].offset, 0);
  EXPECT_EQ(r->border_widths, (Vec4{0, 2, 4, 0}));
  ASSERT_TRUE(r->image());
  // Three fills use image 7, which counts as one binding because the limit is on distinct images.
  EXPECT_EQ(*r->image(), ImageId(AssetIndex{7, 1}));
}

TEST(ValidateReactiveSurface, LongStopListsSortStably) {
  ReactiveSurface s = base_surface();
  std::vector<ReactiveGradientStop> st;
  // i * 7 % 5 runs through 0, 2, 4, 1, 3 again and again, so each offset occurs nine times. The
  // length matters: common std::sort implementations use insertion sort on short ranges, which
  // keeps ties in order by accident, so a short list could hide an unstable sort.
  for (int i = 0; i < 45; ++i) st.push_back({{float(i), 0, 0, 0}, float((i * 7) % 5)});
  s.fills = {paint::Linear{{}, {}, st}};
  const auto r = validate_reactive_surface(s);
  ASSERT_TRUE(r.ok());
  const auto& out = r->fills[0].stops;
  for (size_t i = 1; i < out.size(); ++i) {
    ASSERT_LE(out[i - 1].offset, out[i].offset);
    if (out[i - 1].offset == out[i].offset) {
      ASSERT_LT(out[i - 1].color.r, out[i].color.r) << "stable";
    }
  }
}

TEST(DecoratedSurfaceUploadBytes, CountsRecordsOfEveryKind) {
  ReactiveSurface s = base_surface();
  const auto bytes = [](const ReactiveSurface& x) { return decorated_surface_upload_bytes(*validate_reactive_surface(x)); };
  // An empty surface already costs its header and one border paint, which is written even when
  // there are no fills.
  EXPECT_EQ(bytes(s), 192u);
  s.fills = {paint::Solid{}};
  EXPECT_EQ(bytes(s), 192u + 64);
  s.fills = {paint::Linear{{}, {}, stops({0, 1, 2, 3, 4})}};
  // One paint of 64 bytes plus five stops of 32 bytes make 224.
  EXPECT_EQ(bytes(s), 192u + 224);
  s.fills.clear();
  s.border.paint = paint::Radial{{}, {}, stops({0, 1, 2})};
  // The border's paint record is already in the base of 192, so a gradient there adds just its
  // stops: 3 * 32 = 96.
  EXPECT_EQ(bytes(s), 192u + 96);
  // Puts a paint without stops back on the border, so the next total grows by shadows and cutouts
  // alone.
  s.border.paint = paint::Solid{};
  s.shadows = {{}, {}};
  s.cutouts = {{}};
  EXPECT_EQ(bytes(s), 192u + 144);
}

TEST(SurfaceRecords, PaintKindsMapToTheShaderNumbering) {
  // The packed kinds and the shader's kinds are separate numberings, so records must go through
  // gpu_paint_kind and not copy the packed value.
  const std::pair<uint32_t, uint32_t> map[] = {
      {PackedSurfacePaint::SOLID, gpu::GPU_PAINT_SOLID},   {PackedSurfacePaint::IMAGE, gpu::GPU_PAINT_IMAGE},
      {PackedSurfacePaint::LINEAR, gpu::GPU_PAINT_LINEAR}, {PackedSurfacePaint::RADIAL, gpu::GPU_PAINT_RADIAL},
      {PackedSurfacePaint::CONIC, gpu::GPU_PAINT_CONIC},
  };
  for (auto [packed, shader] : map) EXPECT_EQ(gpu_paint_kind(packed), shader) << packed;
  EXPECT_EQ(int(gpu::GPU_PAINT_SOLID), 0);
  EXPECT_EQ(int(gpu::GPU_PAINT_IMAGE), 4);
}

TEST(SurfaceRecords, OuterExtentFromDropShadowsAndPointer) {
  ReactiveSurface s = base_surface();
  s.shadows = {ReactiveShadow{{4, 6}, 2, 1, {}, 0}, ReactiveShadow{{-50, -50}, 30, 0, {}, 1}};
  // The order is left, top, right, bottom. A shadow reaches 3 * blur + spread, here 3 * 2 + 1 = 7,
  // and the offset (4, 6) moves it: 7 - 4 = 3, 7 - 6 = 1, 7 + 4 = 11 and 7 + 6 = 13.
  EXPECT_EQ(surface_outer_extent(*validate_reactive_surface(s)), (Vec4{3, 1, 11, 13})) << "inset ignored";
  s.shadows = {ReactiveShadow{{4, 6}, 0, -10, {}, 0}};
  // A reach of -10 is raised to 0 before the offset is added. Added first, the right side would be
  // -10 + 4 and end up as 0 instead of 4.
  EXPECT_EQ(surface_outer_extent(*validate_reactive_surface(s)), (Vec4{0, 0, 4, 6})) << "negative extent is 0";
  s.pointer = {50, 10, 20, ReactivePointer::SIDE_LEFT};
  // The pointer sticks out of the left edge by its length of 20; the other sides keep the extent
  // of the shadow.
  EXPECT_EQ(surface_outer_extent(*validate_reactive_surface(s)), (Vec4{20, 0, 4, 6}));
}

TEST(SurfaceRecords, HeaderRangesPointIntoTheSharedArrays) {
  ReactiveSurface a = base_surface();
  a.fills = {paint::Linear{{1, 2}, {3, 4}, stops({1, 0})}};
  a.shadows = {ReactiveShadow{{1, 1}, 1, 0, {0, 0, 0, 1}, 1}};
  a.clip_shadows = 1;
  ReactiveSurface b = base_surface();
  b.fills = {paint::Solid{{1, 1, 1, 1}}, paint::ConicRelative{2, {0.5f, 0.5f}, stops({0})}};
  b.cutouts = {ReactiveCutout{{}, {1, 2}, {3, 4}}};
  b.pointer = {50, 10, 5, ReactivePointer::SIDE_BOTTOM};
  b.disable_antialias = 1;

  SurfaceRecords out;
  write_surface_records(*validate_reactive_surface(a), out);
  write_surface_records(*validate_reactive_surface(b), out);
  ASSERT_EQ(out.headers.size(), 2u);
  // Each surface writes its fills and then its border paint: a takes indices 0 and 1, b takes 2, 3
  // and 4.
  EXPECT_EQ(out.paints.size(), 5u);
  EXPECT_EQ(out.stops.size(), 3u);
  const auto& ha = out.headers[0];
  // First paint, number of fills, border paint index, first shadow.
  EXPECT_EQ(ha.ranges, (gpu::U32x4{0, 1, 1, 0}));
  // Number of shadows, first cutout, number of cutouts, flags. Surface a clips its shadows and has
  // no pointer, so its flags are 0.
  EXPECT_EQ(ha.counts, (gpu::U32x4{1, 0, 0, 0}));
  EXPECT_EQ(ha.size_antialias, (gpu::F32x4{100, 200, 1, 0}));
  const auto& hb = out.headers[1];
  // Continues where a stopped: paints start at 2, two fills put the border at 2 + 2 = 4, and a's
  // one shadow makes the next shadow index 1.
  EXPECT_EQ(hb.ranges, (gpu::U32x4{2, 2, 4, 1}));
  EXPECT_EQ(hb.counts, (gpu::U32x4{0, 0, 1, 3 | gpu::SHADOWS_IGNORE_CLIP}));
  // The third lane is 0 because antialiasing is disabled, and the fourth carries the pointer
  // length. The pointer's centre and width are in the last two lanes of the reserved vector below.
  EXPECT_EQ(hb.size_antialias, (gpu::F32x4{100, 200, 0, 5}));
  EXPECT_EQ(hb.reserved, (gpu::F32x4{0, 1, 50, 10}));
  EXPECT_EQ(out.paints[0].metadata, (gpu::U32x4{gpu::GPU_PAINT_LINEAR, 0, 2, 0}));
  EXPECT_EQ(out.paints[0].color, (gpu::F32x4{1, 1, 1, 1}));
  EXPECT_EQ(out.stops[0].offset, (gpu::F32x4{0, 0, 0, 0})) << "sorted";
  EXPECT_EQ(out.paints[2].color, (gpu::F32x4{1, 1, 1, 1}));
  // Kind, first stop, number of stops: a's two stops come first in the shared array, so this
  // gradient starts at 2.
  EXPECT_EQ(out.paints[3].metadata, (gpu::U32x4{gpu::GPU_PAINT_CONIC, 2, 1, 0}));
  // The record holds the centre first and the angle third, unlike the packed paint, which starts
  // with the angle. A change to one layout needs the matching change in the conversion.
  EXPECT_EQ(out.paints[3].parameters_0, (gpu::F32x4{50, 100, 2, 0}));
  EXPECT_EQ(out.shadows[0].metadata, (gpu::U32x4{1, 0, 0, 0}));
  EXPECT_EQ(out.cutouts[0].geometry, (gpu::F32x4{1, 2, 3, 4}));
}

TEST(SurfaceRecords, PackersPlaceRecordsAtTheGivenRanges) {
  ReactiveSurface s = base_surface();
  s.fills = {paint::Solid{{1, 0, 0, 1}}, paint::Linear{{0, 0}, {1, 0}, stops({0, 1})},
             paint::Linear{{0, 0}, {0, 1}, stops({0, 0.5f, 1})}};
  s.shadows = {ReactiveShadow{{10, 0}, 4, 0, {0, 0, 0, 1}, 0}};
  const PackedReactiveSurface packed = *validate_reactive_surface(s);
  // Three fills and the border make four paints; the gradients hold 2 + 3 = 5 stops.
  EXPECT_EQ(surface_element_counts(packed), (SurfaceElementCounts{4, 5, 1, 0}));
  // The given bases are first paint, stop, shadow and cutout. The stop base 7 does not show up in
  // the header; it is handed to pack_surface_paints, whose records carry the stop indices.
  const gpu::SurfaceHeader h = pack_surface_header(packed, {40, 7, 9, 11});
  // The border paint follows the three fills: 40 + 3 = 43.
  EXPECT_EQ(h.ranges, (gpu::U32x4{40, 3, 43, 9}));
  EXPECT_EQ(h.counts, (gpu::U32x4{1, 11, 0, gpu::SHADOWS_IGNORE_CLIP}));
  // The reach is 3 * 4 + 0 = 12, moved by (10, 0): 2 on the left, 22 on the right, 12 above and
  // below.
  EXPECT_EQ(h.outer, (gpu::F32x4{2, 12, 22, 12}));
  const auto paints = pack_surface_paints(packed, 7);
  ASSERT_EQ(paints.size(), 4u);
  // A paint without stops gets a stop start of 0, not the base of 7.
  EXPECT_EQ(paints[0].metadata, (gpu::U32x4{gpu::GPU_PAINT_SOLID, 0, 0, 0}));
  EXPECT_EQ(paints[1].metadata, (gpu::U32x4{gpu::GPU_PAINT_LINEAR, 7, 2, 0}));
  // Starts after the two stops of the gradient before it: 7 + 2 = 9.
  EXPECT_EQ(paints[2].metadata, (gpu::U32x4{gpu::GPU_PAINT_LINEAR, 9, 3, 0}));
  EXPECT_EQ(pack_surface_stops(packed).size(), 5u);

  // No fills: the border paint alone, at the first paint index.
  const PackedReactiveSurface bare = *validate_reactive_surface(base_surface());
  EXPECT_EQ(pack_surface_paints(bare, 0).size(), 1u);
  const gpu::SurfaceHeader hb = pack_surface_header(bare, {5, 0, 0, 0});
  // With zero fills the border index equals the first paint index, so a reader has to go by the
  // fill count to tell the two apart.
  EXPECT_EQ(hb.ranges[2], hb.ranges[0]);
}

TEST(SurfaceRecords, IndicesBeyondU32StopWithTheirName) {
  ReactiveSurface s = base_surface();
  s.fills = {paint::Linear{{0, 0}, {1, 0}, stops({0, 1})}, paint::Linear{{0, 0}, {1, 0}, stops({0, 1})}};
  const PackedReactiveSurface packed = *validate_reactive_surface(s);
  // One past the largest 32-bit index. Positions are computed in 64 bits, so a value that does not
  // fit can be caught instead of wrapping to 0.
  const uint64_t big = uint64_t{1} << 32;
  const uint64_t top = big - 1;
  QUON_EXPECT_PANIC(pack_surface_header(packed, {big, 0, 0, 0}), "surface paint range exceeds the GPU index limit");
  // The first paint still fits at 2^32 - 1, but two fills push the border paint to 2^32 + 1, which
  // is reported under its own name.
  QUON_EXPECT_PANIC(pack_surface_header(packed, {top, 0, 0, 0}),
                    "surface border paint index exceeds GPU address space");
  QUON_EXPECT_PANIC(pack_surface_header(packed, {0, 0, big, 0}), "surface shadow range exceeds the GPU index limit");
  QUON_EXPECT_PANIC(pack_surface_header(packed, {0, 0, 0, big}), "surface cutout range exceeds the GPU index limit");
  QUON_EXPECT_PANIC(pack_surface_paints(packed, big), "surface gradient-stop range exceeds the GPU index limit");
  // The first gradient starts at the last index; the second one past it.
  QUON_EXPECT_PANIC(pack_surface_paints(packed, top), "surface gradient-stop index exceeds GPU address space");
  // The largest start that passes: the second gradient begins at (top - 2) + 2 = top, which still
  // fits in 32 bits.
  EXPECT_EQ(pack_surface_paints(packed, top - 2)[1].metadata[1], top);
}

}  // namespace
}  // namespace reactive_render::plan
