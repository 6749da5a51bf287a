// The movie auto-skip and the audio hand-off of the host frame: the skip ends a title's movies by
// itself when its configuration says how, and the sound is muted with a fade while it acts, sunk
// while the game runs faster than real time, and handed to the device otherwise. Emulation thread.
#pragma once

#include <cstdint>

// Set at session start from the title's configuration.
extern bool g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;
extern uint32_t g_fmv_skip_movie_id, g_fmv_skip_total_table;
extern uint16_t g_fmv_skip_end_total;

struct FmvSkipState {
    int64_t last_mdec;  // the decoder's decode count at the previous frame, -1 before the first
    int hold;           // skipping frames still allowed without new decoder activity
};

// Whether the skip acts this frame, from the decode count and whether an XA stream plays.
int fmv_skip_decide(FmvSkipState* s, uint32_t decode_count, int xa, int no_xa, int no_xa_hold);
// The decision on the live machine and, when it acts, the skip itself (the movie's total written
// through the host write path, or START held on port 1). 1 when this is a movie-skip frame.
int frame_movie_skip(int netplay_active, int selfcheck_resim);

struct AudioMute {
    int muted;
    int hangover;
};
enum AudioMuteStep { kAudioMuteFade, kAudioMuteSilent, kAudioMuteRelease, kAudioMuteNone };
// What the mute does this frame: fade the last sound out (first skipping frame), stay silent
// (skipping, or the hang-over after it), release with a fade-in, or nothing.
AudioMuteStep audio_mute_step(AudioMute* m, int movie);
// Multiplies n stereo frames by a gain that starts at (1 - left / 1764) × volume / 100 and falls
// to 0 at the last frame, each sample truncated toward 0.
void audio_mute_fade_out(int16_t* frames, int n, int fadein_left, int volume);

// The catch-up sink: after the device ran dry behind a late frame, sound that would overfill the
// bridge is sunk instead of played so the stream catches up with the picture.
struct AudioCatchUp {
    uint64_t underruns;  // the bridge's underruns seen last frame
    int active;
};
struct AudioCatchUpSeen {
    bool eligible;  // audio sync on, no netplay, wall pacing
    bool busy;      // the frame sinks or mutes already
    uint64_t underruns;
    uint64_t deadline, now, period_ticks;  // the pacer's deadline, the counter, one frame in ticks
    double fill_ms, target_ms;
};
// Steps the record; true when this frame's sound is to be sunk for catching up.
bool audio_catch_up_step(AudioCatchUp* c, const AudioCatchUpSeen& s);

// The frame's audio hand-off (nothing while the past is simulated again).
void frame_audio_handoff(int turbo, int movie, bool fast_forward_held, bool resim);

// Session start: the skip and the mute forget what they saw.
void frame_movies_reset();
