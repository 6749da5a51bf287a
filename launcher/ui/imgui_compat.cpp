/*
 * Small widgets and input helpers built on ImGui, several of them reading or writing its internal
 * context. The helpers for the last item act on whatever was submitted just before, so they must
 * follow that item directly. Controller input is written into ImGui's navigation array, which
 * NewFrame reads and EndFrame clears, so it has to be fed each frame before NewFrame. Between
 * frames only the hover timer is kept here; the held-button mask belongs to the caller.
 */
#include "launcher/ui/imgui_compat.h"

#include <imgui_internal.h>

#include <cmath>

void dui_progress_bar(float fraction, const ImVec2& size, double time_seconds) {
    // Any fraction outside 0 to 1, NaN included, selects the sweeping band. The empty overlay text
    // keeps ImGui from printing its percentage.
    if (fraction >= 0.f && fraction <= 1.f) {
        ImGui::ProgressBar(fraction, size, "");
        return;
    }
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 pos = window->DC.CursorPos;
    // As ImGui's own sizes: negative counts from the right edge, 0 is the default item width.
    const float w = size.x < 0.f    ? ImMax(4.f, ImGui::GetContentRegionAvail().x + size.x + 1.f)
                    : size.x == 0.f ? ImGui::CalcItemWidth()
                                    : size.x;
    const float h = size.y > 0.f ? size.y : ImGui::GetFrameHeight();
    const ImRect bb(pos, ImVec2(pos.x + w, pos.y + h));
    // Space is reserved before the visibility test, so a bar scrolled out of view still takes up
    // its room and the layout does not jump.
    ImGui::ItemSize(bb, style.FramePadding.y);
    if (!ImGui::ItemAdd(bb, 0)) return;
    ImDrawList* dl = window->DrawList;
    dl->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
    // A band a third of the bar wide sweeps across once every 1.5 seconds.
    const float band = w / 3.f;
    const float t = static_cast<float>(std::fmod(time_seconds, 1.5) / 1.5);
    // The band starts just left of the bar and ends just past its right edge. For a bar 300 wide
    // the band is 100: its left edge is at -100 at first, at 100 after 0.75 seconds and close to
    // 300 at the end. The next line cuts it to the bar.
    const float x0 = bb.Min.x - band + t * (w + band);
    const float a = ImMax(bb.Min.x, x0), b = ImMin(bb.Max.x, x0 + band);
    if (b > a)
        dl->AddRectFilled(ImVec2(a, bb.Min.y), ImVec2(b, bb.Max.y), ImGui::GetColorU32(ImGuiCol_PlotHistogram),
                          style.FrameRounding);
}

