#version 450
layout(set = 0, binding = 0) uniform sampler2D u_img;
// One texel per 15-bit colour, red along x: the television screen the player chose.
layout(set = 0, binding = 1) uniform sampler3D u_screen_table;
// corners: the normalised source corners. look: x the screen table on (VRAM pictures), y the
// scanline strength (0 off), z the picture's lines per unit of v, w window rows per picture line.
layout(push_constant) uniform Push {
    vec4 corners;
    vec4 look;
} pc;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_col;
void main() {
    vec2 uv = mix(pc.corners.xy, pc.corners.zw, v_uv);
    // A picture drawn above the window's size (a raised internal resolution in a small window) is
    // averaged over each window pixel's footprint, as the OpenGL presenter resolves it: one sample
    // per texel would drop the detail the resolution was raised for and alias.
    vec2 size = vec2(textureSize(u_img, 0));
    vec2 fp = vec2(abs(dFdx(uv.x)), abs(dFdy(uv.y))) * size;
    vec3 c;
    if (fp.x > 1.25 || fp.y > 1.25) {
        ivec2 n = ivec2(clamp(ceil(fp), vec2(1.0), vec2(8.0)));
        vec2 step = fp / vec2(n);
        vec2 lo = min(pc.corners.xy, pc.corners.zw) * size, hi = max(pc.corners.xy, pc.corners.zw) * size - 1.0;
        vec2 start = uv * size - fp * 0.5 + step * 0.5;
        c = vec3(0.0);
        for (int j = 0; j < n.y; j++)
            for (int i = 0; i < n.x; i++)
                c += texelFetch(u_img, ivec2(clamp(floor(start + vec2(float(i), float(j)) * step), lo, hi)), 0).rgb;
        c /= float(n.x * n.y);
    } else {
        c = texture(u_img, uv).rgb;
    }
    // VRAM holds each 5-bit level as level x 8 / 255.
    if (pc.look.x != 0.0) c = texture(u_screen_table, (clamp(c * (255.0 / 8.0), 0.0, 31.0) + 0.5) / 32.0).rgb;
    // Scanlines fade in as the picture is magnified from 1x to 2x. The quarter-line shift puts the
    // rows of a 2x picture on a line's middle and on its edge, so they alternate bright and dark.
    float gate = clamp(pc.look.w - 1.0, 0.0, 1.0);
    float phase = fract(uv.y * pc.look.z + 0.25);
    if (pc.look.y > 0.0 && gate > 0.0) c *= 1.0 - pc.look.y * gate * (1.0 - sin(3.14159265 * phase));
    o_col = vec4(c, 1.0);
}
