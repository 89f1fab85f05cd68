#pragma once
// Packing of the per-view GPU records: the view uniform slot and the view
// lighting slot.

#include <cstdint>
#include <span>

#include "ecs/entity.hpp"
#include "reactive_render/gpu/records.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

// The 256-byte slot of a camera view: its matrices, position, depth row and
// viewport (size 0 without one), the skybox rotation and brightness (the
// identity and 0 without a skybox) and `world_from_clip`, the inverse of
// `clip_from_world`.
ViewUniform pack_view_uniform(const plan::PreparedViewUniform& view);

// A quaternion pair as two signed-normalised 16-bit values (`a` low).
uint32_t pack_snorm16x2(float a, float b);

// The 256-byte lighting slot of `view`. A directional light's cascades are
// those of `cascades` for this view and its index, stored in `color.a` as
// base + count × 65536; `shadow_filter_and_frame` mixes in the frame count
// modulo 64.
LightingUniform pack_lighting_uniform(const plan::PreparedViewLighting& lighting,
                                      std::span<const plan::DirectionalShadowPass> cascades, ecs::Entity view,
                                      uint64_t frame_count);

}  // namespace reactive_render::gpu
