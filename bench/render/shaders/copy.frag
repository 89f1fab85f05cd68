#version 450
// A texture copied by a draw: each fragment writes the texel under it.
layout(set = 0, binding = 0) uniform texture2D source_texture;
layout(set = 0, binding = 1) uniform sampler nearest_sampler;
layout(location = 0) out vec4 out_color;
void main() { out_color = texelFetch(sampler2D(source_texture, nearest_sampler), ivec2(gl_FragCoord.xy), 0); }
