// The frame encoder on lavapipe, each case as a ratio to a baseline
// measured in the same run:
//   - a steady window frame through `render_gpu_frame` (nothing changed:
//     nothing is submitted) against one empty submit of the GPU layer
//     (goal <= 1x), and the same steady frame holding 1,000 decorated
//     surfaces (goal <= 3x);
//   - the CPU encode of a 1280 x 720, 4x MSAA offscreen frame in which one
//     of 1,000 surfaces moved, against a frame that records every bundle
//     again (goal <= 0.2x);
//   - the GPU time of that redraw against the bloom and present chain alone,
//     the floor every redraw pays (reported, no goal).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "../common/measure.hpp"
#include "lavapipe.hpp"

namespace {

namespace rr = reactive_render;
using quon_bench::now_ns;
using quon_bench::lavapipe;

constexpr uint32_t W = 1280, H = 720;
constexpr uint32_t kSurfaces = 1000;

// Median over `runs` of the time `measured` takes; `prepare` and `settle`
// run untimed before and after each.
double median_ns(int runs, const std::function<void()>& prepare, const std::function<void()>& measured,
                 const std::function<void()>& settle) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const double t0 = now_ns();
    measured();
    times.push_back(now_ns() - t0);
    settle();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* name, double value, double baseline, double goal) {
  const double ratio = value / baseline;
  if (goal > 0) {
    std::printf("%-62s %12.0f ns  baseline %12.0f ns  ratio %7.3fx  (goal <= %.2fx: %s)\n", name, value, baseline,
                ratio, goal, ratio <= goal ? "met" : "NOT met");
  } else {
    std::printf("%-62s %12.0f ns  baseline %12.0f ns  ratio %7.3fx\n", name, value, baseline, ratio);
  }
}

std::unique_ptr<rr::gpu::GpuRuntime> start(bool windows, rr::gpu::ReactiveGpuMetrics& metrics) {
  rr::gpu::ReactiveGpuSettings settings;
  settings.width = W;
  settings.height = H;
  settings.backend_mask = gpu::backend::VULKAN;
  settings.state_flag = windows ? 1 : 0;
  auto rt = rr::gpu::initialize_gpu(settings, metrics, lavapipe());
  if (!rt) {
    std::fprintf(stderr, "no GPU: %s\n", rt.error().message.c_str());
    return nullptr;
  }
  return std::make_unique<rr::gpu::GpuRuntime>(std::move(*rt));
}

// One 4x camera over the target and `count` small surfaces in every other
// instance slot, so each is a draw call of its own.
std::vector<ecs::Entity> scene(ecs::World& world, uint32_t count) {
  world.init_resource<rr::plan::GpuWritePlan>();
  world.init_resource<rr::plan::RetainedFramePlan>();
  world.init_resource<rr::gpu::ReactiveWindowRedraws>();
  rr::plan::PreparedView view;
  view.clear_color = rr::plan::Vec4{0, 0, 0, 1};
  view.msaa_samples = 4;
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
  rr::surface::ReactiveSurface s;
  s.size = {24, 16};
  s.fills = {rr::surface::paint::Solid{{0.2f, 0.4f, 0.8f, 1}}};
  const rr::plan::PackedReactiveSurface packed = *rr::plan::validate_reactive_surface(s);
  std::vector<ecs::Entity> out;
  for (uint32_t i = 0; i < count; ++i) {
    rr::plan::PreparedInstanceProperties p;
    p.kind = 1;
    p.world_from_local.cols[3] = {float(i % 40) * 30 - W / 2.0f + 20, H / 2.0f - float(i / 40) * 26 - 20, 0, 1};
    rr::plan::PreparedReactiveSurface prepared;
    prepared.packed = packed;
    const ecs::Entity e = world.spawn(std::move(p), std::move(prepared));
    writes->instance_slots[e] = {2 * i, 1};
    writes->instance_writes.push_back({e, 2 * i * 176ull, 176});
    writes->decorated_surfaces.push_back(e);
    rr::plan::RetainedDraw d;
    d.view = camera;
    d.instance = e;
    d.surface = 1;
    plan->draws.push_back(d);
    out.push_back(e);
  }
  writes->next_instance_slot = 2 * count;
  return out;
}

