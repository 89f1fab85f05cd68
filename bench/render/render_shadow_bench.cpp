// Shadow passes on lavapipe, as a ratio to a baseline measured in the same
// run: one moved caster seen by k of N directional shadow views redraws
// exactly k passes, in at most 1.2 x k/N of the time of redrawing all N
// (encode, submit and wait for the GPU, each frame).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// kSeen picks how many passes are redrawn per frame; all kCasters casters are in each pass, so the
// work of a frame should follow the number of passes alone.
constexpr uint32_t kViews = 16, kSeen = 4, kCasters = 64, kGrid = 48;  // kGrid² quads per caster mesh
const rr::plan::AssetKey kMesh = rr::plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});

// Only `measured` is inside the timed span; `prepare` runs before the clock is read. `runs` must
// be at least 1, since the middle element is read without a check; 15 runs give the eighth
// smallest time.
double median_ns(int runs, const std::function<void()>& prepare, const std::function<void()>& measured) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const double t0 = now_ns();
    measured();
    times.push_back(now_ns() - t0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A kGrid x kGrid grid of quads over [-0.5, 0.5]².
rr::plan::ExtractedMesh grid() {
  rr::plan::ExtractedMesh m;
  // Both loops include kGrid, because 48 quads need 49 vertices along a side: 2,401 vertices,
  // shared between neighbouring quads.
  for (uint32_t y = 0; y <= kGrid; ++y) {
    for (uint32_t x = 0; x <= kGrid; ++x) {
      m.positions.push_back({float(x) / kGrid - 0.5f, float(y) / kGrid - 0.5f, 0});
      m.uv0.push_back({float(x) / kGrid, float(y) / kGrid});
      m.colors.push_back({1, 1, 1, 1});
    }
  }
  for (uint32_t y = 0; y < kGrid; ++y) {
    for (uint32_t x = 0; x < kGrid; ++x) {
      // Rows are kGrid + 1 vertices apart. For x = 0, y = 1 this gives a = 49, b = 50, c = 98, d =
      // 99, and the quad is split along its a-d diagonal.
      const uint32_t a = y * (kGrid + 1) + x, b = a + 1, c = a + kGrid + 1, d = c + 1;
      m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
    }
  }
  return m;
}

}  // namespace

