#version 450
// Colours arrive as 8-bit values in the 20.12 form over 255, interpolated as the console's colour
// plane; each is taken to 8 bits and then to its 5-bit level, stored as level x 8 / 255 (read
// back as byte >> 3). Alpha is the mask bit plus twice the dither code: 0 none, else the size in
// target pixels of a cell of the console's 4x4 ordered dither, added before the 5-bit reduction.
layout(location = 0) noperspective in vec4 v_col;
layout(location = 0) out vec4 o_col;
const float kDither[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0, -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);
void main() {
    vec3 c8 = clamp(floor(floor(v_col.rgb * 1044480.0 + 0.5) / 4096.0), 0.0, 255.0);
    int code = int(round(v_col.a));
    int cell = code >> 1;
    if (cell > 0) {
        ivec2 p = ivec2(floor(gl_FragCoord.xy / float(cell))) & 3;
        c8 = clamp(c8 + kDither[p.y * 4 + p.x], 0.0, 255.0);
    }
    o_col = vec4(floor(c8 / 8.0) * (8.0 / 255.0), float(code & 1));
}