// A render world holding the GPU state as the plugin's finish step leaves
// it, so that a frame is timed through `render_gpu_frame`, its lock
// included; returns the device.
gpu::Device* start_in_world(ecs::World& world) {
  rr::gpu::ReactiveGpuSettings settings;
  settings.width = W;
  settings.height = H;
  settings.backend_mask = gpu::backend::VULKAN;
  settings.state_flag = 1;
  rr::gpu::ReactiveGpuMetrics metrics;
  auto context = rr::gpu::vulkan_gpu_startup(lavapipe())(settings, metrics);
  if (!context) {
    std::fprintf(stderr, "no GPU: %s\n", context.error().c_str());
    return nullptr;
  }
  rr::gpu::ReactiveGpuState state;
  state.context = std::move(*context);
  gpu::Device* device = rr::gpu::gpu_runtime(state)->gpu.device.get();
  world.insert_resource(std::move(metrics));
  world.insert_resource(std::move(state));
  return device;
}

void steady_window_frames() {
  ecs::World empty;
  gpu::Device* device = start_in_world(empty);
  if (device == nullptr) return;
  const auto empty_submit = [&] {
    gpu::CommandEncoder encoder = device->create_command_encoder("empty");
    if (!device->submit(encoder.finish())) std::abort();
  };
  const auto settle = [&] { (void)device->poll(true); };
  const double submit = median_ns(201, [] {}, empty_submit, settle);

  scene(empty, 0);
  rr::gpu::render_gpu_frame(empty);
  empty.increment_change_tick();
  const double steady = median_ns(201, [] {}, [&] { rr::gpu::render_gpu_frame(empty); }, settle);
  report("steady window frame (submits nothing) vs one empty submit", steady, submit, 1.0);

  ecs::World full;
  gpu::Device* full_device = start_in_world(full);
  if (full_device == nullptr) return;
  scene(full, kSurfaces);
  rr::gpu::render_gpu_frame(full);
  full.increment_change_tick();
  const double steady_full =
      median_ns(201, [] {}, [&] { rr::gpu::render_gpu_frame(full); }, [&] { (void)full_device->poll(true); });
  report("steady window frame with 1,000 surfaces vs one empty submit", steady_full, submit, 3.0);
}

void moved_surface() {
  rr::gpu::ReactiveGpuMetrics metrics;
  auto rt = start(false, metrics);
  if (!rt) return;
  gpu::Device& device = *rt->gpu.device;
  ecs::World world;
  const std::vector<ecs::Entity> surfaces = scene(world, kSurfaces);
  rr::gpu::encode_frame(*rt, world, metrics);
  (void)device.poll(true);
  float x = 0;
  const auto move_one = [&] {
    world.increment_change_tick();
    auto writes = world.resource_mut<rr::plan::GpuWritePlan>();
    writes->instance_writes = {{surfaces[500], 1000 * 176, 176}};
    writes->decorated_surfaces.clear();
    writes->view_uniform_writes.clear();
    world.get_mut<rr::plan::PreparedInstanceProperties>(surfaces[500])->world_from_local.cols[3].x = (x += 1) - 200;
  };
  const auto settle = [&] { (void)device.poll(true); };
  const auto encode = [&] { rr::gpu::encode_frame(*rt, world, metrics); };
  const double moved = median_ns(41, move_one, encode, settle);
  const double rerecorded = median_ns(
      41,
      [&] {
        move_one();
        rr::gpu::clear_retained_draws(device, rt->retained);
      },
      encode, settle);
  report("CPU encode, one moved surface of 1,000 (1280x720, 4x)", moved, rerecorded, 0.2);

  // GPU time: the redraw waited for, against bloom and present alone.
  const double redraw = median_ns(21, move_one, [&] {
    encode();
    settle();
  }, [] {});
  auto target = rr::gpu::offscreen_color_target(*rt);
  if (!target) std::abort();
  const double chain = median_ns(21, [] {}, [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("bloom-and-present");
    rr::gpu::encode_bloom_and_present_passes(encoder, (*target)->bloom, (*target)->color.view);
    if (!device.submit(encoder.finish())) std::abort();
    settle();
  }, [] {});
  report("GPU time of that redraw vs the bloom and present chain", redraw, chain, 0);
}

}  // namespace

int main() {
  steady_window_frames();
  moved_surface();
  return 0;
}
