#pragma once
// The frame's running counters and their publication into the shared
// metrics block at the end of every frame.

#include <cstdint>
#include <span>

#include "gpu/types.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"

namespace reactive_render::gpu {

// Totals since start-up, raised by the phases that do the work; never reset.
struct FrameCounters {
  uint64_t encoded_views = 0;
  uint64_t presented_frames = 0;
  uint64_t encoded_draws = 0;
  uint64_t encoded_instances = 0;
  uint64_t directional_shadow_passes = 0;
  uint64_t directional_shadow_draws = 0;
  uint64_t local_shadow_passes = 0;
  uint64_t local_shadow_draws = 0;
  uint64_t render_bundle_rebuilds = 0;
  uint64_t discarded_retained_bundles = 0;
  uint64_t external_image_updates = 0;
  uint64_t image_redraw_targets = 0;
  uint64_t executed_draw_batches = 0;
  uint64_t frame_submissions = 0;
  uint64_t staged_writes = 0;
  uint64_t surface_capability_queries = 0;
  uint64_t surface_configurations = 0;
  uint64_t partial_redraws = 0;
  uint64_t hidden_parts_drawn = 0;
};

// Sizes of the GPU state the frame reports beside the counters.
struct FrameSizes {
  uint64_t retained_meshes = 0;
  uint64_t retained_images = 0;
  uint64_t window_target_count = 0;
  uint32_t color_target_width = 0;
  uint32_t color_target_height = 0;
  uint64_t pending_redraw_target_count = 0;
};

// Width × height × samples × bytes per texel block of the format. A format
// without a whole-format footprint (combined depth-stencil) stops with
// "attachment format has a byte size".
uint64_t attachment_bytes(const ::gpu::TextureDesc& desc);

// The bytes of every texture the windows keep.
uint64_t render_target_bytes(std::span<const ::gpu::TextureDesc> kept);

// Overwrites the frame words of the block (all but the start-up words).
void publish_frame_metrics(const ReactiveGpuMetrics& metrics, const FrameCounters& counters, const FrameSizes& sizes,
                           uint64_t render_target_bytes);

}  // namespace reactive_render::gpu