int main() {
  rr::gpu::ReactiveGpuMetrics metrics;
  rr::gpu::ReactiveGpuSettings settings;
  settings.width = 64;
  settings.height = 64;
  settings.backend_mask = gpu::backend::VULKAN;
  settings.state_flag = 0;
  auto started = rr::gpu::initialize_gpu(settings, metrics, lavapipe());
  if (!started) {
    std::fprintf(stderr, "no GPU: %s\n", started.error().message.c_str());
    return 1;
  }
  auto rt = std::make_unique<rr::gpu::GpuRuntime>(std::move(*started));
  // Taken after the runtime has moved to the heap, so the reference points into its final place.
  gpu::Device& device = *rt->gpu.device;

  ecs::World world;
  world.init_resource<rr::plan::GpuWritePlan>();
  world.init_resource<rr::plan::RetainedFramePlan>();
  world.init_resource<rr::gpu::ReactiveWindowRedraws>();
  rr::plan::PreparedView view;
  view.msaa_samples = 1;
  const ecs::Entity camera = world.spawn(std::move(view), rr::plan::PreparedViewUniform{});
  auto writes = world.resource_mut<rr::plan::GpuWritePlan>();
  writes->view_slots[camera] = {0, 1};
  writes->next_view_slot = 1;
  writes->view_uniform_writes.push_back({camera, 0, 112});
  rr::plan::ExtractedMeshAssets meshes;
  meshes.meshes[kMesh] = grid();
  world.insert_resource(std::move(meshes));
  writes->mesh_geometry_uploads.push_back({kMesh, 0});

  // Casters spread over the map, each its own draw.
  std::vector<rr::plan::ShadowCaster> casters;
  for (uint32_t i = 0; i < kCasters; ++i) {
    rr::plan::PreparedInstanceProperties p;
    p.color = {1, 1, 1, 1};
    // Scaled to a quarter, the 8 x 8 casters tile [-1, 1] in x and y without overlap. Caster 10 is
    // in column 1 + 1 = 2, row 1, so its centre is (-0.375, -0.625) and its depth 10 / 64.
    p.world_from_local.cols = {rr::plan::Vec4{0.25f, 0, 0, 0}, rr::plan::Vec4{0, 0.25f, 0, 0},
                               rr::plan::Vec4{0, 0, 1, 0},
                               rr::plan::Vec4{float(i % 8) * 0.25f - 0.875f, float(i / 8) * 0.25f - 0.875f,
                                              float(i) / kCasters, 1}};
    const ecs::Entity e = world.spawn(std::move(p), rr::plan::PreparedSurfaceInstanceProperties{});
    writes->instance_slots[e] = {i, 1};
    // The byte offsets follow from the slot given above: slot 3 starts at 528 here and at 192 in
    // the surface data.
    writes->instance_writes.push_back({e, i * 176ull, 176});
    writes->surface_instance_writes.push_back({e, i * 64ull, 64});
    casters.push_back({e, rr::plan::MeshId(kMesh), std::nullopt, 0, 0});
  }
  writes->next_instance_slot = kCasters;
  auto frame = world.resource_mut<rr::plan::RetainedFramePlan>();
  frame->views = {camera};
  frame->directional_shadow_map_size = 1024;
  for (uint32_t v = 0; v < kViews; ++v) {
    rr::plan::DirectionalShadowPass pass;
    pass.view = camera;
    pass.casters = casters;
    // Four cascades per light: pass 6 is cascade 2 of light 1.
    pass.light_index = v / 4;
    pass.cascade_index = v % 4;
    frame->directional_shadow_passes.push_back(pass);
  }
  // This frame takes the queued uploads, so that they stay out of the timed ones.
  rr::gpu::encode_frame(*rt, world, metrics);
  (void)device.poll(true);

  const auto dirty = [&](uint32_t count) {
    // `count` is captured by value because the returned closure outlives this call.
    return [&world, count] {
      world.increment_change_tick();
      auto w = world.resource_mut<rr::plan::GpuWritePlan>();
      // The plan still holds the first frame's writes; clearing them leaves the shadow passes as
      // the work that differs between frames.
      w->instance_writes.clear();
      w->surface_instance_writes.clear();
      w->mesh_geometry_uploads.clear();
      w->view_uniform_writes.clear();
      w->dirty_directional_passes.clear();
      // Spreads the dirty passes evenly: 4 gives 0, 4, 8, 12, and 16 gives all. A `count` above
      // kViews would make the step 0 and list pass 0 repeatedly.
      for (uint32_t i = 0; i < count; ++i) w->dirty_directional_passes.push_back(i * (kViews / count));
    };
  };
  const auto frame_waited = [&] {
    rr::gpu::encode_frame(*rt, world, metrics);
    (void)device.poll(true);
  };
  // The counter is a running total, so one untimed frame is measured as a difference.
  const uint64_t before = rt->counters.directional_shadow_passes;
  dirty(kSeen)();
  frame_waited();
  const uint64_t redrawn = rt->counters.directional_shadow_passes - before;
  const double some = median_ns(15, dirty(kSeen), frame_waited);
  const double all = median_ns(15, dirty(kViews), frame_waited);
  // Evaluated left to right in double, so no integer division: 1.2 * 4 / 16 = 0.30.
  const double goal = 1.2 * kSeen / kViews;
  const double ratio = some / all;
  std::printf("passes redrawn for a caster seen by %u of %u views: %llu (goal %u: %s)\n", kSeen, kViews,
              static_cast<unsigned long long>(redrawn), kSeen, redrawn == kSeen ? "met" : "NOT met");
  std::printf("%-62s %12.0f ns  baseline %12.0f ns  ratio %7.3fx  (goal <= %.2fx: %s)\n",
              "redraw of the k seeing views vs all N (1024², 64 casters)", some, all, ratio, goal,
              ratio <= goal ? "met" : "NOT met");
  // A missed goal is only printed; the exit code stays 0.
  return 0;
}
