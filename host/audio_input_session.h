// Session bring-up and teardown of host input (mapping file, deadzones, players, power-on pads)
// and host audio (device, resampling bridge, pump hooks).
#pragma once

#include <cstdint>

struct HostAudioInputSettings {
    const char* device[2] = {"keyboard", "none"};
    int32_t pad_mode[2] = {1, 1};           // 1 analog, 2 digital, 3 neGcon
    int32_t deadzone = -1;                  // negative: the default
    int32_t player_deadzone[2] = {-1, -1};  // negative: the global one
    int32_t preferred_instance[2] = {-1, -1};
    int32_t audio_buffer_ms = 180;
};

// The settings of the current run (game.toml and settings.toml as merged at start-up).
HostAudioInputSettings host_audio_input_settings_from_run();

void host_audio_input_session_start(const char* argv0, const HostAudioInputSettings& settings);
// Without a window: the players' pads on the console ports, the audio trace and the pump hooks as
// in a windowed session, but no mapping file, host device or audio device.
void host_audio_input_headless_session_start(const HostAudioInputSettings& settings);
void host_audio_input_session_shutdown();
