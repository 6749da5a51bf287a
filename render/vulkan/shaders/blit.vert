#version 450
// Two triangles over the destination rectangle, always in VRAM coordinates.
layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) int pass;
    layout(offset = 8) int set_mask;
    layout(offset = 12) int divisor;
    layout(offset = 16) ivec2 src_offset;
    layout(offset = 32) ivec4 dst;
} pc;
const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main() {
    vec2 c = corners[gl_VertexIndex];
    vec2 p = mix(vec2(pc.dst.xy), vec2(pc.dst.zw), c) + vec2(pc.bias);
    gl_Position = vec4(p.x / 512.0 - 1.0, p.y / 256.0 - 1.0, 0.0, 1.0);
}
