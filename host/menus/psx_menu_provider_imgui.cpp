// The built-in provider's drawing: a private Dear ImGui context over the game's OpenGL frame. It
// runs on whichever thread presents, which owns the GL context, and leaves the caller's ImGui
// context current.
#include <imgui.h>

#include <algorithm>
#include <cstdint>

#include "host/imgui_gl/imgui_gl.h"
#include "host/menu_ui/runtime_ui.h"
#include "host/menus/psx_menu_provider_internal.h"

namespace {
// Draws the open menu in an ImGui context of its own and later tears that down. These four values
// live together under the provider's lock: draw fills them on first use, and release_gl resets
// them all, so a later draw builds everything again.
ImGuiContext* g_ctx = nullptr;
bool g_gl_ready = false;
uint64_t g_last_ns = 0;
float g_font_scale = 0.f;
}  // namespace

namespace dui_psx {

void draw(int width, int height) {
    std::lock_guard<std::mutex> guard(lock());
    DravikRuntimeUi* ui = model();
    if (!ui || !dravik_runtime_ui_is_open(ui) || width <= 0 || height <= 0) return;
    ImGuiContext* caller = ImGui::GetCurrentContext();
    if (!g_ctx) g_ctx = imgui_gl_create_context();
    if (!g_ctx) return;
    ImGui::SetCurrentContext(g_ctx);
    if (!g_gl_ready) {
        if (!imgui_gl_backend_init()) {
            // The context is kept and g_gl_ready stays false, so the next draw tries the backend
            // again.
            ImGui::SetCurrentContext(caller);
            return;
        }
        g_gl_ready = true;
    }
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The window's fit to 1280x720 or display_scale, whichever is larger, capped by the fit to
    // 640x480. At 1280x720 a display scale of 1 gives 1, while 3 is cut to 1.5.
    const float scale =
        std::max(0.1f, std::min(std::min(h / 480.f, w / 640.f), std::max(std::min(h / 720.f, w / 1280.f), display_scale())));
    imgui_gl_fonts_for_scale(18.f, scale, &g_font_scale);
    imgui_gl_no_mouse();
    imgui_gl_new_frame(width, height, scale, imgui_gl_frame_delta(&g_last_ns));
    dravik_runtime_ui_render_imgui(ui);
    imgui_gl_render();
    ImGui::SetCurrentContext(caller);
}

void release_gl() {
    std::lock_guard<std::mutex> guard(lock());
    if (!g_ctx) return;
    ImGuiContext* caller = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(g_ctx);
    if (g_gl_ready) imgui_gl_backend_shutdown();
    g_gl_ready = false;
    ImGui::DestroyContext(g_ctx);
    // If the private context was already current, restoring it would leave ImGui pointing at
    // destroyed memory.
    ImGui::SetCurrentContext(caller == g_ctx ? nullptr : caller);
    g_ctx = nullptr;
    g_last_ns = 0;
    g_font_scale = 0.f;
}

}  // namespace dui_psx
