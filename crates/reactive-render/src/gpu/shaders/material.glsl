#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_control_flow_attributes : require
// The material shader: vertex stages, clip regions, the material uv
// transform, parallax, alpha handling and distance fog shared by every
// material; the unlit fragment stages; and lit shading (Burley diffuse, GGX
// specular, clearcoat, ambient and environment light, lightmaps,
// directional and local lights with their shadow maps, diffuse and
// screen-space specular transmission, emissive light and exposure).
//
// Compiled once per entry point, named by a define: VERTEX_UNLIT,
// VERTEX_LIT, VERTEX_LIT_LIGHTMAPPED, VERTEX_NORMAL_MAPPED,
// VERTEX_NORMAL_MAPPED_LIGHTMAPPED, FRAGMENT_UNLIT, FRAGMENT_UNLIT_PARALLAX,
// and FRAGMENT_LIT with any of NORMAL_MAP, CLEARCOAT_NORMAL_MAP and
// METALLIC_ROUGHNESS_MAP for the mapped lit variants.
//
// A mesh effect program brings its own fragment `main`: with MESH_EFFECT
// defined the built-in fragment entry point is the ordinary function
// `material_fragment`, which the program may call.
//
// Material samplers may be shared: defining SHARED_SAMPLER_<slot> as the
// name of an earlier slot's sampler drops the slot's own sampler binding
// and reads that one instead.
//
// The record layouts match the C++ records in reactive_render/gpu/records.hpp
// byte for byte.

#if defined(VERTEX_LIT) || defined(VERTEX_LIT_LIGHTMAPPED) || defined(VERTEX_NORMAL_MAPPED) || \
    defined(VERTEX_NORMAL_MAPPED_LIGHTMAPPED)
#define LIT_VERTEX
#endif
#if defined(VERTEX_NORMAL_MAPPED) || defined(VERTEX_NORMAL_MAPPED_LIGHTMAPPED)
#define VERTEX_TANGENTS
#endif
#if defined(VERTEX_LIT_LIGHTMAPPED) || defined(VERTEX_NORMAL_MAPPED_LIGHTMAPPED)
#define VERTEX_LIGHTMAP
#endif
#if defined(FRAGMENT_LIT) || defined(FRAGMENT_UNLIT_PARALLAX)
#define MATERIAL_TEXTURES
#endif

#ifdef MESH_EFFECT
#define MATERIAL_FRAGMENT_MAIN material_fragment
#else
#define MATERIAL_FRAGMENT_MAIN main
#endif

layout(constant_id = 0) const bool multisampled = false;
layout(constant_id = 1) const bool screen_space_specular_transmission = false;
layout(constant_id = 2) const uint transmission_blur_taps = 8u;
// How many clip regions every instance of the draw has: up to
// CLIP_VARYINGS the vertex stage hands each region's local position and
// shape to the fragment stage; any other value reads the instance's regions
// per fragment.
layout(constant_id = 3) const uint clip_region_count = 255u;
// Whether the draw's view can have distance fog.
layout(constant_id = 4) const bool view_fog = true;
#define CLIP_VARYINGS 2u

layout(set = 0, binding = 0, std140) uniform ViewUniform {
  layout(offset = 0) mat4 clip_from_world;
  layout(offset = 64) vec4 camera_world_position;
  layout(offset = 80) vec4 view_from_world_z;
  layout(offset = 96) vec4 viewport;
} view;

struct InstanceProperties {
  mat4 world_from_local;
  vec4 color;
  uvec4 metadata;  // flags, first clip, clip count, 0
  vec4 shader_effect;
  vec4 shader_parameters[4];
};
layout(set = 0, binding = 1, std430) readonly buffer InstanceBuffer { InstanceProperties instances[]; };

struct LitInstanceProperties {
  float perceptual_roughness;
  float metallic;
  float reflectance;
  float emissive_exposure_weight;
  float clearcoat;
  float clearcoat_perceptual_roughness;
  float diffuse_transmission;
  float thickness;
  vec4 emissive;       // a: lightmap multiplier
  vec4 specular_tint;
  vec4 anisotropy;     // strength, direction in tangent space, texture used (> 0.5)
  vec4 lightmap_uv_rect;
};
layout(set = 0, binding = 2, std430) readonly buffer LitInstanceBuffer { LitInstanceProperties lit_instances[]; };

struct DirectionalLight {
  vec4 direction_to_light;
  vec4 color;
};
struct Fog {
  vec4 base_color;
  vec4 directional_light_color;
  vec3 be;
  float directional_light_exponent;
  vec3 bi;
  uint mode;
};
layout(set = 0, binding = 3, std140) uniform LightingUniform {
  layout(offset = 0) vec4 ambient;
  layout(offset = 16) vec4 camera_world_position;
  layout(offset = 32) float exposure;
  layout(offset = 36) uint directional_count;
  layout(offset = 40) uint local_light_count;
  layout(offset = 44) uint shadow_filter_and_frame;
  layout(offset = 48) DirectionalLight directionals[4];
  layout(offset = 176) Fog fog;
  layout(offset = 240) float environment_intensity;
  layout(offset = 244) uint environment_rotation_xy;
  layout(offset = 248) uint environment_rotation_zw;
  layout(offset = 252) uint environment_metadata;
} lighting;

struct LocalLight {
  vec4 position_radius;
  vec4 color_inverse_square_range;
  vec4 direction_spot_scale;
  vec4 spot_offset_padding;  // x spot offset, y > 0.5: diffuse light on lightmapped surfaces
};
layout(set = 0, binding = 4, std430) readonly buffer LocalLightBuffer { LocalLight local_lights[]; };

struct SurfaceInstanceProperties {
  float alpha_cutoff;
  float alpha_mode;
  float flip_normal_map_y;
  float double_sided;
  vec4 uv_transform_x;
  vec4 uv_transform_y;
  vec4 parallax;  // depth scale, layers, refinement steps, flags
};
layout(set = 0, binding = 5, std430) readonly buffer SurfaceInstanceBuffer {
  SurfaceInstanceProperties surface_instances[];
};

vec2 material_uv(SurfaceInstanceProperties s, vec2 uv) {
  vec3 h = vec3(uv, 1.0);
  return vec2(dot(s.uv_transform_x.xyz, h), dot(s.uv_transform_y.xyz, h));
}

struct TransmissionInstanceProperties {
  float specular_transmission;
  float ior;
  float attenuation_distance;
  float attenuation_enabled;
  vec4 attenuation_color;
};
layout(set = 0, binding = 6, std430) readonly buffer TransmissionInstanceBuffer {
  TransmissionInstanceProperties transmission_instances[];
};

struct ClipRegion {
  mat4 world_to_local;
  vec2 half_size;
  vec2 padding;  // x: corner profile
  vec4 corners;  // top-left, top-right, bottom-right, bottom-left
};
layout(set = 0, binding = 7, std430) readonly buffer ClipRegionBuffer { ClipRegion clip_regions[]; };

// A clip region's corners as drawn: each corner's radius, fitted to the
// region, and the corner profile's exponent (2 for a circular corner).
struct ClipShape {
  vec4 radii;  // top-left, top-right, bottom-right, bottom-left
  float exponent;
};

ClipShape clip_shape(ClipRegion region) {
  vec4 c = region.corners;
  vec2 half_size = region.half_size;
  bool circle = abs(half_size.x - half_size.y) < 1e-5 && all(lessThan(abs(c - vec4(half_size.x)), vec4(1e-5)));
  float profile = circle ? 0.0 : clamp(region.padding.x, -1.0, 1.0);
  float exponent = max(2.0 + 1.8 * profile, 0.2);
  float scale = (1.0 - pow(2.0, -0.5)) / max(1.0 - pow(2.0, -1.0 / exponent), 0.0001);
  vec4 sums = vec4(c.x + c.y, c.w + c.z, c.x + c.w, c.y + c.z);
  vec4 fits = vec4(2.0 * half_size.x, 2.0 * half_size.x, 2.0 * half_size.y, 2.0 * half_size.y) / max(sums, vec4(0.0001));
  float fit = min(scale, min(min(fits.x, fits.y), min(fits.z, fits.w)));
  return ClipShape(max(c, vec4(0.0)) * fit, exponent);
}

const uint SURFACE_FLAG_PARALLAX = 1u;
const uint SURFACE_FLAG_FOG = 2u;
const uint SURFACE_FLAG_LIGHTMAP = 4u;
const uint SURFACE_FLAG_LIGHTMAP_BICUBIC = 8u;
const uint SURFACE_FLAG_RECEIVES_SHADOWS = 16u;
const float PI = 3.14159265358979;

