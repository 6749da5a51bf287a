// The programs of depth reprojection. The depth-class image holds per pixel (inverse depth, class,
// view), class 5 where no primitive drew; the warp moves grid cells of u_cell by u_cell frame
// pixels by their view's camera motion, dropping cells that straddle classes, views or depth edges
// or would stretch by more than half a pixel (a cell at the edge of geometry, with empty corners,
// moves with its geometry, so the scene's outline moves too); the resolve puts back what must not
// move. Each pixel of a cell still takes its own class and colour: the cell size only coarsens
// where cells are dropped. A pass over the cells works out each cell's moved corners first, one
// fragment a corner on the rasteriser's threads, so that the warp's vertices only look theirs up.
#include "render/opengl/gl_shader_sources.h"

const char* const kRpDepthVs = R"(#version 330 core
layout(location = 0) in vec4 a_p;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_class;
flat out float v_view;
void main() {
    v_iz = a_p.z;
    v_class = a_p.w;
    v_view = a_view;
    float d = a_p.z > 0.0 ? clamp((1.0 / a_p.z) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a_p.x / u_size.x * 2.0 - 1.0, a_p.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
}
)";

const char* const kRpDepthFs = R"(#version 330 core
in float v_iz;
flat in float v_class;
flat in float v_view;
out vec4 o_colour;
void main() { o_colour = vec4(v_iz, v_class, v_view, 1.0); }
)";

const char* const kRpCornerFs = R"(#version 330 core
uniform sampler2D u_zc;
uniform float u_zs;
uniform ivec2 u_grid;
uniform int u_cell;
uniform vec2 u_size;
uniform vec2 u_offset;
uniform vec4 u_V[4];
uniform vec4 u_M[12];
uniform float u_bias;
out vec4 o_corner;
const ivec2 kQuad[4] = ivec2[4](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 1));
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 base = u_cell * (p / 2);
    int k = (p.x & 1) + 2 * (p.y & 1);
    ivec2 end = ivec2(u_size);
    ivec2 limit = textureSize(u_zc, 0) - ivec2(1);
    bool bad = false;
    vec4 zq[4];
    ivec2 at[4];
    int first = -1;
    for (int i = 0; i < 4; i++) {
        at[i] = min(base + u_cell * kQuad[i], end);
        zq[i] = texelFetch(u_zc, clamp(ivec2(vec2(at[i]) * u_zs), ivec2(0), limit), 0);
        int cls = int(zq[i].y + 0.5);
        if ((cls == 1 || cls == 4) && zq[i].x > 0.0) {
            if (first < 0) first = i;
        } else if (cls != 5) {
            bad = true;
        }
    }
    if (first < 0) bad = true;
    float view0 = 0.0;
    vec3 warped[4];
    for (int i = 0; i < 4; i++) {
        vec2 g = vec2(at[i]);
        vec4 z = int(zq[i].y + 0.5) == 5 && first >= 0 ? zq[first] : zq[i];
        if (i == 0) view0 = z.z;
        else if (abs(z.z - view0) > 0.5) bad = true;
        int v = clamp(int(z.z + 0.5), 0, 3);
        vec4 V = u_V[v];
        if (V.w <= 0.0) bad = true;
        float Z = z.x > 0.0 ? 1.0 / z.x : 1.0;
        vec2 rel = g - u_offset;
        vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
        vec3 Q = vec3(dot(u_M[3 * v].xyz, P) + u_M[3 * v].w, dot(u_M[3 * v + 1].xyz, P) + u_M[3 * v + 1].w,
                      dot(u_M[3 * v + 2].xyz, P) + u_M[3 * v + 2].w);
        float Zn = max(Q.z, max(16.0, 0.25 * Z));
        warped[i] = vec3(V.z * Q.x / Zn + V.x + u_offset.x, V.z * Q.y / Zn + V.y + u_offset.y, Zn);
    }
    if (!bad) {
        vec2 e0 = abs(warped[0].xy - warped[1].xy), e1 = abs(warped[0].xy - warped[2].xy);
        vec2 e2 = abs(warped[1].xy - warped[3].xy), e3 = abs(warped[2].xy - warped[3].xy);
        float stretch = max(max(max(e0.x, e0.y), max(e1.x, e1.y)), max(max(e2.x, e2.y), max(e3.x, e3.y)));
        if (stretch > float(u_cell) + 0.5) bad = true;
    }
    float depth = clamp(warped[k].z * (1.0 + u_bias) / 262144.0, 0.0, 0.99999);
    o_corner = bad ? vec4(0.0, 0.0, 0.0, -1.0) : vec4(warped[k].xy, depth, 1.0);
}
)";

