#pragma once
// The frame encoder's data phases, in the frame's order: meshes, images,
// backdrop blurs (their own encoder, submitted at once), surfaces, element
// and clip buffers, instance and view buffers, the frame encoder
// "reactive-frame-encoder" with its staged writes, submission when it holds
// work, and the metrics. Passes and presentation come after the writes.

#include <cstdint>

#include "ecs/ecs.hpp"
#include "reactive_render/gpu/backdrop_blurs.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::gpu {

struct FrameReport {
  bool used_write_plan = false;  // the write plan changed since the last frame
  uint64_t staged_writes = 0;
  bool submitted = false;
  uint32_t mesh_grow_submissions = 0;
  bool offscreen_drawn = false;  // the offscreen path recorded its passes
  std::vector<plan::ViewTarget> presented;  // windows presented, in order
  ImageFrameChanges images;  // with the backdrop-blur targets appended
  BackdropBlurReport backdrop;
};

// Drops what was built on one changed image: the surface, unlit and skybox
// bind groups keyed by it, every material texture set and environment pair
// that names it, and the retained bundles that captured it (whole lists
// with `whole_entry`). Entries that do not name it are left as they are.
void invalidate_image_caches(GpuRuntime& rt, const ImageInvalidation& invalidation);

// One frame over the render world's plan resources. An unchanged
// `GpuWritePlan` is replaced by an empty one, so nothing planned runs.
FrameReport encode_frame(GpuRuntime& rt, ecs::World& render, const ReactiveGpuMetrics& metrics);

}  // namespace reactive_render::gpu