#ifdef MATERIAL_TEXTURES
// The fifteen material texture slots, each with its own sampler unless the
// slot shares an earlier one, then the lightmap (read with texel loads).
layout(set = 1, binding = 0) uniform texture2D base_color_texture;
layout(set = 1, binding = 1) uniform sampler base_color_sampler;
layout(set = 1, binding = 2) uniform texture2D normal_map_texture;
#ifdef SHARED_SAMPLER_1
#define normal_map_sampler SHARED_SAMPLER_1
#else
layout(set = 1, binding = 3) uniform sampler normal_map_sampler;
#endif
layout(set = 1, binding = 4) uniform texture2D metallic_roughness_texture;
#ifdef SHARED_SAMPLER_2
#define metallic_roughness_sampler SHARED_SAMPLER_2
#else
layout(set = 1, binding = 5) uniform sampler metallic_roughness_sampler;
#endif
layout(set = 1, binding = 6) uniform texture2D emissive_texture;
#ifdef SHARED_SAMPLER_3
#define emissive_sampler SHARED_SAMPLER_3
#else
layout(set = 1, binding = 7) uniform sampler emissive_sampler;
#endif
layout(set = 1, binding = 8) uniform texture2D occlusion_texture;
#ifdef SHARED_SAMPLER_4
#define occlusion_sampler SHARED_SAMPLER_4
#else
layout(set = 1, binding = 9) uniform sampler occlusion_sampler;
#endif
layout(set = 1, binding = 10) uniform texture2D clearcoat_texture;
#ifdef SHARED_SAMPLER_5
#define clearcoat_sampler SHARED_SAMPLER_5
#else
layout(set = 1, binding = 11) uniform sampler clearcoat_sampler;
#endif
layout(set = 1, binding = 12) uniform texture2D clearcoat_roughness_texture;
#ifdef SHARED_SAMPLER_6
#define clearcoat_roughness_sampler SHARED_SAMPLER_6
#else
layout(set = 1, binding = 13) uniform sampler clearcoat_roughness_sampler;
#endif
layout(set = 1, binding = 14) uniform texture2D clearcoat_normal_texture;
#ifdef SHARED_SAMPLER_7
#define clearcoat_normal_sampler SHARED_SAMPLER_7
#else
layout(set = 1, binding = 15) uniform sampler clearcoat_normal_sampler;
#endif
layout(set = 1, binding = 16) uniform texture2D anisotropy_texture;
#ifdef SHARED_SAMPLER_8
#define anisotropy_sampler SHARED_SAMPLER_8
#else
layout(set = 1, binding = 17) uniform sampler anisotropy_sampler;
#endif
layout(set = 1, binding = 18) uniform texture2D depth_map_texture;
#ifdef SHARED_SAMPLER_9
#define depth_map_sampler SHARED_SAMPLER_9
#else
layout(set = 1, binding = 19) uniform sampler depth_map_sampler;
#endif
layout(set = 1, binding = 20) uniform texture2D diffuse_transmission_texture;
#ifdef SHARED_SAMPLER_10
#define diffuse_transmission_sampler SHARED_SAMPLER_10
#else
layout(set = 1, binding = 21) uniform sampler diffuse_transmission_sampler;
#endif
layout(set = 1, binding = 22) uniform texture2D specular_transmission_texture;
#ifdef SHARED_SAMPLER_11
#define specular_transmission_sampler SHARED_SAMPLER_11
#else
layout(set = 1, binding = 23) uniform sampler specular_transmission_sampler;
#endif
layout(set = 1, binding = 24) uniform texture2D thickness_texture;
#ifdef SHARED_SAMPLER_12
#define thickness_sampler SHARED_SAMPLER_12
#else
layout(set = 1, binding = 25) uniform sampler thickness_sampler;
#endif
layout(set = 1, binding = 26) uniform texture2D specular_texture;
#ifdef SHARED_SAMPLER_13
#define specular_sampler SHARED_SAMPLER_13
#else
layout(set = 1, binding = 27) uniform sampler specular_sampler;
#endif
layout(set = 1, binding = 28) uniform texture2D specular_tint_texture;
#ifdef SHARED_SAMPLER_14
#define specular_tint_sampler SHARED_SAMPLER_14
#else
layout(set = 1, binding = 29) uniform sampler specular_tint_sampler;
#endif
layout(set = 1, binding = 30) uniform texture2D lightmap_texture;
#define SAMPLE_SLOT(name, uv) texture(sampler2D(name##_texture, name##_sampler), uv)
#endif

#ifdef VERTEX_UNLIT
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec4 vertex_color;

layout(location = 0) out vec4 color_out;
layout(location = 1) out vec2 uv_out;
layout(location = 2) out vec3 world_position_out;
layout(location = 3) flat out uint instance_out;
layout(location = 4) out vec4 clip_local_out;                        // regions 0 and 1
layout(location = 5) flat out vec4 clip_size_out;                    // half sizes of regions 0 and 1
layout(location = 6) flat out vec4 clip_radii_out[CLIP_VARYINGS];
layout(location = 8) flat out vec2 clip_exponent_out;
// The instance's surface properties the plain unlit stage reads (alpha
// cutoff, alpha mode, flags), and its texture coordinates transformed.
// Read once per vertex: a fragment stage would read them for every pixel.
layout(location = 9) flat out vec4 surface_out;
layout(location = 10) out vec2 material_uv_out;

void main() {
  InstanceProperties instance = instances[gl_InstanceIndex];
  vec4 world = instance.world_from_local * vec4(position, 1.0);
  gl_Position = view.clip_from_world * world;
  // Points are one pixel, as the GPU layer's convention asks.
  gl_PointSize = 1.0;
  color_out = instance.color * vertex_color;
  uv_out = uv_in;
  SurfaceInstanceProperties surface = surface_instances[gl_InstanceIndex];
  surface_out = vec4(surface.alpha_cutoff, surface.alpha_mode, surface.parallax.w, 0.0);
  // Affine in the coordinates, so interpolating it is transforming them
  // interpolated.
  material_uv_out = material_uv(surface, uv_in);
  world_position_out = world.xyz;
  instance_out = uint(gl_InstanceIndex);
  // A region's local position is affine in the world position, so it is
  // interpolated across the primitive as the world position would be.
  if (clip_region_count <= CLIP_VARYINGS) {
    for (uint k = 0u; k < clip_region_count; ++k) {
      ClipRegion region = clip_regions[instance.metadata.y + k];
      ClipShape shape = clip_shape(region);
      vec2 local = (region.world_to_local * world).xy;
      if (k == 0u) {
        clip_local_out.xy = local;
        clip_size_out.xy = region.half_size;
        clip_exponent_out.x = shape.exponent;
      } else {
        clip_local_out.zw = local;
        clip_size_out.zw = region.half_size;
        clip_exponent_out.y = shape.exponent;
      }
      clip_radii_out[k] = shape.radii;
    }
  }
}
#endif

#ifdef LIT_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec4 vertex_color;
layout(location = 3) in vec3 normal_in;
#ifdef VERTEX_TANGENTS
layout(location = 4) in vec4 tangent_in;
#endif
#ifdef VERTEX_LIGHTMAP
layout(location = 5) in vec2 lightmap_uv_in;
#endif

layout(location = 0) out vec4 color_out;
layout(location = 1) out vec2 uv_out;
layout(location = 2) out vec3 world_position_out;
layout(location = 3) out vec3 world_normal_out;
layout(location = 4) flat out uint instance_out;
layout(location = 5) out vec4 world_tangent_out;
layout(location = 6) flat out float determinant_sign_out;
layout(location = 7) out vec2 lightmap_uv_out;

void main() {
  InstanceProperties instance = instances[gl_InstanceIndex];
  vec4 world = instance.world_from_local * vec4(position, 1.0);
  gl_Position = view.clip_from_world * world;
  gl_PointSize = 1.0;
  color_out = instance.color * vertex_color;
  uv_out = uv_in;
  world_position_out = world.xyz;
  instance_out = uint(gl_InstanceIndex);
  // Normals go through the cofactor matrix, flipped for a mirroring
  // transform so they keep facing out.
  vec3 c0 = instance.world_from_local[0].xyz;
  vec3 c1 = instance.world_from_local[1].xyz;
  vec3 c2 = instance.world_from_local[2].xyz;
  float sign_of_determinant = dot(c0, cross(c1, c2)) >= 0.0 ? 1.0 : -1.0;
  vec3 cofactor_normal = cross(c1, c2) * normal_in.x + cross(c2, c0) * normal_in.y + cross(c0, c1) * normal_in.z;
  world_normal_out = normalize(cofactor_normal * sign_of_determinant);
  determinant_sign_out = sign_of_determinant;
  world_tangent_out = vec4(0.0);
#ifdef VERTEX_TANGENTS
  if (any(notEqual(tangent_in, vec4(0.0)))) {
    world_tangent_out = vec4(normalize(mat3(c0, c1, c2) * tangent_in.xyz), tangent_in.w * sign_of_determinant);
  }
#endif
#ifdef VERTEX_LIGHTMAP
  lightmap_uv_out = lightmap_uv_in;
#else
  lightmap_uv_out = vec2(0.0);
#endif
}
#endif

