// How a session's picture is produced: internal resolution and the renderer's scale, the look,
// texture filter, screen-colour model, drawing-time model and 24-bit movie crop, settled right
// after the GPU is initialised and before the window opens.
#pragma once

void session_video_configure();
