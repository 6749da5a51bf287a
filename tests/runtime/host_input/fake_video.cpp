// The picture as the pad readers see it: the window's 4:3 aspect and no render pass in progress.
#include "host/video/window.h"
#include "psx/cpu_timing.h"

int g_video_aspect_num = 4, g_video_aspect_den = 3;
decltype(g_psx_render_pass_active) g_psx_render_pass_active;