#ifdef FRAGMENT_UNLIT
layout(set = 1, binding = 0) uniform texture2D base_color_texture;
layout(set = 1, binding = 1) uniform sampler base_color_sampler;
#ifdef PLANAR_IMAGE
// A base colour picture in YUV planes keeps its luma in `base_color_texture`
// and its chroma here: the U and V planes, or the one UV plane in the first.
layout(set = 1, binding = 2) uniform texture2D chroma_u_texture;
layout(set = 1, binding = 3) uniform texture2D chroma_v_texture;
layout(constant_id = 200) const bool planar_interleaved = false;  // NV12
layout(constant_id = 201) const bool planar_bt709 = false;        // else BT.601
layout(constant_id = 202) const bool planar_full_range = false;   // else 16-235 luma, 16-240 chroma
// The linear value of each 8-bit sRGB level in its element's x (std140
// strides an array by 16 bytes). Three reads of it cost the software
// rasteriser far less than the three `pow` of the decode formula.
layout(set = 1, binding = 4, std140) uniform SrgbDecodeTable { vec4 srgb_to_linear[256]; };
#endif

layout(location = 0) in vec4 color_in;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec3 world_position;
layout(location = 3) flat in uint instance_index;
layout(location = 4) in vec4 clip_local_in;
layout(location = 5) flat in vec4 clip_size_in;
layout(location = 6) flat in vec4 clip_radii_in[CLIP_VARYINGS];
layout(location = 8) flat in vec2 clip_exponent_in;
layout(location = 9) flat in vec4 surface_in;
layout(location = 10) in vec2 material_uv_in;
layout(location = 0) out vec4 color_out;
#endif

#if defined(FRAGMENT_UNLIT) || defined(MATERIAL_TEXTURES)
// Signed distance from a clip region's edge in its local units, positive
// outside.
float region_distance(vec2 local, vec2 half_size, vec4 radii, float exponent) {
  float radius = local.x >= 0.0 ? (local.y >= 0.0 ? radii.y : radii.z) : (local.y >= 0.0 ? radii.x : radii.w);
  if (radius <= 0.0) return max(abs(local.x) - half_size.x, abs(local.y) - half_size.y);
  vec2 q = abs(local) - half_size + radius;
  vec2 n = max(q, vec2(0.0)) / radius;
  // Beside the corner's square one term is 0 and the curve's distance is
  // the other: the rasteriser then takes no pow for a straight edge.
  float corner;
  if (min(n.x, n.y) <= 0.0) {
    corner = max(n.x, n.y) * radius;
  } else {
    corner = pow(pow(n.x, exponent) + pow(n.y, exponent), 1.0 / exponent) * radius;
  }
  return corner + min(max(q.x, q.y), 0.0) - radius;
}

// How much of the pixel a region keeps, from the local position and its
// screen derivatives: a one-pixel ramp across the edge.
float region_coverage(vec2 local, vec2 local_dx, vec2 local_dy, vec2 half_size, vec4 radii, float exponent) {
  float pixel = max(0.5 * (length(local_dx) + length(local_dy)), 1e-6);
  return clamp(0.5 - region_distance(local, half_size, radii, exponent) / pixel, 0.0, 1.0);
}

// How much of the pixel lies inside every clip region: a one-pixel ramp
// across each edge, so an edge on a pixel boundary stays hard and a
// rounded corner is smooth. A fragment the clips keep less than half a
// colour step of is discarded. Called before any other discard: it takes
// screen derivatives.
float clip_coverage(uint instance, vec3 world) {
  if (clip_region_count == 0u) return 1.0;
  float coverage = 1.0;
#ifdef FRAGMENT_UNLIT
  if (clip_region_count <= CLIP_VARYINGS) {
    vec4 local_dx = dFdx(clip_local_in), local_dy = dFdy(clip_local_in);
    coverage = region_coverage(clip_local_in.xy, local_dx.xy, local_dy.xy, clip_size_in.xy, clip_radii_in[0],
                               clip_exponent_in.x);
    if (clip_region_count == 2u) {
      coverage = min(coverage, region_coverage(clip_local_in.zw, local_dx.zw, local_dy.zw, clip_size_in.zw,
                                               clip_radii_in[1], clip_exponent_in.y));
    }
    if (coverage * 255.0 < 0.5) discard;
    return coverage;
  }
#endif
  vec3 world_dx = dFdx(world), world_dy = dFdy(world);
  uvec4 meta = instances[instance].metadata;
  for (uint i = meta.y; i < meta.y + meta.z; ++i) {
    ClipRegion region = clip_regions[i];
    ClipShape shape = clip_shape(region);
    vec2 local = (region.world_to_local * vec4(world, 1.0)).xy;
    vec2 local_dx = (region.world_to_local * vec4(world_dx, 0.0)).xy;
    vec2 local_dy = (region.world_to_local * vec4(world_dy, 0.0)).xy;
    coverage = min(coverage, region_coverage(local, local_dx, local_dy, region.half_size, shape.radii, shape.exponent));
  }
  if (coverage * 255.0 < 0.5) discard;
  return coverage;
}

// Applies clip coverage to a straight colour of the given alpha mode.
// Modes that blend take it as alpha; the others keep pixels whose centre
// is inside and drop the rest.
vec4 apply_clip_coverage(vec4 color, float alpha_mode, float coverage) {
  if (alpha_mode < 1.5 || alpha_mode > 5.5) {
    if (coverage < 0.5) discard;
    return color;
  }
  if (alpha_mode > 2.5 && alpha_mode < 3.5) return color * coverage;
  return vec4(color.rgb, color.a * coverage);
}

vec4 apply_distance_fog(vec4 color, vec3 world) {
  uint mode = lighting.fog.mode;
  if (mode == 0u) return color;
  vec3 to_fragment = world - lighting.camera_world_position.xyz;
  float d = length(to_fragment);
  vec4 fog_color = lighting.fog.base_color;
  if (lighting.fog.directional_light_color.a > 0.0 && d > 0.0) {
    vec3 view_direction = to_fragment / d;
    vec3 scattering = vec3(0.0);
    float exponent = lighting.fog.directional_light_exponent;
    for (uint i = 0u; i < min(lighting.directional_count, 4u); ++i) {
      DirectionalLight light = lighting.directionals[i];
      // pow(0, 0) is undefined in GLSL (lavapipe gives 0); x⁰ is 1 for a
      // light facing away too, and 0 is the fog's default exponent.
      float facing = max(dot(view_direction, light.direction_to_light.xyz), 0.0);
      float scattered = exponent == 0.0 ? 1.0 : pow(facing, exponent);
      scattering += scattered * light.color.rgb * lighting.exposure;
    }
    fog_color.rgb += scattering * lighting.fog.directional_light_color.rgb * lighting.fog.directional_light_color.a;
  }
  vec3 be = lighting.fog.be;
  if (mode == 1u) {
    float a = fog_color.a * (1.0 - clamp((be.y - d) / (be.y - be.x), 0.0, 1.0));
    return vec4(mix(color.rgb, fog_color.rgb, a), color.a);
  }
  if (mode == 2u || mode == 3u) {
    float x = mode == 2u ? d * be.x : (d * be.x) * (d * be.x);
    float a = fog_color.a * (1.0 - 1.0 / exp(x));
    return vec4(mix(color.rgb, fog_color.rgb, a), color.a);
  }
  vec3 extinction = vec3(1.0) - vec3(1.0) / exp(d * be);
  vec3 inscattering = vec3(1.0) - vec3(1.0) / exp(d * lighting.fog.bi);
  return vec4(color.rgb * (vec3(1.0) - extinction * fog_color.a) + fog_color.rgb * inscattering * fog_color.a,
              color.a);
}

vec4 apply_alpha_mode(vec4 color, float alpha_mode, float cutoff) {
  if (alpha_mode < 1.5) return vec4(color.rgb, 1.0);
  if (alpha_mode < 3.5) return color;
  if (alpha_mode < 4.5) return vec4(color.rgb * color.a, 0.0);
  if (alpha_mode > 5.5) {
    if (multisampled) return vec4(color.rgb, (color.a - cutoff) / max(fwidth(color.a), 0.0001) + 0.5);
    return vec4(color.rgb, 1.0);
  }
  return vec4(color.rgb * color.a, color.a);
}

// The effect hook: mesh effect programs replace the fragment entry point
// and bring their own shading, so here the colour passes unchanged.
vec4 package_effect_apply_shader_effect(vec4 color, vec4 effect, vec4 parameters[4], vec3 world) { return color; }

vec4 apply_effect(vec4 color, uint instance, vec3 world) {
  InstanceProperties p = instances[instance];
  return package_effect_apply_shader_effect(color, p.shader_effect, p.shader_parameters, world);
}