// A dropped cell's corners all lie beyond the clip volume, so its triangles end at the clipper
// instead of going through setup to be discarded fragment by fragment.
const char* const kRpWarpVs = R"(#version 330 core
uniform sampler2D u_corners;
uniform ivec2 u_grid;
uniform int u_cell;
uniform vec2 u_size;
out vec2 v_src;
void main() {
    int cells_x = u_grid.x - 1;
    int cell = gl_VertexID / 4, k = gl_VertexID % 4;
    ivec2 c = ivec2(cell % cells_x, cell / cells_x), q = ivec2(k & 1, k >> 1);
    vec4 w = texelFetch(u_corners, 2 * c + q, 0);
    v_src = vec2(min(u_cell * (c + q), ivec2(u_size)));
    gl_Position = w.w > 0.0 ? vec4(w.x / u_size.x * 2.0 - 1.0, w.y / u_size.y * 2.0 - 1.0, w.z * 2.0 - 1.0, 1.0)
                            : vec4(2.0, 2.0, 2.0, 1.0);
}
)";

const char* const kRpWarpFs = R"(#version 330 core
uniform sampler2D u_zc;
uniform float u_zs;
uniform sampler2D u_cap;
uniform vec2 u_src_origin;
uniform float u_S;
uniform int u_debug;
in vec2 v_src;
out vec4 o_colour;
void main() {
    // A cell on the scene's outline moves with its geometry, but the part of it no primitive drew
    // stays behind: carried along it would cover what the other frame shows there.
    vec4 z = texelFetch(u_zc, clamp(ivec2(floor(v_src * u_zs)), ivec2(0), textureSize(u_zc, 0) - ivec2(1)), 0);
    if (int(z.y + 0.5) == 5) discard;
    if (u_debug == 1) {
        o_colour = vec4(fract(v_src / 32.0), 0.5, 1.0);
        return;
    }
    ivec2 p = ivec2(floor((u_src_origin + v_src) * u_S));
    o_colour = texelFetch(u_cap, clamp(p, ivec2(0), textureSize(u_cap, 0) - ivec2(1)), 0);
}
)";

const char* const kRpResolveVs = R"(#version 330 core
void main() {
    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";

const char* const kRpResolveFs = R"(#version 330 core
uniform sampler2D u_zc;
uniform sampler2D u_zc_other;
uniform sampler2D u_cap;
uniform sampler2D u_prev;
uniform vec2 u_origin;
uniform float u_S;
uniform int u_debug;
uniform int u_has_prev;
uniform int u_mode;
out vec4 o_colour;
void main() {
    vec2 p = (gl_FragCoord.xy - u_origin) / u_S;
    vec4 z = texelFetch(u_zc, clamp(ivec2(p * 2.0), ivec2(0), textureSize(u_zc, 0) - ivec2(1)), 0);
    int cls = int(z.y + 0.5);
    // Mode 1, before the warps: where the nearest frame shows geometry and the other frame nothing,
    // the other frame's picture is what lies behind that geometry once it has moved away.
    if (u_mode == 1) {
        vec4 zo = texelFetch(u_zc_other, clamp(ivec2(p * 2.0), ivec2(0), textureSize(u_zc_other, 0) - ivec2(1)), 0);
        if ((cls != 1 && cls != 4) || int(zo.y + 0.5) != 5) discard;
        o_colour = texelFetch(u_prev, clamp(ivec2(gl_FragCoord.xy - u_origin), ivec2(0), textureSize(u_prev, 0) - ivec2(1)), 0);
        return;
    }
    if (u_debug == 2) {
        if (cls == 1) o_colour = vec4(0.0, 0.0, 0.0, 1.0);
        else if (cls == 2) o_colour = vec4(1.0, 1.0, 0.0, 1.0);
        else if (cls == 3) o_colour = vec4(1.0, 0.0, 1.0, 1.0);
        else if (cls == 4) o_colour = vec4(1.0, 0.0, 0.0, 1.0);
        else o_colour = vec4(1.0, 0.0, 0.5, 1.0);
        return;
    }
    ivec2 c = clamp(ivec2(gl_FragCoord.xy - u_origin), ivec2(0), textureSize(u_cap, 0) - ivec2(1));
    if (cls == 3) {
        o_colour = u_has_prev != 0 ? texelFetch(u_prev, c, 0) : texelFetch(u_cap, c, 0);
        return;
    }
    if (cls == 1 || cls == 2 || cls == 4 || cls == 5) discard;
    o_colour = texelFetch(u_cap, c, 0);
}
)";
