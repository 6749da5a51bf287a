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

// The screen colour table (one texel per 15-bit colour; u_screen_levels turns the surfaces' basis
// back into 5-bit levels), scanlines and the output gamma, shared by the present and the blend
// programs. Scanlines are counted in window rows from the picture's top edge (u_scanline_top) at
// u_scanline_scale rows per line, a quarter line on, so that every row of a picture drawn at twice
// its lines falls on a line's middle or its edge; they fade in from 1x to 2x.
#define KESTRIVEL_SCANLINE_GAMMA_GLSL                                                       \
    "uniform int u_screen;\n"                                                               \
    "uniform float u_screen_levels;\n"                                                      \
    "uniform sampler3D u_screen_table;\n"                                                   \
    "vec3 screen_colour(vec3 c) {\n"                                                        \
    "    if (u_screen == 0) return c;\n"                                                    \
    "    vec3 p = clamp(c * u_screen_levels, 0.0, 31.0);\n"                                 \
    "    return texture(u_screen_table, (p + 0.5) / 32.0).rgb;\n"                           \
    "}\n"                                                                                   \
    "uniform int u_scanline;\n"                                                             \
    "uniform float u_scanline_strength;\n"                                                  \
    "uniform float u_scanline_top;\n"                                                       \
    "uniform float u_scanline_scale;\n"                                                     \
    "vec3 scanline_gamma(vec3 c, float gamma) {\n"                                          \
    "    if (u_scanline != 0) {\n"                                                          \
    "        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                       \
    "        if (gate > 0.0) {\n"                                                           \
    "            float line = (u_scanline_top - gl_FragCoord.y) / u_scanline_scale;\n"      \
    "            float beam = sin(3.14159265 * fract(line + 0.25));\n"                      \
    "            c *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n"                   \
    "        }\n"                                                                           \
    "    }\n"                                                                               \
    "    if (gamma > 0.0 && gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / gamma));\n" \
    "    return c;\n"                                                                       \
    "}\n"

// The picture as sampled, with the output gamma; sharpening, chroma and scanlines read their
// uniforms but leave the picture as it is. Built a second time with KESTRIVEL_PLAIN_PRESENT defined,
// without the sharpening and chroma code: llvmpipe runs every branch for every fragment, and the
// unused ones made a plain present of a 640x480 window cost several milliseconds.
const char* const kPresentFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform float u_gamma;
uniform int u_chroma;
)" KESTRIVEL_SCANLINE_GAMMA_GLSL R"(in vec2 v_uv;
out vec4 frag;
vec2 clamp_box(vec2 uv) {
    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);
    return clamp(uv, lo, hi);
}
vec3 sample_filtered(vec2 uv) {
#ifndef KESTRIVEL_PLAIN_PRESENT
    if (u_sharp == 1) {
        vec2 s = max(u_sharp_scale, vec2(1.0));
        vec2 t = uv * u_tex_size;
        vec2 f = floor(t);
        vec2 d = t - f - 0.5;
        vec2 band = 0.5 - 0.5 / s;
        vec2 p = (f + (d - clamp(d, -band, band)) * s + 0.5) / u_tex_size;
        return texture(u_tex, clamp_box(p)).rgb;
    }
    if (u_sharp == 2) {
        vec2 sp = uv * u_tex_size;
        vec2 t1 = floor(sp - 0.5) + 0.5;
        vec2 f = sp - t1;
        vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
        vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
        vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
        vec2 w3 = f * f * (-0.5 + 0.5 * f);
        vec2 w12 = w1 + w2;
        vec2 p0 = (t1 - 1.0) / u_tex_size, p1 = (t1 + w2 / w12) / u_tex_size, p2 = (t1 + 2.0) / u_tex_size;
        vec3 c = vec3(0.0);
        c += texture(u_tex, clamp_box(vec2(p0.x, p0.y))).rgb * w0.x * w0.y;
        c += texture(u_tex, clamp_box(vec2(p1.x, p0.y))).rgb * w12.x * w0.y;
        c += texture(u_tex, clamp_box(vec2(p2.x, p0.y))).rgb * w3.x * w0.y;
        c += texture(u_tex, clamp_box(vec2(p0.x, p1.y))).rgb * w0.x * w12.y;
        c += texture(u_tex, clamp_box(vec2(p1.x, p1.y))).rgb * w12.x * w12.y;
        c += texture(u_tex, clamp_box(vec2(p2.x, p1.y))).rgb * w3.x * w12.y;
        c += texture(u_tex, clamp_box(vec2(p0.x, p2.y))).rgb * w0.x * w3.y;
        c += texture(u_tex, clamp_box(vec2(p1.x, p2.y))).rgb * w12.x * w3.y;
        c += texture(u_tex, clamp_box(vec2(p2.x, p2.y))).rgb * w3.x * w3.y;
        return c;
    }
    if (u_sharp == 3) {
        vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
        ivec2 n = ivec2(clamp(ceil(fp / 2.0), vec2(1.0), vec2(8.0)));
        vec2 step = fp / vec2(n);
        vec2 start = uv * u_tex_size - fp / 2.0 + step / 2.0;
        vec3 c = vec3(0.0);
        for (int j = 0; j < n.y; j++)
            for (int i = 0; i < n.x; i++)
                c += texture(u_tex, clamp_box((start + vec2(float(i), float(j)) * step) / u_tex_size)).rgb;
        return c / float(n.x * n.y);
    }
#endif
    return texture(u_tex, uv).rgb;
}
void main() {
    vec3 c = sample_filtered(v_uv);
#ifndef KESTRIVEL_PLAIN_PRESENT
    if (u_chroma != 0) {
        vec2 texel = (floor(v_uv * u_tex_size) + 0.5) / u_tex_size;
        float cb = 0.0, cr = 0.0;
        for (int j = -1; j <= 1; j++)
            for (int i = -1; i <= 1; i++) {
                float w = float((2 - abs(i)) * (2 - abs(j)));
                vec3 s = texture(u_tex, texel + vec2(float(i), float(j)) / u_tex_size).rgb;
                cb += w * (-0.168736 * s.r - 0.331264 * s.g + 0.5 * s.b);
                cr += w * (0.5 * s.r - 0.418688 * s.g - 0.081312 * s.b);
            }
        cb /= 16.0;
        cr /= 16.0;
        float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        c = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
    }
#endif
    frag = vec4(scanline_gamma(screen_colour(c), u_gamma), 1.0);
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
)" KESTRIVEL_SCANLINE_GAMMA_GLSL R"(in vec2 v_uv;
out vec4 frag;
void main() {
    vec3 p = texture(u_prev, v_uv).rgb;
    vec3 q = texture(u_curr, v_uv).rgb;
    float a = clamp(u_alpha, 0.0, 1.0);
    if (u_blend_mode == 1) {
        // Pixels that change much switch at the half-way point instead of showing both frames.
        vec3 d = abs(q - p);
        float safe = 1.0 - smoothstep(0.08, 0.20, max(d.r, max(d.g, d.b)));
        a = mix(step(0.5, a), a, safe);
    }
    vec3 c = mix(p, q, a);
    frag = vec4(scanline_gamma(screen_colour(c), u_gamma), 1.0);
}
)";

