/*
 * Runs Dear ImGui on a context of its own through the OpenGL 3 backend. The owner creates the
 * context, makes it current and initialises the backend once. Each frame it then settles the fonts
 * for the scale, begins the frame with a measured delta, submits its widgets and renders. The font
 * scale and the clock live in the caller's variables, so several contexts can each keep their own.
 */
#include "host/imgui_gl/imgui_gl.h"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <cfloat>
#include <cmath>

ImGuiContext* imgui_gl_create_context() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    // With no context current before, this leaves none current, so the owner must select the new
    // one before any other call here.
    ImGui::SetCurrentContext(previous);
    return ctx;
}

bool imgui_gl_backend_init() { return ImGui_ImplOpenGL3_Init("#version 330 core"); }

void imgui_gl_backend_shutdown() { ImGui_ImplOpenGL3_Shutdown(); }

void imgui_gl_fonts_for_scale(float px, float scale, float* built) {
    ImGuiIO& io = ImGui::GetIO();
    if (io.Fonts->Fonts.Size > 0 && io.Fonts->IsBuilt() && built &&
        std::fabs(scale - *built) <= 0.001f)
        return;
    io.Fonts->Clear();
    ImFontConfig cfg;
    // With px 13 and scale 2 the glyphs are rasterised at 26 pixels and drawn at half size, 13
    // logical units.
    cfg.SizePixels = px * scale;
    cfg.RasterizerMultiply = 1.f;
    ImFont* font = io.Fonts->AddFontDefault(&cfg);
    // The glyphs are rasterised at the scale and drawn at the display's logical size.
    if (font) font->Scale = 1.f / scale;
    io.Fonts->Build();
    if (built) *built = scale;
    // The old texture no longer fits the new atlas. The check skips contexts whose backend is not
    // initialised.
    if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_DestroyFontsTexture();
}

float imgui_gl_frame_delta(uint64_t* last_counter) {
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    float dt = 1.f / 60.f;
    // A stored counter of zero marks the first call.
    if (last_counter && *last_counter && now > *last_counter && freq)
        dt = static_cast<float>(static_cast<double>(now - *last_counter) / static_cast<double>(freq));
    if (last_counter) *last_counter = now;
    return dt;
}

void imgui_gl_no_mouse() { ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }

void imgui_gl_new_frame(int width, int height, float scale, float delta) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width) / scale, static_cast<float>(height) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.DeltaTime = delta > 0.f ? delta : 1.f / 60.f;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
}

void imgui_gl_render() {
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}
