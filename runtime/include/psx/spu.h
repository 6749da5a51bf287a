// The sound processor: registers, voices, reverb, CD-audio input, output ring, snapshot,
// debug records, the shadow mix and the audio trace. Emulation thread only unless noted.
#pragma once

#include <cstdint>

// ---- registers, sound RAM, DMA ----------------------------------------------------------
void spu_init();
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint16_t value);
uint16_t spu_ctrl_read();
// One DMA word carries two 16-bit units of sound RAM, so filling the console's 512 KiB takes
// 131,072 words.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
int spu_dma_ready();
uint8_t* spu_get_ram();
uint8_t* spu_get_ram_ptr();
int spu_get_ram_bytes();
uint32_t spu_ram_peek(uint32_t offset, void* buffer, uint32_t length);

// Mod sample banks (index 1-31; bank 0 is sound RAM).
int spu_register_sample_bank(uint32_t index, const void* data, uint32_t length);
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);
uint32_t spu_sample_bank_epoch();

// ---- catch-up and mixing ----------------------------------------------------------------
typedef int (*SpuOutputGate)(uint64_t first_cycle, int sample_count);  // non-zero: keep off the ring
// count is in stereo frames, so the buffer holds twice as many samples: 735 frames, a sixtieth of
// a second at 44,100 Hz, are 1470 values. Frame i has its left sample at 2*i and its right one at
// 2*i+1.
typedef void (*SpuPcmOverlay)(int16_t* frames, int count);             // interleaved L/R, writable
void spu_catch_up();
// The console makes one sample every 768 CPU cycles (33,868,800 / 44,100), which relates the
// gate's first_cycle to its sample_count: 10 samples span 7680 cycles.
void spu_set_output_gate(SpuOutputGate gate);
void spu_set_pcm_overlay(SpuPcmOverlay overlay);

// ---- CD-audio input, output ring, private voices ------------------------------------------
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset();
int spu_cd_snapshot_bytes();
void spu_cd_snapshot_write(uint8_t* buffer);
int spu_cd_snapshot_validate(const uint8_t* buffer, uint32_t length);
int spu_cd_snapshot_read(const uint8_t* buffer, uint32_t length);

int spu_output_available();
// Samples the output gate kept off the ring cannot be popped here, so the amount available may be
// less than the emulated time suggests.
uint32_t spu_output_pop(int16_t* buffer, uint32_t count);
void spu_output_drop(uint32_t n);
void spu_output_flush();
uint64_t spu_output_overflow_drops();

int spu_private_voice_play(uint32_t voice, uint32_t bank, const int16_t* params, uint32_t mode);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(uint32_t voice, int16_t left, int16_t right);
uint32_t spu_private_voice_active();

// ---- snapshot, events, debug records ------------------------------------------------------
int spu_snapshot_bytes();
int spu_snapshot_len_ok(int length);
void spu_snapshot_write(uint8_t* buffer);
int spu_snapshot_validate(const uint8_t* buffer, uint32_t length);
int spu_snapshot_read(const uint8_t* buffer, uint32_t length);
void spu_snapshot_part_digests(uint32_t digests[3]);

// Kinds start at 1, so a zero-filled SpuEvent is not mistaken for a real event. The uint8_t base
// matches SpuEvent::kind.
enum : uint8_t {
    SPU_EVENT_KEYON = 1,
    SPU_EVENT_KEYOFF = 2,
    SPU_EVENT_END_STOP = 3,
    SPU_EVENT_END_LOOP = 4,
    SPU_EVENT_IRQ = 5,
};

struct SpuEvent {
    uint64_t sequence;
    uint32_t frame;
    uint8_t kind;
    uint8_t voice;  // 0-47, 255 for IRQ
    uint16_t pitch;
    uint32_t address;
    uint16_t adsr_lo;
    uint16_t adsr_hi;
    uint16_t vol_l;
    uint16_t vol_r;
    // Fills bytes 28 to 31, which the eight-byte alignment of sequence would otherwise leave as
    // unnamed padding.
    uint8_t zero[4];
};
static_assert(sizeof(SpuEvent) == 32);

// The frame, pitch, ADSR and volume fields of the record are not parameters, so they have to come
// from the sound processor's state at the time of the call. Call it while that state still
// describes the event.
void spu_event_record(uint8_t kind, int voice, uint32_t address);
uint64_t spu_event_total();
uint32_t spu_event_get(SpuEvent* events, uint32_t count);
void spu_event_reset();

struct SpuDebugInfo {
    uint16_t control;
    uint32_t active_mask;
    int16_t main_vol_l, main_vol_r;
    int16_t cd_vol_l, cd_vol_r;
    uint32_t keyon_count;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    // Wider than a sample because the magnitude of -32768 is 32768, one more than int16_t can
    // hold.
    int32_t last_peak;
    int32_t peak;
    uint32_t cd_frames_queued;
    uint64_t cd_frames_pushed;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
};

struct SpuGlobalState {
    uint16_t control;
    uint16_t main_vol_l, main_vol_r;
    uint32_t kon_latch, koff_latch;
    // Each bit stands for one voice, bit 5 for voice 5. Pitch modulation takes its input from the
    // voice before, so on the console bit 0 of pmon has no effect.
    uint32_t pmon, non, eon;
    uint32_t endx;
    uint32_t active_mask;
    uint8_t irq_flag;
    uint8_t reverb_enable;
    uint32_t irq_address;
    uint32_t reverb_start;
    uint32_t reverb_pos;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint32_t sweep_mask_l, sweep_mask_r;
    uint32_t main_sweep_bits;
};

