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

#include "button_scene.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "reactive_render/surface.hpp"
#include "support/validated_gpu.hpp"

namespace vorla_framework::widgets::button {
namespace {

namespace rs = reactive_render::surface;
namespace rg = reactive_render::gpu;
namespace plan = reactive_render::plan;
using testing::ButtonScene;

constexpr uint32_t W = 256, H = 96;
constexpr std::array<float, 3> kClear{0.0F, 0.0F, 0.2F};

uint8_t srgb_byte(float linear) {
  const float c = std::clamp(linear, 0.0F, 1.0F);
  const float s = c <= 0.0031308F ? c * 12.92F : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
  return static_cast<uint8_t>(std::lround(s * 255.0F));
}

// The first fill of the surface, which must be a solid colour, over the
// clear colour: what the centre of the container shows.
std::array<uint8_t, 3> cpu_composite(const rs::ReactiveSurface& s) {
  const auto* solid = std::get_if<rs::paint::Solid>(&s.fills.at(0));
  if (solid == nullptr) {
    ADD_FAILURE() << "the container's first fill is not solid";
    return {};
  }
  const rs::ReactiveColor c = solid->color;
  const std::array<float, 3> src{c.r, c.g, c.b};
  std::array<uint8_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) out[i] = srgb_byte(src[i] * c.a + kClear[i] * (1.0F - c.a));
  return out;
}

// Draws one surface, centred in the target, and captures the frame.
class OffscreenCanvas {
 public:
  bool open(std::string& error) {
    rg::ReactiveGpuSettings settings;
    settings.width = W;
    settings.height = H;
    settings.backend_mask = ::gpu::backend::VULKAN;
    settings.state_flag = 0;
    auto rt = rg::initialize_gpu(settings, metrics_, reactive_render::testing::validated_lavapipe(validation_));
    if (!rt) {
      error = rt.error();
      return false;
    }
    rt_ = std::make_unique<rg::GpuRuntime>(std::move(*rt));
    return true;
  }

  ~OffscreenCanvas() {
    rt_.reset();
    for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
  }

  // A surface and the pixel (from the top-left) its centre lands on.
  struct Placed {
    rs::ReactiveSurface surface;
    float x = W / 2.0F, y = H / 2.0F;
  };

  rg::CapturedFrame draw(const rs::ReactiveSurface& s) { return draw(std::vector<Placed>{{s}}); }

  rg::CapturedFrame draw(const std::vector<Placed>& surfaces) {
    ecs::World world;
    world.init_resource<plan::GpuWritePlan>();
    world.init_resource<plan::RetainedFramePlan>();
    plan::PreparedView view;
    view.clear_color = plan::Vec4{kClear[0], kClear[1], kClear[2], 1};
    view.msaa_samples = 1;
    plan::PreparedViewUniform uniform;
    uniform.clip_from_world.cols = {plan::Vec4{2.0F / W, 0, 0, 0}, plan::Vec4{0, 2.0F / H, 0, 0},
                                    plan::Vec4{0, 0, 0, 0}, plan::Vec4{0, 0, 0.5F, 1}};
    const ecs::Entity v = world.spawn(std::move(view), std::move(uniform));
    {
      auto p = world.resource_mut<plan::GpuWritePlan>();
      p->view_slots[v] = {0, 1};
      p->next_view_slot = 1;
      p->view_uniform_writes.push_back({v, 0, 112});
    }
    world.resource_mut<plan::RetainedFramePlan>()->views = {v};

    uint32_t slot = 0;
    for (const Placed& placed : surfaces) {
      auto packed = plan::validate_reactive_surface(placed.surface);
      EXPECT_TRUE(packed) << "a widget's surface does not pack";
      if (!packed) return {};
      plan::PreparedInstanceProperties props;
      props.kind = 1;
      props.color = {1, 1, 1, 1};
      props.world_from_local.cols[3] = {placed.x - W / 2.0F, H / 2.0F - placed.y, 0, 1};
      plan::PreparedReactiveSurface prepared;
      prepared.packed = *packed;
      const ecs::Entity e = world.spawn(std::move(props), std::move(prepared));
      {
        auto p = world.resource_mut<plan::GpuWritePlan>();
        p->instance_slots[e] = {slot, 1};
        p->next_instance_slot = slot + 1;
        p->instance_writes.push_back({e, slot * 176ull, 176});
        p->decorated_surfaces.push_back(e);
      }
      plan::RetainedDraw d;
      d.view = v;
      d.instance = e;
      d.surface = 1;
      world.resource_mut<plan::RetainedFramePlan>()->draws.push_back(d);
      ++slot;
    }

    rg::encode_frame(*rt_, world, metrics_);
    auto captured = rg::capture_offscreen_frame(*rt_);
    EXPECT_TRUE(captured) << captured.error();
    return captured ? *captured : rg::CapturedFrame{};
  }

 private:
  std::shared_ptr<reactive_render::testing::ValidationMessages> validation_ =
      std::make_shared<reactive_render::testing::ValidationMessages>();
  rg::ReactiveGpuMetrics metrics_;
  std::unique_ptr<rg::GpuRuntime> rt_;
};

std::array<uint8_t, 3> centre(const rg::CapturedFrame& f) {
  const uint8_t* p = &f.pixels[(size_t{H / 2} * f.width + W / 2) * 4];
  return {p[0], p[1], p[2]};
}

int distance(const std::array<uint8_t, 3>& a, const std::array<uint8_t, 3>& b) {
  int d = 0;
  for (size_t i = 0; i < 3; ++i) d = std::max(d, std::abs(int{a[i]} - int{b[i]}));
  return d;
}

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

std::array<uint8_t, 3> at(const rg::CapturedFrame& f, float x, float y) {
  const uint8_t* p = &f.pixels[(size_t(std::lround(y)) * f.width + size_t(std::lround(x))) * 4];
  return {p[0], p[1], p[2]};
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

}  // namespace
}  // namespace vorla_framework::widgets::button
