// A themed native button's container surface, taken from a headless widget
// world in each of its states, drawn by the renderer into the offscreen
// target on lavapipe. Every captured pixel at the button's centre must match
// the CPU composite of the surface's fill over the clear colour within 2/255,
// and the states must be told apart on screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "../common/offscreen_canvas.hpp"
#include "button_scene.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "reactive_render/surface.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::widgets::button {
namespace {

namespace rs = reactive_render::surface;
namespace rg = reactive_render::gpu;
namespace plan = reactive_render::plan;
using testing::ButtonScene;

using widgets::testing::at;
using widgets::testing::centre;
using widgets::testing::cpu_composite;
using widgets::testing::distance;
using widgets::testing::H;
using widgets::testing::kClear;
using widgets::testing::OffscreenCanvas;
using widgets::testing::srgb_byte;
using widgets::testing::W;

// Steps the widget world until the container's first fill stops moving (the
// state layer animates toward its target), within a generous bound.
rs::ReactiveSurface settled(ButtonScene& s, ecs::Entity root) {
  rs::ReactiveSurface last = *s.world().get<rs::ReactiveSurface>(root);
  for (int i = 0; i < 400; ++i) {
    s.step(16);
    const rs::ReactiveSurface now = *s.world().get<rs::ReactiveSurface>(root);
    if (now.fills == last.fills && i > 4) return now;
    last = now;
  }
  ADD_FAILURE() << "the button's fill did not settle";
  return last;
}

TEST(NativeButtonPixels, EachStateDrawsItsContainerColourOffscreen) {
  std::string error;
  if (!OffscreenCanvas().open(error)) GTEST_SKIP() << "no lavapipe device: " << error;

  ButtonScene s;
  ecs::World& w = s.world();
  const NativeButtonParts rest = s.build(NativeButton("Join").set_themed(true));
  const NativeButtonParts hovered = s.build(NativeButton("Join").set_themed(true));
  const NativeButtonParts pressed = s.build(NativeButton("Join").set_themed(true));
  const NativeButtonParts disabled = s.build(NativeButton("Join").set_themed(true).set_disabled(true));
  const NativeButtonParts loading = s.build(NativeButton("Join").set_themed(true).set_loading(true));
  w.insert(hovered.root, world::interaction::InteractionState{true, false});
  w.insert(pressed.root, world::interaction::InteractionState{true, true});

  struct Row {
    const char* state;
    ecs::Entity root;
    std::array<uint8_t, 3> seen{};
  };
  std::array<Row, 5> rows{{{"rest", rest.root},
                           {"hovered", hovered.root},
                           {"pressed", pressed.root},
                           {"disabled", disabled.root},
                           {"loading", loading.root}}};
  for (Row& r : rows) {
    const rs::ReactiveSurface surface = settled(s, r.root);
    ASSERT_GT(surface.size.x, 0.0F) << r.state;
    ASSERT_LT(surface.size.x, float{W}) << r.state;
    ASSERT_LT(surface.size.y, float{H}) << r.state;
    // A fresh device per state: each frame is drawn from nothing retained.
    OffscreenCanvas canvas;
    ASSERT_TRUE(canvas.open(error)) << error;
    const rg::CapturedFrame f = canvas.draw(surface);
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4) << r.state;
    r.seen = centre(f);
    EXPECT_LE(distance(r.seen, cpu_composite(surface)), 2) << r.state;
    // Outside the container only the clear colour shows.
    const uint8_t* corner = &f.pixels[0];
    EXPECT_LE(distance({corner[0], corner[1], corner[2]}, {srgb_byte(kClear[0]), srgb_byte(kClear[1]),
                                                           srgb_byte(kClear[2])}),
              2)
        << r.state;
  }
  // The states are visibly different: each changes the container colour.
  EXPECT_GT(distance(rows[1].seen, rows[0].seen), 2) << "hover changes the colour";
  EXPECT_GT(distance(rows[2].seen, rows[1].seen), 2) << "pressing changes it again";
  EXPECT_GT(distance(rows[3].seen, rows[0].seen), 2) << "a disabled button is dimmed";
}


