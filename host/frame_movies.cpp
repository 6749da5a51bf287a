// A movie is recognised by new decoder work each frame; the skip keeps acting a few frames past the
// last decode, so the game's own end-of-movie check sees it. The mute holds 8 frames after the skip
// so the title's next sound does not start mid-way through the movie's.
#include "host/frame_movies.h"

#include <SDL.h>

#include <algorithm>

#include "host/audio/audio_out.h"
#include "host/audio/resample_bridge.h"
#include "host/frame.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "netplay/netplay_session.h"
#include "psx/bios.h"
#include "psx/cdrom.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/spu.h"

bool g_fmv_skip_no_xa = false;
int g_fmv_skip_no_xa_hold = 4;
uint32_t g_fmv_skip_movie_id = 0, g_fmv_skip_total_table = 0;
uint16_t g_fmv_skip_end_total = 3;

namespace {

constexpr int kXaHold = 4;
constexpr int kMuteHangover = 8;

FmvSkipState s_fmv{-1, 0};
AudioMute s_mute{};
AudioCatchUp s_catch_up{};
int s_sink_was_active = 0;

}  // namespace

int fmv_skip_decide(FmvSkipState* s, uint32_t decode_count, int xa, int no_xa, int no_xa_hold) {
    // The first look after a reset only learns the count: a machine that decoded before is no movie.
    const bool fresh = s->last_mdec >= 0 && int64_t(decode_count) != s->last_mdec;
    s->last_mdec = int64_t(decode_count);
    if (!fresh) {
        if (s->hold < 1) return 0;
        if (s->hold-- == 1) return 0;
        return xa || no_xa ? 1 : 0;
    }
    if (xa) {
        s->hold = kXaHold;
        return 1;
    }
    if (no_xa) {
        s->hold = no_xa_hold;
        return no_xa_hold > 0 ? 1 : 0;
    }
    if (s->hold >= 1) --s->hold;
    return 0;
}

int frame_movie_skip(int netplay_active, int selfcheck_resim) {
    if (!g_auto_skip_fmv || netplay_active || selfcheck_resim) return 0;
    if (!fmv_skip_decide(&s_fmv, mdec_get_decode_count(), cdrom_xa_stream_active(), g_fmv_skip_no_xa ? 1 : 0,
                         g_fmv_skip_no_xa_hold))
        return 0;
    if (g_fmv_skip_total_table) {
        // Through the host write path, so code guards see the store.
        const uint32_t movie = psx_read_byte(g_fmv_skip_movie_id);
        psx_host_write_half(g_fmv_skip_total_table + 2 * movie, g_fmv_skip_end_total);
    } else {
        sio_set_pad_state_slot(0, 0xFFF7);
    }
    return 1;
}

AudioMuteStep audio_mute_step(AudioMute* m, int movie) {
    if (movie) {
        const bool first = !m->muted;
        m->muted = 1;
        m->hangover = kMuteHangover;
        return first ? kAudioMuteFade : kAudioMuteSilent;
    }
    if (!m->muted) return kAudioMuteNone;
    if (m->hangover > 0) {
        --m->hangover;
        return kAudioMuteSilent;
    }
    m->muted = 0;
    return kAudioMuteRelease;
}

void audio_mute_fade_out(int16_t* frames, int n, int fadein_left, int volume) {
    const double start = (1.0 - double(fadein_left) / kSdlAudioFadeInFrames) * volume / 100.0;
    for (int i = 0; i < n; ++i) {
        const double gain = n > 1 ? start * double(n - 1 - i) / double(n - 1) : 0.0;
        frames[2 * i] = static_cast<int16_t>(frames[2 * i] * gain);
        frames[2 * i + 1] = static_cast<int16_t>(frames[2 * i + 1] * gain);
    }
}

bool audio_catch_up_step(AudioCatchUp* c, const AudioCatchUpSeen& s) {
    const uint64_t previous = c->underruns;
    c->underruns = s.underruns;
    if (!s.eligible) {
        c->active = 0;
        return false;
    }
    if (s.underruns < previous || s.deadline == 0 || s.busy || s.period_ticks == 0 || s.now < s.deadline) {
        c->active = 0;
        return false;
    }
    if (s.underruns > previous && s.now >= s.deadline + s.period_ticks) c->active = 1;
    return c->active && s.target_ms > 0 && s.fill_ms >= s.target_ms;
}

