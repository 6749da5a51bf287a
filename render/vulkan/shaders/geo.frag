#version 450
// RGB is the 5-bit level x 8 / 255 (read back as byte >> 3), alpha the mask bit.
layout(location = 0) noperspective in vec4 v_col;
layout(location = 0) out vec4 o_col;
void main() { o_col = v_col; }