bool below_cutoff(vec4 color, SurfaceInstanceProperties s) {
  return color.a < s.alpha_cutoff && !(s.alpha_mode > 5.5 && multisampled);
}
#endif

#ifdef MATERIAL_TEXTURES
layout(location = 0) in vec4 color_in;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec3 world_position;
layout(location = 3) in vec3 world_normal;
layout(location = 4) flat in uint instance_index;
layout(location = 5) in vec4 world_tangent;
layout(location = 6) flat in float determinant_sign;
layout(location = 7) in vec2 lightmap_uv;
layout(location = 0) out vec4 color_out;

float depth_at(vec2 uv) { return textureLod(sampler2D(depth_map_texture, depth_map_sampler), uv, 0.0).r; }

// Steep parallax over the depth map, refined by binary search or by one
// interpolation between the last two layers.
vec2 parallaxed_uv(SurfaceInstanceProperties s, vec2 uv, vec3 normal, vec4 tangent) {
  if ((uint(s.parallax.w) & SURFACE_FLAG_PARALLAX) == 0u || s.parallax.y < 1.0 || all(equal(tangent, vec4(0.0)))) {
    return uv;
  }
  vec3 t = tangent.xyz;
  vec3 b = tangent.w * cross(normal, t);
  vec3 v = normalize(lighting.camera_world_position.xyz - world_position);
  vec3 to_surface = -vec3(dot(v, t), dot(v, b), dot(v, normal));
  float steepness = abs(to_surface.z);
  float layers = mix(s.parallax.y, 1.0, steepness);
  float layer_depth = 1.0 / layers;
  vec2 delta = s.parallax.x * layer_depth * to_surface.xy * vec2(1.0, -1.0) / steepness;
  float current = 0.0;
  float sampled = depth_at(uv);
  int max_steps = int(layers);
  for (int i = 0; sampled > current && i <= max_steps; ++i) {
    current += layer_depth;
    uv += delta;
    sampled = depth_at(uv);
  }
  int refinements = int(s.parallax.z);
  if (refinements > 0) {
    delta *= 0.5;
    layer_depth *= 0.5;
    uv -= delta;
    current -= layer_depth;
    for (int i = 0; i < refinements; ++i) {
      sampled = depth_at(uv);
      delta *= 0.5;
      layer_depth *= 0.5;
      if (sampled > current) {
        uv += delta;
        current += layer_depth;
      } else {
        uv -= delta;
        current -= layer_depth;
      }
    }
    return uv;
  }
  float after = sampled - current;
  float before = depth_at(uv - delta) - current + layer_depth;
  float weight = after / (after - before);
  return mix(uv, uv - delta, weight);
}
#endif

#if defined(FRAGMENT_UNLIT) && defined(PLANAR_IMAGE)
// The YUV base colour picture at `uv` as linear colour: the value its BGRA
// conversion would give through an sRGB texture. Each pixel takes the chroma
// sample of its 2 x 2 block (chroma is not filtered), and the 8-bit result
// is rounded as the CPU converters round (full range truncates, limited
// range rounds to nearest), then decoded through the exact table.
vec4 planar_base_color(vec2 uv) {
  float luma = texture(sampler2D(base_color_texture, base_color_sampler), uv).r * 255.0;
  ivec2 size = textureSize(sampler2D(base_color_texture, base_color_sampler), 0);
  ivec2 block = clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1) / 2;
  vec2 chroma;
  if (planar_interleaved) {
    chroma = texelFetch(sampler2D(chroma_u_texture, base_color_sampler), block, 0).rg;
  } else {
    chroma = vec2(texelFetch(sampler2D(chroma_u_texture, base_color_sampler), block, 0).r,
                  texelFetch(sampler2D(chroma_v_texture, base_color_sampler), block, 0).r);
  }
  chroma = chroma * 255.0 - 128.0;
  if (!planar_full_range) {
    luma = (luma - 16.0) * (255.0 / 219.0);
    chroma *= 255.0 / 224.0;
  }
  float kr = planar_bt709 ? 0.2126 : 0.299;
  float kb = planar_bt709 ? 0.0722 : 0.114;
  float kg = 1.0 - kr - kb;
  vec3 rgb = vec3(luma + 2.0 * (1.0 - kr) * chroma.y,
                  luma - (2.0 * kb * (1.0 - kb) / kg) * chroma.x - (2.0 * kr * (1.0 - kr) / kg) * chroma.y,
                  luma + 2.0 * (1.0 - kb) * chroma.x);
  ivec3 level = ivec3(floor(clamp(rgb, 0.0, 255.0) + (planar_full_range ? 0.0 : 0.5)));
  return vec4(srgb_to_linear[level.r].x, srgb_to_linear[level.g].x, srgb_to_linear[level.b].x, 1.0);
}
#endif

#ifdef FRAGMENT_UNLIT
void MATERIAL_FRAGMENT_MAIN() {
  float clip = clip_coverage(instance_index, world_position);
  // Only the fields the vertex stage passes on are set.
  SurfaceInstanceProperties s;
  s.alpha_cutoff = surface_in.x;
  s.alpha_mode = surface_in.y;
  s.parallax.w = surface_in.z;
#ifdef PLANAR_IMAGE
  vec4 color = planar_base_color(material_uv_in) * color_in;
#else
  vec4 color = texture(sampler2D(base_color_texture, base_color_sampler), material_uv_in) * color_in;
#endif
  if (below_cutoff(color, s)) discard;
  if (view_fog && (uint(s.parallax.w) & SURFACE_FLAG_FOG) != 0u) color = apply_distance_fog(color, world_position);
  color = apply_clip_coverage(color, s.alpha_mode, clip);
  color = apply_alpha_mode(color, s.alpha_mode, s.alpha_cutoff);
  color_out = apply_effect(color, instance_index, world_position);
}
#endif

#ifdef FRAGMENT_UNLIT_PARALLAX
void MATERIAL_FRAGMENT_MAIN() {
  float clip = clip_coverage(instance_index, world_position);
  SurfaceInstanceProperties s = surface_instances[instance_index];
  vec2 uv = parallaxed_uv(s, material_uv(s, uv_in), normalize(world_normal), world_tangent);
  vec4 color = SAMPLE_SLOT(base_color, uv) * color_in;
  if (below_cutoff(color, s)) discard;
  if (view_fog && (uint(s.parallax.w) & SURFACE_FLAG_FOG) != 0u) color = apply_distance_fog(color, world_position);
  color = apply_effect(color, instance_index, world_position);
  color = apply_clip_coverage(color, s.alpha_mode, clip);
  color_out = apply_alpha_mode(color, s.alpha_mode, s.alpha_cutoff);
}
#endif

#ifdef FRAGMENT_LIT
struct ShadowCascade {
  mat4 clip_from_world;
  vec4 params;    // far bound in view depth, texel size, bias along the light, normal bias
  vec4 metadata;  // x: the fraction blended into the next cascade
};
struct LocalShadowLight {
  mat4 clip_from_world;
  vec4 params;    // kind (0 none, 1 point, 2 spot), layer or cube, bias along the light, normal bias
  vec4 metadata;  // x: the depth numerator of a point light
};
layout(set = 2, binding = 0) uniform texture2D view_transmission_texture;
layout(set = 3, binding = 0) uniform texture2DArray directional_shadow_map;
layout(set = 3, binding = 1, std430) readonly buffer CascadeBuffer { ShadowCascade cascades[]; };
layout(set = 3, binding = 2) uniform samplerShadow shadow_sampler;
layout(set = 3, binding = 3, std430) readonly buffer LocalShadowBuffer { LocalShadowLight local_shadows[]; };
layout(set = 3, binding = 4) uniform texture2DArray spot_shadow_map;
layout(set = 3, binding = 5) uniform textureCubeArray point_shadow_map;
layout(set = 3, binding = 6) uniform textureCube diffuse_environment_map;
layout(set = 3, binding = 7) uniform textureCube specular_environment_map;
layout(set = 3, binding = 8) uniform sampler environment_sampler;

const vec2 DISC[8] = vec2[8](vec2(-0.7071, 0.7071), vec2(0.0, -0.875), vec2(0.5303, 0.5303), vec2(-0.625, 0.0),
                             vec2(0.3536, -0.3536), vec2(0.0, 0.375), vec2(-0.1768, -0.1768), vec2(0.125, 0.0));
const vec2 SPIRAL[8] = vec2[8](vec2(-0.7071, 0.7071), vec2(0.5303, 0.5303), vec2(0.3536, -0.3536),
                               vec2(-0.1768, -0.1768), vec2(0.0, -0.875), vec2(-0.625, 0.0), vec2(0.0, 0.375),
                               vec2(0.125, 0.0));
