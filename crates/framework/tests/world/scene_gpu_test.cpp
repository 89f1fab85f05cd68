// Scene-world content drawn through the whole renderer (layout, paint,
// clip projection, text, extraction, plan and GPU) into the offscreen
// target on lavapipe. Painted, clipped panels are held to a CPU composite
// of the same shapes: a rounded card that clips, a translucent rounded child
// overflowing the card's corner that clips in turn, and a translucent
// grandchild overflowing both. A label's ink is held to its laid-out box:
// the box one line height tall, the glyphs standing on its baseline. A
// picture clipped by a rounded card is held to the area of each pixel the
// card covers: smooth on the corners, hard on edges along pixel lines.
//
// One surface pixel is one target pixel (an orthographic camera at the
// surface's pixel scale), so the composite works in target pixels, y down.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gpu_scene_app.hpp"
#include "scene_app.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world {
namespace {

namespace rr = reactive_render;
namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowAlign;
using ui_layout::flow::FlowJustify;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

constexpr uint32_t W = 200, H = 120;
constexpr std::array<float, 3> kClear{0.02F, 0.03F, 0.08F};  // linear

// A rounded rectangle in target pixels (y down) with one circular radius.
struct RoundedBox {
  float x0, y0, x1, y1, radius;

  // Signed distance from (x, y) to the outline, negative inside.
  float distance(float x, float y) const {
    const float hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
    const float qx = std::abs(x - (x0 + hx)) - hx + radius, qy = std::abs(y - (y0 + hy)) - hy + radius;
    const float outside = std::hypot(std::max(qx, 0.0F), std::max(qy, 0.0F));
    return outside + std::min(std::max(qx, qy), 0.0F) - radius;
  }
};

struct Layer {
  RoundedBox box;
  std::array<float, 4> colour;  // linear, straight alpha
};

// Card: 160 x 90 centred on the 200 x 120 surface, radius 20, opaque.
// Child: 100 x 60 placed at (-20, -10) in the card, radius 16, over the
// card's top-left corner. Grandchild: 80 x 80 at (50, 30) in the child,
// square, past the child's bottom-right corner and the card's bottom edge.
const Layer kCard{{20, 15, 180, 105, 20}, {0.8F, 0.2F, 0.1F, 1.0F}};
const Layer kChild{{0, 5, 100, 65, 16}, {0.1F, 0.6F, 0.9F, 0.6F}};
const Layer kGrandchild{{50, 35, 130, 115, 0}, {1.0F, 1.0F, 0.2F, 0.5F}};

float linear_from_byte(uint8_t byte) {
  const float s = byte / 255.0F;
  return s <= 0.04045F ? s / 12.92F : std::pow((s + 0.055F) / 1.055F, 2.4F);
}

uint8_t srgb_byte(float linear) {
  const float c = std::clamp(linear, 0.0F, 1.0F);
  const float s = c <= 0.0031308F ? c * 12.92F : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
  return static_cast<uint8_t>(std::lround(s * 255.0F));
}

std::array<float, 3> over(std::array<float, 3> under, const std::array<float, 4>& colour) {
  for (size_t ch = 0; ch < 3; ++ch) under[ch] = colour[ch] * colour[3] + under[ch] * (1 - colour[3]);
  return under;
}

// A panel of `layer`'s size, radius and colour at (left, top) in its
// parent. Each nested panel is one depth step above its parent so that it
// draws after it: at equal depth the opaque card covers its children.
ecs::Entity spawn_panel(ecs::Commands& c, const Layer& layer, float left, float top, bool clip,
                        std::optional<ecs::Entity> child, float depth) {
  panel::NativePanel p = panel::new_panel()
                             .set_width(layer.box.x1 - layer.box.x0)
                             .set_height(layer.box.y1 - layer.box.y0)
                             .set_corner_radius(layer.box.radius)
                             .set_corner_smoothing(0.0F)
                             .set_clip(clip)
                             .set_depth(depth);
  p = panel::set_fill_color(std::move(p), {layer.colour[0], layer.colour[1], layer.colour[2], layer.colour[3]});
  if (left != 0 || top != 0) p = std::move(p).set_absolute(left, top);
  if (child) p = std::move(p).set_child(*child);
  return std::move(p).spawn(c);
}

// A W x H world surface seen one surface pixel to one target pixel, its
// content centred in a full-size column.
struct OffscreenSurfaceApp : testing::SceneApp {
  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();