// Positions in native VRAM pixels. x may be stretched about u_xcenter for native-wide backdrops and
// moved into a target u_xhalf pixels wide on each side of its centre, y into one u_yhalf high; the
// half-pixel shift puts coverage on the PS1 pixel points at every scale.
#define KESTRIVEL_POSITION_GLSL \
    "float stretch_x(float x) {\n" \
    "    if (u_xscale < 0.0) {\n" \
    "        float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;\n" \
    "        if (x < l) return l + (x - l) * s;\n" \
    "        if (x > r) return r + (x - r) * s;\n" \
    "        return x;\n" \
    "    }\n" \
    "    return (x - u_xcenter) * u_xscale + u_xcenter;\n" \
    "}\n" \
    "float depth_of(float sz) {\n" \
    "    float z = max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0);\n" \
    "    return 1.0 - 512.0 / (z + 256.0);\n" \
    "}\n" \
    "vec4 clip_of(vec2 p, float zn, float w) {\n" \
    "    float ps = u_shift + 0.015625;\n" \
    "    return vec4(((p.x + ps + u_xoff) / u_xhalf - 1.0) * w, ((p.y + ps + u_yoff) / u_yhalf - 1.0) * w,\n" \
    "                zn * w, w);\n" \
    "}\n"

// The PS1 4x4 ordered dither, u_dither 1 on native pixels, 2 on target pixels; channels come out
// as 5-bit values in the surface basis. The offset is a 4x4 Bayer order halved, less 4, from the
// position's bits: llvmpipe reads a constant array lane by lane. The plain textured programs give
// basis whole levels 0-31 alone, which the reciprocal's product takes to the same stored bytes as
// the quotient, halved or quartered too (checked for all 32), without a division at every fragment.
#define KESTRIVEL_DITHER_GLSL \
    "#ifdef KESTRIVEL_PLAIN_TEXTURED\n" \
    "vec3 basis(vec3 k) { return u_accurate != 0 ? k * (8.0 / 255.0) : k * (1.0 / 31.0); }\n" \
    "#else\n" \
    "vec3 basis(vec3 k) { return u_accurate != 0 ? k * (8.0 / 255.0) : k / 31.0; }\n" \
    "#endif\n" \
    "vec3 levels8(vec3 c) { return clamp(floor(floor(c * 1044480.0 + 0.5) / 4096.0), 0.0, 255.0); }\n" \
    "vec3 dither(vec3 c, vec2 native) {\n" \
    "    ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(native))) & 3;\n" \
    "    int s = p.x ^ p.y;\n" \
    "    float o = float((s & 1) * 4 + (p.y & 1) * 2 + ((s >> 1) & 1) - 4);\n" \
    "    return basis(clamp(floor((c * 255.0 + o) / 8.0 + 0.001), 0.0, 31.0));\n" \
    "}\n" \
    "bool field_skipped(vec2 native) {\n" \
    "    return u_skip_field >= 0 && (int(floor(native.y)) & 1) == u_skip_field;\n" \
    "}\n"

// The code word in a_col.a carries the mask bit, dither eligibility, perspective-correct colour and
// the GTE depth (a negative float whose bits hold them when the depth is too large for the sum).
const char* const kGeoVs = "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n"
    "uniform float u_shift;\nuniform float u_xoff;\nuniform float u_xhalf;\nuniform float u_yoff;\n"
    "uniform float u_yhalf;\nuniform float u_xscale;\n"
    "uniform float u_xcenter;\nuniform float u_zbias;\n"
    "noperspective out vec4 v_lin;\n"
    "out vec3 v_persp;\n"
    "flat out float v_cp;\n"
    "flat out float v_dith;\n"
    "noperspective out float v_b3d;\n"
    "noperspective out vec2 v_native;\n"
    KESTRIVEL_POSITION_GLSL
    "void main() {\n"
    "    float a = a_col.a, m = 0.0, cp = 0.0, dith = 0.0, sz = 0.0, zn = 0.0, w = 1.0;\n"
    "    bool far = false, clear_vertex = false;\n"
    "    if (a < -1.5) {\n"
    "        uint bits = floatBitsToUint(-a);\n"
    "        m = float(bits & 1u); cp = float((bits >> 1) & 1u); dith = float((bits >> 2) & 1u);\n"
    "        sz = uintBitsToFloat(bits & ~7u) - 2.0;\n"
    "        far = true;\n"
    "    } else if (a < 0.0) {\n"
    "        clear_vertex = true; zn = 1.0;\n"
    "    } else {\n"
    "        float code = floor(a / 2.0);\n"
    "        m = a - 2.0 * code;\n"
    "        if (code >= 131072.0) { dith = 1.0; code -= 131072.0; }\n"
    "        cp = code >= 65536.0 ? 1.0 : 0.0;\n"
    "        sz = code - 65536.0 * cp;\n"
    "    }\n"
    "    if (!clear_vertex && sz > 0.5) {\n"
    "        zn = depth_of(sz);\n"
    "        if (cp > 0.5) w = sz / 1024.0;\n"
    "    }\n"
    "    vec2 p = vec2(stretch_x(a_pos.x), a_pos.y);\n"
    "    gl_Position = clip_of(p, zn, w);\n"
    "    v_native = p + 0.015625;\n"
    "    v_lin = vec4(a_col.rgb, m);\n"
    "    v_persp = a_col.rgb;\n"
    "    v_cp = cp;\n"
    "    v_dith = dith;\n"
    "    v_b3d = (a >= 0.0 || far) && sz > 0.5 ? 1.0 : 0.0;\n"
    "}\n";

