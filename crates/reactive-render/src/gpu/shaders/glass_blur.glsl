#version 450
#extension GL_EXT_control_flow_attributes : require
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

// Fixed when a pipeline is made: the horizontal pass's choice of the
// encoded path (`options.x`; the plain path then carries no trace of it)
// and the number of taps in use (`options.y`).
layout(constant_id = 0) const bool encoded = false;
layout(constant_id = 1) const int tap_count = 13;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

vec3 encode_srgb(vec3 v) {
  v = max(v, vec3(0.0));
  return mix(1.055 * pow(v, vec3(1.0 / 2.4)) - 0.055, v * 12.92, lessThanEqual(v, vec3(0.0031308)));
}

vec3 decode_srgb(vec3 v) {
  return mix(pow((v + 0.055) / 1.055, vec3(2.4)), v / 12.92, lessThanEqual(v, vec3(0.04045)));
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

// Both blurs below run a loop of `tap_count` taps, the count in use, fixed
// when the pipeline is made (the uniform's `options.y` holds the same
// number): the loop unrolls and every offset and weight is read at a fixed
// position. On lavapipe the blur took two to three times as long while the
// loop was bounded by the uniform and the encoded path chosen per fragment.

// Linear samples of the region read (the first extent.xy texels of a
// texture of extent.zw texels), each clamped to the centres of the
// region's border texels. The scale into the texture's coordinates and the
// clamp bounds are taken out of the loop.
vec4 blur_plain(vec2 step_uv) {
  vec2 to_texture = sampling.extent.xy / sampling.extent.zw;
  vec2 low = 0.5 / sampling.extent.zw;
  vec2 high = (sampling.extent.xy - 0.5) / sampling.extent.zw;
  vec2 centre = uv * to_texture;
  vec2 step_texture = step_uv * to_texture;
  vec4 sum = textureLod(sampler2D(source_texture, linear_sampler), clamp(centre, low, high), 0.0) * sampling.taps[0].y;
  [[unroll]] for (int i = 1; i < tap_count; ++i) {
    vec2 offset = step_texture * sampling.taps[i].x;
    sum += (textureLod(sampler2D(source_texture, linear_sampler), clamp(centre - offset, low, high), 0.0) +
            textureLod(sampler2D(source_texture, linear_sampler), clamp(centre + offset, low, high), 0.0)) *
           sampling.taps[i].y;
  }
  return sum;
}

vec4 blur_encoded(vec2 step_uv) {
  vec4 sum = sample_encoded(uv) * sampling.taps[0].y;
  [[unroll]] for (int i = 1; i < tap_count; ++i) {
    vec2 offset = step_uv * sampling.taps[i].x;
    sum += (sample_encoded(uv - offset) + sample_encoded(uv + offset)) * sampling.taps[i].y;
  }
  return sum;
}

#ifdef HORIZONTAL
void main() {
  vec2 size = sampling.options.z != 0.0 ? sampling.extent.xy : ceil(sampling.extent.xy * 0.5);
  vec2 step_uv = vec2(1.0 / size.x, 0.0);
  color = encoded ? blur_encoded(step_uv) : blur_plain(step_uv);
}
#else
void main() {
  vec4 c = blur_plain(vec2(0.0, 1.0 / sampling.extent.y));
  if (sampling.options.x != 0.0) c = vec4(decode_srgb(c.rgb / max(c.a, 0.000001)) * c.a, c.a);
  color = c;
}
#endif
#endif
