// How a session's picture is produced: internal resolution and the renderer's scale, the look,
// texture filter, screen-colour model, drawing-time model and 24-bit movie crop, settled right
// after the GPU is initialised and before the window opens.
#pragma once

void session_video_configure();

// The title's precise-geometry settings ([video] of game.toml), taken at session start.
struct PsxHostPgxpSettings {
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool cpu_mode = false;
    double tolerance = 0.5;
    bool tolerance_set = false;
    bool position_fallback = true;
    bool position_fallback_set = false;
    bool preserve_projection = false;
    bool mod_only = false;
    // What the OpenGL renderer does with the precise values: depth test, colour perspective, seam
    // widening (0 off, 1 fine, 2 wide) and the depth jump that clears the depth buffer.
    bool depth_buffer = false;
    bool color_correction = false;
    int seam = 0;
    double depth_threshold = 4096.0;
};
extern PsxHostPgxpSettings g_video_pgxp;
