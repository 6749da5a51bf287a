/*
 * Plans the presents inside one guest-frame interval and works out which part of a guest frame
 * each VBlank falls on. A begin call fixes the interval, step and phase range; after that, next
 * hands out presents with their blend, or due reports one and consume moves past it. Successive
 * intervals join end to end while the caller keeps up. The state lives in the caller's structs,
 * and times are kept as doubles so fractions of a tick do not get lost.
 */
#include "render/frame_interpolation.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMaxRate = 1000.0;
constexpr double kContinueFrames = 4.0;
constexpr uint32_t kMaxIndex = 0xFFFF;
constexpr uint32_t kMaxLearned = 4;

// Rounds to the nearest tick; zero and negative times give 0.
uint64_t round_tick(double t) { return t > 0.0 ? uint64_t(t + 0.5) : 0; }
}  // namespace

uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
    if (now >= deadline || frequency == 0) return 0;
    const uint64_t remaining = std::min(deadline - now, max_ticks);
    // Splitting off whole seconds keeps the product with 1000 small. At 10,000,000 ticks per
    // second, 55,000 remaining ticks are 5 ms, and the function returns 4.
    const uint64_t ms = remaining / frequency * 1000 + remaining % frequency * 1000 / frequency;
    return ms > 1 ? uint32_t(std::min<uint64_t>(ms - 1, 0xFFFFFFFFu)) : 0;
}

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency, double guest_hz,
                                       double host_hz) {
    return frame_interpolation_schedule_begin_phase(s, now, frequency, guest_hz, host_hz, 0.0, 1.0);
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                             double guest_hz, double host_hz, double phase_low, double phase_high) {
    if (!s) return 0;
    if (frequency == 0 || !std::isfinite(guest_hz) || !std::isfinite(host_hz) || guest_hz < 1.0 ||
        guest_hz > host_hz || guest_hz > kMaxRate || host_hz > kMaxRate) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double frame_ticks = double(frequency) / guest_hz;
    const double present_step = double(frequency) / host_hz;
    if (frame_ticks < 1.0 || present_step < 1.0) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double t = double(now);
    double start, end;
    // Continues from the last end if that is at most one frame ahead and four frames behind. With
    // 100-tick frames and an end at 1000, any time from 900 to 1400 gives the interval 1000 to
    // 1100; otherwise a new one starts now.
    if (s->anchor_end > 0.0 && s->anchor_end <= t + frame_ticks && t <= s->anchor_end + kContinueFrames * frame_ticks) {
        start = s->anchor_end;
        end = s->anchor_end + frame_ticks;
    } else {
        start = t;
        end = t + frame_ticks;
        s->next_present = t + present_step;
    }
    s->anchor_end = s->interval_end = end;
    s->interval_start = start;
    s->present_step = present_step;
    s->phase_low = phase_low > 0.0 ? std::min(phase_low, 1.0) : 0.0;
    s->phase_high = phase_high > 0.0 ? std::max(std::min(phase_high, 1.0), s->phase_low) : s->phase_low;
    // Drops presents that are already missed but keeps the rhythm: with step 10, next present 100
    // and time 135, it moves to 130.
    if (t >= s->next_present + present_step) s->next_present += std::floor((t - s->next_present) / present_step) * present_step;
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_tick,
                                      float* out_blend) {
    if (!s || s->present_step <= 0.0 || s->next_present > s->interval_end + 0.5) return 0;
    double t = s->next_present;
    // Advances from the planned time, so a late call does not shift later presents.
    s->next_present += s->present_step;
    // A late present takes the current time, and its blend follows that time. In an interval from
    // 1000 to 1100, a present at 1050 has fraction 0.5.
    t = std::min(std::max(t, double(now)), s->interval_end);
    const double span = s->interval_end - s->interval_start;
    const double fraction = span <= 0.0 ? 1.0 : std::clamp((t - s->interval_start) / span, 0.0, 1.0);
    if (out_tick) *out_tick = uint64_t(t + 0.5);
    if (out_blend) *out_blend = float(s->phase_low + (s->phase_high - s->phase_low) * fraction);
    return 1;
}

// Repeated calls report the same present until consume is called or a later one becomes due. With
// step 10, next present 100 and time 125, it reports 120.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, uint64_t limit, uint64_t* out_tick) {
    if (!s || s->present_step <= 0.0 || s->next_present <= 0.0) return 0;
    const double n = double(now), l = double(limit);
    while (s->next_present + s->present_step <= n && s->next_present + s->present_step <= l)
        s->next_present += s->present_step;
    if (s->next_present > n || s->next_present > l) return 0;
    if (out_tick) *out_tick = round_tick(s->next_present);
    return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
    if (s && s->present_step > 0.0) s->next_present += s->present_step;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    if (!s || s->interval_end <= 0.0) return 0;
    return round_tick(s->interval_end);
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
    if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int f1, int f2, int f3, int x, int y, int previous_x, int previous_y) {
    return (f1 || f2 || f3 || x != previous_x || y != previous_y) ? 1 : 0;
}

uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, float* out_phase, float* out_next_phase) {
    if (!t) {
        if (out_phase) *out_phase = 0.0f;
        if (out_next_phase) *out_next_phase = 1.0f;
        return 0;
    }
    if (t->vblanks_per_frame == 0) t->vblanks_per_frame = 1;
    const float per = float(t->vblanks_per_frame);
    if (new_frame) {
        // The count before the first flip does not span a whole frame, so learning starts with the
        // second. One repeated VBlank between flips gives 2, hence phases 0 and 0.5.
        if (t->flips != 0) {
            t->vblanks_per_frame = std::clamp<uint32_t>(t->vblank_index, 1, kMaxLearned);
        }
        if (t->flips != 0xFFFFFFFFu) t->flips++;
        if (out_phase) *out_phase = 0.0f;
        if (out_next_phase) *out_next_phase = 1.0f / float(t->vblanks_per_frame);
        t->vblank_index = 1;
        return 0;
    }
    const uint32_t i = t->vblank_index;
    if (out_phase) {
        const float phase = float(i) / per;
        // Index 0 means no frame has begun since the reset, so this VBlank counts as a frame
        // start.
        if (!(phase > 0.0f)) {
            *out_phase = 0.0f;
            if (out_next_phase) *out_next_phase = 1.0f / per;
            t->vblank_index = 1;
            return 0;
        }
        *out_phase = std::min(phase, 1.0f);
    }
    if (out_next_phase) *out_next_phase = std::min(float(i + 1) / per, 1.0f);
    if (t->vblank_index < kMaxIndex) t->vblank_index++;
    return i;
}
