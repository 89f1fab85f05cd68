/*
 * Builds the shader program that burns a surface away while embers and ash drift off it. A noise
 * field with a sideways sweep is compared with a threshold that rises with progress: the surface
 * stage removes what lies below it, and the particle stage solves the same relation for the moment
 * each particle is born, which keeps both on one front. Everything is computed anew from progress,
 * seed and the instance's parameters, so an animation can jump or run backwards without stored
 * state. A change to the field or the threshold must keep the two stages in agreement.
 */
#include "vorla_framework/motion/dissolve.hpp"

#include <string_view>

#include "motion/dissolve_wisp.hpp"

namespace vorla_framework::motion {

namespace {

// Appended to the decorated-surface shader: `instances`, `surfaces`, the
// surface inputs, `vertex_surface` and the shading functions come from
// there. The text is compiled once per stage and entry point; the particle
// fragment's own inputs exist only in its compilation, where its entry
// point is the macro naming `main`.
constexpr std::string_view DISSOLVE_CODE = R"glsl(
layout(set = 2, binding = 0) uniform texture2D quon_dissolve_wisp;
layout(set = 2, binding = 1) uniform sampler quon_dissolve_wisp_sampler;

float quon_dissolve_hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

// Hash number `k` of a particle.
float quon_dissolve_hash(float identity, float k) { return quon_dissolve_hash(vec2(identity, k)); }

float quon_dissolve_noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = p - i;
  vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  float a = quon_dissolve_hash(i);
  float b = quon_dissolve_hash(i + vec2(1.0, 0.0));
  float c = quon_dissolve_hash(i + vec2(0.0, 1.0));
  float d = quon_dissolve_hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

// Three octaves of value noise over a domain warped by two further noises;
// in [0, 1).
float quon_dissolve_field(vec2 p) {
  vec2 warp = vec2(quon_dissolve_noise(0.53 * p + vec2(11.7, 3.1)), quon_dissolve_noise(0.47 * p + vec2(5.3, 17.9)));
  vec2 w = p + (warp - 0.5) * 0.82;
  return 0.58 * quon_dissolve_noise(w) + 0.29 * quon_dissolve_noise(2.03 * w + vec2(19.7, 7.3)) +
         0.13 * quon_dissolve_noise(4.11 * w + vec2(3.1, 29.9));
}

// The burn field at a surface position (y down): the noise in units of the
// surface's shorter side, with `sweep` (0 to 1) biasing it so that the
// surface burns from one side to the other.
float quon_dissolve_burn(vec2 position, float short_side, float seed, float sweep) {
  return 0.72 * quon_dissolve_field(position / short_side * 4.2 + seed) + 0.28 * sweep;
}

float quon_dissolve_short_side(vec2 size) { return max(min(size.x, size.y), 0.0001); }

// The surface's burn field, swept across its width.
float quon_dissolve_surface_field(vec2 position, vec2 size, float seed) {
  float sweep = clamp(position.x / max(size.x, 0.0001), 0.0, 1.0);
  return quon_dissolve_burn(position, quon_dissolve_short_side(size), seed, sweep);
}

#ifdef REACTIVE_SHADER_FRAGMENT
layout(location = 0) out vec4 quon_dissolve_color;

// The surface where the field has not burnt yet, with a glowing edge and a
// hot core along the burning front.
void quon_dissolve_surface_fragment() {
  InstanceProperties instance = instances[in_instance_index];
  vec2 size = in_header_rows[0].xy;
  float progress = clamp(instance.shader_effect.x, 0.0, 1.0);
  float edge = max(instance.shader_parameters[1].x, 0.0001);
  float threshold = mix(-edge, 1.0, progress);
  float seed = instance.shader_effect.z;
  float field = quon_dissolve_surface_field(in_surface_position, size, seed);
  float remaining = field - threshold;
  // The field's screen-space width, as fwidth would give it, from the field
  // at the neighbouring pixels' positions: quad derivatives of this field
  // are unreliable on lavapipe (isolated spikes of 0.5 and more where the
  // field, sampled at eighth-pixel steps, never changes by 0.02 per step),
  // and a spike widens the anti-aliasing band until standing pixels fade
  // and glow even at progress 0. Position derivatives are taken before any
  // fragment of the quad is discarded.
  vec2 across = dFdx(in_surface_position), down = dFdy(in_surface_position);
  float width = abs(quon_dissolve_surface_field(in_surface_position + across, size, seed) - field) +
                abs(quon_dissolve_surface_field(in_surface_position + down, size, seed) - field);
  float antialias = max(0.75 * width, 0.0015);
  vec4 shaded = shade_surface(in_surface_position, in_world_position, in_instance_index);
  if (shaded.a <= 0.0 || outside_shader_clip(in_instance_index, in_world_position)) discard;
  float coverage = smoothstep(-antialias, antialias, remaining);
  if (coverage <= 0.0) discard;
  float glow = 1.0 - smoothstep(antialias, edge + antialias, remaining);
  float hot = 1.0 - smoothstep(antialias, 0.22 * edge + antialias, remaining);
  vec3 edge_color = instance.shader_parameters[0].rgb;
  vec3 hot_color = mix(edge_color, vec3(0.78, 1.0, 0.82), 0.58);
  vec3 emissive = (edge_color * glow * 0.54 + hot_color * hot * 0.88) * instance.shader_parameters[1].y * shaded.a;
  quon_dissolve_color = vec4(shaded.rgb + emissive, shaded.a * coverage);
}

#ifdef quon_dissolve_particle_fragment
layout(location = 13) in vec2 in_quon_dissolve_corner;
// Density hash, age, rotation, brightness.
layout(location = 14) flat in vec4 in_quon_dissolve_particle;
layout(location = 15) flat in float in_quon_dissolve_ember;

// One ember or ash particle: the wisp texture, turned, tinted by the edge
// colour and faded in and out over the particle's life.
void quon_dissolve_particle_fragment() {
  InstanceProperties instance = instances[in_instance_index];
  vec4 particle = in_quon_dissolve_particle;
  bool ember = in_quon_dissolve_ember > 0.5;
  float age = particle.y;
  if (particle.x > instance.shader_parameters[2].x || age < 0.0 || age > 1.0) discard;
  if (outside_clip_range(in_instance_clips, in_world_position)) discard;
  float c = cos(particle.z), s = sin(particle.z);
  vec2 uv = mat2(c, s, -s, c) * in_quon_dissolve_corner + 0.5;
  // The texture is opaque RGB on black: its brightness is the coverage.
  vec3 wisp = textureLod(sampler2D(quon_dissolve_wisp, quon_dissolve_wisp_sampler), uv, 0.0).rgb;
  float energy = max(max(wisp.r, wisp.g), wisp.b);
  if (energy < 0.002) discard;
  float alpha = pow(energy, ember ? 0.68 : 0.82) * smoothstep(0.0, 0.12, age) * (1.0 - smoothstep(0.48, 1.0, age)) *
                (ember ? 0.9 : 0.72);
  float core = smoothstep(0.38, 0.92, energy);
  vec3 edge_color = instance.shader_parameters[0].rgb;
  float brightness = particle.w;
  vec3 color = mix(edge_color, mix(edge_color, vec3(0.38, 1.0, 0.48), 0.46), core * (ember ? 0.76 : 0.34)) *
               instance.shader_parameters[1].y * brightness * (0.94 + 0.06 * sin(21.0 * age + 9.0 * brightness)) *
               mix(0.54, 1.3, core);
  quon_dissolve_color = vec4(color, alpha);
}
#endif
#endif

#ifdef REACTIVE_SHADER_VERTEX
layout(location = 13) out vec2 out_quon_dissolve_corner;
layout(location = 14) flat out vec4 out_quon_dissolve_particle;
layout(location = 15) flat out float out_quon_dissolve_ember;

const int QUON_DISSOLVE_STEPS = 14;

// The drift at a path position: four coupled sine waves.
vec2 quon_dissolve_waves(vec2 q) {
  return vec2(sin(1.7 * q.y + 1.3) + 0.5 * sin(2.9 * q.x - 0.7 * q.y),
              sin(1.9 * q.x + 0.4) + 0.5 * sin(3.1 * q.y + 0.6 * q.x));
}

// Six vertices per particle: particle `gl_VertexIndex / 6` is born where
// the burning front passes its origin and drifts away from it along a path
// integrated here, so no particle keeps state between frames.
void quon_dissolve_particle_vertex() {
  vertex_surface();
  uint index = uint(gl_InstanceIndex);
  InstanceProperties instance = instances[index];
  vec2 size = surfaces[index].size_antialias.xy;
  float s = quon_dissolve_short_side(size);
  float progress = clamp(instance.shader_effect.x, 0.0, 1.0);
  float seed = instance.shader_effect.z;
  float edge = max(instance.shader_parameters[1].x, 0.0001);
  vec4 look = instance.shader_parameters[2];  // density, size, travel, lifetime

  float identity = float(gl_VertexIndex / 6) + 17.0 * seed;
  vec2 fraction = vec2(quon_dissolve_hash(identity, 1.0), quon_dissolve_hash(identity, 2.0));
  vec2 origin = fraction * size;  // surface position, y down
  float field = quon_dissolve_burn(origin, s, seed, fraction.x);
  bool ember = quon_dissolve_hash(identity, 3.0) > 0.74;
  float birth = clamp((field + edge) / (1.0 + edge), 0.0, 1.0);
  float age = (progress - birth) / max(look.w, 0.0001);
  float life = clamp(age, 0.0, 1.0);

  // The path runs in the surface's local frame (y up), in units of a fifth
  // of the shorter side.
  vec2 start = vec2(origin.x, size.y - origin.y) / s * 5.0;
  vec2 base = vec2(2.5, 2.0) * mix(vec2(0.5), vec2(1.0), vec2(quon_dissolve_hash(identity, 4.0),
                                                                   quon_dissolve_hash(identity, 5.0)));
  vec2 q = start;
  for (int i = 0; i < QUON_DISSOLVE_STEPS; ++i) {
    float elapsed = clamp(age * float(QUON_DISSOLVE_STEPS) - float(i), 0.0, 1.0);
    q += (base + quon_dissolve_waves(q)) * 0.02 * elapsed;
  }
  vec2 offset = (q - start) * s * 0.72;
  float reach = look.z * s * mix(0.38, 1.0, quon_dissolve_hash(identity, 6.0)) * (ember ? 1.18 : 0.66);
  float travelled = length(offset);
  if (travelled > reach) offset *= reach / travelled;
  float side = look.y * s * mix(0.58, 1.08, quon_dissolve_hash(identity, 7.0)) * (ember ? 1.12 : 0.68) *
               (1.0 - 0.52 * life);
  float density = quon_dissolve_hash(identity, 10.0);
  // A particle the fragment stage would discard whole (left out by the
  // density, unborn or spent) gets an empty quad and costs no fragments.
  if (density > look.x || age < 0.0 || age > 1.0) side = 0.0;

  vec2 corner = QUAD_CORNERS[gl_VertexIndex % 6];
  vec2 centre = vec2(origin.x - size.x * 0.5, size.y * 0.5 - origin.y) + offset;
  vec2 local = centre + corner * side;
  // Just in front of the surface.
  vec4 world = instance.world_from_local * vec4(local, 0.01, 1.0);
  gl_Position = view.clip_from_world * world;
  out_surface_position = vec2(local.x + size.x * 0.5, size.y * 0.5 - local.y);
  out_world_position = world.xyz;
  out_quon_dissolve_corner = corner;
  float turn = quon_dissolve_hash(identity, 8.0) * 6.28318530718 + life * mix(0.45, 1.35, quon_dissolve_hash(identity, 9.0));
  out_quon_dissolve_particle = vec4(density, age, turn,
                                    mix(0.58, 1.0, quon_dissolve_hash(identity, 11.0)));
  out_quon_dissolve_ember = ember ? 1.0 : 0.0;
}
#endif
)glsl";

}  // namespace