const vec3 POINT_TAPS[8] = vec3[8](vec3(0.125, -0.375, 0.157112), vec3(-0.125, 0.375, 0.157112),
                                   vec3(0.625, 0.125, 0.138651), vec3(-0.375, -0.625, 0.130251),
                                   vec3(-0.625, 0.625, 0.114946), vec3(-0.875, -0.125, 0.114946),
                                   vec3(0.375, 0.875, 0.107982), vec3(0.875, -0.875, 0.079001));
const float SPOT_TEXEL = 0.0134277345;

float interleaved_gradient_noise(vec2 p) { return fract(52.9829189 * fract(0.06711056 * p.x + 0.00583715 * p.y)); }

uint shadow_filter() { return lighting.shadow_filter_and_frame & 3u; }

float noise_angle() {
  float frame = float((lighting.shadow_filter_and_frame >> 2u) % 64u);
  return 2.0 * PI * interleaved_gradient_noise(gl_FragCoord.xy + 5.588238 * frame);
}

mat2 rotation(float angle) {
  float c = cos(angle), s = sin(angle);
  return mat2(c, s, -s, c);
}

float array_sample(bool spot, vec2 uv, float layer, float depth) {
  if (spot) return texture(sampler2DArrayShadow(spot_shadow_map, shadow_sampler), vec4(uv, layer, depth));
  return texture(sampler2DArrayShadow(directional_shadow_map, shadow_sampler), vec4(uv, layer, depth));
}

// Filters a depth comparison in one layer of a shadow array: one tap, a
// rotated disc of eight taps, or nine weighted bilinear taps.
//
// The three filters share one loop of nine reads, each filter choosing its
// positions and weights (zero for the reads it does not use), so the
// shader holds nine reads instead of eighteen. A software rasteriser runs
// every branch for every fragment and pays for the reads of the filters not
// chosen too; the sums are the filters' own, term by term.
float filter_array(bool spot, vec2 uv, float layer, float depth, float texel) {
  uint method = shadow_filter();
  float size = float(spot ? textureSize(spot_shadow_map, 0).x : textureSize(directional_shadow_map, 0).x);
  // The rotated disc.
  float blur = 0.015 + (texel - 0.00390625) * (0.035 - 0.015) / (0.022949219 - 0.00390625);
  float scale = blur / (texel * size);
  mat2 r = rotation(noise_angle());
  // The weighted bilinear taps.
  vec2 p = uv * size;
  vec2 base = floor(p + 0.5);
  vec2 st = p + 0.5 - base;
  base = (base - 0.5) / size;
  vec3 uw = vec3(4.0 - 3.0 * st.x, 7.0, 1.0 + 3.0 * st.x);
  vec3 vw = vec3(4.0 - 3.0 * st.y, 7.0, 1.0 + 3.0 * st.y);
  vec3 u = vec3((3.0 - 2.0 * st.x) / (4.0 - 3.0 * st.x) - 2.0, (3.0 + st.x) / 7.0, st.x / (1.0 + 3.0 * st.x) + 2.0);
  vec3 v = vec3((3.0 - 2.0 * st.y) / (4.0 - 3.0 * st.y) - 2.0, (3.0 + st.y) / 7.0, st.y / (1.0 + 3.0 * st.y) + 2.0);
  float sum = 0.0;
  [[unroll]] for (int k = 0; k < 9; ++k) {
    vec2 at = uv;
    float weight = k == 0 ? 1.0 : 0.0;
    if (method == 1u) {
      at = base + vec2(u[k % 3], v[k / 3]) / size;
      weight = uw[k % 3] * vw[k / 3];
    } else if (method == 2u) {
      if (k < 8) at = uv + r * DISC[k % 8] * scale;
      weight = k < 8 ? 1.0 : 0.0;
    }
    sum += weight * array_sample(spot, at, layer, depth);
  }
  return method == 1u ? sum / 144.0 : method == 2u ? sum / 8.0 : sum;
}

// Projects a biased point into a shadow map: 1 (lit) behind the projection
// or outside the map.
float projected_visibility(bool spot, mat4 clip_from_world, vec3 biased, float layer, float texel) {
  vec4 clip = clip_from_world * vec4(biased, 1.0);
  if (clip.w <= 0.0) return 1.0;
  vec3 ndc = clip.xyz / clip.w;
  vec2 uv = ndc.xy * vec2(0.5, -0.5) + 0.5;
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || ndc.z < 0.0 || ndc.z > 1.0) return 1.0;
  return filter_array(spot, uv, layer, ndc.z, texel);
}

float cascade_visibility(uint c, vec3 world, vec3 normal, vec3 to_light) {
  ShadowCascade cascade = cascades[c];
  vec3 biased = world + normal * cascade.params.y * cascade.params.w + to_light * cascade.params.z;
  return projected_visibility(false, cascade.clip_from_world, biased, float(c), cascade.params.y);
}

float directional_visibility(DirectionalLight light, uint flags, vec3 world, vec3 normal) {
  uint packed = uint(light.color.a);
  uint base = packed & 0xFFFFu, count = packed >> 16u;
  if ((flags & SURFACE_FLAG_RECEIVES_SHADOWS) == 0u || count == 0u) return 1.0;
  float depth = -dot(view.view_from_world_z, vec4(world, 1.0));
  uint i = 0u;
  while (i < count && !(depth < cascades[base + i].params.x)) ++i;
  if (i == count) return 1.0;
  vec3 to_light = normalize(light.direction_to_light.xyz);
  float far_bound = cascades[base + i].params.x;
  float blend_start = (1.0 - cascades[base + i].metadata.x) * far_bound;
  // In the band where a cascade blends into the next, the next one is read
  // in a second round of the same body (see the light loops in main).
  bool blend = i + 1u < count && depth >= blend_start;
  float visibility = 1.0, next = 1.0;
  uint round = 0u;
  do {
    float v = cascade_visibility(base + i + round, world, normal, to_light);
    if (round == 0u) {
      visibility = v;
    } else {
      next = v;
    }
  } while (++round < (blend ? 2u : 1u));
  return blend ? mix(visibility, next, (depth - blend_start) / (far_bound - blend_start)) : visibility;
}

float max_component(vec3 v) { return max(abs(v.x), max(abs(v.y), abs(v.z))); }

float local_visibility(uint index, uint flags, vec3 world, vec3 normal) {
  if ((flags & SURFACE_FLAG_RECEIVES_SHADOWS) == 0u) return 1.0;
  LocalShadowLight shadow = local_shadows[index];
  LocalLight light = local_lights[index];
  uint kind = uint(shadow.params.x);
  vec3 light_position = light.position_radius.xyz;
  vec3 to_light = normalize(light_position - world);
  if (kind == 1u) {
    float distance_to_light = max_component(light_position - world);
    vec3 biased = world + normal * shadow.params.w * distance_to_light + to_light * shadow.params.z;
    vec3 f = biased - light_position;
    float depth = shadow.metadata.x / max(max_component(f), 1e-6);
    vec3 direction = f * vec3(1.0, 1.0, -1.0);
    float cube = shadow.params.y;
    // One loop of eight reads serves the three filters, as in filter_array.
    uint method = shadow_filter();
    vec3 d = normalize(direction);
    float s = d.z >= 0.0 ? 1.0 : -1.0;
    float a = -1.0 / (s + d.z);
    float b = d.x * d.y * a;
    float spread = 0.003 * distance_to_light;
    vec3 x_axis = vec3(1.0 + s * d.x * d.x * a, s * b, -s * d.x) * spread;
    vec3 y_axis = vec3(b, s + d.y * d.y * a, -d.y) * spread;
    mat2 r = rotation(noise_angle());
    float sum = 0.0;
    [[unroll]] for (int i = 0; i < 8; ++i) {
      vec3 at = direction;
      float weight = i == 0 ? 1.0 : 0.0;
      if (method == 1u) {
        vec3 o = POINT_TAPS[i];
        at = direction + o.x * x_axis + o.y * y_axis;
        weight = o.z;
      } else if (method == 2u) {
        vec2 o = r * DISC[i] * 0.5;
        at = direction + o.x * x_axis + o.y * y_axis;
        weight = 0.125;
      }
      sum += weight * texture(samplerCubeArrayShadow(point_shadow_map, shadow_sampler), vec4(at, cube), depth);
    }
    return sum;
  }
  if (kind == 2u) {
    float forward = max(dot(-light.direction_spot_scale.xyz, light_position - world), 0.0);
    vec3 biased = world + normal * shadow.params.w * forward + to_light * shadow.params.z;
    return projected_visibility(true, shadow.clip_from_world, biased, shadow.params.y, SPOT_TEXEL);
  }
  return 1.0;
}

// ------------------------------------------------------------------ BRDF

vec2 environment_brdf(float perceptual_roughness, float n_dot_v) {
  const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
  const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
  vec4 r = perceptual_roughness * c0 + c1;
  float a004 = min(r.x * r.x, exp2(-9.28 * n_dot_v)) * r.x + r.y;
  return max(vec2(-1.04, 1.04) * a004 + r.zw, vec2(5e-5));
}