  // `content` spawns the column's one child and returns it.
  template <class F>
  explicit OffscreenSurfaceApp(F&& content) {
    app.add_plugins(sp::AssetPlugin{}).add_plugins(image::PicturePlugin{});
    app.add_plugins(testing::offscreen_gpu_plugin(W, H, validation));
    sp::Camera camera;
    camera.clear_color = {sp::ClearColorConfig::Kind::Custom, {kClear[0], kClear[1], kClear[2], 1}};
    // The offscreen target is no window: the camera draws into a fixed size.
    camera.target.kind = sp::RenderTarget::Kind::None;
    camera.target.size = {W, H};
    sp::OrthographicProjection ortho;
    // The surface's world units per logical pixel.
    ortho.scale = 0.01F;
    world().spawn(sp::Camera3d{}, std::move(camera), sp::Projection{ortho}, sp::Msaa::off(),
                  sp::Transform::from_xyz(0, 0, 5));
    node = with_commands([&](ecs::Commands& c) {
      const ecs::Entity surface = surface::spawn_world_surface(c, sp::Transform{}, surface::Surface{W, H, 2.0F, 1.2F});
      UiFlow fill = UiFlow::column();
      fill.width = fill.height = FlowLength::percent(1.0F);
      fill.align_items = FlowAlign::Center;
      fill.justify_content = FlowJustify::Center;
      const ecs::Entity screen = c.spawn(fill, ecs::ChildOf(surface)).id();
      const ecs::Entity e = content(c);
      c.entity(e).insert(ecs::ChildOf(screen));
      return e;
    });
    for (int i = 0; i < 3; ++i) update();
  }

  ~OffscreenSurfaceApp() {
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }

  ecs::Entity node;
};

// Which shapes cover a pixel centre, with each clip applied: what the
// composite draws there.
// The two corner regions are inside the clipping panel's bounding box but
// outside its rounded corner: a clip that dropped the corners fails there.
enum Region : uint8_t {
  Clear,
  Card,
  ChildOverCard,
  ChildClippedByCard,
  ChildInCardCorner,
  AllThree,
  GrandchildClippedByChild,
  GrandchildInChildCorner,
  Count
};

bool in_bounds(const RoundedBox& b, float x, float y) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; }

TEST(PanelGpu, PaintedClippedPanelsMatchACpuComposite) {
  OffscreenSurfaceApp s([](ecs::Commands& c) {
    const ecs::Entity grandchild = spawn_panel(c, kGrandchild, 50, 30, false, std::nullopt, 1.0F);
    const ecs::Entity child = spawn_panel(c, kChild, -20, -10, true, grandchild, 1.0F);
    return spawn_panel(c, kCard, 0, 0, true, child, 0.0F);
  });
  const rr::gpu::CapturedFrame f = testing::capture_offscreen(s.app);
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);

  // Pixel centres within 1.5 px of any outline are left out: the painted
  // edges blend over a smoothstep one screen-space derivative wide on
  // either side (about a pixel here), and the clips are hard tests of the
  // pixel centre, which may fall either way within float error of the line.
  constexpr float kEdgeBand = 1.5F;
  std::array<uint32_t, Count> compared{};
  uint32_t mismatches = 0;
  int worst = 0;
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const float cx = x + 0.5F, cy = y + 0.5F;
      const float card = kCard.box.distance(cx, cy), child = kChild.box.distance(cx, cy),
                  grandchild = kGrandchild.box.distance(cx, cy);
      if (std::min({std::abs(card), std::abs(child), std::abs(grandchild)}) < kEdgeBand) continue;
      std::array<float, 3> expected = kClear;
      Region region = Clear;
      if (card < 0) expected = over(expected, kCard.colour), region = Card;
      if (child < 0) {
        if (card < 0) {
          expected = over(expected, kChild.colour), region = ChildOverCard;
        } else {
          region = in_bounds(kCard.box, cx, cy) ? ChildInCardCorner : ChildClippedByCard;
        }
      }
      if (grandchild < 0 && card < 0) {
        if (child < 0) {
          expected = over(expected, kGrandchild.colour), region = AllThree;
        } else {
          region = in_bounds(kChild.box, cx, cy) ? GrandchildInChildCorner : GrandchildClippedByChild;
        }
      }
      ++compared[region];
      for (size_t ch = 0; ch < 3; ++ch) {
        const int got = f.pixels[(size_t{y} * W + x) * 4 + ch];
        const int want = srgb_byte(expected[ch]);
        worst = std::max(worst, std::abs(got - want));
        if (std::abs(got - want) > 2 && mismatches++ < 10) {
          ADD_FAILURE() << "at " << x << "," << y << " (region " << int{region} << ") channel " << ch << ": " << got
                        << " vs " << want;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "largest difference " << worst << "/255";
  // Every case of the composite, clipped parts included, was compared.
  for (size_t r = 0; r < Count; ++r) EXPECT_GT(compared[r], 8u) << "region " << r;
}

// The share of the pixel at (x, y) inside `box`, from a 16 x 16 grid of
// sample points.
float area_inside(const RoundedBox& box, uint32_t x, uint32_t y) {
  constexpr int kGrid = 16;
  int inside = 0;
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      if (box.distance(x + (i + 0.5F) / kGrid, y + (j + 0.5F) / kGrid) < 0) ++inside;
    }
  }
  return static_cast<float>(inside) / (kGrid * kGrid);
}

