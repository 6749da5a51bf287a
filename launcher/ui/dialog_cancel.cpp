#include "launcher/ui/dialog_cancel.h"

#include <imgui_internal.h>

namespace {

ImGuiID s_top = 0;       // the popup on top before this frame's NewFrame
bool s_field = false;    // a text field or other control had the input before it
int s_taken_frame = -1;  // the frame whose cancel a dialog took

}  // namespace

void dialog_cancel_before_frame() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    s_top = g && !g->OpenPopupStack.empty() ? g->OpenPopupStack.back().PopupId : 0;
    s_field = g && g->ActiveId != 0;
}

bool dialog_cancel_pressed() {
    ImGuiContext& g = *GImGui;
    // A text field being typed in takes the first press (a pad types nothing: it leaves the field).
    if (s_top == 0 || s_field || s_taken_frame == g.FrameCount || g.OpenPopupStack.empty() || !g.CurrentWindow)
        return false;
    const ImGuiPopupData& top = g.OpenPopupStack.back();
    const ImGuiWindow* dialog = g.CurrentWindow->RootWindow;
    if (top.PopupId != s_top || top.Window != dialog || !(dialog->Flags & ImGuiWindowFlags_Modal)) return false;
    const bool pressed = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
                         ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed);
    if (!pressed) return false;
    s_taken_frame = g.FrameCount;
    return true;
}

bool dialog_cancel_button(const char* label, const ImVec2& size) {
    const bool clicked = ImGui::Button(label, size);
    return dialog_cancel_pressed() || clicked;
}

bool dialog_cancel_popup_on_top() { return s_top != 0; }
