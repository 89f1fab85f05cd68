#version 450
// The shared glass blur: a separable Gaussian in two full-screen passes per
// level. `horizontal` reads the previous level (or the source) at full size
// while writing the half-size region of the intermediate texture, so it
// downsamples both axes; `vertical` reads that region and writes the level.
//
// Compiled once per entry point: VERTEX, HORIZONTAL, VERTICAL.

#ifdef VERTEX
layout(location = 0) out vec2 uv;

// One triangle over the viewport, uv 0..1 across it with v downwards.
void main() {
  int i = gl_VertexIndex;
  uv = vec2(float((i << 1) & 2), float(i & 2));
  gl_Position = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
}
#else
layout(set = 0, binding = 0) uniform texture2D source_texture;
layout(set = 0, binding = 1) uniform sampler linear_sampler;
layout(set = 0, binding = 2, std140) uniform Sampling {
  vec4 extent;   // xy: region read, in texels; zw: the texture's size
  vec4 options;  // x: sRGB-encoded blurring; y: taps in use; z: radius non-zero
  vec4 taps[13]; // x: offset in steps; y: weight
} sampling;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

vec3 encode_srgb(vec3 v) {
  v = max(v, vec3(0.0));
  return mix(1.055 * pow(v, vec3(1.0 / 2.4)) - 0.055, v * 12.92, lessThanEqual(v, vec3(0.0031308)));
}

vec3 decode_srgb(vec3 v) {
  return mix(pow((v + 0.055) / 1.055, vec3(2.4)), v / 12.92, lessThanEqual(v, vec3(0.04045)));
}

vec4 sample_plain(vec2 at) {
  vec2 pixel = clamp(at * sampling.extent.xy, vec2(0.5), sampling.extent.xy - 0.5);
  return textureLod(sampler2D(source_texture, linear_sampler), pixel / sampling.extent.zw, 0.0);
}

vec4 encoded_texel(ivec2 p) {
  ivec2 last = ivec2(sampling.extent.xy) - 1;
  vec4 c = texelFetch(sampler2D(source_texture, linear_sampler), clamp(p, ivec2(0), last), 0);
  return vec4(encode_srgb(c.rgb / max(c.a, 0.000001)) * c.a, c.a);
}

// Bilinear filtering by hand, after encoding: filtering then runs on
// encoded, premultiplied values.
vec4 sample_encoded(vec2 at) {
  vec2 p = at * sampling.extent.xy - 0.5;
  ivec2 base = ivec2(floor(p));
  vec2 f = fract(p);
  vec4 top = mix(encoded_texel(base), encoded_texel(base + ivec2(1, 0)), f.x);
  vec4 bottom = mix(encoded_texel(base + ivec2(0, 1)), encoded_texel(base + ivec2(1, 1)), f.x);
  return mix(top, bottom, f.y);
}

vec4 sample_at(vec2 at, bool encoded) { return encoded ? sample_encoded(at) : sample_plain(at); }

vec4 blur(vec2 step_uv, bool encoded) {
  vec4 sum = sample_at(uv, encoded) * sampling.taps[0].y;
  int count = int(sampling.options.y);
  for (int i = 1; i < count; ++i) {
    vec2 offset = step_uv * sampling.taps[i].x;
    sum += (sample_at(uv - offset, encoded) + sample_at(uv + offset, encoded)) * sampling.taps[i].y;
  }
  return sum;
}

#ifdef HORIZONTAL
void main() {
  vec2 size = sampling.options.z != 0.0 ? sampling.extent.xy : ceil(sampling.extent.xy * 0.5);
  color = blur(vec2(1.0 / size.x, 0.0), sampling.options.x != 0.0);
}
#else
void main() {
  vec4 c = blur(vec2(0.0, 1.0 / sampling.extent.y), false);
  if (sampling.options.x != 0.0) c = vec4(decode_srgb(c.rgb / max(c.a, 0.000001)) * c.a, c.a);
  color = c;
}
#endif
#endif
