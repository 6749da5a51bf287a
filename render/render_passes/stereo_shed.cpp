// A running average of the pair cost against the budget: above it pairs are shed in a streak, with
// a probe pair let through after max_streak sheds or probe_ms; a hysteresis band keeps it steady.
#include "render/render_passes/stereo_shed.h"

#include <cmath>
#include <cstdlib>

namespace {

// Text that does not start with a number, and NaN, give lo instead of the previous setting: "abc"
// for the probe time means 10 ms, not 250.
double clamp_env_double(const char* v, double lo, double hi) {
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    if (end == v || std::isnan(d)) return lo;
    return d < lo ? lo : (d > hi ? hi : d);
}

}  // namespace

void stereo_shed_policy_init(StereoShedPolicy* policy) {
    if (!policy) return;
    *policy = StereoShedPolicy{};
    policy->enabled = 1;
    policy->probe_ms = 250.0;
    policy->max_streak = 8;
    policy->hysteresis = 0.9;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy* policy) {
    if (!policy) return;
    if (const char* v = std::getenv("PSX_STEREO_SHED")) policy->enabled = v[0] && v[0] != '0';
    if (const char* v = std::getenv("PSX_STEREO_SHED_PROBE_MS")) policy->probe_ms = clamp_env_double(v, 10.0, 5000.0);
    if (const char* v = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) {
        const long long n = std::strtoll(v, nullptr, 0);
        // Base 0 also accepts hex and octal, so "0x10" is 16. Zero, negative or unreadable text
        // gives 1, and the cap is 240.
        policy->max_streak = n <= 0 ? 1u : (n > 240 ? 240u : uint32_t(n));
    }
    if (const char* v = std::getenv("PSX_STEREO_SHED_HYSTERESIS"))
        policy->hysteresis = clamp_env_double(v, 0.5, 1.0);
}

void stereo_shed_policy_set_budget(StereoShedPolicy* policy, double ms) {
    // Negative values and NaN become 0.
    if (policy) policy->budget_ms = ms > 0.0 ? ms : 0.0;
}

// Forgets the measurements but keeps the settings, the total of sheds and the last published pair.
void stereo_shed_policy_reset(StereoShedPolicy* policy) {
    if (!policy) return;
    policy->avg_ms = 0.0;
    policy->shedding = policy->probe = policy->streak = 0;
    policy->streak_start_ms = 0;
    policy->samples = 0;
}

// With a budget of 10 and hysteresis 0.9, an average above 10 starts shedding and one below 9
// stops it. From 9 to 10 the current state holds.
int stereo_shed_policy_should_shed(StereoShedPolicy* policy, uint64_t now_ms) {
    if (!policy || !policy->enabled) return 0;
    if (policy->avg_ms > policy->budget_ms) {
        if (!policy->shedding) {
            policy->shedding = 1;
            policy->streak_start_ms = now_ms;
            policy->streak = 0;
        }
    } else if (policy->avg_ms < policy->budget_ms * policy->hysteresis) {
        policy->shedding = 0;
        policy->streak = 0;
        return 0;
    } else if (!policy->shedding) {
        return 0;
    }
    // A clock that runs backwards counts as age 0 instead of wrapping to a huge value.
    const uint64_t age = now_ms >= policy->streak_start_ms ? now_ms - policy->streak_start_ms : 0;
    if (policy->streak < policy->max_streak && double(age) < policy->probe_ms) {
        policy->total_shed++;
        policy->streak++;
        return 1;
    }
    // The streak is used up, so this pair is rendered as a probe and a new streak window opens.
    // The caller must report its cost to stereo_shed_policy_note_pair.
    policy->probe = 1;
    policy->streak = 0;
    policy->streak_start_ms = now_ms;
    return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy* policy, double pair_ms, uint64_t now_ms, int published) {
    if (!policy) return;
    // Written as a negated test so that NaN also becomes 0.
    if (!(pair_ms >= 0.0)) pair_ms = 0.0;
    if (policy->probe) {
        policy->probe = 0;
        // A probe replaces the average, which went stale while pairs were skipped. With an average
        // of 20, a budget of 10 and a probe of 8, blending would give 18.8 and keep shedding;
        // replacing ends it.
        policy->avg_ms = pair_ms;
        // A probe within budget ends shedding even inside the hysteresis band, such as 9.5 against
        // 10.
        if (pair_ms <= policy->budget_ms) {
            policy->shedding = 0;
            policy->streak = 0;
        }
    } else {
        policy->avg_ms = policy->samples ? pair_ms * 0.1 + policy->avg_ms * 0.9 : pair_ms;
    }
    policy->samples++;
    // Only a published pair moves the time that the pair age is measured from.
    if (published) {
        policy->last_published_ms = now_ms;
        policy->has_last_pair = 1;
    }
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* policy) { return policy ? policy->streak : 0; }

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* policy, uint64_t now_ms) {
    if (!policy || !policy->shedding || now_ms < policy->streak_start_ms) return 0;
    const uint64_t age = now_ms - policy->streak_start_ms;
    return age > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(age);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* policy) { return policy ? policy->avg_ms : 0.0; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* policy, uint64_t now_ms) {
    if (!policy || !policy->has_last_pair || now_ms < policy->last_published_ms) return 0;
    return now_ms - policy->last_published_ms;
}
