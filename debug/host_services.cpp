// The host services record and the answers of a program without a host frame.
#include "debug/host_services.h"

#include <cstdio>

#include "host/menus/menus.h"

namespace {
int no_key(const char*, int, int) { return 0; }
int no_button(const char*, int) { return 0; }
int no_mouse(float, float, int) { return 0; }
// Returns 0 as a refusal but still leaves a readable reason in buf for the caller to pass on.
int no_toggle(const char*, char* buf, int size) {
    if (buf && size > 0) std::snprintf(buf, static_cast<size_t>(size), "unavailable (debug tools not built)");
    return 0;
}
int no_aspect(int, int, int) { return 0; }
int no_window(unsigned, unsigned) { return 0; }
int no_native_wide_switch(int) { return 0; }
int no_native_wide() { return 0; }
// The pause depth and UI capture are asked for live, since they can be answered without a host
// frame; the other members are fixed. The text has no braces, and a buffer that is too small cuts
// it short.
void no_menu_host(char* buf, size_t size) {
    std::snprintf(buf, size,
                  "\"provider\":\"\",\"attached\":0,\"default_selection\":0,\"open\":0,\"paused\":0,\"pause_depth\":%d,"
                  "\"ui_capture\":%d,\"netplay\":0,\"internal_resolution\":0,\"fullscreen\":0,\"render_thread\":0,"
                  "\"frame_generation\":0,\"disc_count\":0,\"disc_mounted\":0,\"volume\":0,\"p1_deadzone\":0,"
                  "\"p2_device\":\"\",\"p1_cross_scancode\":0,\"p1_cross_button\":-1",
                  psx_host_pause_depth(), psx_host_ui_capture_active());
}
int no_stack_profile(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const int n = std::snprintf(buf, static_cast<size_t>(size),
                                "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":0,\"count\":0,\"samples\":[]}");
    // snprintf returns the length it wanted, not what it stored. For size 16 the result is
    // therefore 15, the characters really in buf before the terminator.
    return n < 0 ? 0 : n < size ? n : size - 1;
}
// Answers -1 for "off", because 0 would read as a level successfully released.
int no_dynres_force(int) { return -1; }
void no_dynres_status(char* buf, int size) {
    if (buf && size > 0) std::snprintf(buf, static_cast<size_t>(size), "\"enabled\":0");
}
void no_video_current(PsxHostVideoSettings* out) {
    if (out) *out = PsxHostVideoSettings{};
}
// No restart bits: nothing was applied, so nothing is reported as waiting for a restart.
int no_video_apply(const PsxHostVideoSettings*) { return 0; }
void no_video_applied(int* code, int* ss_milli, int* live_capable, int* live_failed) {
    if (code) *code = 0;
    if (ss_milli) *ss_milli = 1000;
    if (live_capable) *live_capable = 0;
    if (live_failed) *live_failed = 0;
}
void no_video_facts(DebugVideoFacts* out) {
    if (out) *out = DebugVideoFacts{};
}
// Total and lookup agree on an empty ring, so a reader that loops up to the total never starts.
uint64_t no_present_total() { return 0; }
bool no_present_get(uint64_t, PresentRecord*) { return false; }
// The request is ignored: a caller that sets 1 still reads back enabled as 0.
void no_turbo_loads(int, int* enabled, uint64_t* frames) {
    if (enabled) *enabled = 0;
    if (frames) *frames = 0;
}
void no_audio_sink(int, int* enabled, int* active, uint64_t* frames) {
    if (enabled) *enabled = 0;
    if (active) *active = 0;
    if (frames) *frames = 0;
}
uint64_t no_transitions() { return 0; }
int no_transition(uint64_t, LoadTransition*) { return 0; }
void no_audio_out(DebugAudioOut* out) {
    // Filled by position: three ints, three doubles, three counters. A field inserted in the
    // middle of the struct shifts these values.
    if (out) *out = DebugAudioOut{0, 0, 0, 0.0, 0.0, 0.0, 0, 0, 0};
}
void no_fmv_config(uint32_t* auto_skip, uint32_t* table, uint32_t* movie, uint32_t* hold, const char** path) {
    if (auto_skip) *auto_skip = 0;
    if (table) *table = 0;
    if (movie) *movie = 0;
    // The same hold of 4 that debug_get_fmv_config starts from; keep the two equal.
    if (hold) *hold = 4;
    if (path) *path = nullptr;
}
void no_before_quit() {}
// No presenter paces anything: the members keep their types with zero values.
int no_display_timing(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const int n = std::snprintf(buf, static_cast<size_t>(size), "\"pal\":0,\"swaps\":{}");
    return n < 0 ? 0 : n < size ? n : size - 1;
}
}  // namespace

// The service gets the addresses of locals, so an implementation never sees a null output here,
// whatever the caller leaves out. The starting values stand for anything a service does not write.
void debug_get_fmv_config(uint32_t* auto_skip, uint32_t* skip_total_table, uint32_t* skip_movie_id,
                          uint32_t* skip_no_xa_hold, const char** config_path) {
    uint32_t a = 0, t = 0, m = 0, h = 4;
    const char* p = nullptr;
    g_debug_host_services.fmv_config(&a, &t, &m, &h, &p);
    if (auto_skip) *auto_skip = a;
    if (skip_total_table) *skip_total_table = t;
    if (skip_movie_id) *skip_movie_id = m;
    if (skip_no_xa_hold) *skip_no_xa_hold = h;
    if (config_path) *config_path = p;
}

// The order must follow the members of DebugHostServices exactly. Several stubs share a signature,
// so a swap can compile unnoticed: with no_native_wide_switch in the place of no_dynres_force, a
// forced level would answer 0 instead of -1. The three nulls are start_refused_json,
// launcher_status_json and disc_warning_json, which callers must test before calling; the other
// members can be called directly.
DebugHostServices debug_host_services_defaults() {
    return DebugHostServices{no_key,           no_button,        no_mouse,         no_toggle,
                             no_aspect,        no_window,        no_menu_host,     no_native_wide_switch,
                             no_native_wide,   no_stack_profile, no_dynres_force,  no_dynres_status,
                             no_video_current, no_video_apply,   no_video_applied, no_video_facts,
                             no_present_total, no_present_get,   nullptr,          nullptr,
                             nullptr,          no_turbo_loads,   no_audio_sink,    no_transitions,
                             no_transition,    no_audio_out,     no_fmv_config,    no_display_timing,
                             no_before_quit};
}

// The order of static initialization between source files is not fixed, so a host should fill the
// record after main has begun, or these defaults may overwrite its entries.
DebugHostServices g_debug_host_services = debug_host_services_defaults();
