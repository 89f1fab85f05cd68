// GPU layer benchmarks on lavapipe. Each one times the layer and a baseline
// in the same loop and reports the ratio:
//   - bundle recording and replay of 1,000 indexed draws against recording
//     the same 1,000 vkCmdDrawIndexed calls directly (goal: replay <= 5x);
//   - a steady frame (existing bundles, no writes) and an empty submission
//     against submitting an empty raw command buffer;
//   - 64 KiB staged writes against memcpy of the same bytes.

#include "gpu/device.hpp"
#include "gpu/staging_belt.hpp"
#include "quon_gpu_bench_shaders.hpp"
#include "raw_vulkan.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace gpu::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace sh = gpu::bench_shaders;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The layer's side: a device, the rect pipeline, a dynamic uniform group and
// an index buffer, drawing into a 1x1 target like the raw baseline.
struct Layer {
  // Members are destroyed in reverse order, so the device goes before the adapter and the adapter
  // before the instance it came from. Keep this order when adding fields.
  std::unique_ptr<Instance> instance;
  std::unique_ptr<Adapter> adapter;
  std::unique_ptr<Device> device;
  RenderPipelineHandle pipeline;
  BindGroupHandle group;
  BufferHandle indices;
  BufferHandle target_buffer;
  TextureViewHandle target;

