#version 450
layout(set = 0, binding = 0) uniform textureCubeArray cubes;
layout(set = 0, binding = 1) uniform sampler samp;
layout(location = 0) out vec4 out_color;
void main() {
  // +X face of cube 1: array layer 6.
  out_color = texture(samplerCubeArray(cubes, samp), vec4(1.0, 0.0, 0.0, 1.0));
}
