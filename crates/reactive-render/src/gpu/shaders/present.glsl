#version 450
// Presentation: the scene plus a share of the blurred bloom, compressed so
// that channels above 1 approach 1 while those at or below 1 pass
// unchanged; the scene's alpha is kept.
//
// Compiled once per entry point: VERTEX_PRESENT, FRAGMENT_PRESENT.

#ifdef VERTEX_PRESENT
layout(location = 0) out vec2 uv;

void main() {
  const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  vec2 p = corners[gl_VertexIndex];
  gl_Position = vec4(p, 0.0, 1.0);
  uv = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5);
}
#endif

#ifdef FRAGMENT_PRESENT
layout(set = 0, binding = 0) uniform texture2D scene_texture;
layout(set = 0, binding = 1) uniform texture2D bloom_texture;
layout(set = 0, binding = 2) uniform sampler composite_sampler;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

const float BLOOM_STRENGTH = 0.38;

void main() {
  vec4 scene = textureLod(sampler2D(scene_texture, composite_sampler), uv, 0.0);
  vec3 bloom = textureLod(sampler2D(bloom_texture, composite_sampler), uv, 0.0).rgb;
  vec3 hdr = scene.rgb + bloom * BLOOM_STRENGTH;
  color = vec4(hdr / (vec3(1.0) + max(hdr - vec3(1.0), vec3(0.0))), scene.a);
}
#endif
