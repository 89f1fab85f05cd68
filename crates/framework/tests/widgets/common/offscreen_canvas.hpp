#pragma once
// Widget surfaces drawn by the renderer into its offscreen target on
// lavapipe, and the CPU composites the captured pixels are held to: a
// surface centred (or placed) in a W x H target cleared to `kClear`.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ecs/world.hpp"
#include "ecs/std_plugins/image.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/plan/extracted_assets.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "reactive_render/surface.hpp"
#include "support/validated_gpu.hpp"

namespace vorla_framework::widgets::testing {

namespace rs = reactive_render::surface;
namespace rg = reactive_render::gpu;
namespace plan = reactive_render::plan;

inline constexpr uint32_t W = 256, H = 96;
inline constexpr std::array<float, 3> kClear{0.0F, 0.0F, 0.2F};

inline uint8_t srgb_byte(float linear) {
  const float c = std::clamp(linear, 0.0F, 1.0F);
  const float s = c <= 0.0031308F ? c * 12.92F : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
  return static_cast<uint8_t>(std::lround(s * 255.0F));
}

// The first fill of the surface, which must be a solid colour, over the
// clear colour: what the centre of the container shows.
inline std::array<uint8_t, 3> cpu_composite(const rs::ReactiveSurface& s) {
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
      error = rt.error().message;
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
    // An effect program drawing the surface, with its progress, seed and
    // parameters.
    const plan::ReactiveShaderProgram* effect = nullptr;
    float progress = 0, seed = 0;
    std::array<plan::Vec4, 4> parameters{};
    bool passes = false;  // the program's extra passes drawn after it
    // Half width and height of a clip region centred on the surface.
    std::optional<std::array<float, 2>> clip_half_size;
  };

  // A textured mesh (a label's glyph quads and their atlas), blended over
  // the surfaces; its local origin lands on pixel (x, y) from the top-left,
  // one world unit per pixel, y up.
  struct PlacedMesh {
    plan::ExtractedMesh mesh;
    ecs::std_plugins::Image texture;
    float x = W / 2.0F, y = H / 2.0F;
    const plan::ReactiveShaderProgram* effect = nullptr;  // at progress 0.5
  };

  rg::CapturedFrame draw(const rs::ReactiveSurface& s) { return draw(std::vector<Placed>{{s}}); }

  rg::CapturedFrame draw(const std::vector<Placed>& surfaces, const std::vector<PlacedMesh>& meshes = {}) {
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
      if (placed.clip_half_size) {
        reactive_render::clip::ReactiveClipRegion region;
        region.half_size = {(*placed.clip_half_size)[0], (*placed.clip_half_size)[1]};
        region.world_to_local.cols[3] = {W / 2.0F - placed.x, placed.y - H / 2.0F, 0, 1};
        props.clip_regions =
            reactive_render::clip::ComputedReactiveClips(std::vector<reactive_render::clip::ReactiveClipRegion>{region});
      }
      if (placed.effect != nullptr) {
        props.effect = placed.effect;
        props.effect_progress = placed.progress;
        props.effect_seed = placed.seed;
        props.effect_variant = 1;
        props.shader_parameters = placed.parameters;
      }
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
      d.effect = placed.effect;
      d.effect_variant = placed.passes ? 1 : 0;
      world.resource_mut<plan::RetainedFramePlan>()->draws.push_back(d);
      ++slot;
    }

    world.init_resource<reactive_render::external::ReactiveExternalImages>();
    plan::ExtractedMeshAssets mesh_assets;
    plan::ExtractedImageAssets image_assets;
    uint32_t index = 0;
    for (const PlacedMesh& placed : meshes) {
      const plan::AssetKey mesh_key(ecs::std_plugins::AssetIndex{1000 + index, 0});
      const plan::AssetKey image_key(ecs::std_plugins::AssetIndex{2000 + index, 0});
      mesh_assets.meshes[mesh_key] = placed.mesh;
      EXPECT_TRUE(image_assets.update(image_key, placed.texture)) << "a mesh's texture does not upload";
      plan::PreparedInstanceProperties props;
      props.color = {1, 1, 1, 1};
      props.world_from_local.cols[3] = {placed.x - W / 2.0F, H / 2.0F - placed.y, 0, 1};
      if (placed.effect != nullptr) {
        props.effect = placed.effect;
        props.effect_progress = 0.5F;
        props.effect_variant = 1;
      }
      plan::PreparedSurfaceInstanceProperties surface_props;
      surface_props.alpha_mode = 2;
      const ecs::Entity e = world.spawn(std::move(props), std::move(surface_props));
      {
        auto p = world.resource_mut<plan::GpuWritePlan>();
        p->mesh_geometry_uploads.push_back({mesh_key, 0});
        p->image_uploads.push_back({image_key, 0});
        p->instance_slots[e] = {slot, 1};
        p->next_instance_slot = slot + 1;
        p->instance_writes.push_back({e, slot * 176ull, 176});
        p->surface_instance_writes.push_back({e, slot * 64ull, 64});
      }
      plan::RetainedDraw d;
      d.view = v;
      d.instance = e;
      d.mesh = plan::MeshId(mesh_key);
      d.textures[0] = plan::ImageId(image_key);
      d.alpha_mode = 2;
      d.effect = placed.effect;
      world.resource_mut<plan::RetainedFramePlan>()->draws.push_back(d);
      ++slot;
      ++index;
    }
    if (!meshes.empty()) {
      world.insert_resource(std::move(mesh_assets));
      world.insert_resource(std::move(image_assets));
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

inline std::array<uint8_t, 3> centre(const rg::CapturedFrame& f) {
  const uint8_t* p = &f.pixels[(size_t{H / 2} * f.width + W / 2) * 4];
  return {p[0], p[1], p[2]};
}

inline int distance(const std::array<uint8_t, 3>& a, const std::array<uint8_t, 3>& b) {
  int d = 0;
  for (size_t i = 0; i < 3; ++i) d = std::max(d, std::abs(int{a[i]} - int{b[i]}));
  return d;
}

inline std::array<uint8_t, 3> at(const rg::CapturedFrame& f, float x, float y) {
  const uint8_t* p = &f.pixels[(size_t(std::lround(y)) * f.width + size_t(std::lround(x))) * 4];
  return {p[0], p[1], p[2]};
}

}  // namespace vorla_framework::widgets::testing
