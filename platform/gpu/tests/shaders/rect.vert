#version 450
// A rectangle (x0, y0, x1, y1 in clip space) as a 4-vertex strip, coloured
// from a dynamically offset uniform slot.
layout(set = 0, binding = 0) uniform Slot {
  vec4 rect;
  vec4 color;
} slot;
layout(location = 0) out vec4 v_color;
void main() {
  float x = (gl_VertexIndex & 1) != 0 ? slot.rect.z : slot.rect.x;
  float y = (gl_VertexIndex & 2) != 0 ? slot.rect.y : slot.rect.w;
  gl_Position = vec4(x, y, 0.5, 1.0);
  v_color = slot.color;
}