  // Builds everything the benchmarks draw with, once. A failed adapter or device request returns
  // before device is assigned, and the benchmarks detect that by testing device for null.
  bool init() {
    instance = Instance::create({.backends = backend::VULKAN});
    // Asks for the fallback adapter, to match the CPU-type device that the raw baseline selects.
    auto a = instance->request_adapter({.force_fallback_adapter = true});
    if (!a) return false;
    adapter = std::move(*a);
    auto d = adapter->request_device({});
    if (!d) return false;
    device = std::move(*d);
    auto vs = device->create_shader_module({"rect", {std::begin(sh::rect_vert), std::end(sh::rect_vert)}});
    auto fs = device->create_shader_module({"rect", {std::begin(sh::rect_frag), std::end(sh::rect_frag)}});
    // One vertex-stage uniform binding of 32 bytes with a dynamic offset, the same shape as the
    // raw baseline's descriptor layout, so both sides pay for binding an offset.
    auto bgl = device->create_bind_group_layout({"slots", {{0, shader_stage::VERTEX, BindingType::UniformBuffer, true, 32}}});
    auto layout = device->create_pipeline_layout({"rect", {*bgl}});
    RenderPipelineDesc pd;
    pd.layout = *layout;
    pd.vertex = {*vs, "main", {}};
    pd.primitive.topology = PrimitiveTopology::TriangleStrip;
    pd.fragment = FragmentState{{*fs, "main", {}}, {{TextureFormat::Rgba8Unorm}}};
    auto p = device->create_render_pipeline(pd);
    if (!p) return false;
    pipeline = *p;
    auto ub = device->create_buffer({"slots", 4096, buffer_usage::UNIFORM | buffer_usage::COPY_DST});
    // The group exposes only the first 32 bytes of the 4096-byte buffer; the dynamic offset given
    // at bind time moves that window.
    group = *device->create_bind_group({"slots", *bgl, {{0, {*ub, 0, 32}, {}, {}}}});
    // Four 32-bit indices make the 16 bytes. COPY_DST is there because write_buffer fills the
    // buffer below.
    indices = *device->create_buffer({"indices", 16, buffer_usage::INDEX | buffer_usage::COPY_DST});
    std::uint32_t idx[4] = {0, 1, 2, 3};
    (void)device->write_buffer(indices, 0, std::as_bytes(std::span(idx)));
    auto t = device->create_texture({"target", {1, 1, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                     texture_usage::RENDER_ATTACHMENT, {}});
    target = *device->create_texture_view(*t, {});
    return true;
  }

  // Records the state once, then the draws. The colour format and sample count given to the
  // encoder have to agree with the pass that later executes the bundle, here the 1x1 Rgba8Unorm
  // target. The caller owns the returned handle and destroys it.
  base::Result<RenderBundleHandle, Error> record_bundle(std::uint32_t draws) {
    RenderBundleEncoder be = device->create_render_bundle_encoder({"bench", {TextureFormat::Rgba8Unorm}, {}, 1});
    be.set_pipeline(pipeline);
    be.set_bind_group(0, group, std::array{0u});
    be.set_index_buffer(indices, IndexFormat::Uint32);
    // Draw i passes i as its first instance, exactly as the raw loop does, so the two command
    // streams carry the same arguments.
    for (std::uint32_t i = 0; i < draws; ++i) be.draw_indexed(4, 1, 0, 0, i);
    return be.finish();
  }

  // Encodes one pass that executes the given bundles and submits it. It does not wait: callers
  // stop their clock first and then poll the device.
  void submit_bundles(std::span<const RenderBundleHandle> bundles) {
    CommandEncoder encoder = device->create_command_encoder("frame");
    RenderPassEncoder pass = encoder.begin_render_pass({"frame", {{target}}, {}});
    pass.execute_bundles(bundles);
    pass.end();
    (void)device->submit(encoder.finish());
  }
};

// Function-local statics run init on the first call only and share the result between benchmarks.
// A failed init is not retried.
Layer& layer() {
  static Layer l;
  static bool ready = l.init();
  (void)ready;
  return l;
}
RawVulkan& raw() {
  static RawVulkan r;
  return r;
}

// Takes total seconds over all iterations. With ours = 0.02, baseline = 0.01 and 100 iterations,
// baseline_us is 0.01 * 1e6 / 100 = 100 and the ratio is 2. The ratio compares totals, so one
// noisy iteration weighs only by its length; a zero baseline gives 0 rather than a division by
// zero.
void report(benchmark::State& state, double ours, double baseline) {
  state.counters["baseline_us"] = benchmark::Counter(baseline * 1e6 / state.iterations());
  state.counters["ratio_to_baseline"] = baseline > 0 ? ours / baseline : 0;
}

void BM_RecordBundle1000Draws(benchmark::State& state) {
  Layer& l = layer();
  if (!raw().ok() || !l.device) return state.SkipWithError("no lavapipe");
  double ours = 0, baseline = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    auto bundle = l.record_bundle(1000);
    ours += seconds_since(t);
    state.SetIterationTime(seconds_since(t));
    // Frees the bundle after the clock has been read, so destruction is not counted and bundles do
    // not pile up across iterations.
    l.device->destroy_render_bundle(*bundle);
    state.PauseTiming();
    t = Clock::now();
    // This interval covers resetting the command buffer, recording the pass and queue submission;
    // the fence wait comes after the reading.
    raw().record_and_submit_draws(1000);
    baseline += seconds_since(t);
    raw().wait();
    state.ResumeTiming();
  }
  report(state, ours, baseline);
}
// Manual time makes the library report only what SetIterationTime receives. Without it the
// baseline run inside the same loop would count towards the result.
BENCHMARK(BM_RecordBundle1000Draws)->UseManualTime();

void BM_ReplayBundle1000Draws(benchmark::State& state) {
  Layer& l = layer();
  if (!raw().ok() || !l.device) return state.SkipWithError("no lavapipe");
  // Recorded once outside the loop, so each iteration measures only encoding a pass that replays
  // it, plus the submission.
  auto bundle = l.record_bundle(1000);
  double ours = 0, baseline = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    l.submit_bundles(std::array{*bundle});
    double d = seconds_since(t);
    ours += d;
    state.SetIterationTime(d);
    (void)l.device->poll(true);
    t = Clock::now();
    raw().record_and_submit_draws(1000);
    baseline += seconds_since(t);
    raw().wait();
  }
  report(state, ours, baseline);
  l.device->destroy_render_bundle(*bundle);
}
BENCHMARK(BM_ReplayBundle1000Draws)->UseManualTime();

