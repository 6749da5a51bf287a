// HD movie frames: a picture of 24-bit movie output recognised in an HD movie pack (luma
// thumbnails, tracked playback, the CD sectors streamed) answers with the pack's HD image, decoded
// ahead of playback on worker threads.
#pragma once

#include <cstddef>
#include <cstdint>

// Which picture of which playback a lookup sees.
struct FmvFrameIdentity {
    uint64_t guest_cycle;
    uint64_t frame_count;
    uint64_t timeline_epoch;  // changed by the host after a state load
    uint64_t stream_generation;
    int32_t stream_start_lba;
    int32_t delivered_lba;
    uint32_t decode_count;
};

struct HdMovieFrame {
    const uint8_t* pixels;  // RGBA8, rows top first
    int width, height;
    uint64_t serial;  // changes whenever a different HD frame is handed out
};

// 1 with *out filled when an HD frame should be shown for the w x h picture (B,G,R,x words);
// the first call loads the pack. *out stays valid until the next lookup or shutdown.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int w, int h, int active_width, const FmvFrameIdentity* id,
                      HdMovieFrame* out);
void gpu_fmv_hd_reset_tracking();
// Stops the workers and frees everything; the next lookup loads the pack again.
void gpu_fmv_hd_shutdown();
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
// The state as JSON members (without braces).
char* gpu_fmv_hd_debug_json(char* buf, size_t size);
