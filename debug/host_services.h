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

// One edge of the host's load state (CD data read, load, turbo), recorded by the host VBlank.
struct LoadTransition {
    uint32_t frame;
    uint64_t host_ms;
    uint8_t read, load, turbo;
    uint32_t load_run;
};

// The host's audio output as the audio statistics show it.
struct DebugAudioOut {
    int active, legacy, host_rate;
    double fill_ms, target_ms, correction;
    uint64_t underruns, overflow_drops;
    uint64_t cycle_resyncs;  // stale sound dropped after a pause, a menu or a state load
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
    // The run report's start-refusal record, launcher status and disc warning: a JSON document or
    // "null"; its length. Null in programs without a host start-up.
    size_t (*start_refused_json)(char* buf, size_t size);
    size_t (*launcher_status_json)(char* buf, size_t size);
    size_t (*disc_warning_json)(char* buf, size_t size);
    // The turbo-loads switch (set 0 or 1; -1 leaves it) and the frames run in turbo for loads.
    void (*turbo_loads)(int set, int* enabled, uint64_t* frames);
    // The turbo audio sink switch (as above), whether it discards now and the SPU frames discarded.
    void (*turbo_audio_sink)(int set, int* enabled, int* active, uint64_t* frames);
    uint64_t (*load_transition_total)();
    // 1 with the record of that sequence number while it is among the newest 512, else 0.
    int (*load_transition_get)(uint64_t seq, LoadTransition* out);
    void (*audio_out)(DebugAudioOut* out);
    // The FMV-skip setup: automatic skip, skip total-table address, movie id, no-XA hold, and the
    // active configuration path (null when none).
    void (*fmv_config)(uint32_t* auto_skip, uint32_t* skip_total_table, uint32_t* skip_movie_id,
                       uint32_t* skip_no_xa_hold, const char** config_path);
    // Writes the display timing and pacing members (without braces); their length.
    int (*display_timing_json)(char* buf, int size);
    // Before a quit the debug server was asked for: the steps every ending of a run takes (the
    // captured code written and compiled).
    void (*before_quit)();
};

extern DebugHostServices g_debug_host_services;
DebugHostServices debug_host_services_defaults();

// The FMV-skip setup through the host's service; every output is optional.
void debug_get_fmv_config(uint32_t* auto_skip, uint32_t* skip_total_table, uint32_t* skip_movie_id,
                          uint32_t* skip_no_xa_hold, const char** config_path);
