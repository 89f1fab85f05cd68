#pragma once
// Packing of the prepared per-instance records into the GPU records the
// material shaders read (`reactive_render/gpu/records.hpp`). Pure functions,
// run for every range the write plan lists.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/check.hpp"

#include "reactive_render/gpu/records.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::plan {

// Writes the instance record of `p` into the 176 bytes at `out`, in the
// GPU layout, setting every byte. For callers that pack thousands of records
// straight into mapped staging memory: nothing is built elsewhere first and
// copied (a record cleared and built on the stack, then copied, took about
// a third of the time of rewriting 10,000 records). `first_clip` and
// `clip_count` as below, already in range.
inline void write_instance_properties(std::byte* out, const PreparedInstanceProperties& p, uint32_t first_clip,
                                      uint32_t clip_count) {
  using Record = gpu::InstanceProperties;
  static_assert(sizeof(Vec4) == sizeof(gpu::F32x4) && sizeof(Mat4) == sizeof(Record::world_from_local) &&
                std::is_trivially_copyable_v<Mat4>);
  const uint32_t metadata[4] = {p.kind, first_clip, clip_count, 0};
  std::memcpy(out + offsetof(Record, world_from_local), p.world_from_local.cols.data(), sizeof(Mat4));
  std::memcpy(out + offsetof(Record, color), &p.color, sizeof(Vec4));
  std::memcpy(out + offsetof(Record, metadata), metadata, sizeof metadata);
  if (p.effect_variant == ReactiveShaderEffect::VARIANT_NONE) {
    const float no_effect[4] = {-1.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(out + offsetof(Record, shader_effect), no_effect, sizeof no_effect);
    std::memset(out + offsetof(Record, shader_parameters), 0, sizeof(Record::shader_parameters));
    return;
  }
  // max then min: a NaN progress stays NaN.
  float progress = p.effect_progress < 0 ? 0.0f : p.effect_progress;
  progress = progress > 1 ? 1.0f : progress;
  const float effect[4] = {progress, 1.0f, p.effect_seed, 0.0f};
  std::memcpy(out + offsetof(Record, shader_effect), effect, sizeof effect);
  std::memcpy(out + offsetof(Record, shader_parameters), p.shader_parameters.data(), sizeof(Record::shader_parameters));
}

// `first_clip` and `clip_count` locate the instance's clip regions in the
// shared clip-region array. Stops the program when either does not fit in
// 32 bits, before anything is written.
inline gpu::InstanceProperties pack_instance_properties(const PreparedInstanceProperties& p, uint64_t first_clip,
                                                        uint64_t clip_count) {
  constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
  QUON_CHECK(first_clip <= limit, "clip allocation exceeds the GPU index limit");
  QUON_CHECK(clip_count <= limit, "clip stack exceeds the GPU index limit");
  gpu::InstanceProperties out;
  write_instance_properties(reinterpret_cast<std::byte*>(&out), p, static_cast<uint32_t>(first_clip),
                            static_cast<uint32_t>(clip_count));
  return out;
}
gpu::LitInstanceProperties pack_lit_instance_properties(const PreparedLitInstanceProperties& p);
gpu::SurfaceInstanceProperties pack_surface_instance_properties(const PreparedSurfaceInstanceProperties& p);
gpu::TransmissionInstanceProperties pack_transmission_instance_properties(
    const PreparedTransmissionInstances::Entry& t);
gpu::ClipRegion pack_clip_region(const clip::ReactiveClipRegion& r);

}  // namespace reactive_render::plan
