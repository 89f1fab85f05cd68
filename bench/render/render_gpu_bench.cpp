// The renderer's GPU side on lavapipe, each case as a ratio to a baseline
// measured in the same run:
//   - the frame's data phases with one changed instance among 10,000 against
//     one 176-byte staging-belt write and submission alone (goal <= 2x);
//   - recording 10,000 instance writes against memcpy of the same bytes, as
//     a byte rate (goal >= 0.5x);
//   - a full-window decorated surface at 1280 x 720 against a flat-colour
//     full-screen pass (goal <= 3x), and the same surface with one drop
//     shadow (goal <= 12x);
//   - the glass blur of a 1280 x 720 source at radius 4 (one level) against
//     a texture copy of the same size, the floor (goal <= 8x): a copy
//     command, and beside it a copy drawn as one full-screen pass (each
//     fragment writing its texel). On lavapipe the copy command is a
//     memcpy, while any pass goes through the rasteriser's threads; the
//     blur's two passes at half size, drawing nothing, already cost about
//     5-10x the command, so the drawn copy is the floor a blur can reach
//     there. Reported beside them, against the command: the two passes
//     drawing nothing, each pass alone and the chain at radius 0, which
//     show the cost growing with the bilinear reads per texel (25 and 13
//     at radius 4, 3 and 3 at radius 0).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "ecs/ecs.hpp"
#include "gpu/device.hpp"
#include "gpu/staging_belt.hpp"
#include "render_gpu_bench_shaders.hpp"
#include "reactive_render/backdrop_gpu.hpp"
#include "reactive_render/gpu/clip_regions.hpp"
#include "reactive_render/gpu/instance_buffers.hpp"
#include "reactive_render/gpu/shaders.hpp"
#include "reactive_render/gpu/surface_pipeline.hpp"
#include "reactive_render/plan/records.hpp"
#include "../common/measure.hpp"

