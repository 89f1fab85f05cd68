#pragma once
// The frame's shadow work, encoded before the scene passes:
//
// 1. Maps: the directional, point and spot maps are sized to what the
//    frame's shadow views want (`wanted_shadow_maps`); a map whose size or
//    layer count changes is replaced, and then every pass drawing into it
//    is drawn again.
// 2. Records: one cascade record per directional pass (in pass order, the
//    order the lighting uniform indexes) and one local shadow record per
//    local light (zero for a light without shadows), written when the
//    frame plan changed or a buffer was replaced. The buffers grow to a
//    power of two.
// 3. "reactive-directional-shadow-bind-group" is made again when a map or
//    either buffer was replaced.
// 4. Passes: each dirty directional pass (its cascade's layer) and each
//    dirty local pass (a point light's cube face, slot × 6 + face, or a
//    spot light's layer) is cleared to depth 0 and its casters drawn with
//    the shadow pipelines through the shadow view's uniform slot, which
//    follows the camera views: directional passes first, then local ones.
//    Casters without an uploaded mesh or an instance slot are skipped, and
//    so are faces past the cube array's layer limit. The passes are listed
//    first and every pipeline and texture bind group their casters use is
//    made before the first pass is begun, so none is made inside a pass.
//
// `writes` is the write plan whose slots the frame uses; `changes` is the
// plan of this frame's changes (an empty one when the write plan was not
// written again), whose dirty lists name the passes to draw. An unchanged
// frame encodes nothing here.

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "ecs/world.hpp"
#include "gpu/device.hpp"
#include "gpu/staging_belt.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct GpuRuntime;

struct ShadowWork {
  uint64_t directional_passes = 0;
  uint64_t directional_draws = 0;
  uint64_t local_passes = 0;
  uint64_t local_draws = 0;
  uint64_t writes = 0;
  // The shadow bind group was made again and its per-view environment
  // copies dropped.
  bool rebound = false;
};

// Local light records (one per local light of `ExtractedLighting`, in light
// order) live in "reactive-local-lights". Sizing grows the buffer to a power
// of two and says whether it was replaced (the uniform bind group binds
// it); writing uploads the list when its revision changed or the buffer was
// replaced, and returns the number of writes.
base::Result<bool, std::string> size_local_lights(GpuRuntime& rt, ecs::World& render);
base::Result<uint64_t, std::string> write_local_lights(GpuRuntime& rt, ecs::World& render, ::gpu::StagingBelt& belt,
                                                       ::gpu::CommandEncoder& encoder, bool replaced);

base::Result<ShadowWork, std::string> encode_shadow_work(GpuRuntime& rt, ecs::World& render,
                                                         ::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                         const plan::RetainedFramePlan& frame,
                                                         const plan::GpuWritePlan& writes,
                                                         const plan::GpuWritePlan& changes, bool frame_plan_changed);

}  // namespace reactive_render::gpu
