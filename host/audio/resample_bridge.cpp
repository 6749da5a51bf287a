/*
 * Resamples a stream of 16-bit frames while nudging the playback speed so that the buffered amount
 * stays near a target. Pushing writes floats into a ring; pulling first runs the controller, which
 * turns the fill level into a step, then filters each output frame from the ring and advances the
 * read position by that step. Both sides change the read position, because a push into a full ring
 * skips the oldest frame. Output starts once the fill has reached the target, and an underrun
 * sends the bridge back to waiting for it. Initialisation must succeed before audio flows, and
 * freeing must not overlap a push or pull.
 */
#include "host/audio/resample_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Turns the fill into a relative speed change. A fill above target gives a positive correction,
// hence a larger step that drains the ring faster. With the defaults, 200 ms against a target of
// 180 is an error of 0.111, which settles at 0.02 * 0.111 = 0.0022, or 0.22 % faster.
void controller_step(RabBridge* b, int count) {
    const RabConfig& c = b->config;
    const double fill = rab_fill_ms(b);
    b->fill_ms = fill;
    // Only this start condition sets the flag, so after an underrun the output stays silent until
    // the full target has built up again.
    if (!b->primed && fill >= c.target_ms) b->primed = 1;

    // The time step comes from the frames requested, not from a clock. The clamp keeps a zero or
    // huge request from stalling or jolting the filter.
    const double dt = std::clamp(count * 1000.0 / c.out_rate, 0.1, 100.0);
    const double dt_s = dt / 1000.0;
    // The band is open: a fill exactly on its edge already counts.
    double e = 0.0;
    if (!(fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms))
        e = (fill - c.target_ms) / c.target_ms;
    // First-order low-pass whose weight follows the time step, so the smoothing hardly depends on
    // the pull size.
    b->err_smoothed += dt / (c.smoothing_ms + dt) * (e - b->err_smoothed);

    double u = c.kp * b->err_smoothed + b->integral;
    // Anti-windup: integrate only while not pushing further into saturation.
    if ((u >= -c.max_adjust && u <= c.max_adjust) || (u > c.max_adjust && b->err_smoothed < 0) ||
        (u < -c.max_adjust && b->err_smoothed > 0))
        b->integral = std::clamp(b->integral + b->err_smoothed * c.ki * dt_s, -c.max_adjust, c.max_adjust);
    u = std::clamp(u, -c.max_adjust, c.max_adjust);

    // Limits how fast the speed, and so the pitch, may move. At 0.75 % per second a pull of 1024
    // frames at 48 kHz (21.3 ms) can change it by at most 0.00016.
    const double limit = c.slew_pct_per_s / 100.0 * dt_s;
    b->adjust += std::clamp(u - b->adjust, -limit, limit);
    b->correction = b->adjust;
    b->step = (c.in_rate / c.out_rate) * (1.0 + b->adjust);
}

}  // namespace

void rab_config_defaults(RabConfig* c) {
    if (!c) return;
    c->channels = 2;
    c->in_rate = 48000;
    c->out_rate = 48000;
    c->taps = 32;
    c->phases = 512;
    c->target_ms = 180;
    c->max_ms = 280;
    c->kp = 0.02;
    c->ki = 0.0;
    c->max_adjust = 0.005;
    c->smoothing_ms = 75;
    c->slew_pct_per_s = 0.75;
    c->deadband_ms = 1.0;
}

