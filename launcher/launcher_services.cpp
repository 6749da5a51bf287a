#include "launcher/launcher_services.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/start_refusal.h"
#include "host/state/startup_state.h"
#include "platform/clock.h"

namespace {
bool timing_enabled() {
    for (const char* name : {"PSX_LAUNCHER_BOOT_TIMING", "LNG_BOOT_TIMING"}) {
        const char* v = std::getenv(name);
        if (v && *v && !(v[0] == '0' && v[1] == 0)) return true;
    }
    return false;
}
}  // namespace

void launcher_boot_timing_mark(const char* name) {
    static const bool enabled = timing_enabled();
    if (!enabled) return;
    static uint64_t first = 0, last = 0;
    const uint64_t now = platform::mono_ns();
    if (!first) first = last = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", double(now - last) / 1e6,
                 double(now - first) / 1e6, name ? name : "");
    last = now;
}

void launcher_warning(const char* title, const char* text) {
    ++s_player_message_seq;
    s_player_message_title = title ? title : "";
    s_player_message_text = text ? text : "";
    std::fprintf(stderr, "%s: %s\n", s_player_message_title.c_str(), s_player_message_text.c_str());
    if (!g_headless && !g_hidden_window)
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, s_player_message_title.c_str(), s_player_message_text.c_str(),
                                 nullptr);
}
