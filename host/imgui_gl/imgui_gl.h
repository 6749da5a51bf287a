// Dear ImGui drawn into the current OpenGL framebuffer by a private context: the pieces every owner
// of such a context repeats (the OpenGL 3 backend, the font at a pixel scale, "no mouse", the
// frame clock). Every call works on the current ImGui context; none changes which one is current.
#pragma once

#include <cstdint>

struct ImGuiContext;

// A context of its own with no ini file; the caller's current context stays current.
ImGuiContext* imgui_gl_create_context();
// Initialises the OpenGL 3 backend ("#version 330 core") on the current context; false when the
// driver refuses.
bool imgui_gl_backend_init();
void imgui_gl_backend_shutdown();
// Rebuilds the font atlas with the default font at px pixels rasterised at scale, when it is empty
// or the scale moved by more than 0.001 from *built (the caller's record of the last build); the
// backend's font texture follows on the next frame.
void imgui_gl_fonts_for_scale(float px, float scale, float* built);
// The seconds since the previous call on this clock (1/60 on the first call or when the counter
// did not advance).
float imgui_gl_frame_delta(uint64_t* last_counter);
// Reports no mouse to the current context.
void imgui_gl_no_mouse();
// Begins a frame on the current context for a display of width x height pixels at scale.
void imgui_gl_new_frame(int width, int height, float scale, float delta);
// Ends the frame and draws it with the OpenGL 3 backend.
void imgui_gl_render();