namespace {

namespace rr = reactive_render;
using quon_bench::now_ns;
using quon_bench::mean_ns;
using rr::gpu::F32x4;

// The setup gives each instance its own 176-byte record, so the whole set is 10,000 * 176 =
// 1,760,000 bytes.
constexpr int kInstances = 10'000;
// Shared by the surface and glass cases: target size, view scale, blur source and probe positions
// all derive from these, so a change here keeps them in step, though the printed case names still
// say 1280 x 720.
constexpr uint32_t W = 1280, H = 720;

// A case against its baseline (a goal of 0: reported only), measured alternately in seven rounds so that
// both see the same load from other processes; the round with the median
// ratio is reported.
void compare(const char* name, const std::function<void()>& baseline, const std::function<void()>& value,
             double goal, bool at_most = true) {
  // One untimed run of each first, so that first-use costs such as buffer growth stay out of the
  // seven rounds.
  baseline();
  value();
  // Filled by position as {v, b}, so the order of the members matters: swapping them would invert
  // each ratio.
  struct Round {
    double value, baseline;
  };
  std::vector<Round> rounds;
  for (int i = 0; i < 7; ++i) {
    double b = mean_ns(baseline, 5e7);
    double v = mean_ns(value, 5e7);
    rounds.push_back({v, b});
  }
  // Sorted by ratio, not by time, so the round picked keeps its own two timings together. With
  // seven rounds the index is 7 / 2 = 3, which leaves three rounds on either side, and a single
  // disturbed round can't become the result.
  std::sort(rounds.begin(), rounds.end(),
            [](const Round& a, const Round& b) { return a.value / a.baseline < b.value / b.baseline; });
  const Round& r = rounds[rounds.size() / 2];
  const double ratio = r.value / r.baseline;
  if (goal <= 0) {  // reported, no goal
    std::printf("%-58s %12.0f ns  baseline %12.0f ns  ratio %7.3fx\n", name, r.value, r.baseline, ratio);
    return;
  }
  // With at_most false the goal is a floor: a ratio of 0.6 meets a goal of 0.5 there, while it
  // would miss the same goal as a ceiling. The verdict is only printed; it doesn't reach the exit
  // status.
  const bool met = at_most ? ratio <= goal : ratio >= goal;
  std::printf("%-58s %12.0f ns  baseline %12.0f ns  ratio %7.3fx  (goal %s %.2fx: %s)\n", name, r.value, r.baseline,
              ratio, at_most ? "<=" : ">=", goal, met ? "met" : "NOT met");
}

// The instance goes out through the parameter because the caller has to keep it alive beside the
// device. Null means that no adapter or no device was found, and only the first of these prints a
// reason.
std::unique_ptr<gpu::Device> lavapipe_device(std::unique_ptr<gpu::Instance>& instance) {
  const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  // Has to precede the creation of the instance, as the Vulkan loader reads the variable when it
  // looks for drivers. The last argument replaces a value the user had set. Where the file doesn't
  // exist the environment is left as it was, and the choice rests on the fallback adapter request
  // below.
  if (std::filesystem::exists(icd)) setenv("VK_ICD_FILENAMES", icd, 1);
  instance = gpu::Instance::create({gpu::backend::VULKAN, false, false, {}});
  auto adapter = instance->request_adapter({.force_fallback_adapter = true});
  if (!adapter) {
    std::fprintf(stderr, "no Vulkan adapter: %s\n", adapter.error().message.c_str());
    return nullptr;
  }
  auto device = (*adapter)->request_device({});
  if (!device) return nullptr;
  return std::move(*device);
}

// Makes each timed run cover the GPU's work as well as the recording, since it returns after a
// blocking poll. The belt is null for cases that write nothing through one. A failed submit
// aborts, because the time of a frame that never ran would look like a good result.
void submit_and_wait(gpu::Device& device, gpu::StagingBelt* belt, gpu::CommandEncoder& encoder) {
  // The belt's writes are closed before the submit that copies from them, and recall comes after
  // it because it needs the submission that uses the chunks.
  if (belt) belt->finish();
  auto s = device.submit(encoder.finish());
  if (!s) std::abort();
  if (belt) belt->recall(*s);
  (void)device.poll(true);
}

// Both cases share this setup of 10,000 entities, so it runs once even when both are wanted.
void data_phases(gpu::Device& device, bool phases_case, bool writes_case) {
  ecs::World world;
  world.init_resource<rr::plan::PreparedTransmissionInstances>();
  rr::plan::GpuWritePlan plan;
  std::vector<ecs::Entity> entities;
  for (int i = 0; i < kInstances; ++i) {
    rr::plan::PreparedInstanceProperties p;
    // The fourth column is the translation, so instance i sits at x = i and no two records are
    // alike.
    p.world_from_local.cols[3] = {static_cast<float>(i), 0, 0, 1};
    ecs::Entity e = world.spawn(std::move(p));
    // The slot equals the spawn index, which the byte offsets below rely on: record i starts at i
    // * 176.
    plan.instance_slots[e] = {static_cast<uint32_t>(i), 1};
    entities.push_back(e);
  }
  rr::gpu::InstanceBuffers buffers;
  // Sized for the full count before any timing, so the buffer exists for the baseline's direct
  // write and doesn't have to grow during the rounds.
  if (!rr::gpu::size_instance_buffers(device, buffers, kInstances)) std::abort();
  rr::gpu::ClipRegionTable clips;
  rr::gpu::ClipRegionBuffer clip_buffer;
  if (!rr::gpu::size_clip_buffer(device, clip_buffer, 0)) std::abort();
  gpu::StagingBelt belt(device);
  // The single changed instance: slot 4321 starts at byte 4321 * 176 = 760,496. The baseline
  // writes to the same offset, so both cases move the same bytes to the same place.
  plan.instance_writes = {{entities[4321], 4321 * 176, 176}};

  rr::gpu::InstanceProperties record{};
  // Same encoder label, buffer, offset and submission path as the phases below, so what the ratio
  // shows above 1 is the work the phases add around that one write.
  const auto belt_only = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("reactive-frame-encoder");
    if (!belt.write(encoder, buffers.instance.buffer, 4321 * 176, std::as_bytes(std::span(&record, 1)))) std::abort();
    submit_and_wait(device, &belt, encoder);
  };
  const auto phases = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("reactive-frame-encoder");
    // The steps depend on each other: the update settles the clip ranges, their high-water mark
    // sizes the buffer, whether it grew decides which uploads are taken, and only then are they
    // recorded. The instance gets default, empty clips.
    for (const auto& w : plan.instance_writes) clips.update(w.entity.bits(), rr::clip::ComputedReactiveClips());
    auto grew = rr::gpu::size_clip_buffer(device, clip_buffer, clips.ranges().high_water_mark());
    auto uploads = clips.take_uploads(grew && *grew);
    if (!rr::gpu::upload_clip_chains(belt, encoder, clip_buffer, clips, uploads)) std::abort();
    // Asks for the same count as the setup did, so this times the call as it is in a frame where
    // nothing grows.
    if (!rr::gpu::size_instance_buffers(device, buffers, kInstances)) std::abort();
    // The final false limits the work to the plan's listed writes, here one; record_all below
    // passes true to rewrite all 10,000.
    if (!rr::gpu::write_instance_records(belt, encoder, buffers, world, plan, clips, false)) std::abort();
    submit_and_wait(device, &belt, encoder);
  };
  if (phases_case) compare("data phases, one changed instance among 10,000", belt_only, phases, 2.0);
  if (!writes_case) return;

  // Recording every record (the rewrite after growth) against memcpy of the
  // same bytes.
  const uint64_t bytes = uint64_t{kInstances} * 176;
  // Both vectors are filled on construction, so their memory has been touched before the first
  // timed copy and page faults don't slow memcpy.
  std::vector<std::byte> src(bytes, std::byte{1}), dst(bytes);
  const auto copy = [&] {
    std::memcpy(dst.data(), src.data(), bytes);
    // Nothing reads dst, so the compiler could drop the copy. The empty asm takes the pointer and
    // claims to touch memory, which forces the bytes to be written.
    asm volatile("" : : "r"(dst.data()) : "memory");
  };
  // Recorded but not submitted: the chunks go back to the belt at once.
  const auto record_all = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("reactive-frame-encoder");
    if (!rr::gpu::write_instance_records(belt, encoder, buffers, world, plan, clips, true)) std::abort();
    belt.finish();
    // These chunks belong to no submission of their own, so the device's latest one is given
    // instead; nothing new has to complete before they can be reused.
    belt.recall(device.last_submission());
  };
  // The roles are swapped on purpose: recording is the baseline and memcpy the value. For equal
  // bytes, copy time over record time equals record rate over copy rate. If memcpy took 200 us and
  // recording 300 us, the ratio would be 0.67, which meets the 0.5 floor.
  compare("10,000 instance writes, byte rate vs memcpy", record_all, copy, 0.5, false);
}

