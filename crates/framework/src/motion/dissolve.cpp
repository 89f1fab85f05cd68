#include "vorla_framework/motion/dissolve.hpp"

#include <string_view>

namespace vorla_framework::motion {

namespace {

// Appended to the decorated-surface shader: `instances`, the surface inputs
// and `shade_surface` come from there. Lattice values are integer hashes, so
// the field is the same on every device.
constexpr std::string_view DISSOLVE_CODE = R"glsl(
layout(location = 0) out vec4 dissolve_color;

uint dissolve_hash(ivec2 q, uint seed) {
  uint h = uint(q.x) * 0x8da6b343u ^ uint(q.y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

float dissolve_lattice(ivec2 q, uint seed) { return float(dissolve_hash(q, seed) >> 8) * (1.0 / 16777216.0); }

float dissolve_noise(vec2 p, uint seed) {
  vec2 i = floor(p);
  vec2 f = p - i;
  vec2 u = f * f * (3.0 - 2.0 * f);
  ivec2 q = ivec2(i);
  float a = dissolve_lattice(q, seed);
  float b = dissolve_lattice(q + ivec2(1, 0), seed);
  float c = dissolve_lattice(q + ivec2(0, 1), seed);
  float d = dissolve_lattice(q + ivec2(1, 1), seed);
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float dissolve_field(vec2 p, uint seed) {
  return (2.0 * dissolve_noise(p, seed) + dissolve_noise(2.0 * p + vec2(17.0), seed + 1u)) / 3.0;
}

void dissolve_fragment() {
  vec4 shaded = shade_surface(in_surface_position, in_world_position, in_instance_index);
  if (shaded.a <= 0.0 || outside_shader_clip(in_instance_index, in_world_position)) discard;
  vec4 effect = instances[in_instance_index].shader_effect;
  vec4 edge = instances[in_instance_index].shader_parameters[0];
  vec4 rim = instances[in_instance_index].shader_parameters[1];
  float progress = clamp(effect.x, 0.0, 1.0);
  float w = max(rim.x, 0.0);
  float cut = progress * (1.0 + w);
  float n = dissolve_field(in_surface_position / 16.0, uint(max(effect.z, 0.0)));
  if (n < cut - w) discard;
  if (n < cut) {
    dissolve_color = vec4(edge.rgb * rim.y, edge.a * shaded.a);
    return;
  }
  dissolve_color = shaded;
}
)glsl";

}  // namespace

const reactive_render::plan::ReactiveShaderProgram& dissolve_program() {
  static const reactive_render::plan::ReactiveShaderProgram program = [] {
    reactive_render::plan::ReactiveShaderProgram p;
    p.id = DISSOLVE_PROGRAM_ID;
    p.surface_code = DISSOLVE_CODE;
    p.surface_fragment_entry = "dissolve_fragment";
    return p;
  }();
  return program;
}

}  // namespace vorla_framework::motion
