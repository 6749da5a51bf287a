#version 450
layout(set = 0, binding = 0) uniform sampler2D u_img;
layout(push_constant) uniform Push { vec4 corners; } pc;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_col;
void main() { o_col = vec4(texture(u_img, mix(pc.corners.xy, pc.corners.zw, v_uv)).rgb, 1.0); }
