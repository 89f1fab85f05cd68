// An open dropdown drawn by the renderer into its offscreen target on
// lavapipe: the trigger and its drawer, taken from a headless widget world,
// meet flush with square corners where they touch and keep round outer
// corners; the captured fills match a CPU composite over the clear colour
// within 2/255; after closing, the trigger's bottom corners are round again.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "../menu/menu_scene.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "reactive_render/surface.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/widgets/overlay/dropdown.hpp"

namespace vorla_framework::widgets::overlay {
namespace {

namespace rs = reactive_render::surface;
namespace rg = reactive_render::gpu;
namespace plan = reactive_render::plan;
using menu::testing::MenuScene;
using namespace menu::anchored;

// Opens a dropdown in a headless widget world, takes its surfaces and projected rectangles, and
// draws just those on a real Vulkan device to read the pixels back. The draw function bypasses the
// widget world: it fills the renderer's plans by hand in a world of its own, encodes one frame and
// captures it. Expected colours are computed on the CPU by composite and compared through
// distance. The open state has to be copied before the menu is closed, as closing changes the
// trigger's surface. Without a usable device the test is skipped.
constexpr uint32_t W = 400, H = 300;
// Linear values, not bytes: the blue of 0.2 is captured as about 124 after sRGB encoding.
constexpr std::array<float, 3> kClear{0.0F, 0.0F, 0.2F};
using Rgb = std::array<uint8_t, 3>;

// Encodes a linear channel with the sRGB curve, linear near black and a power curve above. Values
// outside 0 to 1 are clamped first, so the result fits a byte.
uint8_t srgb_byte(float linear) {
  const float c = std::clamp(linear, 0.0F, 1.0F);
  const float s = c <= 0.0031308F ? c * 12.92F : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
  return static_cast<uint8_t>(std::lround(s * 255.0F));
}

// The surface's first (solid) fill over the clear colour.
Rgb composite(const rs::ReactiveSurface& s) {
  const rs::ReactiveColor c = std::get<rs::paint::Solid>(s.fills.at(0)).color;
  const std::array<float, 3> src{c.r, c.g, c.b};
  Rgb out{};
  // Blends in linear space and encodes afterwards. Half-transparent black over the clear blue
  // gives 0.1, which encodes to 89; blending the encoded bytes instead would give 62.
  for (size_t i = 0; i < 3; ++i) out[i] = srgb_byte(src[i] * c.a + kClear[i] * (1.0F - c.a));
  return out;
}

// The largest difference in a single channel, not a sum: {10, 20, 30} and {12, 20, 25} are 5
// apart.
int distance(const Rgb& a, const Rgb& b) {
  int d = 0;
  for (size_t i = 0; i < 3; ++i) d = std::max(d, std::abs(int{a[i]} - int{b[i]}));
  return d;
}

struct Placed {
  rs::ReactiveSurface surface;
  MenuRect rect;  // target pixels, y down
};

// Draws the surfaces' fills and shapes, in order, into a fresh offscreen
// target and captures it.
rg::CapturedFrame draw(const std::vector<Placed>& surfaces, std::string& error) {
  auto validation = std::make_shared<reactive_render::testing::ValidationMessages>();
  rg::ReactiveGpuMetrics metrics;
  rg::ReactiveGpuSettings settings;
  settings.width = W;
  settings.height = H;
  settings.backend_mask = ::gpu::backend::VULKAN;
  settings.state_flag = 0;
  auto rt = rg::initialize_gpu(settings, metrics, reactive_render::testing::validated_lavapipe(validation));
  if (!rt) {
    // Reports a failed start through error and an empty frame, so that the caller can tell a
    // missing device from a failed drawing.
    error = rt.error().message;
    return {};
  }
  ecs::World world;
  world.init_resource<plan::GpuWritePlan>();
  world.init_resource<plan::RetainedFramePlan>();
  plan::PreparedView view;
  view.clear_color = plan::Vec4{kClear[0], kClear[1], kClear[2], 1};
  view.msaa_samples = 1;
  plan::PreparedViewUniform uniform;
  // Scales x from -200..200 and y from -150..150 to -1..1, with the origin in the middle of the
  // target. The z column is zero, so everything lands at depth 0.5.
  uniform.clip_from_world.cols = {plan::Vec4{2.0F / W, 0, 0, 0}, plan::Vec4{0, 2.0F / H, 0, 0}, plan::Vec4{0, 0, 0, 0},
                                  plan::Vec4{0, 0, 0.5F, 1}};
  const ecs::Entity v = world.spawn(std::move(view), std::move(uniform));
  world.resource_mut<plan::GpuWritePlan>()->view_slots[v] = {0, 1};
  world.resource_mut<plan::GpuWritePlan>()->next_view_slot = 1;
  world.resource_mut<plan::GpuWritePlan>()->view_uniform_writes.push_back({v, 0, 112});
  world.resource_mut<plan::RetainedFramePlan>()->views = {v};
  uint32_t slot = 0;
  for (const Placed& p : surfaces) {
    // Works on a copy, as the size, border and shadows are about to be changed.
    rs::ReactiveSurface s = p.surface;
    // The widget world lays out at 0.01 world units per pixel; the target
    // draws one unit per pixel: size and radii scale alike.
    const float k = s.size.x > 0 ? (p.rect.right - p.rect.left) / s.size.x : 1.0F;
    // Has to follow the computation of k, which needs the original width. A surface 2 units wide
    // shown 200 px wide gives k = 100, so a radius of 0.12 becomes 12 px.
    s.size = {p.rect.right - p.rect.left, p.rect.bottom - p.rect.top};
    for (sp::Vec4* half : {&s.corners.top, &s.corners.bottom}) *half = {half->x * k, half->y * k, half->z * k, half->w * k};
    // The shape alone: borders and shadows would blur the corners read below.
    s.border = {};
    s.shadows.clear();
    auto packed = plan::validate_reactive_surface(s);
    EXPECT_TRUE(packed) << "a surface does not pack";
    // Leaves error empty, so the caller's check of the pixel count fails instead of the test being
    // skipped.
    if (!packed) return {};
    plan::PreparedInstanceProperties props;
    props.kind = 1;
    props.color = {1, 1, 1, 1};
    // Moves the rectangle's centre from top-left pixels with y down to a centred origin with y up:
    // a centre at (100, 50) becomes (-100, 100).
    props.world_from_local.cols[3] = {(p.rect.left + p.rect.right) / 2.0F - W / 2.0F,
                                      H / 2.0F - (p.rect.top + p.rect.bottom) / 2.0F, 0, 1};
    plan::PreparedReactiveSurface prepared;
    prepared.packed = *packed;
    const ecs::Entity e = world.spawn(std::move(props), std::move(prepared));
    auto plan_writes = world.resource_mut<plan::GpuWritePlan>();
    plan_writes->instance_slots[e] = {slot, 1};
    plan_writes->next_instance_slot = slot + 1;
    // Instance records lie back to back, 176 apart: slot 0 starts at 0, slot 1 at 176.
    plan_writes->instance_writes.push_back({e, slot * 176ull, 176});
    plan_writes->decorated_surfaces.push_back(e);
    plan::RetainedDraw d;
    d.view = v;
    d.instance = e;
    d.surface = 1;
    world.resource_mut<plan::RetainedFramePlan>()->draws.push_back(d);
    ++slot;
  }
  rg::encode_frame(*rt, world, metrics);
  auto captured = rg::capture_offscreen_frame(*rt);
  EXPECT_TRUE(captured) << captured.error();
  // Taken after the capture, so messages from both encoding and reading back fail the test.
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  return captured ? *captured : rg::CapturedFrame{};
}

// Rounds down to a whole pixel and drops the fourth byte. In a frame 400 wide, (2.7, 1.2) reads
// from (1 * 400 + 2) * 4 = 1608. The point must lie inside the frame, as nothing checks it here.
Rgb at(const rg::CapturedFrame& f, float x, float y) {
  const uint8_t* p = &f.pixels[(size_t(std::floor(y)) * f.width + size_t(std::floor(x))) * 4];
  return {p[0], p[1], p[2]};
}

TEST(DropdownPixels, TheOpenDrawerJoinsItsTriggerWithSquareCorners) {
  std::string error;
  // Draws an empty frame as a probe. Only a reported error leads to a skip; a frame that is empty
  // without one lets the test go on.
  if (draw({}, error).pixels.empty() && !error.empty()) GTEST_SKIP() << "no lavapipe device: " << error;

  MenuScene s;
  std::vector<DropdownOption<int>> options{{0, "Zero", {}, true}, {1, "One", {}, true}, {2, "Two", {}, true}};
  DropdownBuilder<int> b;
  b.value_entity = s.world().spawn();
  b.options = std::make_shared<const std::vector<DropdownOption<int>>>(options);
  const ecs::Entity owner = s.with_commands([&](ecs::Commands& c) {
    return spawn_dropdown(std::move(b), c, 0, MenuBuildContext{s.theme(), &s.icons}, false);
  });
  // Puts the dropdown in the scene's column before the update, so that it is laid out with the
  // rest.
  s.world().insert(owner, ecs::ChildOf(s.column));
  s.update();
  s.open(owner, owner);
  for (int i = 0; i < 6; ++i) s.update();
  // The rectangles below are only meaningful once the menu is on show, hence the stop here.
  ASSERT_TRUE(s.shown(s.get<AnchoredMenuParts>(owner).root));
  const ecs::Entity drawer = s.get<AnchoredMenuParts>(owner).layers.at(0);

  const auto frame = surface_frame(s.get<AnchoredMenuParts>(owner).root,
                                   s.world().query<const world::overlay::SurfaceOverlay&>(),
                                   s.world().query<const world::surface::Surface&>(),
                                   s.world().query<const world::ui_layout::Dimension&, const sp::GlobalTransform&>());
  ASSERT_TRUE(frame);
  // Projects a node's size and transform through the menu's surface frame, which puts trigger and
  // drawer in the same pixel coordinates. A node that cannot be projected throws at value().
  auto rect = [&](ecs::Entity e) {
    return project_node_rect(s.get<world::ui_layout::Dimension>(e), s.get<sp::GlobalTransform>(e), *frame).value();
  };
  const MenuRect t = rect(owner), d = rect(drawer);
  ASSERT_NEAR(d.top, t.bottom, 0.05F) << "flush under the trigger";
  // The pixel reads have no bounds check, so both rectangles must end inside the 400 by 300
  // target.
  ASSERT_LT(d.bottom, float{H});
  ASSERT_LT(t.right, float{W});
  // Copies, because the same component is read again after closing and must not replace the open
  // state.
  const rs::ReactiveSurface trigger_open = s.get<rs::ReactiveSurface>(owner);
  const rs::ReactiveSurface drawer_open = s.get<rs::ReactiveSurface>(drawer);

  const rg::CapturedFrame open = draw({{trigger_open, t}, {drawer_open, d}}, error);
  ASSERT_EQ(open.pixels.size(), size_t{W} * H * 4) << error;
  const Rgb clear{srgb_byte(kClear[0]), srgb_byte(kClear[1]), srgb_byte(kClear[2])};
  const Rgb trigger_fill = composite(trigger_open), drawer_fill = composite(drawer_open);
  // The corner checks tell fill from background, which needs clearly different colours: up to 2
  // counts as equal, more than 8 as different.
  ASSERT_GT(distance(trigger_fill, clear), 8) << "the trigger's fill shows against the clear colour";
  EXPECT_LE(distance(at(open, (t.left + t.right) / 2, (t.top + t.bottom) / 2), trigger_fill), 2);
  EXPECT_LE(distance(at(open, (d.left + d.right) / 2, (d.top + d.bottom) / 2), drawer_fill), 2);
  // Where they meet the corners are square: 1.5 px in from the corner is
  // the fill, not the clear colour.
  EXPECT_LE(distance(at(open, t.left + 2.5F, t.bottom - 2.5F), trigger_fill), 2) << "trigger, bottom left";
  EXPECT_LE(distance(at(open, t.right - 2.5F, t.bottom - 2.5F), trigger_fill), 2) << "trigger, bottom right";
  EXPECT_LE(distance(at(open, d.left + 2.5F, d.top + 2.5F), drawer_fill), 2) << "drawer, top left";
  // The outer corners stay round.
  EXPECT_GT(distance(at(open, t.left + 2.5F, t.top + 2.5F), trigger_fill), 8) << "trigger, top left";
  // For a plain arc of radius 12, a point 2.5 px from both edges is 9.5 * 1.414, about 13.4, from
  // the arc's centre and so outside it, where the clear colour shows.
  EXPECT_GT(distance(at(open, d.left + 2.5F, d.bottom - 2.5F), drawer_fill), 8) << "drawer, bottom left";

  // Closed, the trigger's own radii are back.
  s.world().trigger(CloseAnchoredMenu::on(owner));
  // Lets the close take effect before the trigger's surface is read again.
  s.update();
  // Only the trigger is drawn, at its rectangle from the open state, so its bottom corners are
  // seen without the drawer beside them.
  const rg::CapturedFrame closed = draw({{s.get<rs::ReactiveSurface>(owner), t}}, error);
  ASSERT_EQ(closed.pixels.size(), size_t{W} * H * 4) << error;
  EXPECT_GT(distance(at(closed, t.left + 2.5F, t.bottom - 2.5F), trigger_fill), 8) << "round again";
  EXPECT_LE(distance(at(closed, (t.left + t.right) / 2, (t.top + t.bottom) / 2), trigger_fill), 2);
}

}  // namespace
}  // namespace vorla_framework::widgets::overlay
