// What the debug commands ask of the host program: event injection, window and display aspect,
// and the menu host's state. The host fills the record at start-up; until then (and in programs
// without a host frame) every service refuses.
#pragma once

#include <cstddef>

struct DebugHostServices {
    int (*push_host_key)(const char* name, int down, int mod);
    int (*push_host_button)(const char* name, int down);
    int (*push_host_mouse)(float x, float y, int wheel);
    int (*toggle_key)(const char* name, char* buf, int size);
    int (*display_aspect)(int num, int den, int adaptive);
    int (*window_size)(unsigned w, unsigned h);
    // Writes the menu host's JSON members (without braces).
    void (*menu_host_json)(char* buf, size_t size);
    // The native-wide switch: 1 when switched, 0 when the program has none.
    int (*set_native_wide)(int on);
    int (*native_wide)();
    // Writes the host stack profile object; its length.
    int (*stack_profile_json)(char* buf, int size);
    // Writes the display timing and pacing members (without braces); their length.
    int (*display_timing_json)(char* buf, int size);
};

extern DebugHostServices g_debug_host_services;
DebugHostServices debug_host_services_defaults();