// A loading button's spinner: its eight dots, placed where the spinner's box
// puts them, each show their own colour at their centre; the middle of the
// ring and the corners of the box stay clear.
TEST(NativeButtonPixels, LoadingSpinnerDotsAreVisible) {
  std::string error;
  OffscreenCanvas canvas;
  if (!canvas.open(error)) GTEST_SKIP() << "no lavapipe device: " << error;

  ButtonScene s;
  ecs::World& w = s.world();
  const NativeButtonParts parts = s.build(NativeButton("Send").set_themed(true).set_loading(true));
  const spinner::Motion* motion = w.get<spinner::Motion>(parts.spinner);
  ASSERT_NE(motion, nullptr);
  // Dots start faint; a shown spinner brightens them as it turns.
  const auto brightest = [&] {
    float a = 0;
    for (ecs::Entity dot : w.get<spinner::Motion>(parts.spinner)->dots) {
      a = std::max(a, std::get<rs::paint::Solid>(w.get<rs::ReactiveSurface>(dot)->fills.at(0)).color.a);
    }
    return a;
  };
  for (int i = 0; i < 100 && brightest() <= 0.2F; ++i) s.step(40);
  motion = w.get<spinner::Motion>(parts.spinner);
  // Drawn at four times the spinner's size so that every dot covers pixels.
  const float size = 4.0F * w.get<spinner::SpinnerStyle>(parts.spinner)->size;
  const float left = W / 2.0F - size / 2.0F, top = H / 2.0F - size / 2.0F;
  std::vector<OffscreenCanvas::Placed> dots;
  for (size_t i = 0; i < spinner::DOT_COUNT; ++i) {
    const rs::ReactiveSurface* dot = w.get<rs::ReactiveSurface>(motion->dots[i]);
    ASSERT_NE(dot, nullptr) << i;
    const spinner::DotBox box = spinner::dot_box(size, i);
    rs::ReactiveSurface scaled = *dot;
    const float r = box.size / 2.0F;
    scaled.size = {box.size, box.size};
    scaled.corners.top = {r, r, r, r};
    scaled.corners.bottom = {r, r, r, r};
    dots.push_back({scaled, left + box.left + r, top + box.top + r});
  }
  const rg::CapturedFrame f = canvas.draw(dots);
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  const std::array<uint8_t, 3> clear{srgb_byte(kClear[0]), srgb_byte(kClear[1]), srgb_byte(kClear[2])};
  size_t visible = 0;
  for (size_t i = 0; i < dots.size(); ++i) {
    const auto seen = at(f, dots[i].x, dots[i].y);
    EXPECT_LE(distance(seen, cpu_composite(dots[i].surface)), 2) << "dot " << i;
    if (std::get<rs::paint::Solid>(dots[i].surface.fills.at(0)).color.a > 0.2F) {
      EXPECT_GT(distance(seen, clear), 8) << "dot " << i << " is visible";
      ++visible;
    }
  }
  EXPECT_GE(visible, 1u) << "the spinner shows at least one strong dot";
  EXPECT_LE(distance(at(f, W / 2.0F, H / 2.0F), clear), 2) << "the ring is hollow";
  EXPECT_LE(distance(at(f, left + 1, top + 1), clear), 2) << "the dots are round";
}

float linear_of(uint8_t byte) {
  const float v = byte / 255.0F;
  return v <= 0.04045F ? v / 12.92F : std::pow((v + 0.055F) / 1.055F, 2.4F);
}