vec3 fresnel(vec3 f0, float x) {
  float f90 = clamp(dot(f0, vec3(16.5)), 0.0, 1.0);
  return f0 + (vec3(f90) - f0) * pow(1.0 - x, 5.0);
}

float burley(float roughness, float n_dot_v, float n_dot_l, float l_dot_h) {
  float f90 = 0.5 + 2.0 * roughness * l_dot_h * l_dot_h;
  return (1.0 + (f90 - 1.0) * pow(1.0 - n_dot_l, 5.0)) * (1.0 + (f90 - 1.0) * pow(1.0 - n_dot_v, 5.0)) / PI;
}

float distribution(float roughness, float n_dot_h) {
  float d = roughness / max(1.0 - n_dot_h * n_dot_h + (n_dot_h * roughness) * (n_dot_h * roughness), 0.0001);
  return d * d / PI;
}

float visibility_term(float roughness, float n_dot_v, float n_dot_l) {
  float a = roughness * roughness;
  float v = n_dot_l * sqrt((n_dot_v - a * n_dot_v) * n_dot_v + a) + n_dot_v * sqrt((n_dot_l - a * n_dot_l) * n_dot_l + a);
  return 0.5 / max(v, 0.0001);
}

// Everything the light loops and the environment need about the surface.
struct Surface {
  vec3 world;
  vec3 n;          // shading normal
  vec3 clearcoat_n;
  vec3 geometric_n;
  vec3 v;
  vec4 base;
  float perceptual_roughness;
  float roughness;
  float metallic;
  float clearcoat;
  float clearcoat_perceptual_roughness;
  float clearcoat_roughness;
  float diffuse_transmission;
  float specular_transmission;
  float thickness;
  vec3 diffuse;
  vec3 diffuse_transmissive;
  vec3 f0;
  vec3 f0_dielectric;
  float n_dot_v;
  float clearcoat_n_dot_v;
  vec2 fab;
  bool anisotropic;
  float anisotropy_strength;
  vec3 anisotropy_t;
  vec3 anisotropy_b;
  bool lightmapped;
};

vec3 direct_specular(Surface s, vec3 l, vec3 h, float n_dot_l, float n_dot_h, float l_dot_h) {
  float d, vis;
  if (s.anisotropic) {
    float ab = s.roughness * s.roughness;
    float at = mix(ab, 1.0, s.anisotropy_strength * s.anisotropy_strength);
    vec3 f = vec3(ab * dot(s.anisotropy_t, h), at * dot(s.anisotropy_b, h), at * ab * n_dot_h);
    float w2 = at * ab / dot(f, f);
    d = at * ab * w2 * w2 / PI;
    vis = clamp(0.5 / (n_dot_l * length(vec3(at * dot(s.anisotropy_t, s.v), ab * dot(s.anisotropy_b, s.v), s.n_dot_v)) +
                       s.n_dot_v * length(vec3(at * dot(s.anisotropy_t, l), ab * dot(s.anisotropy_b, l), n_dot_l))),
                0.0, 1.0);
  } else {
    d = distribution(s.roughness, n_dot_h);
    vis = visibility_term(s.roughness, s.n_dot_v, n_dot_l);
  }
  vec3 compensation = vec3(1.0) + s.f0 * (1.0 / (s.fab.x + s.fab.y) - 1.0);
  return d * vis * fresnel(s.f0, l_dot_h) * compensation;
}

// The light a direction l reflects towards the eye, before the light's
// colour, attenuation and visibility.
vec3 reflected_light(Surface s, vec3 l, bool diffuse_enabled) {
  vec3 h = normalize(s.v + l);
  float n_dot_l = max(dot(s.n, l), 0.0);
  float n_dot_h = max(dot(s.n, h), 0.0);
  float l_dot_h = max(dot(l, h), 0.0);
  vec3 diffuse = diffuse_enabled ? s.diffuse * burley(s.roughness, s.n_dot_v, n_dot_l, l_dot_h) : vec3(0.0);
  vec3 specular = direct_specular(s, l, h, n_dot_l, n_dot_h, l_dot_h);
  float clearcoat_n_dot_h = max(dot(s.clearcoat_n, h), 0.0);
  float clearcoat_n_dot_l = max(dot(s.clearcoat_n, l), 0.0);
  float fc = (0.04 + 0.96 * pow(1.0 - l_dot_h, 5.0)) * s.clearcoat;
  float dc = distribution(s.clearcoat_roughness, clearcoat_n_dot_h);
  float vc = 0.25 / (max(l_dot_h, 0.0001) * max(l_dot_h, 0.0001));
  return (diffuse + specular * (1.0 - fc)) * (1.0 - fc) * n_dot_l + vec3(dc * vc * fc * clearcoat_n_dot_l);
}

// Diffuse light passing through the surface from behind.
vec3 back_transmitted_light(Surface s, vec3 l) {
  vec3 h = normalize(-s.v + l);
  float n_dot_l = max(dot(-s.n, l), 0.0);
  return s.diffuse_transmissive * burley(1.0, 1.0, n_dot_l, max(dot(l, h), 0.0)) * n_dot_l;
}

// Distance falloff within the light's range times the spot cone, seen from
// `from`; `l` is the direction to the light.
float local_attenuation(LocalLight light, vec3 from, out vec3 l) {
  vec3 to_light = light.position_radius.xyz - from;
  float d2 = dot(to_light, to_light);
  l = normalize(to_light);
  float falloff = clamp(1.0 - (d2 * light.color_inverse_square_range.w) * (d2 * light.color_inverse_square_range.w), 0.0, 1.0);
  float attenuation = falloff * falloff / max(d2, 0.0001);
  float spot = clamp(dot(-light.direction_spot_scale.xyz, l) * light.direction_spot_scale.w + light.spot_offset_padding.x,
                     0.0, 1.0);
  return attenuation * spot * spot;
}

// ------------------------------------------------------------ environment

vec4 environment_rotation() {
  vec2 xy = unpackSnorm2x16(lighting.environment_rotation_xy);
  vec2 zw = unpackSnorm2x16(lighting.environment_rotation_zw);
  return normalize(vec4(xy, zw));
}

vec3 environment_direction(vec3 d) {
  vec4 q = environment_rotation();
  vec3 r = d + 2.0 * cross(q.xyz, cross(q.xyz, d) + q.w * d);
  return vec3(r.x, r.y, -r.z);
}

vec3 environment_radiance(vec3 n, vec3 r, float roughness, float perceptual_roughness) {
  float s = clamp(1.0 - roughness, 0.0, 1.0);
  vec3 direction = mix(n, r, s * (sqrt(s) + roughness));
  float level = perceptual_roughness * float(lighting.environment_metadata & 0xFFFFu);
  return textureLod(samplerCube(specular_environment_map, environment_sampler), environment_direction(direction), level)
             .rgb * lighting.environment_intensity;
}

// ------------------------------------------------------------ lightmaps

vec3 lightmap_texel(ivec2 p, ivec2 size) { return texelFetch(lightmap_texture, clamp(p, ivec2(0), size - 1), 0).rgb; }

vec3 lightmap_bilinear(vec2 uv) {
  ivec2 size = textureSize(lightmap_texture, 0);
  vec2 p = uv * vec2(size) - 0.5;
  ivec2 i = ivec2(floor(p));
  vec2 f = fract(p);
  vec3 top = mix(lightmap_texel(i, size), lightmap_texel(i + ivec2(1, 0), size), f.x);
  vec3 bottom = mix(lightmap_texel(i + ivec2(0, 1), size), lightmap_texel(i + ivec2(1, 1), size), f.x);
  return mix(top, bottom, f.y);
}

// The lightmap at `uv`, bilinear, or bicubic from four bilinear reads. The
// reads are rounds of one body, of which a bilinear lightmap runs the first
// only.
vec3 lightmap_light(vec2 uv, bool bicubic) {
  vec2 size = vec2(textureSize(lightmap_texture, 0));
  vec2 f = fract(uv * size + 0.5);
  vec2 i = floor(uv * size + 0.5);
  vec2 f2 = f * f, f3 = f2 * f;
  vec2 w0 = (-f3 + 3.0 * f2 - 3.0 * f + 1.0) / 6.0;
  vec2 w1 = (3.0 * f3 - 6.0 * f2 + 4.0) / 6.0;
  vec2 w2 = (-3.0 * f3 + 3.0 * f2 + 3.0 * f + 1.0) / 6.0;
  vec2 w3 = f3 / 6.0;
  vec2 g0 = w0 + w1, g1 = w2 + w3;
  vec2 h0 = -0.2 - f * (0.24 * f - 0.44);
  vec2 h1 = 1.0 + f * (0.24 * f - 0.04);
  vec3 t00 = vec3(0.0), t10 = vec3(0.0), t01 = vec3(0.0), t11 = vec3(0.0);
  uint k = 0u;
  do {
    vec2 corner = vec2(k == 0u || k == 2u ? h0.x : h1.x, k < 2u ? h0.y : h1.y);
    vec3 texel = lightmap_bilinear(bicubic ? (i + corner - 0.5) / size : uv);
    if (k == 0u) {
      t00 = texel;
    } else if (k == 1u) {
      t10 = texel;
    } else if (k == 2u) {
      t01 = texel;
    } else {
      t11 = texel;
    }
  } while (++k < (bicubic ? 4u : 1u));
  return bicubic ? g0.y * (g0.x * t00 + g1.x * t10) + g1.y * (g0.x * t01 + g1.x * t11) : t00;
}