TEST(PanelGpu, OnlyAPanelBrighterThanWhiteBloomsPastItsEdge) {
  // Frames that cannot bloom leave the bloom passes out: the pixels beside
  // a white panel stay the clear colour exactly, while a panel four times
  // as bright as white still glows past its edge.
  struct Case {
    const char* what;
    float level;
    bool glows;
  } cases[] = {{"white", 1.0F, false}, {"four times white", 4.0F, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Layer panel{{60, 40, 140, 80, 0}, {k.level, k.level, k.level, 1.0F}};
    OffscreenSurfaceApp s([&](ecs::Commands& c) { return spawn_panel(c, panel, 0, 0, false, std::nullopt, 0.0F); });
    const rr::gpu::CapturedFrame f = testing::capture_offscreen(s.app);
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
    // Two pixels left of the panel's left edge and above its top edge,
    // against the clear colour in the target's corner.
    for (const auto& [x, y] : {std::pair{58u, 60u}, std::pair{100u, 38u}}) {
      for (int ch = 0; ch < 3; ++ch) {
        const int shown = f.pixels[(size_t{y} * W + x) * 4 + ch], clear = f.pixels[ch];
        if (k.glows) {
          EXPECT_GT(shown, clear + 20) << "at " << x << "," << y << " channel " << ch;
        } else {
          EXPECT_EQ(shown, clear) << "at " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

TEST(PictureGpu, ARoundedClipSmoothsThePicturesCornersAndKeepsItsPixelAlignedEdgesHard) {
  // A white picture larger than the whole target, inside a card filled
  // with the clear colour that clips it: what shows of the picture is the
  // card's rounded box. Square clipping panels of the card's size between
  // the two lengthen the picture's clip chain (shaders are built per chain
  // length up to two, and read longer chains per pixel) without changing
  // what shows.
  const Layer card{{20, 15, 180, 105, 20}, {kClear[0], kClear[1], kClear[2], 1.0F}};
  const Layer square{{20, 15, 180, 105, 0}, {0, 0, 0, 0}};
  const sp::Handle<sp::Image> white = sp::Handle<sp::Image>::uuid(sp::Uuid::from_u128(0x5c3e11, 0x7c1));
  for (int clips = 1; clips <= 3; ++clips) {
    SCOPED_TRACE(std::to_string(clips) + " clipping panels");
    OffscreenSurfaceApp s([&](ecs::Commands& c) {
      UiFlow flow;
      flow.width = FlowLength::px(static_cast<float>(W));
      flow.height = FlowLength::px(static_cast<float>(H));
      flow.position = ui_layout::flow::FlowPosition::Absolute;
      flow.left = FlowLength::px(-card.box.x0);
      flow.top = FlowLength::px(-card.box.y0);
      ecs::Entity inner = image::NativePicture(white).set_flow(flow).set_depth(1.0F).spawn(c);
      for (int k = 1; k < clips; ++k) inner = spawn_panel(c, square, 0, 0, true, inner, 0.5F);
      return spawn_panel(c, card, 0, 0, true, inner, 0.0F);
    });
    s.world().resource_mut<sp::Assets<sp::Image>>()->insert(white.id(), sp::Image::solid(4, 4, {255, 255, 255, 255}));
    for (int i = 0; i < 3; ++i) s.update();
    const rr::gpu::CapturedFrame f = testing::capture_offscreen(s.app);
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);

    // The picture's share of each pixel, read back from the green channel
    // (linear blending of white over the clear colour).
    int partial = 0;
    float worst = 0;
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        const float shown =
            (linear_from_byte(f.pixels[(size_t{y} * W + x) * 4 + 1]) - kClear[1]) / (1.0F - kClear[1]);
        const float area = area_inside(card.box, x, y);
        // Away from the corners the edges lie on pixel lines: every pixel
        // there is exactly in or out. In the corners' squares a pixel shows
        // close to the share the arc leaves it.
        const RoundedBox& b = card.box;
        const bool corner =
            (x < b.x0 + b.radius || x >= b.x1 - b.radius) && (y < b.y0 + b.radius || y >= b.y1 - b.radius);
        const float tolerance = corner ? 0.2F : 2.0F / 255.0F;
        if (area > 0.25F && area < 0.75F) ++partial;
        worst = std::max(worst, std::abs(shown - area));
        EXPECT_NEAR(shown, area, tolerance) << "at " << x << "," << y;
        if (HasFailure()) return;
      }
    }
    EXPECT_GT(partial, 16) << "the corners cut too few pixels to judge";
    RecordProperty("largest_difference_" + std::to_string(clips), std::to_string(worst));
  }
}

// Rows of the target holding ink: a channel brighter than half of white over
// the clear colour. {H, 0} without ink.
std::pair<int, int> ink_rows(const rr::gpu::CapturedFrame& f) {
  const uint8_t half = srgb_byte(0.5F * (1.0F + kClear[1]));
  int top = static_cast<int>(H), bottom = 0;
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      if (f.pixels[(size_t{y} * W + x) * 4 + 1] <= half) continue;
      top = std::min(top, static_cast<int>(y));
      bottom = std::max(bottom, static_cast<int>(y) + 1);
    }
  }
  return {top, bottom};
}

TEST(LabelGpu, InkStandsOnTheBaselineOfItsLaidOutBox) {
  // DejaVu Sans capitals are 1493 / 2048 of the em tall.
  constexpr float kCapHeight = 1493.0F / 2048.0F;
  struct Case {
    const char* what;
    float font_size;
    float line_height;
  };
  const Case cases[] = {
      {"32 px, single spacing", 32.0F, 1.0F},
      {"32 px, line height 1.5", 32.0F, 1.5F},
      {"20 px, line height 2", 20.0F, 2.0F},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    OffscreenSurfaceApp s([&](ecs::Commands& c) {
      return text::NativeLabel("HEIL")
          .set_family("DejaVu Sans")
          .set_font_size(k.font_size)
          .set_line_height(k.line_height)
          .set_color(sp::Color::white())
          .spawn(c);
    });
    const rr::gpu::CapturedFrame f = testing::capture_offscreen(s.app);
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);

    // The node's box in target pixels (y down), from its centre and size.
    const float px_per_world = 100.0F;
    const ui_layout::Dimension& size = s.get<ui_layout::Dimension>(s.node);
    const float centre_y = H / 2.0F - s.get<sp::GlobalTransform>(s.node).affine.translation.y * px_per_world;
    const float box_height = size.height * px_per_world;
    const float box_top = centre_y - box_height / 2;
    const float baseline = box_top + s.get<ui_layout::flow::UiFlowBaseline>(s.node).offset;
    EXPECT_NEAR(box_height, k.font_size * k.line_height, 1.0F);

    const auto [ink_top, ink_bottom] = ink_rows(f);
    ASSERT_LT(ink_top, ink_bottom) << "no ink";
    EXPECT_NEAR(ink_bottom, baseline, 1.0F) << "box top " << box_top << ", height " << box_height;
    EXPECT_NEAR(ink_top, baseline - kCapHeight * k.font_size, 1.0F) << "box top " << box_top;
  }
}

}  // namespace
}  // namespace vorla_framework::world
