#include "host/audio_input_session.h"

#include <SDL.h>

#include <algorithm>

#include "host/audio/audio_out.h"
#include "host/input/input_config.h"
#include "host/input/players.h"
#include "host/input_config_files.h"
#include "host/state/host_state.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/video_timing.h"

namespace {

constexpr int32_t kDefaultDeadzone = 3277;

// SDL counts every start of a subsystem; the session gives back the one it took, so that a run
// of rematches (SDL stays up between them) does not pile up starts of the audio subsystem.
bool s_audio_subsystem_taken = false;

int32_t clamp_deadzone(int32_t v) { return std::clamp<int32_t>(v, 0, 32767); }

void set_players(const HostAudioInputSettings& s) {
    for (int i = 0; i < 2; ++i) {
        set_player_device(i, s.device[i] ? s.device[i] : "none", uint32_t(s.pad_mode[i]));
        g_players[i].preferred_instance = s.preferred_instance[i];
    }
}

// Power-on pads: every port is plugged or unplugged by its player's device first; then a live
// DualShock starts as one and any other port gets its profile's pad.
void power_on_pads() {
    for (int port = 0; port < 2; ++port) {
        const int profile = assert_sio_pad_profile(port, port == 0 && dev_any_input_enabled());
        if (live_pad_mode(port))
            sio_reset_dualshock(port);
        else
            sio_set_pad_type(port, pad_type_boot_for_slot(port, port, profile), 128, 128, 128, 128);
    }
}

void start_input(const char* argv0, const HostAudioInputSettings& s) {
    set_players(s);
    // The mapping file carries a deadzone of its own; the configured one replaces it.
    load_input_config(argv0);
    controller_deadzone = s.deadzone < 0 ? kDefaultDeadzone : clamp_deadzone(s.deadzone);
    for (int i = 0; i < 2; ++i)
        g_players[i].deadzone = s.player_deadzone[i] < 0 ? controller_deadzone : clamp_deadzone(s.player_deadzone[i]);
    controller_deadzone = g_players[0].deadzone;
    refresh_player_devices();
    power_on_pads();
}

// The SPU's sample events run only with a pump registered, so every session registers it, with
// or without a sound device: the guest sees the SPU interrupt at the same time either way.
void start_pump() {
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    sdl_audio_pump_midframe();
}

void start_audio(const HostAudioInputSettings& s) {
    audio_trace_init();
    // Taken once per session; an SDL_Quit since the last start gave it back already.
    if (!s_audio_subsystem_taken || !SDL_WasInit(SDL_INIT_AUDIO))
        s_audio_subsystem_taken = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (s_audio_subsystem_taken) {
        const bool legacy = audio_legacy_mode();
        PsxSdlAudioSpec want{};
        want.freq = 44100;
        want.format = 0x8010;
        want.channels = 2;
        want.samples = 1024;
        if (!legacy) {
            want.pull_mode = 1;
            want.callback = sdl_drc_callback;
        }
        PsxSdlAudioSpec have{};
        sdl_audio_device = psx_sdl_audio_open(&want, &have);
        if (sdl_audio_device && !legacy) {
            RabConfig c;
            rab_config_defaults(&c);
            c.in_rate = 44100;
            c.out_rate = have.freq;
            c.target_ms = psx_audio_sync_target(s.audio_buffer_ms);
            if (rab_init(&s_drc, &c) == 0) {
                ++audio_bridge_inits;
                s_drc_ready = true;
            }
        }
        if (sdl_audio_device) {
            g_audio_host_rate = have.freq;
            audio_trace_set_tap_rate(2, have.freq);
            psx_sdl_audio_resume(sdl_audio_device);
        }
    }
    start_pump();
}

}  // namespace

HostAudioInputSettings host_audio_input_settings_from_run() {
    HostAudioInputSettings s;
    for (int i = 0; i < 2; ++i) {
        s.device[i] = g_run.pad_device[i].c_str();
        s.pad_mode[i] = g_run.pad_mode[i];
        s.player_deadzone[i] = g_run.pad_deadzone[i];
    }
    s.deadzone = g_run.pad_deadzone[0];
    s.audio_buffer_ms = g_run.audio_buffer_ms;
    return s;
}

void host_audio_input_session_start(const char* argv0, const HostAudioInputSettings& settings) {
    start_input(argv0, settings);
    start_audio(settings);
}

void host_audio_input_headless_session_start(const HostAudioInputSettings& settings) {
    set_players(settings);
    power_on_pads();
    audio_trace_init();
    start_pump();
}

void host_audio_input_session_shutdown() {
    if (sdl_audio_device) {
        ++audio_stream_clears;
        psx_sdl_audio_clear();
        ++audio_host_closes;
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    if (s_drc_ready) {
        rab_free(&s_drc);
        s_drc_ready = false;
    }
    // A quit of a subsystem SDL no longer runs would still take a count from the events subsystem.
    if (s_audio_subsystem_taken && SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    s_audio_subsystem_taken = false;
    close_player(0);
    close_player(1);
}