// ------------------------------------------- screen-space transmission

vec4 transmission_texel(vec2 uv) {
  ivec2 size = textureSize(view_transmission_texture, 0);
  vec2 p = uv * vec2(size) - 0.5;
  ivec2 i = ivec2(floor(p));
  vec2 f = fract(p);
  ivec2 hi = size - 1;
  vec4 a = texelFetch(view_transmission_texture, clamp(i, ivec2(0), hi), 0);
  vec4 b = texelFetch(view_transmission_texture, clamp(i + ivec2(1, 0), ivec2(0), hi), 0);
  vec4 c = texelFetch(view_transmission_texture, clamp(i + ivec2(0, 1), ivec2(0), hi), 0);
  vec4 d = texelFetch(view_transmission_texture, clamp(i + ivec2(1, 1), ivec2(0), hi), 0);
  return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

vec3 screen_space_transmission(Surface s, TransmissionInstanceProperties t, vec3 environment_light) {
  vec3 i = -s.v;
  float eta = 1.0 / t.ior;
  float n_dot_i = dot(s.n, i);
  float k = 1.0 - eta * eta * (1.0 - n_dot_i * n_dot_i);
  vec3 refracted = eta * i - (eta * n_dot_i + sqrt(max(k, 0.0))) * s.n;
  vec3 exit_point = s.world + refracted * s.thickness;
  vec4 clip = view.clip_from_world * vec4(exit_point, 1.0);
  vec2 subview_uv = clip.xy / clip.w * vec2(0.5, -0.5) + 0.5;
  vec2 uv = (subview_uv * view.viewport.zw + view.viewport.xy) / vec2(textureSize(view_transmission_texture, 0));
  float view_z = dot(view.view_from_world_z, vec4(s.world, 1.0));
  float roughness = s.perceptual_roughness * clamp(2.0 * t.ior - 2.0, 0.0, 1.0);
  vec4 background;
  if (roughness == 0.0) {
    background = transmission_texel(uv);
  } else {
    float aspect = view.viewport.z / view.viewport.w;
    float intensity = roughness * roughness / view_z;
    float spirals = ceil(float(transmission_blur_taps) / 8.0);
    float random = interleaved_gradient_noise(gl_FragCoord.xy);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float checker = float((pixel.x + pixel.y) % 2);
    vec4 sum = vec4(0.0);
    for (uint n = 0u; n < transmission_blur_taps; ++n) {
      float spiral = float(n >> 3u);
      float angle = (random + spiral / spirals) * 2.0 * PI;
      vec2 offset = rotation(angle) * (SPIRAL[n & 7u] * (1.0 - 0.5 * (spiral + 1.0) / spirals)) * vec2(1.0, aspect);
      vec4 tap = transmission_texel(uv + offset * intensity * (1.0 - 0.1 * checker));
      // A black tap stays black (its direction is undefined).
      vec3 limit = dot(tap.rgb, tap.rgb) > 0.0 ? normalize(tap.rgb) / clamp(intensity / 2.0, 0.0, 1.0) : vec3(0.0);
      sum += vec4(min(tap.rgb, limit), tap.a);
    }
    background = sum / float(transmission_blur_taps);
  }
  vec3 transmitted_fresnel = vec3(1.0) - fresnel(s.f0, dot(-s.n, refracted));
  vec3 source = mix(environment_light, background.rgb / lighting.exposure, background.a);
  vec3 transmitted = transmitted_fresnel * s.specular_transmission * s.base.rgb * source;
  // pow(0, 0) is undefined in GLSL: no thickness means no attenuation.
  float attenuation_exponent = t.attenuation_distance != 0.0 ? s.thickness / t.attenuation_distance : 0.0;
  if (t.attenuation_enabled > 0.5 && attenuation_exponent != 0.0) {
    transmitted *= pow(t.attenuation_color.rgb, vec3(attenuation_exponent));
  }
  return transmitted;
}

// ---------------------------------------------------------------- shading

vec3 mapped_normal(vec4 texel, vec3 normal, vec4 tangent, float flip_y) {
  vec3 m = texel.xyz * 2.0 - 1.0;
  if (flip_y > 0.5) m.y = -m.y;
  vec3 b = tangent.w * cross(normal, tangent.xyz);
  return normalize(m.x * tangent.xyz + m.y * b + m.z * normal);
}

void MATERIAL_FRAGMENT_MAIN() {
  SurfaceInstanceProperties si = surface_instances[instance_index];
  LitInstanceProperties li = lit_instances[instance_index];
  TransmissionInstanceProperties ti = transmission_instances[instance_index];
  uint flags = uint(si.parallax.w);
  vec3 interpolated = normalize(world_normal);
  vec2 uv = parallaxed_uv(si, material_uv(si, uv_in), interpolated, world_tangent);
  vec2 uv_dx = dFdx(uv), uv_dy = dFdy(uv);
  float clip = clip_coverage(instance_index, world_position);

  Surface s;
  s.world = world_position;
  s.base = SAMPLE_SLOT(base_color, uv) * color_in;
#ifdef NORMAL_MAP
  s.n = mapped_normal(SAMPLE_SLOT(normal_map, uv), interpolated, world_tangent, si.flip_normal_map_y);
#else
  s.n = interpolated;
#endif
#ifdef CLEARCOAT_NORMAL_MAP
  s.clearcoat_n = mapped_normal(SAMPLE_SLOT(clearcoat_normal, uv), interpolated, world_tangent, si.flip_normal_map_y);
#else
  s.clearcoat_n = interpolated;
#endif
  s.geometric_n = interpolated;
  bool front = gl_FrontFacing == (determinant_sign > 0.0);
  if (si.double_sided >= 0.5 && !front) {
    s.n = -s.n;
    s.clearcoat_n = -s.clearcoat_n;
    s.geometric_n = -s.geometric_n;
  }
  if (below_cutoff(s.base, si)) discard;

#ifdef METALLIC_ROUGHNESS_MAP
  vec2 metallic_roughness = SAMPLE_SLOT(metallic_roughness, uv).gb;
#else
  vec2 metallic_roughness = vec2(1.0);
#endif
  s.perceptual_roughness = clamp(li.perceptual_roughness * metallic_roughness.x, 0.089, 1.0);
  s.roughness = s.perceptual_roughness * s.perceptual_roughness;
  s.metallic = clamp(li.metallic * metallic_roughness.y, 0.0, 1.0);
  float reflectance = li.reflectance * SAMPLE_SLOT(specular, uv).a * 0.5;
  s.clearcoat = clamp(li.clearcoat * SAMPLE_SLOT(clearcoat, uv).r, 0.0, 1.0);
  s.clearcoat_perceptual_roughness =
      clamp(li.clearcoat_perceptual_roughness * SAMPLE_SLOT(clearcoat_roughness, uv).g, 0.089, 1.0);
  s.clearcoat_roughness = s.clearcoat_perceptual_roughness * s.clearcoat_perceptual_roughness;
  s.diffuse_transmission =
      li.diffuse_transmission > 0.0 ? li.diffuse_transmission * SAMPLE_SLOT(diffuse_transmission, uv).a : 0.0;
  s.thickness = li.thickness * SAMPLE_SLOT(thickness, uv).g;
  s.specular_transmission = screen_space_specular_transmission
                                ? ti.specular_transmission * SAMPLE_SLOT(specular_transmission, uv).r
                                : 0.0;

  vec3 dielectric = s.base.rgb * (1.0 - s.metallic);
  s.diffuse = dielectric * (1.0 - s.specular_transmission) * (1.0 - s.diffuse_transmission);
  s.diffuse_transmissive = dielectric * (1.0 - s.specular_transmission) * s.diffuse_transmission;
  vec3 tinted = reflectance * li.specular_tint.rgb * SAMPLE_SLOT(specular_tint, uv).rgb;
  s.f0_dielectric = 0.16 * tinted * tinted;
  s.f0 = mix(s.f0_dielectric, s.base.rgb, s.metallic);

  s.v = normalize(lighting.camera_world_position.xyz - world_position);
  s.n_dot_v = max(abs(dot(s.n, s.v)), 0.0001);
  s.clearcoat_n_dot_v = max(abs(dot(s.clearcoat_n, s.v)), 0.0001);
  s.fab = environment_brdf(s.perceptual_roughness, s.n_dot_v);
  vec2 rough_fab = environment_brdf(1.0, s.n_dot_v);
  vec3 diffuse_ambient = s.diffuse * rough_fab.x + rough_fab.y;
  vec3 specular_ambient = s.f0 * s.fab.x + s.fab.y;
  float specular_occlusion = clamp(dot(s.f0, vec3(16.5)), 0.0, 1.0);
  float occlusion = SAMPLE_SLOT(occlusion, uv).r;

  s.anisotropic = li.anisotropy.x > 0.0 && any(notEqual(world_tangent, vec4(0.0)));
  s.anisotropy_strength = li.anisotropy.x;
  if (s.anisotropic) {
    vec2 direction = li.anisotropy.yz;
    if (li.anisotropy.w > 0.5) {
      vec4 texel = textureGrad(sampler2D(anisotropy_texture, anisotropy_sampler), uv, uv_dx, uv_dy);
      s.anisotropy_strength *= texel.b;
      vec2 td = normalize(texel.rg * 2.0 - 1.0);
      direction = mat2(li.anisotropy.yz, vec2(-li.anisotropy.z, li.anisotropy.y)) * td;
    }
    vec3 t = world_tangent.xyz;
    vec3 b = world_tangent.w * cross(s.n, t);
    s.anisotropy_t = normalize(t * direction.x + b * direction.y);
    s.anisotropy_b = normalize(cross(s.n, s.anisotropy_t));
  }

  s.lightmapped = (flags & SURFACE_FLAG_LIGHTMAP) != 0u;
  bool ambient_enabled = !(s.lightmapped && lighting.ambient.a <= 0.5);
  vec3 result = ambient_enabled
                    ? (diffuse_ambient + specular_ambient * specular_occlusion) * lighting.ambient.rgb * occlusion
                    : vec3(0.0);

  vec3 specular_transmission_light = vec3(0.0);
  if ((lighting.environment_metadata & 0x80000000u) != 0u) {
    vec3 irradiance = textureLod(samplerCube(diffuse_environment_map, environment_sampler),
                                 environment_direction(s.n), 0.0).rgb * lighting.environment_intensity;
    vec3 radiance = environment_radiance(s.n, reflect(-s.v, s.n), s.roughness, s.perceptual_roughness);
    float ems = 1.0 - (s.fab.x + s.fab.y);
    vec3 fss_d = (s.f0_dielectric * s.fab.x + s.fab.y) * specular_occlusion;
    vec3 favg_d = s.f0_dielectric + (1.0 - s.f0_dielectric) / 21.0;
    vec3 fms_d = fss_d * favg_d / max(vec3(1.0) - ems * favg_d, vec3(0.0001)) * ems;
    vec3 fss_m = (s.base.rgb * s.fab.x + s.fab.y) * specular_occlusion;
    vec3 favg_m = s.base.rgb + (1.0 - s.base.rgb) / 21.0;
    vec3 fms_m = fss_m * favg_m / max(vec3(1.0) - ems * favg_m, vec3(0.0001)) * ems;
    vec3 edss = vec3(1.0) - (fss_d + fms_d);
    vec3 fss = mix(fss_d, fss_m, s.metallic);
    vec3 fms = mix(fms_d, fms_m, s.metallic);
    vec3 env_diffuse = (fms + s.diffuse * edss) * irradiance;
    vec3 env_specular = fss * radiance;
    if (s.lightmapped && (lighting.environment_metadata & 0x10000u) == 0u) env_diffuse = vec3(0.0);
    if (s.clearcoat > 0.0) {
      float fc = s.clearcoat * (0.04 + 0.96 * pow(1.0 - s.clearcoat_n_dot_v, 5.0));
      vec3 clearcoat_radiance = environment_radiance(s.clearcoat_n, reflect(-s.v, s.clearcoat_n), s.clearcoat_roughness,
                                                     s.clearcoat_perceptual_roughness);
      env_diffuse *= 1.0 - fc;
      env_specular = env_specular * (1.0 - fc) * (1.0 - fc) + clearcoat_radiance * fc;
    }
    result += (env_diffuse + env_specular) * occlusion;
    if (s.diffuse_transmission > 0.0 || s.specular_transmission > 0.0) {
      vec3 through = -normalize(s.v + refract(s.v, -s.n, 1.0 / ti.ior) * s.thickness);
      vec3 transmitted_irradiance =
          textureLod(samplerCube(diffuse_environment_map, environment_sampler), environment_direction(-s.n), 0.0).rgb;
      float sharp = clamp(1.0 - s.roughness, 0.0, 1.0);
      vec3 direction = mix(-s.n, through, sharp * (sqrt(sharp) + s.roughness));
      float level = s.perceptual_roughness * float(lighting.environment_metadata & 0xFFFFu);
      vec3 transmitted_radiance = textureLod(samplerCube(specular_environment_map, environment_sampler),
                                             environment_direction(direction), level).rgb;
      result += transmitted_irradiance * 0.8 * s.diffuse_transmissive;
      specular_transmission_light = transmitted_radiance * 0.2 * s.specular_transmission * s.base.rgb;
    }
  }

  if (s.lightmapped) {
    vec2 lightmap_coordinate = mix(li.lightmap_uv_rect.xy, li.lightmap_uv_rect.zw, lightmap_uv);
    vec3 lightmap = lightmap_light(lightmap_coordinate, (flags & SURFACE_FLAG_LIGHTMAP_BICUBIC) != 0u);
    result += lightmap * li.emissive.a * s.diffuse;
  }

  if (s.diffuse_transmission > 0.0 && ambient_enabled) {
    vec2 f = environment_brdf(1.0, 1.0);
    result += (s.diffuse_transmissive * f.x + f.y) * lighting.ambient.rgb;
  }

  // The light loops test at their end. A software rasteriser runs every
  // branch for every fragment, only masked, and a loop that tests first runs
  // its body once more with every fragment masked off: with the test at the
  // end a loop costs one body per light (and one with no lights).
  uint directional_count = min(lighting.directional_count, 4u);
  uint d = 0u;
  if (directional_count > 0u) do {
    DirectionalLight light = lighting.directionals[d];
    float visibility = directional_visibility(light, flags, world_position, s.n);
    vec3 l = normalize(light.direction_to_light.xyz);
    bool diffuse_enabled = !(s.lightmapped && light.direction_to_light.w <= 0.5);
    result += reflected_light(s, l, diffuse_enabled) * light.color.rgb * visibility;
    if (diffuse_enabled) result += back_transmitted_light(s, l) * light.color.rgb * visibility;
  } while (++d < directional_count);

  // A local light reaches the front (side 0) and, through a diffusely
  // transmissive surface, the back (side 1). The back shares the front's
  // body, shadow reads included, in a second round that runs only where a
  // fragment needs it.
  uint local_count = lighting.local_light_count;
  uint i = 0u;
  if (local_count > 0u) do {
    LocalLight light = local_lights[i];
    bool diffuse_enabled = !(s.lightmapped && light.spot_offset_padding.y <= 0.5);
    uint sides = diffuse_enabled && s.diffuse_transmission > 0.0 ? 2u : 1u;
    uint side = 0u;
    do {
      vec3 from = side == 0u ? world_position : world_position - s.geometric_n * s.thickness;
      vec3 l;
      float attenuation = local_attenuation(light, from, l);
      float visibility = local_visibility(i, flags, from, side == 0u ? s.n : -s.n);
      vec3 reflected = side == 0u ? reflected_light(s, l, diffuse_enabled) : back_transmitted_light(s, l);
      result += reflected * light.color_inverse_square_range.rgb * attenuation * visibility;
    } while (++side < sides);
  } while (++i < local_count);

  if (screen_space_specular_transmission) result += screen_space_transmission(s, ti, specular_transmission_light);

  float clearcoat_fresnel = s.clearcoat * (0.04 + 0.96 * pow(1.0 - s.clearcoat_n_dot_v, 5.0));
  vec3 emissive = li.emissive.rgb * SAMPLE_SLOT(emissive, uv).rgb * mix(1.0, lighting.exposure, li.emissive_exposure_weight) *
                  s.base.a * (1.0 - clearcoat_fresnel);
  vec4 color = vec4(result * lighting.exposure + emissive, s.base.a);
  if (view_fog && (flags & SURFACE_FLAG_FOG) != 0u) color = apply_distance_fog(color, world_position);
  color = apply_effect(color, instance_index, world_position);
  color = apply_clip_coverage(color, si.alpha_mode, clip);
  color_out = apply_alpha_mode(color, si.alpha_mode, si.alpha_cutoff);
}
#endif
