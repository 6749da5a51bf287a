#version 450
// Colours arrive as 8-bit values in the 20.12 form over 255, interpolated as the console's colour
// plane; each is taken to 8 bits and then to its 5-bit level, stored as level x 8 / 255 (read
// back as byte >> 3). Alpha is the mask bit.
layout(location = 0) noperspective in vec4 v_col;
layout(location = 0) out vec4 o_col;
void main() {
    vec3 c8 = clamp(floor(floor(v_col.rgb * 1044480.0 + 0.5) / 4096.0), 0.0, 255.0);
    o_col = vec4(floor(c8 / 8.0) * (8.0 / 255.0), v_col.a);
}
