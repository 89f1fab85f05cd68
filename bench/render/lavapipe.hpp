#pragma once
// The renderer benches' GPU: lavapipe (Mesa's software Vulkan driver)
// without the validation layers, so both sides of a ratio run at the
// device's own speed.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace quon_bench {

inline reactive_render::gpu::GpuRequest lavapipe() {
  namespace rr = reactive_render;
  return [](uint32_t) -> base::Result<rr::gpu::GpuHandles, rr::gpu::GpuStartupError> {
    const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (std::filesystem::exists(icd)) setenv("VK_ICD_FILENAMES", icd, 1);
    std::shared_ptr<gpu::Instance> instance = gpu::Instance::create({gpu::backend::VULKAN, false, false, {}});
    auto adapter = instance->request_adapter({.force_fallback_adapter = true});
    if (!adapter) {
      return base::Err{rr::gpu::GpuStartupError{rr::gpu::GpuStartupErrorKind::NoAdapter, adapter.error().message}};
    }
    return rr::gpu::open_gpu(instance, std::shared_ptr<gpu::Adapter>(std::move(*adapter)));
  };
}

// An offscreen runtime of `width` x `height` on lavapipe; exits when there
// is none.
inline std::unique_ptr<reactive_render::gpu::GpuRuntime> offscreen_runtime(
    uint32_t width, uint32_t height, reactive_render::gpu::ReactiveGpuMetrics& metrics) {
  namespace rr = reactive_render;
  rr::gpu::ReactiveGpuSettings settings;
  settings.width = width;
  settings.height = height;
  settings.backend_mask = gpu::backend::VULKAN;
  settings.state_flag = 0;
  auto made = rr::gpu::initialize_gpu(settings, metrics, lavapipe());
  if (!made) {
    std::fprintf(stderr, "no GPU: %s\n", made.error().message.c_str());
    std::exit(1);
  }
  return std::make_unique<rr::gpu::GpuRuntime>(std::move(*made));
}

// A render world's plan resources and one view over the whole `width` x
// `height` target, one world unit a pixel, cleared to black; its camera.
inline ecs::Entity full_target_view(ecs::World& world, uint32_t width, uint32_t height,
                                    reactive_render::plan::PreparedViewLighting lighting) {
  namespace rr = reactive_render;
  world.init_resource<rr::plan::GpuWritePlan>();
  world.init_resource<rr::plan::RetainedFramePlan>();
  world.init_resource<rr::external::ReactiveExternalImages>();
  rr::plan::PreparedView view;
  view.clear_color = rr::plan::Vec4{0, 0, 0, 1};
  view.msaa_samples = 1;
  rr::plan::PreparedViewUniform uniform;
  uniform.clip_from_world.cols = {rr::plan::Vec4{2.0f / float(width), 0, 0, 0},
                                  rr::plan::Vec4{0, 2.0f / float(height), 0, 0}, rr::plan::Vec4{0, 0, 0, 0},
                                  rr::plan::Vec4{0, 0, 0.5f, 1}};
  const ecs::Entity camera = world.spawn(std::move(view), std::move(uniform), std::move(lighting));
  auto writes = world.resource_mut<rr::plan::GpuWritePlan>();
  writes->view_slots[camera] = {0, 1};
  writes->next_view_slot = 1;
  writes->view_uniform_writes.push_back({camera, 0, 256});
  writes->view_lighting_writes.push_back({camera, 0, 256});
  world.resource_mut<rr::plan::RetainedFramePlan>()->views = {camera};
  return camera;
}

// A unit quad on the xy plane, white, its texture coordinates from the top
// left; with `normals`, facing +z. Registered as `key` with its uploads.
inline void add_unit_quad(ecs::World& world, reactive_render::plan::GpuWritePlan& writes,
                          reactive_render::plan::AssetKey key, bool normals) {
  namespace rr = reactive_render;
  rr::plan::ExtractedMeshAssets meshes;
  rr::plan::ExtractedMesh mesh;
  mesh.positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
  mesh.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  mesh.colors.assign(4, {1, 1, 1, 1});
  if (normals) mesh.normals.assign(4, {0, 0, 1});
  mesh.indices = {0, 2, 1, 0, 3, 2};
  meshes.meshes[key] = mesh;
  world.insert_resource(std::move(meshes));
  writes.mesh_geometry_uploads.push_back({key, 0});
  if (normals) writes.mesh_normal_uploads.push_back({key, 0});
}

// The unit quad stretched over a whole `width` x `height` target.
inline void cover_target(reactive_render::plan::PreparedInstanceProperties& p, uint32_t width, uint32_t height) {
  namespace rr = reactive_render;
  p.world_from_local.cols = {rr::plan::Vec4{float(width), 0, 0, 0}, rr::plan::Vec4{0, float(height), 0, 0},
                             rr::plan::Vec4{0, 0, 1, 0}, rr::plan::Vec4{0, 0, 0, 1}};
}

// The only instance, `e`, in the first slot: its instance and surface
// records written (and its lit one, with `lit`).
inline void first_instance(reactive_render::plan::GpuWritePlan& writes, ecs::Entity e, bool lit) {
  writes.instance_slots[e] = {0, 1};
  writes.next_instance_slot = 1;
  writes.instance_writes.push_back({e, 0, 176});
  if (lit) writes.lit_instance_writes.push_back({e, 0, 96});
  writes.surface_instance_writes.push_back({e, 0, 64});
}

}  // namespace quon_bench
