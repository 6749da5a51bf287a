// Escape (keys) and Circle or B (a pad) close the launcher's dialog on top as its Cancel or Close
// button does. Dear ImGui 1.86 closes only menus and other non-modal popups on a cancel, and the
// closing code is the dialog's own, so the dialog's button answers the cancel.
#pragma once

#include <imgui.h>

// Before ImGui::NewFrame: notes the popup on top, the only one this frame's cancel may close (a
// cancel that closes a menu, or a dialog above another, leaves the one below open).
void dialog_cancel_before_frame();
// Inside a modal dialog: Escape or Circle was pressed this frame while this dialog was on top, and
// no other dialog took it. The caller closes the dialog as its Cancel or Close button does.
bool dialog_cancel_pressed();
// A modal dialog's Cancel or Close button: clicked, or answering Escape or Circle.
bool dialog_cancel_button(const char* label, const ImVec2& size = ImVec2(0, 0));
// A popup was on top when this frame's input came: its Escape or Circle is not a page's "go back".
bool dialog_cancel_popup_on_top();
