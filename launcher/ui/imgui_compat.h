// The launcher pages' layer over Dear ImGui 1.86: the newer conveniences the pages use, built from
// what 1.86 offers (enum names only, never a later version's values).
#pragma once

#include <imgui.h>

#include <cstdint>

struct LauncherPad;

// A bar of the given size; fraction below 0 (or not a number) draws a moving indeterminate band
// (1.86 shows a negative fraction as an empty bar).
void dui_progress_bar(float fraction, const ImVec2& size, double time_seconds);
// Gives the last drawn item keyboard focus and shows the navigation cursor on it (1.86's
// SetKeyboardFocusHere skips buttons).
void dui_focus_last_item();
// The last item is hovered (also while disabled) for at least delay seconds.
bool dui_item_hovered_for(float delay_seconds);
// A tooltip with the text wrapped at wrap pixels (0: no wrapping).
void dui_tooltip(const char* text, float wrap = 0.f);
// Any popup of any level is open.
bool dui_any_popup_open();
// Text input is active somewhere.
bool dui_text_input_active();
// The navigation cursor is visible (1.86: the nav highlight is not disabled).
bool dui_nav_cursor_visible();
// Gamepad navigation from the first pad's buttons and sticks: fills io.NavInputs (1.86 has no
// gamepad keys). mask_held: buttons held when navigation turned on, ignored until released;
// bits clear in *mask_held as those buttons come up.
void dui_feed_nav_inputs(uint32_t buttons, const int16_t axes[6], uint32_t* mask_held);
// Places the mouse for this frame (1.86 has no mouse position events).
void dui_set_mouse_pos(float x, float y);
// The id of the last drawn item.
uint32_t dui_last_item_id();
// "Separator text": a label with a rule after it on the same line.
void dui_separator_text(const char* label);
// A text link (underlined on hover); true when clicked.
bool dui_text_link(const char* label);
