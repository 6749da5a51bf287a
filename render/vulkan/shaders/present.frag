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
    vec3 c = texture(u_img, uv).rgb;
    // VRAM holds each 5-bit level as level x 8 / 255.
    if (pc.look.x != 0.0) c = texture(u_screen_table, (clamp(c * (255.0 / 8.0), 0.0, 31.0) + 0.5) / 32.0).rgb;
    // Scanlines fade in as the picture is magnified from 1x to 2x. The quarter-line shift puts the
    // rows of a 2x picture on a line's middle and on its edge, so they alternate bright and dark.
    float gate = clamp(pc.look.w - 1.0, 0.0, 1.0);
    float phase = fract(uv.y * pc.look.z + 0.25);
    if (pc.look.y > 0.0 && gate > 0.0) c *= 1.0 - pc.look.y * gate * (1.0 - sin(3.14159265 * phase));
    o_col = vec4(c, 1.0);
}