struct SpuVoiceState {
    int32_t active;
    // On the console the start and repeat registers count units of eight bytes: 0x0200 means byte
    // 0x1000. That is how 16 bits reach all 512 KiB, while a byte address needs 19 bits and so a
    // wider field.
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, repeat;
    uint32_t current_address;
    uint32_t repeat_address;
    uint8_t block_flags;
    uint8_t position;
    uint16_t pitch_counter;
    int16_t envelope_level;
    uint8_t envelope_phase;
    int16_t cur_vol_l, cur_vol_r;
};

void spu_debug_info(SpuDebugInfo* info);
void spu_get_global_state(SpuGlobalState* state);
SpuVoiceState* spu_get_voice_state(uint32_t voice, SpuVoiceState* state);

// ---- shadow mix ("spu_hq") and its verifier -----------------------------------------------
struct SpuShadowInfo {
    int32_t enabled;
    int32_t proven;
    uint64_t reverts;
    float correlation;
    float level_ratio;
    float gain;
    char reason[160];
};
// The fields end at byte 188 and the alignment of reverts rounds the size up to 192. A further
// four-byte field at the end would therefore still pass this check.
static_assert(sizeof(SpuShadowInfo) == 192);

struct SpuShadowTapVoice {
    // The output position lies between s[1] and s[2], fraction of the way along; the outer two
    // samples give a four-point interpolation its neighbours.
    int16_t s[4];  // block samples at u-1, u, u+1, u+2
    float fraction;
    int16_t envelope;
    int16_t vol_l_half, vol_r_half;
    uint8_t present;
    uint8_t spare;
};
static_assert(sizeof(SpuShadowTapVoice) == 20);

struct SpuShadowTapFrame {
    SpuShadowTapVoice voices[48];
    int16_t main_l_half, main_r_half;
    int32_t spu_enabled;
};
// 48 voices of 20 bytes make 960, plus two halved volumes and the enable word. Changing the voice
// count or record changes this size.
static_assert(sizeof(SpuShadowTapFrame) == 968);

struct ShadowVerifier {
    float envelope[4];
    float canon_history[1024][2];
    float shadow_history[1024][2];
    uint32_t history_count;
    uint32_t decimation_count;
    uint32_t fail_count;
    float gain;
    uint8_t calibrated;
    float calibration_ratios[3];
    uint32_t calibration_count;
    uint8_t proven;
    uint32_t passes_needed;
    uint32_t pass_streak;
    uint64_t reverts;
    char reason[160];
    float last_correlation;
    float last_level_ratio;
    uint8_t last_failure_correlation;
};

void spu_shadow_set_enabled(int enabled);
int spu_shadow_enabled();
int spu_shadow_reset();
// The buffer is writable, so the caller's frames may differ after the call; take a copy first if
// the original mix is still needed.
void spu_shadow_process(int16_t* frames, int count);
void spu_shadow_get_info(SpuShadowInfo* info);
SpuShadowTapFrame* spu_shadow_tap_buffer();
int spu_shadow_tap_count();
// The struct has no initial values of its own, so a local one holds garbage until this runs.
// Judging then carries history and streaks from call to call, so use one verifier per stream and
// feed it in order.
ShadowVerifier* shadow_verifier_init(ShadowVerifier* verifier);
int shadow_verifier_judge(ShadowVerifier* verifier, float canon_l, float canon_r, float shadow_l, float shadow_r);

// ---- audio trace --------------------------------------------------------------------------
// Taps: 0 SPU output, 1 CD-audio input, 2 host output (written from the audio device thread),
// 3 SPU voice mix.
struct AudioTraceTap {
    uint64_t frames;
    uint64_t nonzero_frames;
    uint64_t audible_frames;
    int32_t peak;
};

struct AudioTraceEvent {
    uint64_t sequence;
    uint64_t tap0_frames;
    int32_t frame;
    uint16_t type;
    uint16_t zero;
    int32_t a;
    uint32_t b;
};
static_assert(sizeof(AudioTraceEvent) == 32);

struct AudioTraceStats {
    // The four-entry arrays are indexed by tap number, so peak[3] belongs to the voice mix.
    uint64_t frames[4];
    uint64_t nonzero[4];
    uint64_t audible[4];
    int32_t peak[4];
    uint64_t pump_calls;
    uint64_t pump_skips;
    uint64_t underruns;
    uint32_t queue_high_water;
    uint32_t queue_low_water;
    uint64_t mutes;
    uint64_t unmutes;
    uint64_t events_total;
};

void audio_trace_init();
// Frame counts of taps with different rates compare only as time: 48,000 frames at 48,000 Hz and
// 44,100 at 44,100 Hz both last one second.
void audio_trace_set_tap_rate(uint32_t tap, int rate);
int audio_trace_tap_rate(uint32_t tap);
void audio_trace_note_frame(int frame);
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count);
// count frames of silence at the tap: what audio_trace_pcm counts for all-zero frames.
void audio_trace_silence(uint32_t tap, int count);
// The record keeps the type in 16 bits, so types must stay below 65,536 to survive whole. No frame
// number is passed; audio_trace_note_frame supplies it beforehand.
void audio_trace_event(uint32_t type, int a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats* stats);
uint64_t audio_trace_tap_total(uint32_t tap);
uint64_t audio_trace_events_total();
// The caller provides room for count records of 32 bytes each, 8192 bytes for 256 events.
uint32_t audio_trace_events_get(AudioTraceEvent* events, uint32_t count);
// Writes count frames of the tap from frame start as a WAV file; the frames written, negative on
// failure. This program keeps no sample history to dump: it always fails without writing.
int64_t audio_trace_dump_wav(uint32_t tap, const char* path, int64_t start, int64_t count);