const char* const kGeoFs = "#version 330 core\n"
    "uniform int u_bcls;\nuniform int u_badd;\nuniform int u_dither;\nuniform int u_accurate;\n"
    "uniform int u_skip_field;\n"
    "noperspective in vec4 v_lin;\n"
    "in vec3 v_persp;\n"
    "flat in float v_cp;\n"
    "flat in float v_dith;\n"
    "noperspective in float v_b3d;\n"
    "noperspective in vec2 v_native;\n"
    "out vec4 frag;\n"
    KESTRIVEL_DITHER_GLSL
    "void main() {\n"
    "    if (field_skipped(v_native)) discard;\n"
    "    if (u_bcls != 0) {\n"
    "        if (u_bcls == 1 && !(v_b3d > 0.999 || u_badd != 0)) discard;\n"
    "        frag = vec4(0.0);\n"
    "        return;\n"
    "    }\n"
    "    vec3 c8 = levels8(v_cp > 0.5 ? v_persp : v_lin.rgb);\n"
    "    vec3 c = v_dith > 0.5 && u_dither != 0 ? dither(c8 / 255.0, v_native) : floor(c8 / 8.0) * (8.0 / 255.0);\n"
    "    frag = vec4(c, v_lin.a);\n"
    "}\n";

// The interpolation of the textured program's outputs that a point holds constant: flat where a
// batch is drawn as points alone (KESTRIVEL_TEX_POINTS_ONLY), the same values set up for less.
#define KESTRIVEL_POINT_OWN_GLSL                  \
    "#ifdef KESTRIVEL_TEX_POINTS_ONLY\n"          \
    "#define point_own flat\n"                    \
    "#else\n"                                     \
    "#define point_own noperspective\n"           \
    "#endif\n"

const char* const kTexVs = "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\n"
    "layout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\n"
    "layout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\n"
    "layout(location = 9) in float a_q;\n"
    "layout(location = 10) in float a_twin;\n"
    "layout(location = 11) in vec4 a_hd_source;\n"
    "layout(location = 12) in float a_hd_mode;\n"
    "layout(location = 13) in float a_filter;\n"
    "uniform float u_shift;\nuniform float u_xoff;\nuniform float u_xhalf;\nuniform float u_yoff;\n"
    "uniform float u_yhalf;\nuniform float u_xscale;\n"
    "uniform float u_xcenter;\nuniform float u_zbias;\n"
    "uniform int u_semipass;\nuniform int u_semimode;\nuniform int u_maskset;\nuniform int u_accurate;\n"
    "uniform int u_dither;\nuniform int u_skip_field;\nuniform int u_bcls;\n"
    KESTRIVEL_POINT_OWN_GLSL
    "point_own out vec2 v_uv_lin;\n"
    "out vec2 v_uv_persp;\n"
    "point_own out vec3 v_col_lin;\n"
    "out vec3 v_col_persp;\n"
    "point_own out vec2 v_native;\n"
    "point_own out float v_b3d;\n"
    "flat out ivec4 v_page;\n"    // page x, page y, CLUT x, CLUT y
    "flat out ivec4 v_limits;\n"
    "flat out ivec4 v_kind;\n"    // depth, raw, blend mode, dither flag
    "flat out ivec4 v_twin;\n"    // mask x, mask y, offset x, offset y
    "flat out ivec4 v_flags;\n"   // filter (32: u and v planes), replacement mode, perspective texture, perspective colour
    "flat out vec4 v_hd_source;\n"
    // The same for the plain programs in a few words, which llvmpipe sets up per primitive as one
    // slot: the limits a byte each; depth, raw, blend word, filter, replacement mode, the
    // perspective flags and a square's side; the page and the CLUT a halfword each; the window.
    "flat out int v_plain_limits;\nflat out int v_plain_kind;\nflat out int v_plain_page;\n"
    "flat out int v_plain_clut;\nflat out int v_plain_twin;\n"
    // The pass settings and the texel nudge's factor, which the plain programs' fragment stage reads
    // from here: llvmpipe loads a uniform there lane by lane, bounds-checked, at every fragment.
    "flat out int v_plain_state;\nflat out float v_plain_nudge;\n"
    "int rnd(float x) { return int(x + 0.5); }\n"
    "#ifdef KESTRIVEL_TEX_POINTS\n"
    "uniform float u_point_scale;\n"
    "#endif\n"
    KESTRIVEL_POSITION_GLSL
    "void main() {\n"
    "    float c = a_col.a, pz = c < 0.0 ? -c : 0.0, cp = 0.0, sz = 0.0, zn = 0.0, w = 1.0;\n"
    "    bool far = c > 1.5;\n"
    "    if (far) {\n"
    "        uint bits = floatBitsToUint(c);\n"
    "        cp = float((bits >> 1) & 1u);\n"
    "        sz = uintBitsToFloat(bits & ~7u) - 2.0;\n"
    "    } else {\n"
    "        cp = pz >= 65536.0 ? 1.0 : 0.0;\n"
    "        sz = pz - 65536.0 * cp;\n"
    "    }\n"
    "    if (sz > 0.5) {\n"
    "        zn = depth_of(sz);\n"
    "        if (cp > 0.5 && a_q <= 0.0) w = sz / 1024.0;\n"
    "    }\n"
    "    if (a_q > 0.0) w = 1.0 / a_q;\n"
    "    vec2 p = vec2(stretch_x(a_pos.x), a_pos.y);\n"
    "    gl_Position = clip_of(p, zn, w);\n"
    "    v_native = p + 0.015625;\n"
    "    v_uv_lin = a_uv;\n"
    "    v_uv_persp = a_uv;\n"
    "    v_col_lin = a_col.rgb;\n"
    "    v_col_persp = a_col.rgb;\n"
    "    v_b3d = (c < 0.0 || far) && sz > 0.5 ? 1.0 : 0.0;\n"
    "    int semi = rnd(a_semi), twin = rnd(a_twin);\n"
    "    v_page = ivec4(rnd(a_tpage.x), rnd(a_tpage.y), rnd(a_clut.x), rnd(a_clut.y));\n"
    "    v_limits = ivec4(floor(a_limits + 0.5));\n"
    "    v_kind = ivec4(rnd(a_depth), rnd(a_raw), semi & 7, semi >> 3);\n"
    "    v_twin = ivec4(twin & 31, (twin >> 5) & 31, (twin >> 10) & 31, (twin >> 15) & 31);\n"
    "    v_flags = ivec4(rnd(a_filter), rnd(a_hd_mode), a_q > 0.0 ? 1 : 0, int(cp));\n"
    "    v_hd_source = a_hd_source;\n"
    "    v_plain_limits = v_limits.x | v_limits.y << 8 | v_limits.z << 16 | v_limits.w << 24;\n"
    "    v_plain_kind = v_kind.x | v_kind.y << 2 | semi << 3 | v_flags.x << 7 | v_flags.y << 13 | v_flags.z << 16 |\n"
    "                   v_flags.w << 17;\n"
    "    v_plain_page = (v_page.x & 65535) | v_page.y << 16;\n"
    "    v_plain_clut = (v_page.z & 65535) | v_page.w << 16;\n"
    "    v_plain_twin = twin;\n"
    "    v_plain_state = (u_accurate != 0 ? 1 : 0) | (u_maskset != 0 ? 2 : 0) | (u_dither & 3) << 2 |\n"
    "                    ((u_skip_field + 1) & 3) << 4 | (u_semipass & 3) << 6 | (u_semimode & 7) << 8 |\n"
    "                    (u_bcls & 3) << 11;\n"
    "    v_plain_nudge = 0.5 / (u_shift + 0.015625);\n"
    "#ifdef KESTRIVEL_TEX_POINTS\n"
    "#ifdef KESTRIVEL_TEX_POINTS_AT_WINDOW\n"
    // A square's texels follow the pixel's window position from its top left (gl_FragCoord in the
    // fragment stage), which llvmpipe sets up per point more cheaply than gl_PointCoord.
    "    if (a_hd_source.x > 0.0) {\n"
    "        v_uv_lin = a_uv - (p - 0.5 * a_hd_source.x + (u_shift + 0.015625));\n"
    "        v_plain_kind |= 1 << 18;\n"
    "    }\n"
    "#else\n"
    "    v_plain_kind |= rnd(max(a_hd_source.x, 0.0)) << 18;\n"
    "#endif\n"
    "    gl_PointSize = a_hd_source.x > 0.0 ? a_hd_source.x * u_point_scale : 1.0;\n"
    "#endif\n"
    "}\n";

