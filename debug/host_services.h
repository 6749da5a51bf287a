// What the debug commands ask of the host program: event injection, window and display aspect,
// and the menu host's state. The host fills the record at start-up; until then (and in programs
// without a host frame) every service refuses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/video/cadence.h"
#include "host/video/video_settings.h"

// The host's side of video_info: dynamic resolution, the resolution choice and the window.
struct DebugVideoFacts {
    int dynamic, level, floor;
    int preset, reference_lines, requested_scale;
    int hidpi_window, window_w, window_h, drawable_w, drawable_h;
};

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
    // Dynamic resolution: the level forced (0 releases; -1 when it is off) and its status members.
    int (*dynres_force)(int scale);
    void (*dynres_status_json)(char* buf, int size);
    // The video settings record, its live application (the restart bits) and the applied state.
    void (*video_current)(PsxHostVideoSettings* out);
    int (*video_apply_live)(const PsxHostVideoSettings* want);
    void (*video_resolution_applied)(int* code, int* ss_milli, int* live_capable, int* live_failed);
    void (*video_facts)(DebugVideoFacts* out);
    // The host's present ring.
    uint64_t (*present_ring_total)();
    bool (*present_ring_get)(uint64_t seq, PresentRecord* out);
    // Writes the display timing and pacing members (without braces); their length.
    int (*display_timing_json)(char* buf, int size);
};

extern DebugHostServices g_debug_host_services;
DebugHostServices debug_host_services_defaults();
