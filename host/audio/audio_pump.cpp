// Moving SPU output to the audio stream, and the audio-sync settings.
#include <cstdlib>
#include <cstring>

#include "host/audio/audio_out.h"
#include "host/osd/host_osd.h"
#include "psx/spu.h"

uint32_t sdl_audio_device = 0;
RabBridge s_drc;
bool s_drc_ready = false;
int16_t sdl_audio_buf[kSdlAudioBufFrames * 2];
int32_t s_audio_gate = 0;
int32_t sdl_audio_fadein_left = 0;
int32_t g_audio_cycle_resync = 0;
int32_t g_audio_unmute_resync = 0;
uint64_t g_audio_cycle_resyncs = 0;
uint64_t g_turbo_audio_sink_frames = 0;
int32_t g_turbo_audio_sink_enabled = 1, g_turbo_audio_sink_active = 0;
int32_t g_audio_host_rate = 44100;
uint64_t audio_bridge_inits = 0;
uint64_t audio_stream_clears = 0;
uint64_t audio_host_closes = 0;
uint64_t g_legacy_underruns = 0;

namespace {

enum TraceType : uint32_t {
    kTracePump = 2,
    kTraceHighWater = 3,
    kTraceUnderrun = 4,
    kTraceSink = 10,
};

// Derived as 44100 frames * 4 bytes * 0.2 s = 35280. Above this many queued bytes a legacy pump
// still empties the SPU ring but queues nothing, which lets the device catch up and bounds the
// latency.
constexpr uint32_t kLegacyHighWaterBytes = 35280;  // 200 ms at 44.1 kHz stereo 16-bit

int s_sync_enabled = 0;
// Milliseconds. Applies while sync is enabled; switching sync off puts the 70 back.
int s_sync_target = 70;
int s_sync_diagnostics = 0;

}  // namespace

bool audio_legacy_mode() {
    static const bool legacy = [] {
        const char* v = std::getenv("KESTRIVEL_AUDIO_LEGACY");
        return v && v[0] != '\0' && v[0] != '0';
    }();
    return legacy;
}

// Reached through the stream's feed function. Until the bridge is ready it writes zeros, since the
// buffer arrives uninitialised and would otherwise be played as noise. One frame is 4 bytes (two
// 16-bit channels), so 4096 bytes ask the bridge for 1024 frames.
void sdl_drc_callback(void*, uint8_t* buffer, int bytes) {
    if (!buffer || bytes <= 0) return;
    if (!s_drc_ready) {
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        return;
    }
    auto* frames = reinterpret_cast<int16_t*>(buffer);
    const int n = bytes / 4;
    rab_pull(&s_drc, frames, n);
    audio_trace_pcm(2, frames, n);
}

