#version 450
// Bloom: bright extraction at half resolution with a soft knee, then a
// separable Gaussian whose five linear samples cover nine texels.
//
// Compiled once per entry point: VERTEX_FULLSCREEN, FRAGMENT_BLOOM_EXTRACT,
// FRAGMENT_BLOOM_HORIZONTAL, FRAGMENT_BLOOM_VERTICAL.

#ifdef VERTEX_FULLSCREEN
layout(location = 0) out vec2 uv;

// One oversized triangle; uv (0, 0) is the top-left corner of the target.
void main() {
  const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  vec2 p = corners[gl_VertexIndex];
  gl_Position = vec4(p, 0.0, 1.0);
  uv = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5);
}
#else
layout(set = 0, binding = 0) uniform texture2D source_texture;
layout(set = 0, binding = 1) uniform sampler source_sampler;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

vec3 source_at(vec2 at) { return textureLod(sampler2D(source_texture, source_sampler), at, 0.0).rgb; }

#ifdef FRAGMENT_BLOOM_EXTRACT
const float THRESHOLD = 1.4;
const float KNEE = 0.2;

void main() {
  vec3 c = source_at(uv);
  float brightest = max(c.r, max(c.g, c.b));
  float soft = clamp((brightest - THRESHOLD + KNEE) / (2.0 * KNEE), 0.0, 1.0);
  float contribution = max(brightest - THRESHOLD, 0.0) + soft * soft * KNEE;
  color = vec4(c * contribution / max(brightest, 0.0001), 1.0);
}
#else
#ifdef FRAGMENT_BLOOM_HORIZONTAL
const vec2 DIRECTION = vec2(1.0, 0.0);
#else
const vec2 DIRECTION = vec2(0.0, 1.0);
#endif

void main() {
  vec2 offset = DIRECTION / vec2(textureSize(sampler2D(source_texture, source_sampler), 0));
  vec3 sum = source_at(uv) * 0.22702703;
  sum += (source_at(uv + offset * 1.38461538) + source_at(uv - offset * 1.38461538)) * 0.31621622;
  sum += (source_at(uv + offset * 3.23076923) + source_at(uv - offset * 3.23076923)) * 0.07027027;
  color = vec4(sum, 1.0);
}
#endif
#endif
