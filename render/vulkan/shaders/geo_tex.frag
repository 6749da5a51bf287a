#version 450
// Textured primitives read texels and CLUT entries from the native 16-bit VRAM mirror; those that
// hit a CLUT cache whose entries were since drawn over (raw bit 2) read the entries saved before.
layout(set = 0, binding = 0) uniform usampler2D u_raw;
layout(set = 0, binding = 1) uniform usampler2D u_clut_saved;
layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) float x_shift;
    layout(offset = 8) float half_width;
    layout(offset = 12) int pass;
    layout(offset = 16) int set_mask;
    layout(offset = 20) int filter_on;
    layout(offset = 32) ivec4 window;
} pc;
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 1) smooth in vec2 v_uv_persp;
layout(location = 2) noperspective in vec4 v_col;
layout(location = 3) flat in ivec2 v_page;
layout(location = 4) flat in ivec2 v_clut;
layout(location = 5) flat in int v_depth;
layout(location = 6) flat in int v_raw;
layout(location = 7) flat in ivec4 v_limits;
layout(location = 8) flat in int v_persp;
layout(location = 0) out vec4 o_col;

const float kDither[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0, -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);

bool windowed() { return pc.window.x != 0 || pc.window.y != 0; }

ivec2 address(ivec2 t) {
    t &= ivec2(255);
    if (windowed()) {
        t.x = (t.x & ~(pc.window.x * 8)) | ((pc.window.z & pc.window.x) * 8);
        t.y = (t.y & ~(pc.window.y * 8)) | ((pc.window.w & pc.window.y) * 8);
    } else {
        t = clamp(t, v_limits.xy, v_limits.zw);
    }
    return t;
}

uint raw_at(int x, int y) { return texelFetch(u_raw, ivec2(x & 1023, y & 511), 0).r; }

uint clut_at(int index) {
    ivec2 p = ivec2((v_clut.x + index) & 1023, v_clut.y & 511);
    return (v_raw & 4) != 0 ? texelFetch(u_clut_saved, p, 0).r : texelFetch(u_raw, p, 0).r;
}

uint fetch(ivec2 t) {
    t = address(t);
    if (v_depth == 0) {
        uint word = raw_at(v_page.x + (t.x >> 2), v_page.y + t.y);
        uint index = (word >> uint((t.x & 3) * 4)) & 15u;
        return clut_at(int(index));
    }
    if (v_depth == 1) {
        uint word = raw_at(v_page.x + (t.x >> 1), v_page.y + t.y);
        uint index = (word >> uint((t.x & 1) * 8)) & 255u;
        return clut_at(int(index));
    }
    return raw_at(v_page.x + t.x, v_page.y + t.y);
}

// In 5-bit levels.
vec3 levels_of(uint texel) { return vec3(float(texel & 31u), float((texel >> 5) & 31u), float((texel >> 10) & 31u)); }

void main() {
    vec2 uv = v_persp == 1 ? v_uv_persp : v_uv;
    // Free-form triangles (raw bit 1) carry the values of the console's u and v planes in 20.12;
    // other coordinates are sampled 1/64 of a native pixel on, so that exact texel boundaries
    // stay on the texel they start.
    vec2 nudged = uv + (dFdx(uv) + dFdy(uv)) * (0.5 / (pc.bias + 0.015625)) / 64.0;
    bool planar = (v_raw & 2) != 0;
    vec3 rgb;
    bool semi;
    if (pc.filter_on == 0) {
        uint texel = fetch(planar ? ivec2(floor(floor(v_uv * 4096.0 + 0.5) / 4096.0)) : ivec2(floor(nudged)));
        if (texel == 0u) discard;
        rgb = levels_of(texel);
        semi = (texel & 0x8000u) != 0u;
    } else {
        // Weights in 256ths and an integer blend, as the software renderer filters. A pixel's centre
        // samples at its texel-space centre (a texel's own centre at 1x), taken to the nearest 256th
        // so that interpolation noise lends no neighbour a weight.
        ivec2 q = ivec2(floor((uv + vec2(pc.bias + 0.015625)) * 256.0 + 0.5));
        ivec2 fr = q & ivec2(255);
        ivec2 b = q >> 8;
        ivec2 d = ivec2(fr.x < 128 ? -1 : 1, fr.y < 128 ? -1 : 1);
        ivec2 a = min(abs(fr - 128), ivec2(128));
        ivec2 taps[4] = ivec2[4](b, b + ivec2(d.x, 0), b + ivec2(0, d.y), b + d);
        int weights[4] = int[4]((256 - a.x) * (256 - a.y), a.x * (256 - a.y), (256 - a.x) * a.y, a.x * a.y);
        if (!windowed()) {
            ivec2 block = b & ~ivec2(255);
            ivec2 lo = block + v_limits.xy;
            ivec2 hi = block + v_limits.zw;
            for (int i = 1; i < 4; i++) taps[i] = clamp(taps[i], lo, hi);
        }
        ivec3 sum = ivec3(0);
        int total = 0;
        int semi_weight = 0;
        for (int i = 0; i < 4; i++) {
            uint texel = fetch(taps[i]);
            if (texel == 0u) {
                if (i == 0) discard;
                continue;
            }
            sum += ivec3(levels_of(texel)) * weights[i];
            semi_weight += (texel & 0x8000u) != 0u ? weights[i] : 0;
            total += weights[i];
        }
        if (total <= 0) discard;
        rgb = vec3(sum / total);
        semi = 2 * semi_weight >= total;
    }
    if (pc.pass == 1 && semi) discard;
    if (pc.pass == 2 && !semi) discard;
    // Modulation as the console does it: (level x colour) >> 7 on the 8-bit colour of the colour
    // plane (vertex colours in the 20.12 form over 255), at most 31. Levels are stored as
    // level x 8 / 255, so that blending on the 8-bit attachment and the read-back (byte >> 3)
    // give exactly the console's 5-bit results.
    // Alpha carries the dither code (see geo.frag): the console adds its 4x4 offset to
    // (level x colour) >> 4 before taking 5 bits.
    if ((v_raw & 1) == 0) {
        vec3 c8 = clamp(floor(floor(v_col.rgb * 1044480.0 + 0.5) / 4096.0), 0.0, 255.0);
        int cell = int(round(v_col.a));
        if (cell > 0) {
            ivec2 p = ivec2(floor(gl_FragCoord.xy / float(cell))) & 3;
            vec3 m = floor(floor(rgb + 0.5) * c8 / 16.0) + kDither[p.y * 4 + p.x];
            rgb = floor(clamp(m, 0.0, 255.0) / 8.0);
        } else {
            rgb = min(floor(floor(rgb + 0.5) * c8 / 128.0), vec3(31.0));
        }
    }
    o_col = vec4(floor(rgb + 0.5) * 8.0 / 255.0, (semi || pc.set_mask == 1) ? 1.0 : 0.0);
}