// The item needs a nonzero id, so plain text does not qualify. Showing the highlight makes the
// focus visible, and turning off mouse hover keeps a resting pointer from competing with it.
void dui_focus_last_item() {
    ImGuiContext& g = *GImGui;
    ImGui::SetFocusID(g.LastItemData.ID, g.CurrentWindow);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

bool dui_item_hovered_for(float delay_seconds) {
    // Disabled items never become the hovered id in 1.86, so the hover time is kept here.
    static ImGuiID s_id = 0;
    // Starts far enough back that the first hover always counts as new.
    static int s_frame = -10;
    static double s_since = 0.0;
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return false;
    const ImGuiID id = GImGui->LastItemData.ID;
    const int frame = ImGui::GetFrameCount();
    const double now = ImGui::GetTime();
    // The timer restarts when the item changes or a frame was missed: after a hover in frame 100,
    // one in 101 continues and one in 102 starts over. The caller therefore has to ask every
    // frame, and one timer is enough while one item is hovered at a time.
    if (id != s_id || frame - s_frame > 1) {
        s_id = id;
        s_since = now;
    }
    s_frame = frame;
    return now - s_since >= static_cast<double>(delay_seconds);
}

void dui_tooltip(const char* text, float wrap) {
    ImGui::BeginTooltip();
    if (wrap > 0.f) ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(text);
    if (wrap > 0.f) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool dui_any_popup_open() {
    // With these two flags ImGui ignores the name and looks at all popup levels.
    return ImGui::IsPopupOpen(static_cast<const char*>(nullptr),
                              ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

bool dui_text_input_active() { return ImGui::GetIO().WantTextInput; }

bool dui_nav_cursor_visible() {
    ImGuiContext& g = *GImGui;
    // Both tests are needed, since navigation can remember an item while its highlight is hidden.
    return !g.NavDisableHighlight && g.NavId != 0;
}

void dui_feed_nav_inputs(uint32_t buttons, const int16_t axes[6], uint32_t* mask_held) {
    ImGuiIO& io = ImGui::GetIO();
    // A button in the mask is ignored until it is released, which clears its bit here. With A in
    // the mask and still down nothing is sent; after a release, the next press activates.
    if (mask_held) *mask_held &= buttons;
    const uint32_t live = mask_held ? buttons & ~*mask_held : buttons;
    // SDL2 game controller buttons: A 0, B 1, X 2, Y 3, back 4, guide 5, start 6, left stick 7,
    // right stick 8, shoulders 9 and 10, d-pad up 11, down 12, left 13, right 14.
    const auto button = [&](ImGuiNavInput in, int b) {
        // Writes only for pressed buttons and never resets to 0, so it does not erase what another
        // source has already fed in.
        if (live & (1u << b)) io.NavInputs[in] = 1.f;
    };
    button(ImGuiNavInput_Activate, 0);
    button(ImGuiNavInput_Cancel, 1);
    button(ImGuiNavInput_Menu, 2);
    button(ImGuiNavInput_Input, 3);
    button(ImGuiNavInput_DpadUp, 11);
    button(ImGuiNavInput_DpadDown, 12);
    button(ImGuiNavInput_DpadLeft, 13);
    button(ImGuiNavInput_DpadRight, 14);
    button(ImGuiNavInput_FocusPrev, 9);
    button(ImGuiNavInput_FocusNext, 10);
    // The shoulders feed two inputs each: ImGui uses them to switch windows while its menu input
    // is held, and to slow down or speed up value changes otherwise.
    button(ImGuiNavInput_TweakSlow, 9);
    button(ImGuiNavInput_TweakFast, 10);
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    if (!axes) return;
    const auto stick = [&](ImGuiNavInput in, int axis, float sign) {
        // Values within the dead zone send nothing, and the rest is rescaled to start from 0: 8000
        // gives nothing, 20000 about 0.48 and 32767 gives 1. The cap catches -32768, which would
        // come out slightly above 1.
        const float v = sign * static_cast<float>(axes[axis]) / 32767.f;
        const float dead = 8000.f / 32767.f;
        if (v > dead) io.NavInputs[in] = ImMin(1.f, (v - dead) / (1.f - dead));
    };
    stick(ImGuiNavInput_LStickLeft, 0, -1.f);
    stick(ImGuiNavInput_LStickRight, 0, 1.f);
    stick(ImGuiNavInput_LStickUp, 1, -1.f);
    stick(ImGuiNavInput_LStickDown, 1, 1.f);
}

void dui_set_mouse_pos(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }

uint32_t dui_last_item_id() { return GImGui->LastItemData.ID; }

void dui_separator_text(const char* label) {
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float y = p.y + ImGui::GetTextLineHeight() * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, y), ImVec2(p.x + w, y), ImGui::GetColorU32(ImGuiCol_Separator));
    // The line is only drawn and takes no layout space, so this ends the row that SameLine kept
    // open.
    ImGui::NewLine();
}

bool dui_text_link(const char* label) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 sz = ImGui::CalcTextSize(label);
    // InvisibleButton does not accept a zero size, hence the minimum of 1. The label is also the
    // id, so two links with the same text need different id scopes.
    const bool clicked = ImGui::InvisibleButton(label, ImVec2(ImMax(sz.x, 1.f), ImMax(sz.y, 1.f)));
    const bool hovered = ImGui::IsItemHovered();
    const ImU32 col = ImGui::GetColorU32(hovered ? ImGuiCol_ButtonHovered : ImGuiCol_ButtonActive);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(p, col, label);
    if (hovered) dl->AddLine(ImVec2(p.x, p.y + sz.y), ImVec2(p.x + sz.x, p.y + sz.y), col);
    return clicked;
}
