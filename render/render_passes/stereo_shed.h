// The shed policy of stereo pairs: whether to skip the next pair (the presentation shows the last
// published one again) when pairs cost more than their budget, with probe pairs to re-measure.
#pragma once

#include <cstdint>

struct StereoShedPolicy {
    uint32_t enabled;
    double budget_ms, probe_ms;
    uint32_t max_streak;
    double hysteresis, avg_ms;
    uint32_t shedding, probe, streak;
    uint64_t streak_start_ms, last_published_ms;
    uint32_t has_last_pair;
    uint64_t samples, total_shed;
};

void stereo_shed_policy_init(StereoShedPolicy* policy);
// PSX_STEREO_SHED, PSX_STEREO_SHED_PROBE_MS, PSX_STEREO_SHED_MAX_STREAK and PSX_STEREO_SHED_HYSTERESIS,
// each only when set.
void stereo_shed_policy_configure_from_env(StereoShedPolicy* policy);
void stereo_shed_policy_set_budget(StereoShedPolicy* policy, double ms);
void stereo_shed_policy_reset(StereoShedPolicy* policy);
// 1 to skip this pair, 0 to render it.
int stereo_shed_policy_should_shed(StereoShedPolicy* policy, uint64_t now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy* policy, double pair_ms, uint64_t now_ms, int published);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* policy);
// 0 when not shedding or the clock is behind; 0xFFFFFFFF when the age does not fit 32 bits.
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* policy, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy* policy);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* policy, uint64_t now_ms);
