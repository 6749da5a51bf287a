// The built-in post-effect shaders and presets. Every body relies on the declarations the
// post-effect pass puts in front of it: v_uv, o, u_rcp, u_size, u_org, u_time, u_proj and one
// sampler per input.
#include <cstring>

#include "render/opengl/pfx_preset.h"

namespace {

// Holds the fragment-shader bodies and the preset texts that refer to them, all as static strings.
// A preset line such as "shader builtin:blur" reaches pfx_builtin_shader without its prefix, and
// that function looks the name up in k_shaders. The two halves are tied together by spelling
// alone: the sampler in an "input" line and the name in a "uniform" line have to match what the
// body uses, for example u_bloom and u_strength in the composite. Renaming a uniform, sampler or
// shader therefore means changing body, table and presets together.
const char* const kFxaa = R"(uniform float u_quality;
float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float fx_l(vec2 p) { return fx_luma(texture(u_tex, p).rgb); }
void main() {
    vec2 uv = v_uv;
    vec4 cm = texture(u_tex, uv);
    float lM = fx_luma(cm.rgb);
    float lN = fx_l(uv + vec2(0.0, u_rcp.y));
    float lS = fx_l(uv - vec2(0.0, u_rcp.y));
    float lE = fx_l(uv + vec2(u_rcp.x, 0.0));
    float lW = fx_l(uv - vec2(u_rcp.x, 0.0));
    float lMax = max(lM, max(max(lN, lS), max(lE, lW)));
    float lMin = min(lM, min(min(lN, lS), min(lE, lW)));
    float range = lMax - lMin;
    bool hq = u_quality > 0.5;
    if (range < max(hq ? 0.0417 : 0.0625, 0.125 * lMax)) { o = cm; return; }
    float lNW = fx_l(uv + vec2(-u_rcp.x, u_rcp.y));
    float lNE = fx_l(uv + u_rcp);
    float lSW = fx_l(uv - u_rcp);
    float lSE = fx_l(uv + vec2(u_rcp.x, -u_rcp.y));
    float eh = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
    float ev = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
    bool horz = eh >= ev;
    float l1 = horz ? lS : lW;
    float l2 = horz ? lN : lE;
    float g1 = abs(l1 - lM);
    float g2 = abs(l2 - lM);
    bool neg = g1 >= g2;
    float gthr = 0.25 * max(g1, g2);
    float stepw = horz ? u_rcp.y : u_rcp.x;
    float lLocal = 0.5 * ((neg ? l1 : l2) + lM);
    if (neg) stepw = -stepw;
    vec2 cur = uv;
    if (horz) cur.y += 0.5 * stepw; else cur.x += 0.5 * stepw;
    vec2 off = horz ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
    vec2 p1 = cur - off;
    vec2 p2 = cur + off;
    float e1 = fx_l(p1) - lLocal;
    float e2 = fx_l(p2) - lLocal;
    bool r1 = abs(e1) >= gthr;
    bool r2 = abs(e2) >= gthr;
    int steps = hq ? 12 : 8;
    for (int i = 1; i < steps; ++i) {
        if (r1 && r2) break;
        float k = i < 2 ? 1.0 : (i < 5 ? 1.5 : (i < 8 ? 2.0 : 4.0));
        if (!r1) { p1 -= off * k; e1 = fx_l(p1) - lLocal; r1 = abs(e1) >= gthr; }
        if (!r2) { p2 += off * k; e2 = fx_l(p2) - lLocal; r2 = abs(e2) >= gthr; }
    }
    float d1 = horz ? uv.x - p1.x : uv.y - p1.y;
    float d2 = horz ? p2.x - uv.x : p2.y - uv.y;
    bool firstNearer = d1 < d2;
    float eNear = firstNearer ? e1 : e2;
    float edgeOff = ((eNear < 0.0) != (lM - lLocal < 0.0)) ? 0.5 - min(d1, d2) / (d1 + d2) : 0.0;
    float s = clamp(abs((2.0 * (lN + lS + lE + lW) + lNE + lNW + lSE + lSW) / 12.0 - lM) / range, 0.0, 1.0);
    float s2 = (3.0 - 2.0 * s) * s * s;
    float fo = max(edgeOff, s2 * s2 * 0.75);
    vec2 fuv = uv;
    if (horz) fuv.y += fo * stepw; else fuv.x += fo * stepw;
    o = vec4(texture(u_tex, fuv).rgb, 1.0);
}
)";

