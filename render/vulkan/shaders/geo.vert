#version 450
// Untextured geometry in VRAM (or native-wide surface) pixel coordinates.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
layout(push_constant) uniform Push {
    float bias;
    float x_shift;
    float half_width;
} pc;
layout(location = 0) noperspective out vec4 v_col;
void main() {
    // With the bias raised by 1/64 a pixel's centre samples the native point itself, as the
    // software renderer does; ties on edges fall to the top-left rule, which is the console's.
    float shift = pc.bias + 0.015625;
    gl_Position = vec4((a_pos.x + shift + pc.x_shift) / pc.half_width - 1.0, (a_pos.y + shift) / 256.0 - 1.0, 0.0, 1.0);
    v_col = a_col;
}
