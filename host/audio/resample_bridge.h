// Carries 16-bit SPU output from the emulation thread to the audio thread through a float
// ring and a polyphase windowed-sinc resampler whose step follows the ring's fill level.
// The module takes no lock: callers on the emulation thread hold the audio stream lock.
#pragma once

#include <cstdint>

struct RabConfig {
    int32_t channels;
    double in_rate;
    double out_rate;
    int32_t taps;
    int32_t phases;
    double target_ms;
    double max_ms;
    double kp;
    double ki;
    double max_adjust;
    double smoothing_ms;
    double slew_pct_per_s;
    double deadband_ms;
};

struct RabBridge {
    RabConfig config;
    int32_t half_taps;
    float* bank;
    float* ring;
    uint64_t capacity;
    uint64_t write_pos;
    double read_pos;
    double step;
    double err_smoothed;
    double adjust;
    double integral;
    double gain;
    int32_t primed;
    float last[2];
    float fade_from[2];
    int32_t fade_left;
    int32_t fade_len;
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underruns;
    uint64_t overflow_frames;
    double fill_ms;
    double correction;
};

struct RabStats {
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underruns;
    uint64_t overflow_frames;
    double fill_ms;
    double correction;
};

void rab_config_defaults(RabConfig* c);
// 0 ok; 1 null argument; 2 channels; 3 taps; 4 phases; 5 rates; 6 table allocation; 7 ring allocation.
int rab_init(RabBridge* b, const RabConfig* c);
void rab_free(RabBridge* b);
void rab_push(RabBridge* b, const int16_t* frames, int count);
int rab_pull(RabBridge* b, int16_t* out, int count);
double rab_fill_ms(const RabBridge* b);
void rab_resume_after_sink(RabBridge* b);
void rab_get_stats(const RabBridge* b, RabStats* s);
