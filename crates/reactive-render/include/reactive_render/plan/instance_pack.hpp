#pragma once
// Packing of the prepared per-instance records into the GPU records the
// material shaders read (`reactive_render/gpu/records.hpp`). Pure functions,
// run for every range the write plan lists.

#include <cstdint>
#include <limits>

#include "base/check.hpp"

#include "reactive_render/gpu/records.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::plan {

// `first_clip` and `clip_count` locate the instance's clip regions in the
// shared clip-region array. Stops the program when either does not fit in
// 32 bits, before anything is written.
//
// Defined here so that callers packing thousands of records build each one
// in place: every field is set once, nothing is cleared first.
inline gpu::InstanceProperties pack_instance_properties(const PreparedInstanceProperties& p, uint64_t first_clip,
                                                        uint64_t clip_count) {
  constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
  QUON_CHECK(first_clip <= limit, "clip allocation exceeds the GPU index limit");
  QUON_CHECK(clip_count <= limit, "clip stack exceeds the GPU index limit");
  const auto f4 = [](Vec4 v) { return gpu::F32x4{v.x, v.y, v.z, v.w}; };
  const auto& m = p.world_from_local.cols;
  const gpu::U32x4 metadata{p.kind, static_cast<uint32_t>(first_clip), static_cast<uint32_t>(clip_count), 0};
  if (p.effect_variant == ReactiveShaderEffect::VARIANT_NONE) {
    return {{f4(m[0]), f4(m[1]), f4(m[2]), f4(m[3])}, f4(p.color), metadata, {-1.0f, 0.0f, 0.0f, 0.0f}, {}};
  }
  // max then min: a NaN progress stays NaN.
  float progress = p.effect_progress < 0 ? 0.0f : p.effect_progress;
  progress = progress > 1 ? 1.0f : progress;
  const auto& q = p.shader_parameters;
  return {{f4(m[0]), f4(m[1]), f4(m[2]), f4(m[3])},
          f4(p.color),
          metadata,
          {progress, 1.0f, p.effect_seed, 0.0f},
          {f4(q[0]), f4(q[1]), f4(q[2]), f4(q[3])}};
}
gpu::LitInstanceProperties pack_lit_instance_properties(const PreparedLitInstanceProperties& p);
gpu::SurfaceInstanceProperties pack_surface_instance_properties(const PreparedSurfaceInstanceProperties& p);
gpu::TransmissionInstanceProperties pack_transmission_instance_properties(
    const PreparedTransmissionInstances::Entry& t);
gpu::ClipRegion pack_clip_region(const clip::ReactiveClipRegion& r);

}  // namespace reactive_render::plan
