// SDL audio output: the one audio stream of the process, the pump that moves SPU output to
// it (through the resampling bridge, or straight into the stream's queue in legacy mode),
// the fast-forward sink and the audio-sync settings.
#pragma once

#include <cstdint>

#include "host/audio/resample_bridge.h"
#include "platform/sdl3_audio.h"

struct PsxSdlAudioSpec {
    int32_t freq;
    int32_t format;  // 0x8010: signed 16-bit little-endian
    uint8_t channels;
    uint8_t silence;
    uint16_t samples;
    uint32_t pull_mode;
    void (*callback)(void* userdata, uint8_t* buffer, int bytes);
    void* userdata;
};

// ---- SDL wrapper (one stream; device-id arguments are accepted and ignored) ----
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have);
void psx_sdl3_audio_feed(void* userdata, psx_sdl3::SDL_AudioStream* stream, int additional, int total);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_set_paused(uint32_t device, int paused);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear();
uint32_t psx_sdl_audio_queued_size();
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

// ---- host audio state (process-wide) ----
constexpr int kSdlAudioBufFrames = 2048;
constexpr int kSdlAudioFadeInFrames = 1764;

extern uint32_t sdl_audio_device;
extern RabBridge s_drc;
extern bool s_drc_ready;
extern int16_t sdl_audio_buf[kSdlAudioBufFrames * 2];
extern int32_t s_audio_gate;  // 0 pump, 1 nothing, 2 sink
extern int32_t sdl_audio_fadein_left;
extern int32_t g_audio_cycle_resync;
extern int32_t g_audio_unmute_resync;
// Times a pump dropped the stale SPU output that g_audio_cycle_resync asked it to.
extern uint64_t g_audio_cycle_resyncs;
extern uint64_t g_turbo_audio_sink_frames;
// The turbo audio sink switch and whether the last pump discarded SPU output.
extern int32_t g_turbo_audio_sink_enabled, g_turbo_audio_sink_active;
extern int32_t g_audio_host_rate;
extern uint64_t audio_bridge_inits;
extern uint64_t audio_stream_clears;
extern uint64_t audio_host_closes;
extern uint64_t g_legacy_underruns;

// KESTRIVEL_AUDIO_LEGACY set, not empty and not beginning with "0"; read once.
bool audio_legacy_mode();
void sdl_drc_callback(void* userdata, uint8_t* buffer, int bytes);
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
// The SPU output gate: non-zero while the host wants no SPU output on the ring.
int spu_output_suppressed(uint64_t first_cycle, int sample_count);
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_frames,
                        double* correction, int* legacy, int* host_rate);

// ---- audio-synchronised pacing settings ----
void psx_audio_sync_set_enabled(int on);
int psx_audio_sync_enabled();
int psx_audio_sync_set_target(unsigned ms);
int psx_audio_sync_target(int fallback);
int psx_audio_sync_set_diagnostics(int on);
int psx_audio_sync_diagnostics();
// Once per host frame: with audio-sync diagnostics on, an open device and a ready bridge, one
// "audio-buffer" line on standard error a second.
void audio_buffer_line_tick();
