// Test plugin "test.host" for the host's side of the mod interface, registered before main only when
// PLUGTEST_HOST names a scenario:
// - "setters": calls the presentation setters once each at activation (accepted and refused rows);
// - "mouse": installs a local mouse policy whose stick follows the mouse while captured (then tries
//   a second, 24-byte record), printing each policy event;
// - "adaptive" and "adaptive-any": the adaptive display aspect up to 16:9 or without a limit;
// - "movie-skip": switches the automatic movie skip on;
// - "live": when the file PLUGTEST_HOST_TRIGGER appears, sets the option PLUGTEST_HOST_OPTION
//   ("package feature key value") live, once.
// Every VBlank the display aspect is printed when it changes ("plugtest: aspect N:D").
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "host/input/local_mouse.h"
#include "host/mod_presentation.h"
#include "host/video/window.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/host_mod_requests.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/plugin_options.h"

namespace {

std::string scenario() {
    const char* s = std::getenv("PLUGTEST_HOST");
    return s ? s : "";
}

void say(const std::string& line) {
    std::printf("plugtest: %s\n", line.c_str());
    std::fflush(stdout);
}

void setters() {
    struct Row {
        const char* name;
        int (*call)();
    };
    const Row rows[] = {
        {"fixed 16:9", [] { return psx_mod_set_fixed_display_aspect(16, 9); }},
        {"fixed 4:4", [] { return psx_mod_set_fixed_display_aspect(4, 4); }},
        {"adaptive 0:0", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }},
        {"adaptive 0:9", [] { return psx_mod_set_adaptive_display_aspect(0, 9); }},
        {"vblank 120", [] { return psx_mod_set_native_vblank_rate(120); }},
        {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }},
        {"disc speed 0 300", [] { return psx_mod_set_disc_speed(0, 300); }},
        {"auto skip 2", [] { return psx_mod_set_auto_skip_fmv(2); }},
        {"load acceleration 2000 0", [] { return psx_mod_set_load_acceleration(2000, 0); }},
    };
    for (const Row& r : rows) {
        std::fflush(stdout);
        std::fflush(stderr);
        say(std::string(r.name) + " -> " + std::to_string(r.call()));
    }
    say("vsync forced off by " + KestrivelV4::mod_runtime_vsync_forced_off_features());
}

// Mouse look: the stick moves with the motion seen since the capture began.
double s_dx = 0.0, s_dy = 0.0;
bool s_captured = false;

int always_active(uint32_t) { return 1; }

void on_mouse_event(const PSXModMouseEvent* e) {
    if (e->kind == 0 && !s_captured) return;  // the idle policy is reset every frame
    if (e->kind == 0 || e->kind == 1) s_dx = s_dy = 0.0;
    s_captured = e->kind != 0;
    if (e->kind == 2) {
        s_dx += e->x;
        s_dy += e->y;
    }
    say("mouse event " + std::to_string(e->kind));
}

uint32_t stick_byte(double d) {
    const double v = 128.0 + d;
    return v < 0.0 ? 0u : v > 255.0 ? 255u : uint32_t(v);
}

void sample_stick(uint64_t, PSXModMouseStick* s) {
    s->active = 1;
    s->x = stick_byte(s_dx);
    s->y = stick_byte(s_dy);
}

void mouse() {
    const PSXModMousePolicy policy{32, 0, always_active, on_mouse_event, sample_stick};
    say("install -> " + std::to_string(psx_mod_set_local_mouse_policy(&policy)));
    PSXModMousePolicy small = policy;
    small.struct_size = 24;
    std::fflush(stdout);
    say("second install -> " + std::to_string(psx_mod_set_local_mouse_policy(&small)));
}

void activation() {
    const std::string s = scenario();
    if (s == "setters") setters();
    if (s == "mouse") mouse();
    if (s == "movie-skip") say("auto skip 1 -> " + std::to_string(psx_mod_set_auto_skip_fmv(1)));
    if (s == "adaptive") say("adaptive -> " + std::to_string(psx_mod_set_adaptive_display_aspect(16, 9)));
    if (s == "adaptive-any") say("adaptive -> " + std::to_string(psx_mod_set_adaptive_display_aspect(0, 0)));
}

int s_num = 0, s_den = 0;
bool s_fired = false;

void vblank() {
    if (g_video_aspect_num != s_num || g_video_aspect_den != s_den) {
        s_num = g_video_aspect_num;
        s_den = g_video_aspect_den;
        say("aspect " + std::to_string(s_num) + ":" + std::to_string(s_den));
    }
    const char* trigger = std::getenv("PLUGTEST_HOST_TRIGGER");
    const char* option = std::getenv("PLUGTEST_HOST_OPTION");
    if (s_fired || !trigger || !option || !std::filesystem::exists(trigger)) return;
    s_fired = true;
    std::istringstream words(option);
    std::string package, feature, key, value;
    words >> package >> feature >> key >> value;
    say("set option live -> " +
        std::to_string(psx_mod_set_option_live(package.c_str(), feature.c_str(), key.c_str(), value.c_str())));
}

const bool s_registered = [] {
    if (scenario().empty()) return false;
    KestrivelV4::mod_register_activation_plugin("test.host", activation);
    KestrivelV4::mod_register_vblank_plugin("test.host", vblank);
    return true;
}();

}  // namespace