namespace {

// What the bridge and the pacer say this frame; false without a device or a ready bridge.
bool catch_up_seen(bool busy, AudioCatchUpSeen* s) {
    if (sdl_audio_device == 0 || !s_drc_ready) return false;
    psx_sdl_audio_lock(sdl_audio_device);
    s->underruns = s_drc.underruns;
    const double written = double(s_drc.write_pos), read = s_drc.read_pos;
    const double rate = s_drc.config.in_rate;
    s->target_ms = s_drc.config.target_ms;
    psx_sdl_audio_unlock(sdl_audio_device);
    s->fill_ms = rate > 0 ? std::max(0.0, written - read) * 1000.0 / rate : 0.0;
    s->deadline = s_frame_pacer;
    s->now = SDL_GetPerformanceCounter();
    s->period_ticks = uint64_t(double(SDL_GetPerformanceFrequency()) * g_frame_period_ms / 1000.0);
    s->busy = busy;
    s->eligible = psx_audio_sync_enabled() && !psx_netplay_active() && present_should_wall_pace();
    return true;
}

// The last sound before the skip, faded out, goes to the device in one piece.
void fade_out_to_device() {
    const int volume = host_volume_get();
    const int left = sdl_audio_fadein_left;
    sdl_audio_fadein_left = 0;
    spu_catch_up();
    const int n = int(spu_output_pop(sdl_audio_buf, kSdlAudioFadeInFrames));
    if (n <= 0) return;
    audio_mute_fade_out(sdl_audio_buf, n, left, volume);
    audio_trace_event(5, n, 0);
    if (sdl_audio_device == 0) return;
    if (audio_legacy_mode()) {
        audio_trace_pcm(2, sdl_audio_buf, n);
        psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, uint32_t(n) * 4);
    } else if (s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, sdl_audio_buf, n);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

}  // namespace

void frame_audio_handoff(int turbo, int movie, bool fast_forward_held, bool resim) {
    if (resim) {
        // A replayed tick's sound was heard when the tick first played: the SPU keeps its output off the
        // ring until live play goes on, and what the first replayed frame made is dropped.
        s_audio_gate = 1;
        spu_output_drop(uint32_t(spu_output_available()));
        return;
    }
    const bool synced = psx_audio_sync_enabled() != 0;
    bool sink = turbo && g_turbo_audio_sink_enabled;
    if (synced && (psx_bios_hle_boot_turbo_active() || (fast_forward_held && g_fast_forward_preference != 1.0)))
        sink = true;
    {
        bool busy = sink || movie;
        if (!busy && g_turbo_audio_sink_active) busy = !s_catch_up.active;
        AudioCatchUpSeen seen{};
        if (!catch_up_seen(busy, &seen))
            s_catch_up = {};
        else if (audio_catch_up_step(&s_catch_up, seen))
            sink = true;
    }
    audio_trace_note_frame(int(host_frame_counter()));
    switch (audio_mute_step(&s_mute, movie)) {
        case kAudioMuteFade:
            fade_out_to_device();
            s_audio_gate = 1;
            return;
        case kAudioMuteSilent: s_audio_gate = 1; return;
        case kAudioMuteRelease:
            sdl_audio_fadein_left = kSdlAudioFadeInFrames;
            audio_trace_event(6, kSdlAudioFadeInFrames, 0);
            g_audio_unmute_resync = 1;
            break;
        case kAudioMuteNone: break;
    }
    if (sink) {
        if (!s_sink_was_active) {
            s_sink_was_active = 1;
            audio_trace_event(5, 0, 2);
        }
        g_turbo_audio_sink_active = 1;
        s_audio_gate = 2;
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    if (s_sink_was_active) {
        s_sink_was_active = 0;
        // The bridge re-joins the stream with its own cross-fade; elsewhere the sound fades in.
        int fade = kSdlAudioFadeInFrames;
        if (synced && sdl_audio_device != 0 && s_drc_ready && !audio_legacy_mode()) {
            fade = 0;
            psx_sdl_audio_lock(sdl_audio_device);
            rab_resume_after_sink(&s_drc);
            psx_sdl_audio_unlock(sdl_audio_device);
        }
        sdl_audio_fadein_left = fade;
        audio_trace_event(6, fade, 2);
        g_audio_unmute_resync = 1;
    }
    s_audio_gate = 0;
    sdl_audio_pump(false);
}

void frame_movies_reset() {
    s_fmv = {-1, 0};
    s_mute = {};
    sdl_audio_fadein_left = 0;
}
