/*
 * Works out how many bytes render attachments take and publishes the frame's counters and sizes as
 * atomic words for readers of the metrics.
 */
#include "reactive_render/gpu/frame_metrics.hpp"

#include "base/check.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::gpu {

uint64_t attachment_bytes(const ::gpu::TextureDesc& desc) {
  const ::gpu::FormatInfo info = ::gpu::format_info(desc.format);
  // Formats that combine depth and stencil are refused here, along with those that report no block
  // size.
  QUON_CHECK(info.block_bytes != 0 && !(info.depth && info.stencil), "attachment format has a byte size");
  // Widening the first factor makes the whole product 64-bit. A 1920 by 1080 target with 4 samples
  // of 4 bytes comes to 33177600 bytes.
  return uint64_t{desc.size.width} * desc.size.height * desc.sample_count * info.block_bytes;
}

uint64_t render_target_bytes(std::span<const ::gpu::TextureDesc> kept) {
  uint64_t total = 0;
  for (const ::gpu::TextureDesc& desc : kept) total += attachment_bytes(desc);
  return total;
}

void publish_frame_metrics(const ReactiveGpuMetrics& metrics, const FrameCounters& c, const FrameSizes& s,
                           uint64_t target_bytes) {
  auto& w = *metrics.words;
  // The position in this list is the word's index, so reordering entries changes what readers see.
  // The 22 entries fill words 0 to 21. Word 22 is the start-up failure flag that
  // ReactiveGpuPlugin::finish stores, and one more entry here would overwrite it on every frame.
  const uint64_t words[] = {c.encoded_views,
                            c.presented_frames,
                            c.encoded_draws,
                            c.encoded_instances,
                            c.directional_shadow_passes,
                            c.directional_shadow_draws,
                            c.local_shadow_passes,
                            c.local_shadow_draws,
                            c.render_bundle_rebuilds,
                            c.discarded_retained_bundles,
                            c.external_image_updates,
                            c.image_redraw_targets,
                            c.executed_draw_batches,
                            c.frame_submissions,
                            c.staged_writes,
                            c.surface_capability_queries,
                            c.surface_configurations,
                            s.retained_meshes,
                            s.retained_images,
                            s.window_target_count,
                            s.color_target_width,
                            s.color_target_height};
  // Each word stands alone for its readers: release stores (plain moves on
  // x86) rather than a full fence per word on every frame.
  for (size_t i = 0; i < std::size(words); ++i) w[i].store(words[i], std::memory_order_release);
  // These four are placed by named index instead of by their position in the list.
  w[METRIC_PENDING_REDRAW_TARGETS].store(s.pending_redraw_target_count, std::memory_order_release);
  w[METRIC_RENDER_TARGET_BYTES].store(target_bytes, std::memory_order_release);
  w[METRIC_PARTIAL_REDRAWS].store(c.partial_redraws, std::memory_order_release);
  w[METRIC_HIDDEN_PARTS_DRAWN].store(c.hidden_parts_drawn, std::memory_order_release);
}

}  // namespace reactive_render::gpu
