#version 450
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) int pass;
    layout(offset = 8) int set_mask;
    layout(offset = 12) int divisor;
    layout(offset = 16) ivec2 src_offset;
    layout(offset = 32) ivec4 dst;
} pc;
layout(location = 0) out vec4 o_col;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) / pc.divisor + pc.src_offset;
    vec4 s = texelFetch(u_src, p, 0);
    bool masked = s.a >= 0.5;
    if (pc.pass == 1 && masked) discard;
    if (pc.pass == 2 && !masked) discard;
    o_col = vec4(s.rgb, (masked || pc.set_mask != 0) ? 1.0 : 0.0);
}
