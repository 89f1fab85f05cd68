// Material pipeline warm-up on lavapipe: the first frame drawing the 21
// warmed material keys (an unlit quad for each alpha mode and cull mode)
// right after start-up, against the same first frame with the material
// pipeline cache emptied, so the frame creates them itself:
//   - the frame's encode and submission on the CPU, where pipeline creation
//     stalls it (goal <= 0.1x, and the warmed frame creates no pipeline);
//   - the frame waited for until the device is idle (reported, no goal):
//     lavapipe compiles its shader variants for the draw state at the first
//     draw that uses a pipeline, so this time keeps a floor that no
//     pipeline cache removes.
// Start-up time with the warm-up and without it (its share subtracted) is
// reported.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"

#include "../common/measure.hpp"
#include "lavapipe.hpp"

namespace {

namespace rr = reactive_render;
using quon_bench::now_ns;
using quon_bench::lavapipe;

constexpr uint32_t W = 336, H = 48;
const rr::plan::AssetKey MESH = rr::plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});
const rr::plan::AssetKey IMAGE = rr::plan::AssetKey(ecs::std_plugins::AssetIndex{2, 0});

std::unique_ptr<rr::gpu::GpuRuntime> start(rr::gpu::ReactiveGpuMetrics& metrics, rr::gpu::StartupTimes& times) {
  rr::gpu::ReactiveGpuSettings settings;
  settings.width = W;
  settings.height = H;
  settings.backend_mask = gpu::backend::VULKAN;
  settings.state_flag = 0;
  auto rt = rr::gpu::initialize_gpu(settings, metrics, lavapipe(), &times);
  if (!rt) {
    std::fprintf(stderr, "no GPU: %s\n", rt.error().message.c_str());
    std::exit(1);
  }
  return std::make_unique<rr::gpu::GpuRuntime>(std::move(*rt));
}

// One camera, the quad mesh and its image, nothing drawn yet.
ecs::Entity scene(ecs::World& world) {
  world.init_resource<rr::plan::GpuWritePlan>();
  world.init_resource<rr::plan::RetainedFramePlan>();
  world.init_resource<rr::external::ReactiveExternalImages>();
  rr::plan::PreparedView view;
  view.clear_color = rr::plan::Vec4{0, 0, 0.25f, 1};
  view.msaa_samples = 1;
  rr::plan::PreparedViewUniform uniform;
  uniform.clip_from_world.cols = {rr::plan::Vec4{2.0f / W, 0, 0, 0}, rr::plan::Vec4{0, 2.0f / H, 0, 0},
                                  rr::plan::Vec4{0, 0, 0, 0}, rr::plan::Vec4{0, 0, 0.5f, 1}};
  const ecs::Entity camera = world.spawn(std::move(view), std::move(uniform));
  auto writes = world.resource_mut<rr::plan::GpuWritePlan>();
  writes->view_slots[camera] = {0, 1};
  writes->next_view_slot = 1;
  writes->view_uniform_writes.push_back({camera, 0, 112});
  auto plan = world.resource_mut<rr::plan::RetainedFramePlan>();
  plan->views = {camera};

  rr::plan::ExtractedMeshAssets meshes;
  rr::plan::ExtractedMesh quad;
  quad.positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
  quad.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  quad.colors.assign(4, {1, 1, 1, 1});
  quad.normals.assign(4, {0, 0, 1});
  quad.indices = {0, 2, 1, 0, 3, 2};
  meshes.meshes[MESH] = quad;
  world.insert_resource(std::move(meshes));
  writes->mesh_geometry_uploads.push_back({MESH, 0});
  rr::plan::ExtractedImageAssets images;
  rr::plan::ExtractedImage image;
  image.format = ecs::std_plugins::TextureFormat::Rgba8UnormSrgb;
  image.width = image.height = 2;
  image.data = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  images.images[IMAGE] = image;
  world.insert_resource(std::move(images));
  writes->image_uploads.push_back({IMAGE, 0});
  return camera;
}