// Checks come before the memset, so a rejected configuration leaves the bridge untouched. The
// memset overwrites the table and ring pointers without freeing them, so a bridge already in use
// must go through rab_free first.
int rab_init(RabBridge* b, const RabConfig* c) {
    if (!b || !c) return 1;
    if (c->channels != 1 && c->channels != 2) return 2;
    if (c->taps < 4 || (c->taps & 1)) return 3;
    if (c->phases < 16) return 4;
    if (!(c->in_rate > 0) || !(c->out_rate > 0)) return 5;

    std::memset(static_cast<void*>(b), 0, sizeof(*b));
    b->config = *c;
    const int taps = c->taps;
    const int half = taps / 2;
    b->half_taps = half;

    const size_t bank_len = static_cast<size_t>(c->phases) * static_cast<size_t>(taps);
    b->bank = new (std::nothrow) float[bank_len];
    if (!b->bank) return 6;

    // Cutoff as a fraction of the input's Nyquist frequency. When the output rate is lower it
    // shrinks with the ratio to keep aliasing out: 48000 to 44100 gives 0.92 * 0.91875 = 0.845.
    const double fc = c->in_rate <= c->out_rate ? 0.92 : 0.92 * c->out_rate / c->in_rate;
    for (int p = 0; p < c->phases; ++p) {
        float* row = b->bank + static_cast<size_t>(p) * taps;
        const double frac = static_cast<double>(p) / c->phases;
        double sum = 0.0;
        for (int k = 1 - half, j = 0; k <= half; ++k, ++j) {
            const double d = k - frac;
            const double u = d / half;
            double w = 0.0;
            // Blackman window: 1 at the centre and 0 at both ends, so the truncated sinc fades out
            // smoothly.
            if (u > -1.0 && u < 1.0) w = 0.42 - 0.5 * std::cos(kPi * (u + 1)) + 0.08 * std::cos(2 * kPi * (u + 1));
            const double x = fc * d;
            const double s = std::fabs(x) < 1e-9 ? fc : fc * std::sin(kPi * x) / (kPi * x);
            row[j] = static_cast<float>(w * s);
            sum += row[j];
        }
        // Scales the row to sum to 1. Otherwise the level would vary slightly with the fractional
        // position.
        if (sum > 1e-12) {
            const float scale = static_cast<float>(1.0 / sum);
            for (int j = 0; j < taps; ++j) row[j] *= scale;
        }
    }

    // Leaves at least 40 ms above the target before frames are dropped. Target 180 and maximum 280
    // at 44100 Hz give 12348 + 32 + 2 = 12382 frames.
    const double span_ms = std::max(c->target_ms + 40.0, c->max_ms);
    b->capacity = static_cast<uint64_t>(span_ms * c->in_rate / 1000.0) + static_cast<uint64_t>(taps) + 2;
    const size_t ring_len = static_cast<size_t>(b->capacity) * static_cast<size_t>(c->channels);
    b->ring = new (std::nothrow) float[ring_len]();
    if (!b->ring) {
        delete[] b->bank;
        b->bank = nullptr;
        return 7;
    }
    // The first position whose leftmost tap is frame 0: with 32 taps it is 15, and the filter
    // reads frames 0 to 31.
    b->read_pos = half - 1;
    b->step = c->in_rate / c->out_rate;
    return 0;
}

void rab_free(RabBridge* b) {
    if (!b) return;
    delete[] b->bank;
    delete[] b->ring;
    b->bank = nullptr;
    b->ring = nullptr;
}

void rab_push(RabBridge* b, const int16_t* frames, int count) {
    if (!b || !b->ring || !frames || count <= 0) return;
    const int ch = b->config.channels;
    double fill = static_cast<double>(b->write_pos) - b->read_pos;
    for (int i = 0; i < count; ++i) {
        // A full ring gives up its oldest unread frame. Moving by exactly one frame keeps the
        // fractional part, and so the filter phase.
        if (fill >= static_cast<double>(b->capacity - 1)) {
            ++b->overflow_frames;
            b->read_pos += 1.0;
            fill -= 1.0;
        }
        float* slot = b->ring + (b->write_pos % b->capacity) * ch;
        for (int c = 0; c < ch; ++c) {
            float v = static_cast<float>(frames[i * ch + c]) / 32768.0f;
            if (b->fade_left > 0) {
                // Blends from the held frame to the live input: the first frame after a resume
                // equals the held one, and the live share then grows linearly.
                const float f = 1.0f - static_cast<float>(b->fade_left) / static_cast<float>(b->fade_len);
                v = (v - b->fade_from[c]) * f + b->fade_from[c];
            }
            slot[c] = v;
        }
        if (b->fade_left > 0) --b->fade_left;
        ++b->write_pos;
        fill += 1.0;
    }
    b->frames_pushed += static_cast<uint64_t>(count);
}

