// State shared by the SPU's source files. Not a public header.
#pragma once

#include <cstdint>

#include "psx/spu.h"

namespace spu_detail {

constexpr uint32_t kRamBytes = 0x80000;
constexpr int kSampleCycles = 768;
constexpr int kBatchMax = 2048;
constexpr uint32_t kCdRingFrames = 352800;
constexpr uint32_t kOutRingFrames = 16384;
// Resident in full once wrapped; as deep as the most the debug server's reader asks for (128 KiB).
constexpr uint32_t kEventSlots = 1u << 12;

// Register word indices (address - 0x1F801C00) / 2.
enum : int {
    R_MAIN_VOL_L = 0xC0,
    R_MAIN_VOL_R = 0xC1,
    R_REV_OUT_L = 0xC2,
    R_REV_OUT_R = 0xC3,
    R_KON_LO = 0xC4,
    R_KON_HI = 0xC5,
    R_KOFF_LO = 0xC6,
    R_KOFF_HI = 0xC7,
    R_PMON_LO = 0xC8,
    R_PMON_HI = 0xC9,
    R_NON_LO = 0xCA,
    R_NON_HI = 0xCB,
    R_EON_LO = 0xCC,
    R_EON_HI = 0xCD,
    R_ENDX_LO = 0xCE,
    R_ENDX_HI = 0xCF,
    R_REV_START = 0xD1,
    R_IRQ_ADDR = 0xD2,
    R_XFER_ADDR = 0xD3,
    R_XFER_DATA = 0xD4,
    R_CTRL = 0xD5,
    R_STAT = 0xD7,
    R_CD_VOL_L = 0xD8,
    R_CD_VOL_R = 0xD9,
    R_CUR_MAIN_L = 0xDC,
    R_CUR_MAIN_R = 0xDD,
    R_REVERB = 0xE0,  // 32 words of reverb configuration
};

// Voice register offsets within the voice's 8 words.
enum : int {
    V_VOL_L = 0,
    V_VOL_R = 1,
    V_PITCH = 2,
    V_START = 3,
    V_ADSR_LO = 4,
    V_ADSR_HI = 5,
    V_ENV = 6,
    V_REPEAT = 7
};

enum : uint8_t { PHASE_ATTACK = 0, PHASE_DECAY = 1, PHASE_SUSTAIN = 2, PHASE_RELEASE = 3 };

struct Voice {
    int32_t active;
    uint32_t cur_addr;
    uint32_t rep_addr;
    uint32_t bank;
    // key-on clears from here to env_phase
    uint32_t next_bank;
    int16_t samples[28];
    int16_t tail[3];
    int32_t position;
    uint32_t counter;
    int16_t h1, h2;
    uint8_t flags;
    int16_t env_level;
    uint32_t env_div;
    uint8_t env_phase;
};

struct Sweep {
    int16_t level;
    uint32_t div;
};

// Reference-model decoder ring of one guest voice.
struct SrcDecode {
    int16_t ring[32];
    uint8_t rpos, wpos, count, shift, filter, rep_written;
};

struct SampleBank {
    uint8_t* data;
    uint32_t length;
};

struct SpuCdAudioRing {
    int16_t frames[kCdRingFrames][2];
    uint32_t read_pos, write_pos, count;
    uint64_t pushed, overflow, underflow;
};

struct SpuOutputRing {
    uint32_t frames[kOutRingFrames];  // left in the low half
    uint32_t head, count;
    uint64_t drops;
};

struct SpuPrivateVoices {
    int16_t params[24][8];
    uint8_t mode[24];
    int enabled;
};

struct State {
    uint8_t ram[kRamBytes];
    uint16_t regs[256];
    Voice voices[48];
    Sweep sweep_voice[48][2];
    Sweep sweep_main[2];

    uint32_t endx_latch;
    uint32_t kon_latch, koff_latch;
    uint32_t transfer_addr;
    uint8_t irq_flag;
    uint32_t capture_pos;
    uint32_t noise_timer;
    uint16_t noise_lfsr;
    uint32_t keyon_count;

    // timing model
    bool ref_model;
    bool keyoff_1119;
    uint32_t src_kon_pending, src_koff_pending;
    uint8_t src_play_delay[24];
    SrcDecode src_decode[24];

    // reverb
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r;
    int32_t rev_out_l, rev_out_r;
    int16_t src_rvb_in[2][64];
    int16_t src_rvb_out[2][32];
    uint8_t src_rvb_pos;

    // sample clock
    uint64_t clock;
    bool clock_valid;
    uint64_t clock_carry;
    bool catching_up;
    uint64_t tail_anchor, tail_carry;  // sample-event fields kept for the snapshot

    // counters
    uint64_t render_frames, nonzero_frames;
    int32_t peak, last_peak;

    SampleBank banks[32];
    uint32_t bank_epoch;

    SpuPrivateVoices priv;
    SpuCdAudioRing cd;
    SpuOutputRing out;

    SpuOutputGate gate;
    SpuPcmOverlay overlay;
};

// The SPU's one record, reset whole by spu_init.
State& spu_state();

inline uint16_t vreg(const State& s, int v, int k) { return s.regs[v * 8 + k]; }
inline uint16_t ctrl(const State& s) { return s.regs[R_CTRL]; }
inline int16_t clamp16(int32_t x) { return (int16_t)(x < -0x8000 ? -0x8000 : x > 0x7FFF ? 0x7FFF : x); }
inline uint32_t mask24(uint16_t lo, uint16_t hi) { return (uint32_t)lo | ((uint32_t)(hi & 0xFF) << 16); }

extern const int16_t spu_gauss_table[512];

// spu.cpp
void key_on(uint32_t mask);
void key_off(uint32_t mask);
void spu_irq_check(uint32_t address, uint32_t length);
void spu_irq_fire();  // raises line 9 unless the flag is already set; callers have matched the address
inline bool irq_enabled(const State& s) { return (s.regs[R_CTRL] & 0x8040) == 0x8040; }
void capture_write(uint32_t area, int16_t sample);
void voice_event(uint8_t kind, int voice, uint32_t address);
void clear_private_voices();

// spu_mix.cpp
// Final stage of one side: clamp the sum, apply the main volume.
int16_t output_stage(int32_t sum, int32_t main_volume);

// spu_envelope.cpp
void adsr_run(int voice, Voice& v);
void sweep_env_step(Sweep& sweep, uint16_t reg);
void sweep_env_step_ref(Sweep& sweep, uint16_t reg);
void noise_clock(uint16_t control);

// spu_reverb.cpp
void reverb_step(int32_t in_l, int32_t in_r, int write_enable);
int16_t rev_read(int reg, int32_t offset);
void rev_write(int reg, int32_t offset, int32_t value);
int16_t src_rvb_tap_load(uint16_t reg, int32_t word_offset);
// One output sample's reverb: takes the send sums, returns the pair to add to the dry mix.
void reverb_sample(int32_t in_l, int32_t in_r, int32_t* out_l, int32_t* out_r);
void reverb_reset();

// spu_io.cpp
void output_push(const int16_t* frames, int count);
bool cd_take(int16_t* l, int16_t* r);
void cd_clear();

// spu_shadow.cpp
void shadow_tap_clear(int count);
SpuShadowTapFrame* shadow_tap_frame(int index);

}  // namespace spu_detail