// The header's counts aren't derived from the list, so whoever adds a shadow has to set them too.
struct SurfaceScene {
  rr::gpu::SurfaceHeader header;
  std::vector<rr::gpu::SurfaceShadow> shadows;
};

void surface_fill_rate(gpu::Device& device) {
  auto layouts = rr::gpu::create_decorated_surface_layouts(device);
  auto shader = rr::gpu::create_shader_module_set(device, rr::gpu::DECORATED_SURFACE_SHADER);
  if (!layouts || !shader) std::abort();
  // Each surface drawn through the pipeline for the features it uses.
  rr::gpu::SurfacePipelineCache cache;
  // The format in the key has to match the Rgba16Float target created below. Scenes with the same
  // features share one cached pipeline.
  const auto surface_pipeline = [&](uint32_t features) {
    auto p = rr::gpu::get_surface_pipeline(cache, device, *layouts, *shader,
                                           {gpu::TextureFormat::Rgba16Float, 1, 0, features});
    if (!p) std::abort();
    return *p;
  };

  auto empty_layout = device.create_pipeline_layout({"flat", {}});
  auto flat_vs = device.create_shader_module({"flat", {std::begin(bench_shaders::flat_vert), std::end(bench_shaders::flat_vert)}});
  auto flat_fs = device.create_shader_module({"flat", {std::begin(bench_shaders::flat_frag), std::end(bench_shaders::flat_frag)}});
  gpu::RenderPipelineDesc flat;
  flat.label = "flat";
  flat.layout = *empty_layout;
  flat.vertex = {*flat_vs, "main", {}};
  // The flat pass draws into the same colour and depth attachments as the surface, so its pipeline
  // needs a depth state too, and both sides of the ratio pay for the same clears and stores.
  gpu::DepthStencilState depth;
  depth.depth_compare = gpu::CompareFunction::GreaterEqual;
  flat.depth_stencil = depth;
  flat.fragment = gpu::FragmentState{{*flat_fs, "main", {}}, {{gpu::TextureFormat::Rgba16Float, {}, gpu::color_write::ALL}}};
  auto flat_pipeline = device.create_render_pipeline(flat);
  if (!flat_pipeline) std::abort();

  // COPY_SRC is there for the probe, which copies single pixels out of this target.
  auto target = device.create_texture({"target", {W, H, 1}, 1, 1, gpu::TextureDimension::D2,
                                       gpu::TextureFormat::Rgba16Float,
                                       gpu::texture_usage::RENDER_ATTACHMENT | gpu::texture_usage::COPY_SRC, {}});
  auto depth_texture = device.create_texture({"depth", {W, H, 1}, 1, 1, gpu::TextureDimension::D2,
                                              gpu::TextureFormat::Depth32Float, gpu::texture_usage::RENDER_ATTACHMENT, {}});
  auto target_view = device.create_texture_view(*target, {});
  auto depth_view = device.create_texture_view(*depth_texture, {});
  if (!target_view || !depth_view) std::abort();

  // Small records are padded to at least 256 bytes. COPY_DST is added for the write_buffer call
  // that fills the buffer.
  const auto storage = [&](std::span<const std::byte> bytes, uint32_t usage = gpu::buffer_usage::STORAGE) {
    auto b = device.create_buffer({"bench", std::max<uint64_t>(bytes.size(), 256), usage | gpu::buffer_usage::COPY_DST});
    if (!b || !device.write_buffer(*b, 0, bytes)) std::abort();
    return *b;
  };
  // The first four entries are the columns of a matrix that puts the origin at the centre: x = 640
  // gives 640 * 2 / 1280 = 1, the right edge, and y = 360 gives 1 likewise. The third column is
  // zero, so the depth is 0.5 whatever z is. The 16 entries of 16 bytes fill exactly the 256-byte
  // range bound below.
  std::array<F32x4, 16> view{};
  view[0] = {2.0f / W, 0, 0, 0};
  view[1] = {0, 2.0f / H, 0, 0};
  view[3] = {0, 0, 0.5f, 1};
  rr::gpu::InstanceProperties instance;
  instance.world_from_local = {F32x4{1, 0, 0, 0}, F32x4{0, 1, 0, 0}, F32x4{0, 0, 1, 0}, F32x4{0, 0, 0, 1}};
  instance.color = {1, 1, 1, 1};
  rr::gpu::SurfacePaint fill;
  fill.metadata = {rr::gpu::GPU_PAINT_SOLID, 0, 0, 0};
  fill.color = {0.9f, 0.9f, 0.9f, 1};
  rr::gpu::SurfacePaint paints[2] = {fill, {}};
  // The layouts ask for a resource at each binding, so default records fill the ones this scene
  // makes no use of; the cutout also serves as the contents of the clip buffer.
  rr::gpu::GradientStop stop{};
  rr::gpu::SurfaceCutout cutout{};
  gpu::BufferHandle view_buffer = storage(std::as_bytes(std::span(view)), gpu::buffer_usage::UNIFORM);
  gpu::BufferHandle instance_buffer = storage(std::as_bytes(std::span(&instance, 1)));
  gpu::BufferHandle clip_buffer = storage(std::as_bytes(std::span(&cutout, 1)));
  gpu::BufferHandle paint_buffer = storage(std::as_bytes(std::span(paints)));
  gpu::BufferHandle stop_buffer = storage(std::as_bytes(std::span(&stop, 1)));
  gpu::BufferHandle cutout_buffer = storage(std::as_bytes(std::span(&cutout, 1)));
  uint8_t texel[4] = {255, 255, 255, 255};
  auto image = device.create_texture({"image", {1, 1, 1}, 1, 1, gpu::TextureDimension::D2, gpu::TextureFormat::Rgba8Unorm,
                                      gpu::texture_usage::TEXTURE_BINDING | gpu::texture_usage::COPY_DST, {}});
  if (!image || !device.write_texture({*image}, std::as_bytes(std::span(texel)), {0, 4, 1}, {1, 1, 1})) std::abort();
  auto image_view = device.create_texture_view(*image, {});
  auto sampler = device.create_sampler({});
  auto globals = device.create_bind_group(
      {"globals", layouts->globals, {{0, {view_buffer, 0, 256}, {}, {}}, {1, {instance_buffer}, {}, {}}, {7, {clip_buffer}, {}, {}}}});
  if (!globals) std::abort();

  // The pixel at (x, y) of the last pass, as half floats, so that a broken
  // pass shows instead of timing nothing.
  const auto probe = [&](uint32_t x, uint32_t y) {
    // The buffer holds one row at 256 bytes, the row alignment such copies need, of which the
    // pixel takes 8: four 16-bit channels.
    auto staging = device.create_buffer({"probe", 256, gpu::buffer_usage::MAP_READ | gpu::buffer_usage::COPY_DST});
    gpu::CommandEncoder encoder = device.create_command_encoder("probe");
    encoder.copy_texture_to_buffer({*target, 0, {x, y, 0}}, {*staging, {0, 256, 1}}, {1, 1, 1});
    submit_and_wait(device, nullptr, encoder);
    std::array<uint16_t, 4> out{};
    bool mapped = false;
    (void)device.map_read_async(*staging, [&](base::Result<void, gpu::Error> r) { mapped = r.ok(); });
    (void)device.poll(true);
    // The callback sets the flag during the blocking poll above, so it can be read here. If
    // mapping failed the result stays all zeros.
    if (mapped) std::memcpy(out.data(), device.mapped_range(*staging).data(), 8);
    device.unmap(*staging);
    device.destroy_buffer(*staging);
    return out;
  };
  const auto show = [&](const char* name) {
    // The corner pixel lies outside the surface's rounded corner: from the arc's centre, 16 in
    // from both edges, it is 14.5 away in x and in y, about 20.5 in all against a radius of 16.
    // The flat pass covers it and the surface's fill doesn't, so the two lines should differ
    // there.
    auto centre = probe(W / 2, H / 2), corner = probe(1, H - 2);
    std::printf("  %s: centre %04x %04x %04x %04x, corner %04x %04x %04x %04x\n", name, centre[0], centre[1],
                centre[2], centre[3], corner[0], corner[1], corner[2], corner[3]);
  };
  // Uploads the scene and builds its bind group once, then returns the pass to be timed, so setup
  // stays out of the measurement. The scene can change afterwards without effect. The returned
  // lambda refers to this function's locals and mustn't outlive it.
  const auto draw_surface = [&](const SurfaceScene& scene, uint32_t features) {
    gpu::BufferHandle header = storage(std::as_bytes(std::span(&scene.header, 1)));
    std::vector<rr::gpu::SurfaceShadow> shadows = scene.shadows;
    if (shadows.empty()) shadows.emplace_back();
    gpu::BufferHandle shadow_buffer = storage(std::as_bytes(std::span(shadows)));
    auto group = device.create_bind_group({"surface", layouts->surface,
                                           {{0, {header}, {}, {}}, {1, {paint_buffer}, {}, {}}, {2, {stop_buffer}, {}, {}},
                                            {3, {shadow_buffer}, {}, {}}, {4, {cutout_buffer}, {}, {}},
                                            {5, {}, {}, *image_view}, {6, {}, *sampler, {}}}});
    if (!group) std::abort();
    return [&, group = *group, pipeline = surface_pipeline(features)] {
      gpu::CommandEncoder encoder = device.create_command_encoder("bench");
      gpu::RenderPassEncoder pass = encoder.begin_render_pass(
          {"surface", {{*target_view, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {}}}, gpu::DepthAttachment{*depth_view}});
      pass.set_pipeline(pipeline);
      // The view binding takes a dynamic offset, so one has to be passed even though there is a
      // single view at 0.
      uint32_t offset = 0;
      pass.set_bind_group(0, *globals, std::span(&offset, 1));
      pass.set_bind_group(1, group);
      pass.draw(6);
      pass.end();
      submit_and_wait(device, nullptr, encoder);
    };
  };

  const auto flat_pass = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("bench");
    gpu::RenderPassEncoder pass = encoder.begin_render_pass(
        {"flat", {{*target_view, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {}}}, gpu::DepthAttachment{*depth_view}});
    pass.set_pipeline(*flat_pipeline);
    pass.draw(3);
    pass.end();
    submit_and_wait(device, nullptr, encoder);
  };
  // The target is shared, so each show has to follow its own pass before another one overwrites
  // the pixels.
  flat_pass();

  SurfaceScene plain;
  plain.header.size_antialias = {W, H, 1, 0};
  plain.header.corners_top = {16, 16, 16, 16};
  plain.header.corners_bottom = {16, 16, 16, 16};
  plain.header.ranges = {0, 1, 1, 0};
  show("flat");
  const auto plain_pass = draw_surface(plain, 0);
  plain_pass();
  show("surface");
  compare("full-window surface vs flat pass, 1280 x 720", flat_pass, plain_pass, 3.0);

  // Copied from the plain scene, so the shadow is the only difference between the two
  // measurements.
  SurfaceScene shadowed = plain;
  rr::gpu::SurfaceShadow drop;
  drop.geometry = {0, 8, 16, 0};
  drop.color = {0, 0, 0, 0.5f};
  shadowed.shadows = {drop};
  // One shadow has to be declared three times: in the list, in this count and in the feature bit
  // that selects the pipeline.
  shadowed.header.counts = {1, 0, 0, 0};
  const auto shadowed_pass = draw_surface(shadowed, rr::gpu::surface_feature::DROP_SHADOWS);
  shadowed_pass();
  show("surface with shadow");
  compare("full-window surface with one drop shadow vs flat pass", flat_pass, shadowed_pass, 12.0);
}

}  // namespace