// 21 unlit textured quads, one per alpha mode and cull mode.
void add_quads(ecs::World& world, ecs::Entity camera) {
  world.increment_change_tick();
  auto writes = world.resource_mut<rr::plan::GpuWritePlan>();
  writes->view_uniform_writes.clear();
  writes->mesh_geometry_uploads.clear();
  writes->image_uploads.clear();
  auto plan = world.resource_mut<rr::plan::RetainedFramePlan>();
  uint32_t slot = 0;
  for (uint8_t alpha = 0; alpha <= 6; ++alpha) {
    for (uint8_t cull = 0; cull <= 2; ++cull, ++slot) {
      rr::plan::PreparedInstanceProperties p;
      p.color = {1, 1, 1, 0.8f};
      p.world_from_local.cols = {rr::plan::Vec4{12, 0, 0, 0}, rr::plan::Vec4{0, 12, 0, 0},
                                 rr::plan::Vec4{0, 0, 1, 0}, rr::plan::Vec4{8 + 16.0f * slot - W / 2.0f, 0, 0, 1}};
      rr::plan::PreparedSurfaceInstanceProperties s;
      s.alpha_mode = alpha;
      s.alpha_cutoff = 0.5f;
      const ecs::Entity e = world.spawn(std::move(p), std::move(s));
      writes->instance_slots[e] = {slot, 1};
      writes->instance_writes.push_back({e, slot * 176ull, 176});
      writes->surface_instance_writes.push_back({e, slot * 64ull, 64});
      rr::plan::RetainedDraw draw;
      draw.view = camera;
      draw.instance = e;
      draw.mesh = rr::plan::MeshId(MESH);
      draw.textures[0] = rr::plan::ImageId(IMAGE);
      draw.alpha_mode = alpha;
      draw.cull_mode = cull;
      plan->draws.push_back(draw);
    }
  }
  writes->next_instance_slot = slot;
}

struct FirstFrame {
  double encode_ns = 0, frame_ns = 0;
  size_t pipelines_before = 0, pipelines_after = 0;
  rr::gpu::StartupTimes times;
};

// A fresh start-up and a frame without draws (targets, uploads), then the
// first frame drawing the quads, waited for; `cold` empties the material
// pipeline cache first.
FirstFrame first_frame(bool cold) {
  rr::gpu::ReactiveGpuMetrics metrics;
  FirstFrame out;
  auto rt = start(metrics, out.times);
  gpu::Device& device = *rt->gpu.device;
  if (cold) {
    for (const auto& [key, pipeline] : rt->materials.pipelines) device.destroy_render_pipeline(pipeline);
    rt->materials.pipelines.clear();
  }
  ecs::World world;
  const ecs::Entity camera = scene(world);
  rr::gpu::encode_frame(*rt, world, metrics);
  (void)device.poll(true);
  add_quads(world, camera);
  out.pipelines_before = rt->materials.pipelines.size();
  const double t0 = now_ns();
  rr::gpu::encode_frame(*rt, world, metrics);
  out.encode_ns = now_ns() - t0;
  (void)device.poll(true);
  out.frame_ns = now_ns() - t0;
  out.pipelines_after = rt->materials.pipelines.size();
  return out;
}

using quon_bench::median;

}  // namespace

int main() {
  constexpr int kRounds = 7;
  std::vector<double> warm_encode, cold_encode, warm, cold, startup_with, startup_without;
  size_t created_in_warm_frame = 0, created_in_cold_frame = 0;
  // Alternating, so both see the same load from other processes.
  for (int round = 0; round < kRounds; ++round) {
    const FirstFrame w = first_frame(false);
    const FirstFrame c = first_frame(true);
    warm_encode.push_back(w.encode_ns);
    cold_encode.push_back(c.encode_ns);
    warm.push_back(w.frame_ns);
    cold.push_back(c.frame_ns);
    startup_with.push_back(w.times.total_ms);
    startup_without.push_back(w.times.total_ms - w.times.warmup_ms);
    created_in_warm_frame = std::max(created_in_warm_frame, w.pipelines_after - w.pipelines_before);
    created_in_cold_frame = std::max(created_in_cold_frame, c.pipelines_after - c.pipelines_before);
  }
  const double ratio = median(warm_encode) / median(cold_encode);
  std::printf("%-62s %12.0f ns  baseline %12.0f ns  ratio %7.3fx  (goal <= 0.10x: %s)\n",
              "first frame of the 21 warmed keys vs cold, encode and submit", median(warm_encode),
              median(cold_encode), ratio, ratio <= 0.10 && created_in_warm_frame == 0 ? "met" : "NOT met");
  std::printf("%-62s %12.0f ns  baseline %12.0f ns  ratio %7.3fx\n", "the same frames waited for (driver compiles)",
              median(warm), median(cold), median(warm) / median(cold));
  std::printf("%-62s %zu warmed, %zu cold\n", "material pipelines created in that frame", created_in_warm_frame,
              created_in_cold_frame);
  std::printf("%-62s %9.1f ms with warm-up, %9.1f ms without\n", "start-up", median(startup_with),
              median(startup_without));
  return 0;
}
