/*
 * Renders frames without a window and reads the result back to the CPU. The scene is drawn into
 * the half-float target owned by the bloom resources, through a multisampled texture if needed,
 * and the bloom and present passes then write it to an 8-bit sRGB texture, which the capture
 * copies out. Targets are made on first use and kept in the runtime. Encoding only records
 * commands, so the caller must submit them before a capture can show that frame.
 */
#include "reactive_render/gpu/render_targets.hpp"

#include <cstring>

#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/gpu/view_passes.hpp"

namespace reactive_render::gpu {

namespace {

// Returns a texture and its view as a pair. If the view fails, the texture is destroyed here,
// because the caller gets no handle to do it with.
base::Result<RenderAttachment, std::string> attachment(::gpu::Device& device, const char* label, uint32_t width,
                                                       uint32_t height, uint32_t samples, ::gpu::TextureFormat format,
                                                       uint32_t usage) {
  ::gpu::TextureDesc desc;
  desc.label = label;
  desc.size = {width, height, 1};
  desc.sample_count = samples;
  desc.format = format;
  desc.usage = usage;
  auto texture = device.create_texture(desc);
  if (!texture) return base::Err{std::string(label) + ": " + texture.error().message};
  auto view = device.create_texture_view(*texture, {});
  if (!view) {
    device.destroy_texture(*texture);
    return base::Err{std::string(label) + ": " + view.error().message};
  }
  return RenderAttachment{*texture, *view};
}

void destroy(::gpu::Device& device, const RenderAttachment& a) {
  device.destroy_texture_view(a.view);
  device.destroy_texture(a.texture);
}

// The sample count is the only key, so a map must serve one size and one format until it is
// cleared. The returned pointer stays valid while others are added, as std::map doesn't move its
// elements.
base::Result<const RenderAttachment*, std::string> get_or_create(std::map<uint32_t, RenderAttachment>& map,
                                                                 ::gpu::Device& device, const char* label,
                                                                 uint32_t width, uint32_t height, uint32_t samples,
                                                                 ::gpu::TextureFormat format) {
  auto it = map.find(samples);
  if (it != map.end()) return &it->second;
  auto made = attachment(device, label, width, height, samples, format, ::gpu::texture_usage::RENDER_ATTACHMENT);
  if (!made) return base::Err{made.error()};
  return &map.emplace(samples, *made).first->second;
}

}  // namespace

// The cached targets don't record their size, so they have to be destroyed before a new offscreen
// width or height can take effect. The final reset makes the next use create them again and leaves
// nothing to destroy twice.
void destroy_offscreen_targets(::gpu::Device& device, OffscreenTargets& targets) {
  if (targets.color) {
    destroy_bloom_resources(device, targets.color->bloom);
    destroy_present_pipeline(device, targets.color->present);
    destroy(device, targets.color->color);
  }
  for (auto& [samples, a] : targets.depth) destroy(device, a);
  for (auto& [samples, a] : targets.multisample) destroy(device, a);
  targets = {};
}

// The pointer refers into rt.offscreen and is valid until the targets are destroyed. The target is
// stored only once its texture, present pipeline and bloom resources all exist, so a failed call
// leaves the runtime without a half-built one.
base::Result<OffscreenColorTarget*, std::string> offscreen_color_target(GpuRuntime& rt) {
  if (rt.offscreen.color) return &*rt.offscreen.color;
  ::gpu::Device& device = *rt.gpu.device;
  constexpr auto format = ::gpu::TextureFormat::Rgba8UnormSrgb;
  OffscreenColorTarget target;
  // COPY_SRC is there for capture_offscreen_frame(), which copies from this texture.
  auto color = attachment(device, "reactive-render-color-target", rt.offscreen_width, rt.offscreen_height, 1, format,
                          ::gpu::texture_usage::RENDER_ATTACHMENT | ::gpu::texture_usage::COPY_SRC);
  if (!color) return base::Err{color.error()};
  target.color = *color;
  auto present = create_present_pipeline(device, rt.bloom.present_texture_layout, format);
  if (!present) {
    destroy(device, target.color);
    return base::Err{present.error()};
  }
  target.present = std::move(*present);
  auto bloom =
      create_bloom_resources(device, rt.bloom, target.present, rt.offscreen_width, rt.offscreen_height, format);
  // The bloom resources are built from the present pipeline, so they come last, and a failure
  // undoes the earlier steps in reverse order.
  if (!bloom) {
    destroy_present_pipeline(device, target.present);
    destroy(device, target.color);
    return base::Err{bloom.error()};
  }
  target.bloom = *bloom;
  rt.offscreen.color = std::move(target);
  return &*rt.offscreen.color;
}

base::Result<bool, std::string> encode_offscreen_frame(GpuRuntime& rt, ::gpu::CommandEncoder& encoder,
                                                       const plan::RetainedFramePlan& plan,
                                                       const plan::GpuWritePlan& writes, const CameraTables& tables,
                                                       const plan::PreparedMaterialTextureSets* texture_sets,
                                                       ecs::World* render) {
  const std::vector<ecs::Entity>& cameras = plan.views;
  auto target = offscreen_color_target(rt);
  if (!target) return base::Err{target.error()};
  ::gpu::Device& device = *rt.gpu.device;
  // Asks for the counts supported by Rgba16Float, the format of the multisampled scene colour, not
  // by the 8-bit output.
  auto samples = target_sample_count(cameras, tables, std::nullopt,
                                     device.sample_counts(::gpu::TextureFormat::Rgba16Float));
  // No usable sample count is not an error: false tells the caller that nothing was recorded.
  if (!samples) return false;
  const uint32_t w = rt.offscreen_width, h = rt.offscreen_height;
  auto depth = get_or_create(rt.offscreen.depth, device, "reactive-render-depth-target", w, h, *samples,
                             ::gpu::TextureFormat::Depth32Float);
  if (!depth) return base::Err{depth.error()};
  // With one sample the scene is drawn straight into the bloom input. With more, for example 4,
  // that view becomes the resolve target and the 4-sample texture takes its place as colour, so
  // the later passes read the same texture either way.
  SceneAttachments attachments{(*target)->bloom.resolved.view, {}, (*depth)->view};
  if (*samples > 1) {
    auto multisample = get_or_create(rt.offscreen.multisample, device, "reactive-render-multisample-color-target", w,
                                     h, *samples, ::gpu::TextureFormat::Rgba16Float);
    if (!multisample) return base::Err{multisample.error()};
    attachments.resolve = attachments.color;
    attachments.color = (*multisample)->view;
  }
  ViewPassTarget pass;
  pass.clear = target_clear(cameras, tables, std::nullopt);
  pass.samples = *samples;
  pass.attachments = attachments;
  pass.resolved = (*target)->bloom.resolved.texture;
  pass.width = w;
  pass.height = h;
  pass.texture_sets = texture_sets;
  encode_view_passes(rt, encoder, plan, writes, pass);
  // Without a render world there is nothing to judge by, so bloom stays on.
  const bool bloom = render == nullptr || may_bloom(rt, *render, plan, pass.tables, pass.target, pass.clear);
  encode_bloom_and_present_passes(encoder, (*target)->bloom, (*target)->color.view, bloom);
  return true;
}

base::Result<CapturedFrame, std::string> capture_offscreen_frame(GpuRuntime& rt) {
  // Creates the target if no frame has been encoded yet, so the copy below has a texture in either
  // case.
  auto target = offscreen_color_target(rt);
  if (!target) return base::Err{target.error()};
  ::gpu::Device& device = *rt.gpu.device;
  const uint32_t w = rt.offscreen_width, h = rt.offscreen_height;
  // Rows in the buffer may be longer than the pixels they hold, so the buffer is sized by the
  // pitch and not by w * 4.
  const uint32_t pitch = padded_row_pitch(w);
  auto buffer = device.create_buffer({"reactive-render-capture", uint64_t{pitch} * h,
                                      ::gpu::buffer_usage::MAP_READ | ::gpu::buffer_usage::COPY_DST});
  if (!buffer) return base::Err{"reactive-render-capture: " + buffer.error().message};
  // Destroys the buffer on each return path, the early error returns included.
  struct Release {
    ::gpu::Device& device;
    ::gpu::BufferHandle buffer;
    ~Release() { device.destroy_buffer(buffer); }
  } release{device, *buffer};

  ::gpu::CommandEncoder encoder = device.create_command_encoder("reactive-render-capture-encoder");
  encoder.copy_texture_to_buffer({(*target)->color.texture, 0, {0, 0, 0}, ::gpu::TextureAspect::All},
                                 {*buffer, {0, pitch, h}}, {w, h, 1});
  auto submitted = device.submit(encoder.finish());
  if (!submitted) return base::Err{"reactive-render-capture submit: " + submitted.error().message};

  // Empty until the callback runs, which keeps a mapping that never finished apart from one that
  // finished with an error.
  std::optional<base::Result<void, ::gpu::Error>> mapped;
  auto asked = device.map_read_async(*buffer, [&mapped](base::Result<void, ::gpu::Error> r) { mapped = r; });
  if (!asked) return base::Err{"reactive-render-capture map: " + asked.error().message};
  // The device is polled with waiting on, so that the callback can run before `mapped` is read.
  auto polled = device.poll(true);
  if (!polled) return base::Err{"reactive-render-capture poll: " + polled.error().message};
  if (!mapped) return base::Err{std::string("reactive-render-capture: the mapping never completed")};
  if (!*mapped) return base::Err{"reactive-render-capture map: " + mapped->error().message};

  CapturedFrame frame;
  frame.width = w;
  frame.height = h;
  // The frame is tightly packed at 4 bytes per pixel. Widening to size_t first keeps the product
  // out of 32-bit arithmetic.
  frame.pixels.assign(size_t{w} * 4 * h, 0);
  std::span<const std::byte> bytes = device.mapped_range(*buffer);
  for (uint32_t row = 0; row < h; ++row) {
    // Drops the row padding. For w = 100 and a pitch of 512, row 2 is read from byte 1024 and
    // stored at byte 800.
    std::memcpy(frame.pixels.data() + size_t{row} * w * 4, bytes.data() + size_t{row} * pitch, size_t{w} * 4);
  }
  // The mapped bytes may be read only up to here, so the rows are copied first.
  device.unmap(*buffer);
  return frame;
}

}  // namespace reactive_render::gpu
