#version 450
layout(constant_id = 0) const float REFERENCE = 0.5;
layout(set = 0, binding = 0) uniform texture2D depth_map;
layout(set = 0, binding = 1) uniform samplerShadow compare;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
void main() {
  float lit = texture(sampler2DShadow(depth_map, compare), vec3(v_uv, REFERENCE));
  out_color = vec4(lit, 0.0, 0.0, 1.0);
}