// Picks a destination first, then takes at most one buffer of SPU output and sends it there. The
// ring is emptied even when nothing will be played, so stale sound does not pile up. The work
// buffer and the static counters are shared between calls, so two pumps must not overlap.
void sdl_audio_pump(bool sink) {
    g_turbo_audio_sink_active = sink ? 1 : 0;
    enum Path { kLegacy, kBridge, kDiscard, kSink };
    static int had_audio = 0;
    static uint64_t prev_underruns = 0;

    Path path = kSink;
    // Without a device the output takes the sink path, as in fast-forward. An open device whose
    // bridge is not ready discards instead, which leaves the sink counter alone.
    if (!sink && sdl_audio_device != 0) path = audio_legacy_mode() ? kLegacy : s_drc_ready ? kBridge : kDiscard;

    bool discard = path == kDiscard;
    uint32_t trace_value = 0;
    if (path == kLegacy) {
        const uint32_t q = psx_sdl_audio_queued_size();
        // An empty queue counts as an underrun once something has been queued; before that,
        // silence is just the normal start.
        if (q == 0 && had_audio) {
            ++g_legacy_underruns;
            audio_trace_event(kTraceUnderrun, 0, 0);
        }
        if (q > kLegacyHighWaterBytes) {
            audio_trace_event(kTraceHighWater, static_cast<int>(q), 0);
            discard = true;
        }
        trace_value = q;
    } else if (path == kBridge) {
        // After a resync the underrun baseline moves up to the current count, so underruns from
        // the interrupted stretch are not traced as new ones.
        if (g_audio_unmute_resync) {
            g_audio_unmute_resync = 0;
            prev_underruns = s_drc.underruns;
        } else if (s_drc.underruns > prev_underruns) {
            audio_trace_event(kTraceUnderrun, static_cast<int>(s_drc.underruns - prev_underruns), 1);
            prev_underruns = s_drc.underruns;
        }
        trace_value = static_cast<uint32_t>(s_drc.fill_ms);
    }

    spu_catch_up();
    // A requested resync throws away what the SPU ring holds and ends this pump, so playback
    // continues with fresh output from the next one. Legacy mode also empties the stream's queue;
    // otherwise the flag makes the next bridge pump rebase its underrun count.
    if (g_audio_cycle_resync) {
        spu_output_flush();
        g_audio_cycle_resync = 0;
        ++g_audio_cycle_resyncs;
        if (audio_legacy_mode() && sdl_audio_device != 0) {
            psx_sdl_audio_clear();
            ++audio_stream_clears;
        } else {
            g_audio_unmute_resync = 1;
        }
        return;
    }

    int n = spu_output_available();
    if (n <= 0) return;
    // Drops the surplus before popping, to fit the work buffer. With 3000 frames waiting, 952 are
    // dropped and 2048 remain; on the sink path the 952 still count as sunk.
    if (n > kSdlAudioBufFrames) {
        const uint32_t excess = static_cast<uint32_t>(n - kSdlAudioBufFrames);
        spu_output_drop(excess);
        if (path == kSink) g_turbo_audio_sink_frames += excess;
        n = kSdlAudioBufFrames;
    }
    audio_trace_event(kTracePump, n, trace_value);
    const int popped = static_cast<int>(spu_output_pop(sdl_audio_buf, static_cast<uint32_t>(n)));

    if (path == kSink) {
        g_turbo_audio_sink_frames += static_cast<uint64_t>(popped);
        audio_trace_event(kTraceSink, popped, 0);
        return;
    }
    if (discard || popped <= 0) return;

    // Linear fade-in that may span several pumps. With 882 of 1764 frames left the gain resumes at
    // 0.5 and rises by 1/1764 per frame; the remainder is stored for the next call.
    if (sdl_audio_fadein_left > 0) {
        const int left = sdl_audio_fadein_left;
        const int k = left < popped ? left : popped;
        double gain = 1.0 - static_cast<double>(left) / kSdlAudioFadeInFrames;
        for (int i = 0; i < k; ++i) {
            sdl_audio_buf[2 * i] = static_cast<int16_t>(sdl_audio_buf[2 * i] * gain);
            sdl_audio_buf[2 * i + 1] = static_cast<int16_t>(sdl_audio_buf[2 * i + 1] * gain);
            gain += 1.0 / kSdlAudioFadeInFrames;
        }
        sdl_audio_fadein_left = left - k;
    }
    const int volume = host_volume_get();
    if (volume < 100) {
        // The product is computed as int, so it cannot overflow 16 bits before the division:
        // -32768 at volume 50 gives -16384.
        for (int i = 0; i < popped * 2; ++i) sdl_audio_buf[i] = static_cast<int16_t>(sdl_audio_buf[i] * volume / 100);
    }

    if (path == kLegacy) {
        audio_trace_pcm(2, sdl_audio_buf, popped);
        psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, static_cast<uint32_t>(popped) * 4);
        had_audio = 1;
    } else {
        // The audio thread moves the same read position and counters in rab_pull, so the push
        // happens under the stream lock.
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, sdl_audio_buf, popped);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

void sdl_audio_pump_midframe() {
    if (s_audio_gate == 1) return;
    sdl_audio_pump(s_audio_gate == 2);
}

// Each output pointer may be null. Returns 1 when the figures describe a ready bridge or an open
// device, otherwise 0. Bridge fill is the value stored by the latest pull, not a fresh
// measurement.
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_frames,
                        double* correction, int* legacy, int* host_rate) {
    const bool legacy_mode = audio_legacy_mode();
    if (legacy) *legacy = legacy_mode ? 1 : 0;
    if (host_rate) *host_rate = g_audio_host_rate;
    if (!legacy_mode && s_drc_ready) {
        if (fill_ms) *fill_ms = s_drc.fill_ms;
        if (target_ms) *target_ms = s_drc.config.target_ms;
        if (underruns) *underruns = s_drc.underruns;
        if (overflow_frames) *overflow_frames = s_drc.overflow_frames;
        if (correction) *correction = s_drc.correction;
        return 1;
    }
    const bool open = sdl_audio_device != 0;
    // 176400 is the byte rate of 44.1 kHz stereo 16-bit, so 35280 queued bytes read as 200 ms.
    if (fill_ms) *fill_ms = open ? psx_sdl_audio_queued_size() / 176400.0 * 1000.0 : 0.0;
    if (target_ms) *target_ms = 0.0;
    if (underruns) *underruns = g_legacy_underruns;
    if (overflow_frames) *overflow_frames = 0;
    if (correction) *correction = 0.0;
    return open ? 1 : 0;
}

void psx_audio_sync_set_enabled(int on) {
    s_sync_enabled = on != 0;
    if (!s_sync_enabled) {
        s_sync_target = 70;
        s_sync_diagnostics = 0;
    }
}

int psx_audio_sync_enabled() { return s_sync_enabled; }

// Accepts 20 to 180 ms in steps of 5. Anything else, such as 72, returns 0 and keeps the earlier
// target.
int psx_audio_sync_set_target(unsigned ms) {
    if (ms < 20 || ms > 180 || ms % 5 != 0) return 0;
    s_sync_target = static_cast<int>(ms);
    return 1;
}

int psx_audio_sync_target(int fallback) { return s_sync_enabled ? s_sync_target : fallback; }

int psx_audio_sync_set_diagnostics(int on) {
    s_sync_diagnostics = on != 0;
    return s_sync_diagnostics;
}

int psx_audio_sync_diagnostics() { return s_sync_enabled && s_sync_diagnostics ? 1 : 0; }
