#version 450
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 v_color;
void main() {
  gl_Position = position;
  gl_PointSize = 1.0;  // point lists draw one-pixel points, as in WebGPU
  v_color = color;
}
