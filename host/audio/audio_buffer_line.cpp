// The audio-buffer line: with audio-synchronised pacing and its diagnostics on, or with
// PSX_AUDIO_BUFFER_LINE set, once a second the resampling bridge's fill and counters on standard error.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include "host/audio/audio_out.h"
#include "platform/log.h"

namespace {
uint64_t s_previous = 0;  // performance counter of the last line, 0 = none

// Read once per process; set, not empty, not beginning with '0'.
bool line_switch() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_AUDIO_BUFFER_LINE");
        return v && *v && *v != '0';
    }();
    return on;
}
}  // namespace

void audio_buffer_line_tick() {
    // The first line comes as soon as the diagnostics are (back) on.
    const bool wanted = psx_audio_sync_diagnostics() || line_switch();
    if (!wanted) s_previous = 0;
    if (!wanted || !sdl_audio_device || !s_drc_ready || audio_legacy_mode()) return;
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t freq = SDL_GetPerformanceFrequency() ? SDL_GetPerformanceFrequency() : 1;
    if (s_previous && now - s_previous < freq) return;
    s_previous = now;
    psx_sdl_audio_lock(sdl_audio_device);
    const double target = s_drc.config.target_ms;
    const uint64_t underruns = s_drc.underruns, overflows = s_drc.overflow_frames;
    const double written = double(s_drc.write_pos), read = s_drc.read_pos;
    const double rate = s_drc.config.in_rate > 0.0 ? s_drc.config.in_rate : 44100.0;
    psx_sdl_audio_unlock(sdl_audio_device);
    const double fill = std::max(0.0, written - read) * 1000.0 / rate;
    platform::log_raw(
        "audio-buffer time_ms=%.1f configured_target_ms=%d active_target_ms=%.1f fill_ms=%.2f underruns=%llu "
        "overflow_frames=%llu device_closes=%llu stream_clears=%llu bridge_initializations=%llu\n",
        double(now) * 1000.0 / double(freq), psx_audio_sync_target(180), target, fill, (unsigned long long)underruns,
        (unsigned long long)overflows, (unsigned long long)audio_host_closes, (unsigned long long)audio_stream_clears,
        (unsigned long long)audio_bridge_inits);
}
