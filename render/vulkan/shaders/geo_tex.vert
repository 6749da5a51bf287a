#version 450
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_page;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_w;
layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) float x_shift;
    layout(offset = 8) float half_width;
    layout(offset = 12) int pass;
    layout(offset = 16) int set_mask;
    layout(offset = 20) int filter_on;
    layout(offset = 32) ivec4 window;
} pc;
layout(location = 0) noperspective out vec2 v_uv;
layout(location = 1) smooth out vec2 v_uv_persp;
layout(location = 2) noperspective out vec4 v_col;
layout(location = 3) flat out ivec2 v_page;
layout(location = 4) flat out ivec2 v_clut;
layout(location = 5) flat out int v_depth;
layout(location = 6) flat out int v_raw;
layout(location = 7) flat out ivec4 v_limits;
layout(location = 8) flat out int v_persp;
void main() {
    // A pixel's centre samples the native point itself (see geo.vert).
    float shift = pc.bias + 0.015625;
    vec4 p = vec4((a_pos.x + shift + pc.x_shift) / pc.half_width - 1.0, (a_pos.y + shift) / 256.0 - 1.0, 0.0, 1.0);
    if (a_w > 0.0) {
        float k = 1.0 / a_w;
        p = vec4(p.xy * k, 0.0, k);
    }
    gl_Position = p;
    v_uv = a_uv;
    v_uv_persp = a_uv;
    v_col = a_col;
    v_page = ivec2(round(a_page));
    v_clut = ivec2(round(a_clut));
    v_depth = int(round(a_depth));
    v_raw = int(round(a_raw));
    v_limits = ivec4(round(a_limits));
    v_persp = a_w > 0.0 ? 1 : 0;
}