// The program is shared and constant; what differs between surfaces travels in the instance data.
// shader_effect holds progress in x and the seed in z. shader_parameters[0] is the edge colour,
// [1] holds the edge width in field units and the glow strength, and [2] holds density, size,
// travel and lifetime. Size and travel are fractions of the surface's shorter side, and lifetime
// is a share of progress, not seconds.
const reactive_render::plan::ReactiveShaderProgram& dissolve_program() {
  // Built on the first call and kept until the program exits. C++ makes the initialisation of a
  // local static thread-safe, so simultaneous first calls still build one copy.
  static const reactive_render::plan::ReactiveShaderProgram program = [] {
    // The particle pass draws six vertices per particle, so vertices 12 to 17 form particle 2, and
    // the vertex count should be a multiple of six. Hashes of that number and the seed fix origin,
    // size, turn and brightness. Age drives the 14 path steps: at age 0.25 three steps count in
    // full, the fourth by half and the rest not at all, which keeps the motion smooth between
    // frames.
    reactive_render::plan::ReactiveShaderProgram p;
    p.id = DISSOLVE_PROGRAM_ID;
    // The threshold runs from -edge to 1, so a spot burns at progress (field + edge) / (1 + edge),
    // the formula the vertex stage uses for birth. With an edge of 0.1 and noise of 0.5
    // everywhere, the field is 0.36 at the left side and 0.64 at the right; they burn at about
    // 0.42 and 0.67, so the front moves from left to right.
    p.surface_code = DISSOLVE_CODE;
    // Entry points are found by name, so each string must match its function in the text. The
    // particle fragment's name is also tested by an #ifdef there; renaming it means changing the
    // function, that test and the pass entry together. In the surface stage, an edge of 0.1 lets
    // the glow fade out about 0.1 above the front and the hot core about 0.022 above it.
    p.surface_fragment_entry = "quon_dissolve_surface_fragment";
    // Additive, and free of the pipeline's clip: the particle fragment
    // tests the surface's clip itself.
    p.passes = {{"quon_dissolve_particle_vertex", "quon_dissolve_particle_fragment", DISSOLVE_PARTICLE_VERTICES, 1, 1}};
    // The particle fragment takes the brightest colour channel of this picture as coverage and
    // discards values under 0.002. A replacement therefore needs a black background; an alpha
    // channel would not be read.
    const std::span<const uint8_t> wisp = detail::dissolve_wisp_png();
    reactive_render::plan::ReactiveShaderProgram::Texture texture;
    // Copies the bytes, so the program owns the encoded picture and does not depend on the span
    // afterwards.
    texture.encoded.assign(wisp.begin(), wisp.end());
    texture.extension = "png";
    // These two numbers must equal the bindings declared for set 2 at the top of the shader text:
    // 0 for the texture and 1 for its sampler.
    texture.texture_binding = 0;
    texture.sampler_binding = 1;
    p.textures.push_back(std::move(texture));
    return p;
  }();
  // Every call returns the same object, so callers may keep the reference.
  return program;
}

}  // namespace vorla_framework::motion