int rab_pull(RabBridge* b, int16_t* out, int count) {
    if (!b || !b->ring) return count;
    // Runs before the argument check, so a pull with no buffer or a count of zero still updates
    // fill and correction.
    controller_step(b, count);
    if (!out || count <= 0) return count;

    const RabConfig& c = b->config;
    const int ch = c.channels;
    const int taps = c.taps;
    const int half = b->half_taps;
    const uint64_t wp = b->write_pos;
    const double gain_step = 1.0 / (c.out_rate * 0.003);
    for (int i = 0; i < count; ++i) {
        const double base_d = std::floor(b->read_pos);
        const int64_t base = static_cast<int64_t>(base_d);
        double target = 0.0;
        // The rightmost tap is frame base + half, which must already be written.
        if (b->primed && static_cast<int64_t>(wp) > base + half) {
            if (base - half >= -1) {
                int p = static_cast<int>((b->read_pos - base_d) * c.phases);
                if (p > c.phases - 1) p = c.phases - 1;
                const float* row = b->bank + static_cast<size_t>(p) * taps;
                const uint64_t first = static_cast<uint64_t>(base - half + 1);
                for (int k = 0; k < ch; ++k) {
                    float acc = 0.0f;
                    for (int j = 0; j < taps; ++j) acc += row[j] * b->ring[((first + j) % b->capacity) * ch + k];
                    b->last[k] = acc;
                }
                b->read_pos += b->step;
                target = 1.0;
            }
        } else if (b->primed) {
            // Clearing the flag makes a whole gap count as one underrun rather than one per output
            // frame.
            ++b->underruns;
            b->primed = 0;
        }
        // The gain ramps over 3 ms, 144 frames at 48 kHz. On an underrun the last filtered frame
        // is held and faded out, which avoids a click.
        if (b->gain < target)
            b->gain = std::min(target, b->gain + gain_step);
        else if (b->gain > target)
            b->gain = std::max(target, b->gain - gain_step);
        for (int k = 0; k < ch; ++k) {
            double v = static_cast<double>(b->last[k]) * b->gain * 32768.0;
            if (v > 32767.0)
                v = 32767.0;
            else if (v < -32768.0)
                v = -32768.0;
            out[i * ch + k] = static_cast<int16_t>(std::lround(v));
        }
    }
    b->frames_pulled += static_cast<uint64_t>(count);
    return count;
}

double rab_fill_ms(const RabBridge* b) {
    if (!b || !(b->config.in_rate > 0)) return 0.0;
    const double fill = std::max(0.0, static_cast<double>(b->write_pos) - b->read_pos);
    return fill * 1000.0 / b->config.in_rate;
}

// With enough input left to keep playing, the next pushes fade over 3 ms from the newest stored
// frame, hiding the jump in the input. Otherwise playback waits for the target again. The
// controller restarts at the nominal step, since its history describes the fill before the break.
void rab_resume_after_sink(RabBridge* b) {
    if (!b) return;
    const double base = std::floor(b->read_pos);
    if (b->primed && static_cast<double>(b->write_pos) > base + b->half_taps) {
        const int len = std::max(1, static_cast<int>(b->config.in_rate * 0.003));
        b->fade_len = len;
        b->fade_left = len;
        if (b->write_pos > 0 && b->ring) {
            const float* slot = b->ring + ((b->write_pos - 1) % b->capacity) * b->config.channels;
            for (int c = 0; c < b->config.channels; ++c) b->fade_from[c] = slot[c];
        }
    } else {
        b->primed = 0;
    }
    b->err_smoothed = 0.0;
    b->adjust = 0.0;
    b->integral = 0.0;
    b->step = b->config.in_rate / b->config.out_rate;
}

// Copies the stored values; the fill dates from the last controller step, so pushes since then do
// not show.
void rab_get_stats(const RabBridge* b, RabStats* s) {
    if (!b || !s) return;
    s->frames_pushed = b->frames_pushed;
    s->frames_pulled = b->frames_pulled;
    s->underruns = b->underruns;
    s->overflow_frames = b->overflow_frames;
    s->fill_ms = b->fill_ms;
    s->correction = b->correction;
}