void glass_blur(gpu::Device& device) {
  namespace usage = gpu::texture_usage;
  // Size and format are fixed here because a texture-to-texture copy needs them to agree; only the
  // usage differs.
  auto make = [&](uint32_t flags) {
    gpu::TextureDesc desc;
    desc.label = "bench-glass";
    desc.size = {W, H, 1};
    desc.format = gpu::TextureFormat::Rgba8Unorm;
    desc.usage = flags;
    auto t = device.create_texture(desc);
    if (!t) std::abort();
    return *t;
  };
  const gpu::TextureHandle source = make(usage::TEXTURE_BINDING | usage::COPY_SRC | usage::COPY_DST);
  const gpu::TextureHandle copy = make(usage::COPY_DST);
  std::vector<uint8_t> pixels(size_t{W} * H * 4);
  // The cast wraps at 256, so byte 9 is 279 - 256 = 23. A row is 5120 bytes, a multiple of 256, so
  // the pattern varies along x and repeats in each row.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31);
  if (!device.write_texture({source}, std::as_bytes(std::span(pixels)), {0, W * 4, H}, {W, H, 1})) std::abort();
  auto view = device.create_texture_view(source, {});
  if (!view) std::abort();
  const float radius = 4.0f;
  // The chain takes the radius as the bit pattern of a float, not as a number: 4.0f is passed as
  // 0x40800000, and an integer 4 would mean a tiny fraction.
  uint32_t setting;
  std::memcpy(&setting, &radius, sizeof setting);
  auto chain = rr::backdrop_gpu::build_blur_chain(device, {W, H}, 1, false, setting);
  if (!chain) {
    std::fprintf(stderr, "glass blur: %s\n", chain.error().c_str());
    std::abort();
  }
  const auto copy_command = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("bench-copy");
    encoder.copy_texture_to_texture({source}, {copy}, {W, H, 1});
    submit_and_wait(device, nullptr, encoder);
  };
  const auto blur = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("bench-blur");
    if (!rr::backdrop_gpu::record_blur_chain(*chain, device, encoder, *view)) std::abort();
    submit_and_wait(device, nullptr, encoder);
  };
  compare("glass blur 1280x720 radius 4 vs texture copy command", copy_command, blur, 8.0);

  // The copy as a draw into a target of the same size and format.
  const gpu::TextureHandle drawn = make(usage::RENDER_ATTACHMENT);
  auto drawn_view = device.create_texture_view(drawn, {});
  constexpr uint32_t fragment = gpu::shader_stage::FRAGMENT;
  auto layout = device.create_bind_group_layout(
      {"bench-copy", {{0, fragment, gpu::BindingType::SampledTexture}, {1, fragment, gpu::BindingType::FilteringSampler}}});
  auto sampler = device.create_sampler({});
  if (!drawn_view || !layout || !sampler) std::abort();
  auto group = device.create_bind_group({"bench-copy", *layout, {{0, {}, {}, *view}, {1, {}, *sampler, {}}}});
  auto pipeline_layout = device.create_pipeline_layout({"bench-copy", {*layout}});
  auto vs = device.create_shader_module({"flat", {std::begin(bench_shaders::flat_vert), std::end(bench_shaders::flat_vert)}});
  auto fs = device.create_shader_module({"copy", {std::begin(bench_shaders::copy_frag), std::end(bench_shaders::copy_frag)}});
  if (!group || !pipeline_layout || !vs || !fs) std::abort();
  gpu::RenderPipelineDesc desc;
  desc.label = "bench-copy";
  desc.layout = *pipeline_layout;
  desc.vertex = {*vs, "main", {}};
  // The format has to match the drawn texture. There is no depth state, as the pass below has no
  // depth attachment.
  desc.fragment = gpu::FragmentState{{*fs, "main", {}}, {{gpu::TextureFormat::Rgba8Unorm, {}, gpu::color_write::ALL}}};
  auto pipeline = device.create_render_pipeline(desc);
  if (!pipeline) std::abort();
  const auto copy_pass = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("bench-copy-pass");
    gpu::RenderPassEncoder pass =
        encoder.begin_render_pass({"copy", {{*drawn_view, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {}}}, {}});
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    pass.draw(3);
    pass.end();
    submit_and_wait(device, nullptr, encoder);
  };
  compare("glass blur 1280x720 radius 4 vs texture copy pass", copy_pass, blur, 8.0);
  // Shows how much of the command's advantage comes merely from using a pass, which helps in
  // reading the two blur ratios above.
  compare("texture copy pass vs copy command (the pass floor)", copy_command, copy_pass, 0.0);

  // Where the blur's time goes, each against the copy command: its two
  // passes with nothing drawn (clear and store only), each pass alone, and
  // the chain at radius 0 (two taps a pass instead of 13 and 7).
  const auto pass_into = [&](gpu::CommandEncoder& encoder, gpu::TextureViewHandle target, rr::backdrop_gpu::Extent size,
                             gpu::RenderPipelineHandle pipe, gpu::BindGroupHandle bind) {
    gpu::RenderPassEncoder pass =
        encoder.begin_render_pass({"shared-glass-blur", {{target, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {}}}, {}});
    pass.set_viewport(0, 0, static_cast<float>(size.width), static_cast<float>(size.height), 0, 1);
    pass.set_scissor_rect(0, 0, size.width, size.height);
    if (pipe) {
      pass.set_pipeline(pipe);
      pass.set_bind_group(0, bind);
      pass.draw(3);
    }
    pass.end();
  };
  // A reference into the chain, kept by the lambdas below, so the chain has to live until the last
  // of them has run.
  const rr::backdrop_gpu::BlurLevel& level = chain->levels[0];
  const auto empty_passes = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("bench-blur-empty");
    pass_into(encoder, chain->intermediate_view, level.size, {}, {});
    pass_into(encoder, level.view, level.size, {}, {});
    submit_and_wait(device, nullptr, encoder);
  };
  // Uses the chain's own pipeline and group, so the shader is the one the full blur runs. The
  // source view reaches the chain only through record_blur_chain, so this belongs after the
  // comparisons that have already recorded the blur.
  const auto horizontal_only = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("bench-blur-horizontal");
    pass_into(encoder, chain->intermediate_view, level.size, chain->horizontal, level.horizontal_group);
    submit_and_wait(device, nullptr, encoder);
  };
  const auto vertical_only = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("bench-blur-vertical");
    pass_into(encoder, level.view, level.size, chain->vertical, level.vertical_group);
    submit_and_wait(device, nullptr, encoder);
  };
  // The setting is again a float's bits, and 0.0f is all zero bits, so a plain 0 is correct here.
  auto narrow = rr::backdrop_gpu::build_blur_chain(device, {W, H}, 1, false, 0);
  if (!narrow) std::abort();
  const auto narrow_blur = [&] {
    gpu::CommandEncoder encoder = device.create_command_encoder("bench-blur-narrow");
    if (!rr::backdrop_gpu::record_blur_chain(*narrow, device, encoder, *view)) std::abort();
    submit_and_wait(device, nullptr, encoder);
  };
  compare("  blur's two passes drawing nothing vs copy command", copy_command, empty_passes, 0.0);
  compare("  horizontal pass alone (13 taps) vs copy command", copy_command, horizontal_only, 0.0);
  compare("  vertical pass alone (7 taps) vs copy command", copy_command, vertical_only, 0.0);
  compare("  blur at radius 0 (2 taps a pass) vs copy command", copy_command, narrow_blur, 0.0);
  // Each run waited for its submission, so no GPU work still uses these objects. What refers to
  // others goes first: the group before its sampler and layout, the views before their textures.
  rr::backdrop_gpu::destroy_blur_chain(device, *narrow);
  device.destroy_render_pipeline(*pipeline);
  device.destroy_shader_module(*fs);
  device.destroy_shader_module(*vs);
  device.destroy_pipeline_layout(*pipeline_layout);
  device.destroy_bind_group(*group);
  device.destroy_sampler(*sampler);
  device.destroy_bind_group_layout(*layout);
  device.destroy_texture_view(*drawn_view);
  device.destroy_texture(drawn);
  rr::backdrop_gpu::destroy_blur_chain(device, *chain);
  device.destroy_texture_view(*view);
  device.destroy_texture(copy);
  device.destroy_texture(source);
}

// Runs every group, or only those named on the command line ("data",
// "writes", "surface", "glass").
int main(int argc, char** argv) {
  // Without arguments each group runs. A name that matches no group runs nothing, and the program
  // still exits with 0.
  const auto wanted = [&](const char* group) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], group) == 0) return true;
    return false;
  };
  // Declared before the device so that it is destroyed after it.
  std::unique_ptr<gpu::Instance> instance;
  std::unique_ptr<gpu::Device> device = lavapipe_device(instance);
  // The exit status 1 means that there was no device to measure on; later setup failures abort,
  // and a missed goal still ends in 0.
  if (!device) return 1;
  if (wanted("data") || wanted("writes")) data_phases(*device, wanted("data"), wanted("writes"));
  if (wanted("surface")) surface_fill_rate(*device);
  if (wanted("glass")) glass_blur(*device);
  return 0;
}