// Exact integer texel fetches of 4-, 8- and 15-bit pages through their CLUT, inside the limits or
// the texture window; texel 0 is transparent; untextured primitives of the batch (depth 3) take the
// flat program's colours; filter modes 1-3 sample bilinearly, stably over the footprint, or along
// edges, and level-of-detail sampling averages minified texels; replacement images take the place
// of the texels where a replacement applies. Modulation follows the software renderer's integer
// rule so that unfiltered, undithered texels match it bit for bit. frag carries the colour and the
// mask bit, blend_factor the second source of dual-source blending. Built again with
// KESTRIVEL_PLAIN_TEXTURED (no filters, footprints or replacements), KESTRIVEL_TEX_DEPTH (pages
// of one depth), KESTRIVEL_TEX_NO_UNTEXTURED, KESTRIVEL_TEX_NO_DITHER, KESTRIVEL_TEX_NO_WINDOW and
// KESTRIVEL_TEX_NO_PERSPECTIVE for batches without such vertices (llvmpipe interpolates every
// varying the fragment shader reads), KESTRIVEL_TEX_NO_RAW and KESTRIVEL_TEX_NO_MODULATED for
// batches whose textured vertices are all modulated or all raw, and KESTRIVEL_TEX_ONE_PASS for a
// batch drawn in one pass of blend key 4, with no field skipped and no bloom passes (llvmpipe runs
// every branch, uniform or not); KESTRIVEL_TEX_DECODED reads the batch's one CLUT page decoded
// (u_decoded), its texel coordinates inside the page. KESTRIVEL_TEX_POINTS (in both stages) also
// draws squares as point sprites: a vertex whose a_hd_source.x holds a side (a plain batch has no
// replacement image) is the square's centre, with the top left's texel; with
// KESTRIVEL_TEX_POINTS_AT_WINDOW its texel coordinates are the top left's less the top left's
// native position, to which each pixel adds its own. The plain programs read their flat inputs
// packed (v_plain_*).
const char* const kTexFs = "#version 330 core\n"
    "uniform usampler2D u_vram;\nuniform usampler2D u_palette;\nuniform sampler2D u_hd_texture;\n"
    "#ifdef KESTRIVEL_PLAIN_TEXTURED\n"
    "flat in int v_plain_state;\nflat in float v_plain_nudge;\n"
    "#define u_accurate (v_plain_state & 1)\n"
    "#define u_maskset ((v_plain_state >> 1) & 1)\n"
    "#define u_dither ((v_plain_state >> 2) & 3)\n"
    "#define u_skip_field (((v_plain_state >> 4) & 3) - 1)\n"
    "#define u_semipass ((v_plain_state >> 6) & 3)\n"
    "#define u_semimode ((v_plain_state >> 8) & 7)\n"
    "#define u_bcls ((v_plain_state >> 11) & 3)\n"
    "#else\n"
    "uniform int u_semipass;\nuniform int u_semimode;\nuniform int u_maskset;\nuniform int u_aniso;\n"
    "uniform int u_accurate;\nuniform int u_dither;\nuniform int u_skip_field;\nuniform int u_bcls;\n"
    "uniform float u_shift;\n"
    "#endif\n"
    KESTRIVEL_POINT_OWN_GLSL
    "point_own in vec2 v_uv_lin;\n"
    "in vec2 v_uv_persp;\n"
    "point_own in vec3 v_col_lin;\n"
    "in vec3 v_col_persp;\n"
    "point_own in vec2 v_native;\n"
    "point_own in float v_b3d;\n"
    "#ifdef KESTRIVEL_PLAIN_TEXTURED\n"
    "flat in int v_plain_limits;\nflat in int v_plain_kind;\nflat in int v_plain_page;\nflat in int v_plain_clut;\n"
    "flat in int v_plain_twin;\n"
    "ivec4 v_page, v_limits, v_kind, v_twin, v_flags;\nvec4 v_hd_source;\n"
    "void unpack_plain() {\n"
    "    v_page = ivec4((v_plain_page << 16) >> 16, v_plain_page >> 16, (v_plain_clut << 16) >> 16,\n"
    "                   v_plain_clut >> 16);\n"
    "    v_limits = (ivec4(v_plain_limits) >> ivec4(0, 8, 16, 24)) & 255;\n"
    "    int k = v_plain_kind;\n"
    "    v_kind = ivec4(k & 3, (k >> 2) & 1, (k >> 3) & 7, (k >> 6) & 1);\n"
    "    v_flags = ivec4((k >> 7) & 63, (k >> 13) & 7, (k >> 16) & 1, (k >> 17) & 1);\n"
    "    v_hd_source = vec4(float(k >> 18), 0.0, 0.0, 0.0);\n"
    "    v_twin = (ivec4(v_plain_twin) >> ivec4(0, 5, 10, 15)) & 31;\n"
    "}\n"
    "#else\n"
    "flat in ivec4 v_page;\nflat in ivec4 v_limits;\nflat in ivec4 v_kind;\nflat in ivec4 v_twin;\n"
    "flat in ivec4 v_flags;\nflat in vec4 v_hd_source;\n"
    "#endif\n"
    "out vec4 frag;\n"
    "out vec4 blend_factor;\n"
    KESTRIVEL_DITHER_GLSL
    "uint word_at(usampler2D s, ivec2 p) {\n"
    "    p = ivec2(p.x & 1023, p.y & 511);\n"
    "    ivec2 size = textureSize(s, 0);\n"
    "    if (p.x >= size.x || p.y >= size.y) return 0u;\n"
    "    return texelFetch(s, p, 0).r;\n"
    "}\n"
    "ivec2 texel_coord(ivec2 t) {\n"
    "    int u = t.x & 255, v = t.y & 255;\n"
    "#ifndef KESTRIVEL_TEX_NO_WINDOW\n"
    "    if (v_twin.x != 0 || v_twin.y != 0) {\n"
    "        u = (u & ~(v_twin.x * 8)) | ((v_twin.z & v_twin.x) * 8);\n"
    "        v = (v & ~(v_twin.y * 8)) | ((v_twin.w & v_twin.y) * 8);\n"
    "        return ivec2(u, v);\n"
    "    }\n"
    "#endif\n"
    "    u = clamp(u, v_limits.x, v_limits.z);\n"
    "    v = clamp(v, v_limits.y, v_limits.w);\n"
    "    return ivec2(u, v);\n"
    "}\n"
    "#ifdef KESTRIVEL_TEX_DECODED\n"
    "uniform usampler2D u_decoded;\n"
    "#endif\n"
    "uint fetch(ivec2 t) {\n"
    "    ivec2 uv = texel_coord(t);\n"
    "#ifdef KESTRIVEL_TEX_DECODED\n"
    // Sampled at the texel's centre, nearest: llvmpipe's texelFetch works out a mip level per lane.
    "    return textureLod(u_decoded, (vec2(uv) + 0.5) * (1.0 / 256.0), 0.0).r;\n"
    "#endif\n"
    "    ivec2 page = v_page.xy, clut = v_page.zw;\n"
    "#ifdef KESTRIVEL_TEX_DEPTH\n"
    "    const int depth = KESTRIVEL_TEX_DEPTH;\n"
    "#else\n"
    "    int depth = v_kind.x;\n"
    "#endif\n"
    "    if (depth == 0) {\n"
    "        uint w = word_at(u_vram, page + ivec2(uv.x / 4, uv.y));\n"
    "        uint i = (w >> uint((uv.x & 3) * 4)) & 15u;\n"
    "        return word_at(u_palette, clut + ivec2(int(i), 0));\n"
    "    }\n"
    "    if (depth == 1) {\n"
    "        uint w = word_at(u_vram, page + ivec2(uv.x / 2, uv.y));\n"
    "        uint i = (w >> uint((uv.x & 1) * 8)) & 255u;\n"
    "        return word_at(u_palette, clut + ivec2(int(i), 0));\n"
    "    }\n"
    "    return word_at(u_vram, page + uv);\n"
    "}\n"
    "vec3 tcol(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)); }\n"
    "#ifndef KESTRIVEL_PLAIN_TEXTURED\n"
    // Replacement images: indexed ones (mode 5) resolve up to 4 x 4 samples of their footprint
    // through the live CLUT; the others are sampled at the nearest texel, or trilinearly inside
    // the limits when a filter is on; alpha and STP follow the mode.
    "bool indexed_replacement(vec2 t, vec2 size, vec2 fp, out vec3 c, out bool stp) {\n"
    "    int n = int(clamp(ceil(max(max(fp.x, fp.y), 1.0)), 1.0, 4.0));\n"
    "    vec3 sum = vec3(0.0);\n"
    "    int found = 0;\n"
    "    stp = false;\n"
    "    for (int j = 0; j < n; j++)\n"
    "        for (int i = 0; i < n; i++) {\n"
    "            vec2 q = t + ((vec2(i, j) + 0.5) / float(n) - 0.5) * fp / size;\n"
    "            vec4 r = texelFetch(u_hd_texture, clamp(ivec2(floor(q * size)), ivec2(0), ivec2(size) - 1), 0);\n"
    "            if (r.a == 0.0) continue;\n"
    "            uint pal = word_at(u_palette, v_page.zw + ivec2(int(r.r * 255.0 + 0.5), 0));\n"
    "            if (pal == 0u) continue;\n"
    "            if (found == 0) stp = (pal & 0x8000u) != 0u;\n"
    "            sum += tcol(pal);\n"
    "            found++;\n"
    "        }\n"
    "    if (found * 2 < n * n) return false;\n"
    "    c = basis(sum / float(found));\n"
    "    return true;\n"
    "}\n"
    "bool replacement(vec2 uv, uint native, vec2 dx, vec2 dy, out vec3 c, out bool stp) {\n"
    "    vec2 size = vec2(textureSize(u_hd_texture, 0));\n"
    "    vec2 extent = max(v_hd_source.zw, vec2(1.0));\n"
    "    vec2 t = (uv - v_hd_source.xy) / extent;\n"
    "    int mode = v_flags.y;\n"
    "    if (mode == 5) return indexed_replacement(t, size, (abs(dx) + abs(dy)) * size / extent, c, stp);\n"
    "    bool windowed = v_twin.x != 0 || v_twin.y != 0;\n"
    "    vec4 r;\n"
    "    if ((v_flags.x & 15) != 0 && !windowed && all(greaterThanEqual(uv, vec2(0.0))) &&\n"
    "        all(lessThanEqual(uv, vec2(256.0)))) {\n"
    "        vec2 lo = ((vec2(v_limits.xy) - v_hd_source.xy) / extent * size + 0.5) / size;\n"
    "        vec2 hi = ((vec2(v_limits.zw) + 1.0 - v_hd_source.xy) / extent * size - 0.5) / size;\n"
    "        r = textureGrad(u_hd_texture, clamp(t, lo, max(lo, hi)), dx / extent, dy / extent);\n"
    "    } else {\n"
    "        r = texelFetch(u_hd_texture, clamp(ivec2(floor(t * size)), ivec2(0), ivec2(size) - 1), 0);\n"
    "    }\n"
    "    c = r.rgb;\n"
    "    if (mode == 1) { stp = (native & 0x8000u) != 0u; return r.a > 0.0; }\n"
    "    if (mode == 2) { stp = false; return r.a >= 128.0 / 255.0; }\n"
    "    if (mode == 4) { stp = r.a < 1.0; return r.a > 0.0; }\n"
    "    stp = r.a <= 242.0 / 255.0;\n"
    "    if (r == vec4(0.0)) return false;\n"
    "    return !(!stp && r.rgb == vec3(0.0));\n"
    "}\n"
    // Bilinear filtering: the nearest texel decides transparency; its neighbours toward the
    // sub-texel offset are weighted by their distance and their opacity.
    "vec3 bilinear(vec2 uv, ivec2 base, out bool stp) {\n"
    "    vec2 f = fract(uv + u_shift) - 0.5;\n"
    "    ivec2 d = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);\n"
    "    vec2 w = abs(f);\n"
    "    ivec2 at[4] = ivec2[4](base, base + ivec2(d.x, 0), base + ivec2(0, d.y), base + d);\n"
    "    float ws[4] = float[4]((1.0 - w.x) * (1.0 - w.y), w.x * (1.0 - w.y), (1.0 - w.x) * w.y, w.x * w.y);\n"
    "    vec3 sum = vec3(0.0);\n"
    "    float total = 0.0, stp_share = 0.0;\n"
    "    for (int i = 0; i < 4; i++) {\n"
    "        uint t = fetch(at[i]);\n"
    "        float wi = t == 0u ? 0.0 : ws[i];\n"
    "        sum += wi * tcol(t);\n"
    "        stp_share += (t & 0x8000u) != 0u ? wi : 0.0;\n"
    "        total += wi;\n"
    "    }\n"
    "    stp = stp_share >= 0.5 * total;\n"
    "    return sum / max(total, 1e-6);\n"
    "}\n"
    // Stable filtering: up to 4 x 4 bilinear samples over the footprint (at most 8 texels long),
    // counting only opaque texels with the base's STP.
    "vec3 stable(vec2 uv, uint base, vec2 dx, vec2 dy) {\n"
    "    bool bstp = (base & 0x8000u) != 0u;\n"
    "    if (length(dx) > 8.0) dx *= 8.0 / length(dx);\n"
    "    if (length(dy) > 8.0) dy *= 8.0 / length(dy);\n"
    "    int nx = int(clamp(ceil(length(dx)), 1.0, 4.0)), ny = int(clamp(ceil(length(dy)), 1.0, 4.0));\n"
    "    vec3 sum = vec3(0.0);\n"
    "    float total = 0.0;\n"
    "    for (int j = 0; j < ny; j++)\n"
    "        for (int i = 0; i < nx; i++) {\n"
    "            vec2 p = uv + u_shift - 0.5 + dx * ((float(i) + 0.5) / float(nx) - 0.5) +\n"
    "                     dy * ((float(j) + 0.5) / float(ny) - 0.5);\n"
    "            ivec2 b = ivec2(floor(p));\n"
    "            vec2 f = fract(p);\n"
    "            for (int k = 0; k < 4; k++) {\n"
    "                ivec2 o = ivec2(k & 1, k >> 1);\n"
    "                uint t = fetch(b + o);\n"
    "                if (t == 0u || ((t & 0x8000u) != 0u) != bstp) continue;\n"
    "                float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);\n"
    "                sum += w * tcol(t);\n"
    "                total += w;\n"
    "            }\n"
    "        }\n"
    "    return total > 0.0 ? sum / total : tcol(base);\n"
    "}\n"
    // Level-of-detail sampling of minified texels: up to u_aniso taps along the footprint's major
    // axis, each a box of k x k texels (64 texels at most), counting only opaque texels with the
    // base's STP.
    "vec3 footprint(vec2 uv, uint base, vec2 dx, vec2 dy) {\n"
    "    float lx = length(dx), ly = length(dy);\n"
    "    float major = max(lx, ly), minor = max(min(lx, ly), 1.0);\n"
    "    if (major <= 1.0) return tcol(base);\n"
    "    vec2 along = lx >= ly ? dx : dy, across = lx >= ly ? dy : dx;\n"
    "    vec2 da = along / major, dc = length(across) > 0.0 ? normalize(across) : vec2(-da.y, da.x);\n"
    "    int n = int(clamp(ceil(major / minor), 1.0, float(max(u_aniso, 1))));\n"
    "    float box = max(minor, major / float(n));\n"
    "    int k = int(clamp(ceil(box), 1.0, 8.0));\n"
    "    while (n * k * k > 64) k--;\n"
    "    bool bstp = (base & 0x8000u) != 0u;\n"
    "    vec3 sum = vec3(0.0);\n"
    "    float count = 0.0;\n"
    "    for (int i = 0; i < n; i++)\n"
    "        for (int a = 0; a < k; a++)\n"
    "            for (int b = 0; b < k; b++) {\n"
    "                vec2 p = uv + along * ((float(i) + 0.5) / float(n) - 0.5) +\n"
    "                         box * (da * ((float(a) + 0.5) / float(k) - 0.5) + dc * ((float(b) + 0.5) / float(k) - 0.5));\n"
    "                uint t = fetch(ivec2(floor(p)));\n"
    "                if (t == 0u || ((t & 0x8000u) != 0u) != bstp) continue;\n"
    "                sum += tcol(t);\n"
    "                count += 1.0;\n"
    "            }\n"
    "    return count > 0.0 ? sum / count : tcol(base);\n"
    "}\n"
    // Edge-directed filtering of magnified texels: E blends toward the neighbour across the edge
    // that the surrounding texels say runs through the pixel.
    "float texel_distance(uint a, uint b) {\n"
    "    vec3 d = (tcol(a) - tcol(b)) / 31.0;\n"
    "    float y = dot(d, vec3(0.299, 0.587, 0.114)), u = dot(d, vec3(-0.169, -0.331, 0.5)),\n"
    "          v = dot(d, vec3(0.5, -0.419, -0.081));\n"
    "    return 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v) + ((a == 0u) != (b == 0u) ? 64.0 : 0.0);\n"
    "}\n"
    "vec3 edge_directed(vec2 uv, ivec2 E, uint e, vec2 dx, vec2 dy) {\n"
    "    vec2 fw = abs(dx) + abs(dy);\n"
    "    if (fw.x >= 0.5 || fw.y >= 0.5) return tcol(e);\n"
    "    vec2 f = fract(uv);\n"
    "    ivec2 s = ivec2(f.x < 0.5 ? -1 : 1, f.y < 0.5 ? -1 : 1);\n"
    "    vec2 l = vec2(s.x > 0 ? f.x : 1.0 - f.x, s.y > 0 ? f.y : 1.0 - f.y);\n"
    "    uint F = fetch(E + ivec2(s.x, 0)), H = fetch(E + ivec2(0, s.y)), I = fetch(E + s);\n"
    "    if (e == F || e == H) return tcol(e);\n"
    "    uint B = fetch(E + ivec2(0, -s.y)), C = fetch(E + ivec2(s.x, -s.y)), D = fetch(E + ivec2(-s.x, 0));\n"
    "    uint G = fetch(E + ivec2(-s.x, s.y)), F4 = fetch(E + ivec2(2 * s.x, 0)), I4 = fetch(E + ivec2(2 * s.x, s.y));\n"
    "    uint H5 = fetch(E + ivec2(0, 2 * s.y)), I5 = fetch(E + ivec2(s.x, 2 * s.y));\n"
    "    float we = texel_distance(e, C) + texel_distance(e, G) + texel_distance(I, H5) + texel_distance(I, F4) +\n"
    "               4.0 * texel_distance(H, F);\n"
    "    float wi = texel_distance(H, D) + texel_distance(H, I5) + texel_distance(F, I4) + texel_distance(F, B) +\n"
    "               4.0 * texel_distance(e, I);\n"
    "    if (!(we < wi)) return tcol(e);\n"
    "    uint P = texel_distance(e, F) <= texel_distance(e, H) ? F : H;\n"
    "    if (P == 0u) return tcol(e);\n"
    "    return mix(tcol(e), tcol(P), clamp((l.x + l.y - 1.5) / max(fw.x + fw.y, 0.001) + 0.5, 0.0, 1.0));\n"
    "}\n"
    "#endif\n"
    "void main() {\n"
    "#ifdef KESTRIVEL_PLAIN_TEXTURED\n"
    "    unpack_plain();\n"
    "#endif\n"
    "#ifndef KESTRIVEL_TEX_ONE_PASS\n"
    "    if (field_skipped(v_native)) discard;\n"
    "#endif\n"
    "#ifdef KESTRIVEL_TEX_NO_PERSPECTIVE\n"
    "    vec2 uv = v_uv_lin;\n"
    "    vec3 m = v_col_lin;\n"
    "#ifdef KESTRIVEL_TEX_POINTS\n"
    "#ifdef KESTRIVEL_TEX_POINTS_AT_WINDOW\n"
    // Given at 1x alone (kTexKeyPointsAtWindow), where a window pixel is a native one.
    "    if (v_hd_source.x > 0.0) uv += gl_FragCoord.xy;\n"
    "#else\n"
    "    if (v_hd_source.x > 0.0) uv += vec2(gl_PointCoord.x, 1.0 - gl_PointCoord.y) * v_hd_source.x;\n"
    "#endif\n"
    "#endif\n"
    "#else\n"
    "    vec2 uv = v_flags.z != 0 ? v_uv_persp : v_uv_lin;\n"
    "    vec3 m = v_flags.w != 0 ? v_col_persp : v_col_lin;\n"
    "#endif\n"
    "    vec2 dx = dFdx(uv), dy = dFdy(uv);\n"
    // Untextured primitives (depth 3) as the flat program draws them: opaque, or additive
    // through the second source; they are no STP texels in the passes that keep those.
    "#ifndef KESTRIVEL_TEX_NO_UNTEXTURED\n"
    "    if (v_kind.x == 3) {\n"
    "        if (u_bcls != 0 || u_semipass == 2) discard;\n"
    "        vec3 c8 = levels8(m);\n"
    // The reciprocal's product dithers every level 0-255 at every offset, fused or not, to the
    // quotient's 5-bit value (checked for all), without a division.
    "        vec3 c = v_kind.w != 0 && u_dither != 0 ? dither(c8 * (1.0 / 255.0), v_native)\n"
    "                                                : floor(c8 / 8.0) * (8.0 / 255.0);\n"
    "        frag = vec4(c, u_maskset != 0 ? 1.0 : 0.0);\n"
    "        blend_factor = vec4(0.0, 0.0, 0.0, u_semimode == 4 && v_kind.z == 2 ? 1.0 : 0.0);\n"
    "        return;\n"
    "    }\n"
    "#endif\n"
    "#ifdef KESTRIVEL_PLAIN_TEXTURED\n"
    "    uv += (dx + dy) * v_plain_nudge / 64.0;\n"
    "#else\n"
    "    uv += (dx + dy) * (0.5 / (u_shift + 0.015625)) / 64.0;\n"
    "#endif\n"
    "    ivec2 at = (v_flags.x & 32) != 0 ? ivec2(floor(floor(v_uv_lin * 4096.0 + 0.5) / 4096.0)) : ivec2(floor(uv));\n"
    "    uint t = fetch(at);\n"
    "    bool stp = (t & 0x8000u) != 0u;\n"
    "    bool replaced = false;\n"
    "    vec3 hd = vec3(0.0);\n"
    "    vec3 k = tcol(t);\n"
    "#ifdef KESTRIVEL_PLAIN_TEXTURED\n"
    "    const bool filtered = false;\n"
    "    if (t == 0u) discard;\n"
    "#else\n"
    "    int filter_mode = v_flags.x & 15;\n"
    "    bool filtered = filter_mode != 0;\n"
    "    if (v_flags.y != 0) {\n"
    "        if (!replacement(uv, t, dx, dy, hd, stp)) discard;\n"
    "        replaced = true;\n"
    "    } else if (t == 0u) {\n"
    "        discard;\n"
    "    } else if (filter_mode == 1) {\n"
    "        k = bilinear(uv, at, stp);\n"
    "    } else if (filter_mode == 2) {\n"
    "        k = stable(uv, t, dx, dy);\n"
    "    } else if (filter_mode == 3) {\n"
    "        k = edge_directed(uv, at, t, dx, dy);\n"
    "    }\n"
    "    if (!replaced && (v_flags.x & 16) != 0) {\n"
    "        k = footprint(uv, t, dx, dy);\n"
    "        filtered = true;\n"
    "    }\n"
    "#endif\n"
    "    int mode = v_kind.z - 1;\n"
    "    bool semi = mode >= 0;\n"
    "#ifndef KESTRIVEL_TEX_ONE_PASS\n"
    "    if (u_bcls != 0) {\n"
    "        bool see_through = semi && stp;\n"
    "        if (u_bcls == 1 && !(v_b3d > 0.999 || (see_through && (mode == 1 || mode == 3)))) discard;\n"
    "        if (u_bcls == 2 && see_through) discard;\n"
    "        frag = vec4(0.0);\n"
    "        blend_factor = vec4(0.0);\n"
    "        return;\n"
    "    }\n"
    "    if (u_semipass == 1 && stp) discard;\n"
    "    if (u_semipass == 2 && !stp) discard;\n"
    "    bool blend_by_source = u_semimode == 4;\n"
    "#else\n"
    "    const bool blend_by_source = true;\n"
    "#endif\n"
    "    vec3 m8 = levels8(m);\n"
    "    vec3 c;\n"
    "#ifdef KESTRIVEL_TEX_NO_DITHER\n"
    "    const bool dithered = false;\n"
    "#else\n"
    "    bool dithered = v_kind.w != 0 && u_dither != 0;\n"
    "#endif\n"
    "#if defined(KESTRIVEL_TEX_NO_RAW)\n"
    "    const bool raw = false;\n"
    "#elif defined(KESTRIVEL_TEX_NO_MODULATED)\n"
    "    const bool raw = true;\n"
    "#else\n"
    "    bool raw = v_kind.y != 0;\n"
    "#endif\n"
    "    if (replaced) {\n"
    "        c = raw ? hd : clamp(hd * m * (255.0 / 128.0), 0.0, 1.0);\n"
    "        if (dithered) c = dither(c, v_native);\n"
    "    } else {\n"
    "        if (raw) {\n"
    "            c = basis(k);\n"
    "        } else if (dithered) {\n"
    "            c = dither(clamp(k * (8.0 / 255.0) * m8 / 128.0, 0.0, 1.0), v_native);\n"
    "        } else if (filtered) {\n"
    "            c = basis(min(k * m8 / 128.0, vec3(31.0)));\n"
    "        } else {\n"
    "            c = basis(min(floor(k * m8 / 128.0), vec3(31.0)));\n"
    "        }\n"
    "    }\n"
    "    float dst = 0.0;\n"
    "    if (blend_by_source && semi && stp) {\n"
    "        dst = mode == 0 ? 0.5 : 1.0;\n"
    "        if (mode == 0) c *= 0.5;\n"
    "        if (mode == 3) c *= 0.25;\n"
    "    }\n"
    "    frag = vec4(c, (stp || u_maskset != 0) ? 1.0 : 0.0);\n"
    "    blend_factor = vec4(0.0, 0.0, 0.0, dst);\n"
    "}\n";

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

