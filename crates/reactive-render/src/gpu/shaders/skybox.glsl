#version 450
// The skybox: one triangle that covers the screen at the far depth (0 in
// the reversed range), so that a greater-or-equal test fills exactly the
// pixels no scene draw covered. The vertex stage sends the world-space ray
// through each corner; the fragment stage rotates it and samples the cube.
//
// Compiled once per entry point: VERTEX_SKYBOX, FRAGMENT_SKYBOX.

layout(set = 0, binding = 0) uniform SkyboxView {
  mat4 clip_from_world;
  vec4 camera_world_position;
  vec4 view_from_world_z;
  vec4 viewport;
  vec4 skybox_rotation;  // quaternion x, y, z, w
  float skybox_brightness;
  float padding_0;
  float padding_1;
  float padding_2;
  mat4 world_from_clip;
} view;

#ifdef VERTEX_SKYBOX
layout(location = 0) out vec3 ray;

void main() {
  const uint v = uint(gl_VertexIndex);
  const vec2 clip = vec2(float(v & 1u), float((v >> 1u) & 1u)) * 4.0 - 1.0;
  gl_Position = vec4(clip, 0.0, 1.0);
  const vec4 world = view.world_from_clip * vec4(clip, 1.0, 1.0);
  ray = world.xyz / world.w - view.camera_world_position.xyz;
}
#endif

#ifdef FRAGMENT_SKYBOX
layout(set = 1, binding = 0) uniform textureCube skybox_texture;
layout(set = 1, binding = 1) uniform sampler skybox_sampler;
layout(location = 0) in vec3 ray;
layout(location = 0) out vec4 color;

void main() {
  const vec3 v = normalize(ray);
  const vec4 q = view.skybox_rotation;
  const vec3 d = v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v);
  const vec4 texel = texture(samplerCube(skybox_texture, skybox_sampler), vec3(d.x, d.y, -d.z));
  color = vec4(texel.rgb * view.skybox_brightness, texel.a);
}
#endif
