/*
 * Copies prepared per-instance values into the gpu structs, folding single values into vector
 * lanes and turning some flags into floats. Whatever reads those structs depends on the lane order
 * chosen here.
 */
#include "reactive_render/plan/instance_pack.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/check.hpp"

namespace reactive_render::plan {

namespace {

gpu::F32x4 f4(Vec4 v) { return {v.x, v.y, v.z, v.w}; }

}  // namespace

gpu::LitInstanceProperties pack_lit_instance_properties(const PreparedLitInstanceProperties& p) {
  gpu::LitInstanceProperties out;
  out.perceptual_roughness = p.perceptual_roughness;
  out.metallic = p.metallic;
  out.reflectance = p.reflectance;
  out.emissive_exposure_weight = p.emissive_exposure_weight;
  out.clearcoat = p.clearcoat;
  out.clearcoat_perceptual_roughness = p.clearcoat_perceptual_roughness;
  out.diffuse_transmission = p.diffuse_transmission;
  out.thickness = p.thickness;
  // The lightmap exposure rides in the fourth lane, beside the three emissive channels.
  out.emissive = {p.emissive.x, p.emissive.y, p.emissive.z, p.lightmap_exposure};
  out.specular_tint = f4(p.specular_tint);
  // The rotation is stored as cosine and sine: strength 0.5 with no rotation and no texture gives
  // {0.5, 1, 0, 0}.
  out.anisotropy = {p.anisotropy_strength, std::cos(p.anisotropy_rotation), std::sin(p.anisotropy_rotation),
                    p.anisotropy_texture_enabled != 0 ? 1.0f : 0.0f};
  out.lightmap_uv_rect = p.lightmap_uv_rect;
  return out;
}

gpu::SurfaceInstanceProperties pack_surface_instance_properties(const PreparedSurfaceInstanceProperties& p) {
  gpu::SurfaceInstanceProperties out;
  out.alpha_cutoff = p.alpha_cutoff;
  out.alpha_mode = p.alpha_mode;
  out.flip_normal_map_y = p.flip_normal_map_y;
  out.double_sided = p.double_sided;
  const auto& m = p.uv_transform.matrix;  // x column (m[0], m[1]), y column (m[2], m[3])
  // Turns the columns into rows, so each output coordinate is the dot product of a row with (x, y,
  // 1). Scale 2 by 3 with offset (0.1, 0.2) gives {2, 0, 0.1, 0} and {0, 3, 0.2, 0}.
  out.uv_transform_x = {m[0], m[2], p.uv_transform.translation[0], 0.0f};
  out.uv_transform_y = {m[1], m[3], p.uv_transform.translation[1], 0.0f};
  // The step count and flags become floats, which hold every whole number exactly only up to
  // 16777216.
  out.parallax = {p.parallax_depth_scale, p.max_parallax_layer_count, static_cast<float>(p.max_parallax_steps),
                  static_cast<float>(p.flags)};
  return out;
}

gpu::TransmissionInstanceProperties pack_transmission_instance_properties(
    const PreparedTransmissionInstances::Entry& t) {
  gpu::TransmissionInstanceProperties out;
  out.specular_transmission = t.specular_transmission;
  out.ior = t.ior;
  out.attenuation_distance = t.attenuation_distance;
  // An infinite or NaN distance switches attenuation off, though the distance itself is still
  // written unchanged.
  out.attenuation_enabled = std::isfinite(t.attenuation_distance) ? 1.0f : 0.0f;
  out.attenuation_color = f4(t.attenuation_color);
  return out;
}

gpu::ClipRegion pack_clip_region(const clip::ReactiveClipRegion& r) {
  gpu::ClipRegion out;
  // The matrix stays column by column, one vector for each.
  for (size_t c = 0; c < 4; ++c) out.world_to_local[c] = f4(r.world_to_local.cols[c]);
  out.half_size = {r.half_size.x, r.half_size.y};
  out.padding = {r.corner_smoothing, 0.0f};
  out.corners = r.corners;
  return out;
}

}  // namespace reactive_render::plan