// The mask is averaged over four taps and multiplied in before the threshold, so a partly covered
// pixel must be brighter to pass. The threshold has a soft knee of 0.15 on each side. With u_thr
// 0.55, a peak channel up to 0.40 gives nothing, 0.55 gives s = 0.15 * 0.15 / 0.6 = 0.0375 and a
// weight of about 0.068, and from 0.70 up the curve joins the straight line l - u_thr. The tiny
// addends keep black pixels from dividing by zero.
const char* const kBloomBright = R"(uniform float u_thr;
void main() {
    vec2 d = 0.25 / u_size;
    float m = 0.25 * (texture(u_mask, v_uv + vec2(-d.x, -d.y)).r + texture(u_mask, v_uv + vec2(d.x, -d.y)).r +
                      texture(u_mask, v_uv + vec2(-d.x, d.y)).r + texture(u_mask, v_uv + d).r);
    vec3 c = texture(u_tex, v_uv).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 0.00001);
    float w = max(s, l - u_thr) / max(l, 0.0001);
    o = vec4(c * w, 1.0);
}
)";

// One direction of a separable blur, so a horizontal and a vertical pass make a pair. The weights
// add up to 1 (0.227 + 2 * 0.316 + 2 * 0.070), which keeps flat areas at their brightness. The
// fractional offsets rely on linear filtering to blend two neighbouring texels in one fetch, so a
// pass using this body should not select "filter nearest".
const char* const kBlur = R"(uniform vec2 u_dir;
void main() {
    vec2 d = u_dir * u_rcp;
    vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
    c += (texture(u_tex, v_uv + 1.3846154 * d).rgb + texture(u_tex, v_uv - 1.3846154 * d).rgb) * 0.3162162;
    c += (texture(u_tex, v_uv + 3.2307692 * d).rgb + texture(u_tex, v_uv - 3.2307692 * d).rgb) * 0.0702703;
    o = vec4(c, 1.0);
}
)";

// Subtracting u_org turns window coordinates into mask coordinates, and texelFetch reads that one
// mask texel unfiltered. Discarded pixels leave the target as it was, which keeps the glow from
// spilling onto unmasked pixels.
const char* const kBloomComposite = R"(uniform float u_strength;
void main() {
    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Both pointers refer to string literals, so an entry owns nothing and its body must not be freed.
struct BuiltinShader {
    const char* name;
    const char* body;
};
const BuiltinShader k_shaders[] = {
    {"fxaa", kFxaa},
    {"bloom_bright", kBloomBright},
    {"blur", kBlur},
    {"bloom_composite", kBloomComposite},
};

}  // namespace

// With quality 0 a pixel is left alone when its local contrast is under max(0.0625, an eighth of
// the brightest neighbour), and the search for the edge's ends stops sooner.
const char* const FXAA_PFX = R"(pfx 1
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 0
)";

// Quality 1 lowers the contrast floor to 0.0417 and raises the loop bound from 8 to 12. A range of
// 0.05 with a maximum of 0.3 is filtered here but skipped at quality 0.
const char* const FXAA_HQ_PFX = R"(pfx 1
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 1
)";

// The order of passes matters because "previous" becomes the index of the pass just before. The
// three blur pairs step 1, 2 and 3 texels, widening the glow at quarter size.
const char* const BLOOM_PFX = R"(pfx 1
# Glow from 3D and additively blended primitives only: the mask marks their pixels, so flat 2D
# art and text stay sharp. Generated frames reuse the bright and blur passes of the last real
# frame and run only the masked composite. Nothing copies the full-size picture: the bright pass
# reads it already scaled down, and the composite blends onto the window.
pass bright
shader builtin:bloom_bright
input u_tex source_down
input u_mask mask
scale 0.25
format rgba16f
uniform u_thr 0.55
generated reuse
pass h1
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 1 0
pass v1
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 1
pass h2
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 2 0
pass v2
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 2
pass h3
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 3 0
pass v3
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 3
pass composite
shader builtin:bloom_composite
input u_bloom previous
input u_mask mask
blend screen
uniform u_strength 1.0
)";

// Returns a borrowed static string, or null for a null or unknown name. Matching is exact, so the
// caller strips "builtin:" first.
const char* pfx_builtin_shader(const char* name) {
    if (!name) return nullptr;
    for (const BuiltinShader& s : k_shaders)
        if (!std::strcmp(s.name, name)) return s.body;
    return nullptr;
}
