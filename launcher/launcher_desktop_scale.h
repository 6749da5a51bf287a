// The desktop's own UI scale where the window system does not scale windows itself (X11): from the
// resource database's Xft.dpi, else from the screen's size in pixels and millimetres.
#pragma once

// The scale for a resource-database text (may be null), a screen width in pixels and in
// millimetres (0 when unknown): Xft.dpi / 96, else the screen's dots per inch / 96; down to a
// quarter step, 1 when below 1.25 or unknown, at most 4.
float launcher_desktop_scale_of(const char* resources, int screen_px, int screen_mm);
// The X display's scale, asked once per process; 1 without an X display.
float launcher_desktop_scale();
