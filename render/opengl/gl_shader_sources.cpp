#include "render/opengl/gl_shader_sources.h"

const char* const kFullscreenUvVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)";

const char* const kFullscreenVs = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// The picture as sampled, with the output gamma; sharpening, chroma and scanlines read their
// uniforms but leave the picture as it is.
const char* const kPresentFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform float u_gamma;
uniform int u_chroma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec3 c = texture(u_tex, v_uv).rgb;
    float g = u_gamma > 0.0 ? u_gamma : 1.0;
    frag = vec4(pow(c, vec3(1.0 / g)), 1.0);
}
)";

// The two captured frames mixed by u_alpha.
const char* const kInterpFs = R"(#version 330 core
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform float u_gamma;
uniform vec4 u_uv_rect;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec3 c = mix(texture(u_prev, v_uv).rgb, texture(u_curr, v_uv).rgb, clamp(u_alpha, 0.0, 1.0));
    float g = u_gamma > 0.0 ? u_gamma : 1.0;
    frag = vec4(pow(c, vec3(1.0 / g)), 1.0);
}
)";

// Positions in native VRAM pixels; x may be stretched about u_xcenter and moved into a target that
// is u_xhalf pixels wide on each side of its centre.
const char* const kGeoVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform float u_zbias;
out vec4 v_col;
void main() {
    float x = (a_pos.x - u_xcenter) * u_xscale + u_xcenter;
    gl_Position = vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, u_zbias, 1.0);
    v_col = a_col;
}
)";

// The colour as given; bit 0 of the code word carries the mask bit into alpha.
const char* const kGeoFs = R"(#version 330 core
uniform int u_bcls;
uniform int u_badd;
uniform int u_dither;
uniform int u_accurate;
uniform int u_skip_field;
in vec4 v_col;
out vec4 frag;
void main() {
    if (u_skip_field >= 0 && (int(gl_FragCoord.y) & 1) == u_skip_field) discard;
    float mask = mod(floor(abs(v_col.a)), 2.0);
    frag = vec4(v_col.rgb, mask);
}
)";

const char* const kTexVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform float u_zbias;
out vec2 v_uv;
out vec4 v_col;
flat out vec2 v_tpage;
flat out vec2 v_clut;
flat out float v_depth;
flat out float v_raw;
flat out vec4 v_limits;
flat out float v_semi;
void main() {
    float x = (a_pos.x - u_xcenter) * u_xscale + u_xcenter;
    gl_Position = vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, u_zbias, 1.0);
    v_uv = a_uv;
    v_col = a_col;
    v_tpage = a_tpage;
    v_clut = a_clut;
    v_depth = a_depth;
    v_raw = a_raw;
    v_limits = a_limits;
    v_semi = a_semi;
}
)";

// Texels of 4-, 8- and 15-bit pages through their CLUT, modulated unless raw; texel 0 is
// transparent. frag carries the colour and the mask bit, blend_factor the second source of
// dual-source blending.
const char* const kTexFs = R"(#version 330 core
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
uniform int u_accurate;
uniform int u_dither;
uniform int u_skip_field;
uniform int u_bcls;
uniform float u_shift;
in vec2 v_uv;
in vec4 v_col;
flat in vec2 v_tpage;
flat in vec2 v_clut;
flat in float v_depth;
flat in float v_raw;
flat in vec4 v_limits;
flat in float v_semi;
out vec4 frag;
out vec4 blend_factor;
uint texel(ivec2 uv) {
    ivec2 page = ivec2(v_tpage);
    int depth = int(v_depth);
    if (depth == 2) return texelFetch(u_vram, page + uv, 0).r;
    int per = depth == 0 ? 4 : 2;
    uint word = texelFetch(u_vram, page + ivec2(uv.x / per, uv.y), 0).r;
    uint index = depth == 0 ? (word >> uint((uv.x & 3) * 4)) & 15u : (word >> uint((uv.x & 1) * 8)) & 255u;
    return texelFetch(u_palette, ivec2(v_clut) + ivec2(int(index), 0), 0).r;
}
void main() {
    if (u_skip_field >= 0 && (int(gl_FragCoord.y) & 1) == u_skip_field) discard;
    ivec2 uv = clamp(ivec2(floor(v_uv)), ivec2(v_limits.xy), ivec2(v_limits.zw)) & 255;
    uint t = texel(uv);
    if (t == 0u) discard;
    vec3 c = vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) / 31.0;
    if (v_raw < 0.5) c = min(c * v_col.rgb * (255.0 / 128.0), vec3(1.0));
    bool stp = (t & 0x8000u) != 0u;
    frag = vec4(c, (stp || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(stp && v_semi > 0.5 ? 0.5 : 0.0);
}
)";

const char* const kBlitVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kBlitHiVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// Exact texel fetches: the texel at fragment / u_src_div + u_src_off. u_stp_pass 1 keeps the
// texels whose mask bit is clear, 2 those whose mask bit is set.
const char* const kBlitFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) / u_src_div + u_src_off;
    vec4 t = texelFetch(u_src, p, 0);
    bool mask = t.a >= 0.5;
    if (u_stp_pass == 1 && mask) discard;
    if (u_stp_pass == 2 && !mask) discard;
    frag = vec4(t.rgb, (mask || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// One native pixel from the top-left texel of its block: each channel rounded to 8 bits and
// shifted down to 5, bit 15 from alpha.
const char* const kPackFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_pix;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 q = uvec3(round(c.rgb * 255.0)) >> 3u;
    o_pix = q.r | (q.g << 5u) | (q.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

// Keeps the fragments whose source texel carries the mask bit, so that a stencil "replace" marks
// exactly those pixels.
const char* const kStencilFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";
