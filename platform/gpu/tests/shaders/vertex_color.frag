#version 450
layout(constant_id = 0) const float SCALE = 1.0;
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void main() { out_color = vec4(v_color.rgb * SCALE, v_color.a); }