// The renderer's steady frame: kept bundles, no buffer writes.
void BM_SteadyFrame(benchmark::State& state) {
  Layer& l = layer();
  if (!raw().ok() || !l.device) return state.SkipWithError("no lavapipe");
  std::vector<RenderBundleHandle> bundles;
  // Eight bundles of eight draws: 64 draws per frame, spread over several bundles rather than held
  // in one.
  for (int i = 0; i < 8; ++i) bundles.push_back(*l.record_bundle(8));
  double ours = 0, baseline = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    l.submit_bundles(bundles);
    double d = seconds_since(t);
    ours += d;
    state.SetIterationTime(d);
    (void)l.device->poll(true);
    t = Clock::now();
    // The baseline draws nothing, so the ratio shows the whole CPU cost of a frame in multiples of
    // a bare queue submission.
    raw().submit_empty();
    baseline += seconds_since(t);
    raw().wait();
  }
  report(state, ours, baseline);
  for (auto b : bundles) l.device->destroy_render_bundle(b);
}
BENCHMARK(BM_SteadyFrame)->UseManualTime();

// The layer's fixed cost per submission: an empty encoder against an empty
// raw command buffer.
void BM_EmptySubmit(benchmark::State& state) {
  Layer& l = layer();
  if (!raw().ok() || !l.device) return state.SkipWithError("no lavapipe");
  double ours = 0, baseline = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    (void)l.device->submit(l.device->create_command_encoder("empty").finish());
    // Read before the poll, so the time covers creating, finishing and submitting the encoder but
    // not waiting for the device.
    double d = seconds_since(t);
    ours += d;
    state.SetIterationTime(d);
    (void)l.device->poll(true);
    t = Clock::now();
    raw().submit_empty();
    baseline += seconds_since(t);
    raw().wait();
  }
  report(state, ours, baseline);
}
BENCHMARK(BM_EmptySubmit)->UseManualTime();

void BM_StagedWrites64KiB(benchmark::State& state) {
  Layer& l = layer();
  // Only the layer is checked, because the baseline here is memcpy and needs no raw Vulkan
  // objects.
  if (!l.device) return state.SkipWithError("no lavapipe");
  constexpr std::size_t SIZE = 65536;
  // Many writes per submission, so the untimed GPU copy does not dominate the run.
  constexpr std::size_t WRITES = 64;
  // Each write gets its own 64 KiB slice: 64 * 65536 = 4 MiB, and the last write starts at 63 *
  // 65536 and ends exactly at the buffer's end.
  auto target = l.device->create_buffer({"target", SIZE * WRITES, buffer_usage::COPY_DST | buffer_usage::STORAGE});
  std::vector<std::byte> src(SIZE, std::byte{7}), dst(SIZE);
  // Lives across iterations, so staging memory it recalls can serve later ones.
  StagingBelt belt(*l.device);
  double ours = 0, baseline = 0;
  for (auto _ : state) {
    CommandEncoder encoder = l.device->create_command_encoder("writes");
    auto t = Clock::now();
    for (std::size_t i = 0; i < WRITES; ++i) (void)belt.write(encoder, *target, i * SIZE, src);
    double d = seconds_since(t);
    ours += d;
    state.SetIterationTime(d);
    t = Clock::now();
    for (std::size_t i = 0; i < WRITES; ++i) {
      std::memcpy(dst.data(), src.data(), SIZE);
      // Makes the copied bytes observable; otherwise the compiler could drop the repeated copies
      // into the same buffer.
      benchmark::DoNotOptimize(dst.data());
    }
    baseline += seconds_since(t);
    // The order matters: finish closes the belt's writes before the submission that uses them, and
    // recall needs the value submit returns.
    belt.finish();
    auto s = l.device->submit(encoder.finish());
    belt.recall(*s);
    (void)l.device->poll(true);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * WRITES * SIZE);
  report(state, ours, baseline);
}
// The fixed count bounds the run: 300 iterations of 4 MiB move about 1.2 GiB. Left to itself, the
// library would add iterations until the timed part alone was long enough.
BENCHMARK(BM_StagedWrites64KiB)->UseManualTime()->Iterations(300);

}  // namespace
}  // namespace gpu::bench

int main(int argc, char** argv) {
  // Same driver for both sides, on every machine.
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  // The driver variable is set before this because the Vulkan loader reads it when an instance is
  // created, and layer() and raw() create theirs lazily inside the benchmarks. The final 0 in
  // setenv keeps a value the environment already has.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