// A themed button's label drawn over its container: the glyph mesh placed
// where the button's layout put the label. The ink lies inside the
// button's bounds, is the theme's label colour blended over the container
// (one coverage value per pixel), and reaches that colour in the glyphs'
// cores.
TEST(NativeButtonPixels, LabelInkIsTheThemeLabelColourInsideTheButton) {
  std::string error;
  OffscreenCanvas canvas;
  if (!canvas.open(error)) GTEST_SKIP() << "no lavapipe device: " << error;

  ButtonScene s;
  ecs::World& w = s.world();
  const NativeButtonParts parts = s.build(NativeButton("Join Call").set_themed(true));
  ASSERT_TRUE(parts.label);
  const rs::ReactiveSurface container = settled(s, parts.root);
  const auto* mesh_handle = w.get<sp::Mesh3d>(*parts.label);
  const auto* atlas_handle = w.get<world::text::Text3dAtlas>(*parts.label);
  ASSERT_NE(mesh_handle, nullptr);
  ASSERT_NE(atlas_handle, nullptr);
  const sp::Mesh* mesh = w.resource<sp::Assets<sp::Mesh>>().get(mesh_handle->mesh.id());
  const sp::Image* atlas = w.resource<sp::Assets<sp::Image>>().get(atlas_handle->image.id());
  ASSERT_NE(mesh, nullptr);
  ASSERT_NE(atlas, nullptr);

  // The glyph quads in the button's frame: the label's world transform,
  // less the button's position.
  plan::ExtractedMesh glyphs = plan::ExtractedMesh::from_mesh(*mesh);
  ASSERT_FALSE(glyphs.positions.empty());
  const sp::GlobalTransform& label_at = *w.get<sp::GlobalTransform>(*parts.label);
  const sp::Vec3 origin = w.get<sp::GlobalTransform>(parts.root)->translation();
  for (auto& p : glyphs.positions) {
    const sp::Vec3 q = label_at.transform_point(sp::Vec3{p[0], p[1], p[2]});
    p = {q.x - origin.x, q.y - origin.y, 0.0F};
  }
  const rg::CapturedFrame f = canvas.draw({{container}}, {{glyphs, *atlas}});
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  const std::array<uint8_t, 3> fill = cpu_composite(container);
  EXPECT_LE(distance(at(f, W / 2.0F - container.size.x / 2 + 3, H / 2.0F), fill), 2) << "the container";
  NativeButtonStyleInputs in;
  in.has_label = true;
  const rs::ReactiveColor label = interaction::to_linear(resolve_native_style(in, s.theme()).content);
  std::array<float, 3> under{}, over{};
  for (size_t ch = 0; ch < 3; ++ch) {
    under[ch] = linear_of(fill[ch]);
    const float l = ch == 0 ? label.r : ch == 1 ? label.g : label.b;
    over[ch] = l * label.a + under[ch] * (1 - label.a);
  }
  size_t k = 0;
  for (size_t ch = 1; ch < 3; ++ch) {
    if (std::abs(over[ch] - under[ch]) > std::abs(over[k] - under[k])) k = ch;
  }
  ASSERT_GT(std::abs(over[k] - under[k]), 0.2F) << "the label colour stands out from the container";

  const float left = W / 2.0F - container.size.x / 2, right = W / 2.0F + container.size.x / 2;
  const float top = H / 2.0F - container.size.y / 2, bottom = H / 2.0F + container.size.y / 2;
  const float radius = std::max({container.corners.top.x, container.corners.top.y, container.corners.top.z,
                                 container.corners.top.w, container.corners.bottom.x, container.corners.bottom.y,
                                 container.corners.bottom.z, container.corners.bottom.w});
  int inked = 0, cores = 0;
  int x0 = W, x1 = -1;
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const auto px = at(f, float(x), float(y));
      // The container's anti-aliased edge is left out.
      const bool inside = x + 0.5F > left + 2 && x + 0.5F < right - 2 && y + 0.5F > top + 2 && y + 0.5F < bottom - 2;
      if (!inside || distance(px, fill) <= 2) continue;
      // The rounded corners mix the container with the clear colour; the
      // label keeps clear of them.
      const float cx = std::min(x + 0.5F - left, right - x - 0.5F), cy = std::min(y + 0.5F - top, bottom - y - 0.5F);
      if (cx < radius + 1 && cy < radius + 1) continue;
      ++inked;
      x0 = std::min(x0, int(x)), x1 = std::max(x1, int(x));
      const float coverage = std::clamp((linear_of(px[k]) - under[k]) / (over[k] - under[k]), 0.0F, 1.0F);
      if (coverage > 0.9F) ++cores;
      for (size_t ch = 0; ch < 3; ++ch) {
        const uint8_t predicted = srgb_byte(under[ch] + coverage * (over[ch] - under[ch]));
        EXPECT_LE(std::abs(int{px[ch]} - int{predicted}), 4) << "channel " << ch << " at " << x << "," << y;
      }
    }
  }
  EXPECT_GT(inked, 40) << "the label is drawn";
  // A glyph mesh under a surface effect program without mesh code (the
  // theme's dissolve) is drawn with its material, as before.
  {
    OffscreenCanvas again;
    ASSERT_TRUE(again.open(error)) << error;
    const rg::CapturedFrame g = again.draw({{container}}, {{glyphs, *atlas, W / 2.0F, H / 2.0F,
                                                           theme::default_dissolve().effect.effect->program}});
    ASSERT_EQ(g.pixels, f.pixels);
  }
  EXPECT_GT(cores, 4) << "the glyphs' cores reach the label colour";
  // Centred: the ink's horizontal middle near the button's.
  EXPECT_NEAR((x0 + x1 + 1) / 2.0F, W / 2.0F, 3.0F);
  // Nothing outside the button but the clear colour.
  const std::array<uint8_t, 3> clear{srgb_byte(kClear[0]), srgb_byte(kClear[1]), srgb_byte(kClear[2])};
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      if (x + 1 > left - 1 && x < right + 1 && y + 1 > top - 1 && y < bottom + 1) continue;
      ASSERT_LE(distance(at(f, float(x), float(y)), clear), 2) << "ink outside the button at " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::button
