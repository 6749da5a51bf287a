// Test seam: with LNG_ITEM_TRACE naming a file, each frame writes one line "name x y w h enabled"
// per traced widget (window coordinates in pixels), so tests click what the program drew, and
// "nav_NAME 0 0 0 0 1" for the widget that shows the navigation cursor.
#pragma once

void item_trace_begin_frame();
// Records the last drawn item under name.
void item_trace(const char* name, bool enabled);
// Records the open view as the pseudo item "view_N" (no rectangle).
void item_trace_view(int view);
void item_trace_end_frame();
// The traced widget that showed the navigation cursor in the last frame ("" for none).
const char* item_trace_nav_name();