// A 4-bit (u_depth 0) or 8-bit page's texel words through its CLUT, as the textured program's
// fetch reads them; u_page holds the page's and the CLUT's VRAM positions.
const char* const kDecodePageFs = R"(#version 330 core
uniform usampler2D u_vram;
uniform ivec4 u_page;
uniform int u_depth;
out uint o_pix;
uint word_at(ivec2 p) { return texelFetch(u_vram, ivec2(p.x & 1023, p.y & 511), 0).r; }
void main() {
    ivec2 uv = ivec2(gl_FragCoord.xy);
    uint i;
    if (u_depth == 0) i = (word_at(u_page.xy + ivec2(uv.x / 4, uv.y)) >> uint((uv.x & 3) * 4)) & 15u;
    else i = (word_at(u_page.xy + ivec2(uv.x / 2, uv.y)) >> uint((uv.x & 1) * 8)) & 255u;
    o_pix = word_at(u_page.zw + ivec2(int(i), 0));
}
)";

// Keeps the fragments whose source texel carries the mask bit, so that a stencil "replace" marks
// exactly those pixels.
// A VRAM fill's segment: the whole surface under the scissor, its colour flat so that the fragment
// stage reads nothing per lane (a scissored glClear is a quad whose colour llvmpipe loads lane by lane).
const char* const kFillVs = R"(#version 330 core
uniform vec4 u_colour;
flat out vec4 v_colour;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
    v_colour = u_colour;
}
)";

const char* const kFillFs = R"(#version 330 core
flat in vec4 v_colour;
out vec4 frag;
void main() {
    frag = v_colour;
}
)";

const char* const kStencilFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";
