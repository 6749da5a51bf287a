// The watchdog's decisions, kept apart from its thread: which kind of wedge a window of samples
// shows and whether the allowance lets a dump be written.
#include <cstdio>

#include "debug/freeze_watchdog.h"
#include "debug/guest_cycle_profile.h"

// Names the kind of wedge that a window of samples shows and decides whether it earns a dump.
// freeze_wedge_classify gives the kind, and freeze_window_fn_diversity can supply it with a
// function count from the cycle profile. The kind then goes to freeze_dump_policy_observe, which
// needs the quiet ticks too, because they end episodes and refill allowances. When it returns 1,
// the caller tries the dump and reports the outcome to freeze_dump_policy_record_result. All
// policy state lives in the caller's FreezeDumpPolicy.
const char* freeze_wedge_kind_name(int kind) {
    switch (kind) {
        case kWedgeHardFreeze: return "hard_freeze";
        case kWedgeReentryStorm: return "reentry_storm";
        case kWedgeSlowFrames: return "slow_frames";
        case kWedgeFatal: return "fatal";
        case kWedgeSpinFreeze: return "spin_freeze";
        default: return "unknown";
    }
}

int freeze_dump_policy_observe(FreezeDumpPolicy* p, int kind, int fatal) {
    // Fatal conditions and kinds outside the automatic range change no counter.
    if (fatal || kind > kWedgeSpinFreeze || kind == kWedgeFatal || kind < 0) return 0;
    if (kind == kWedgeNone) {
        if (p->quiet_since_wedge < 600) ++p->quiet_since_wedge;
        // After 600 quiet calls in a row a spent allowance is refilled, once each. Hard freezes
        // have their own allowance, so a run can write at most two hard and two general dumps.
        if (p->quiet_since_wedge >= 600) {
            if (p->general_used && !p->general_refilled) {
                p->general_used = p->general_failures = 0;
                p->general_refilled = 1;
            }
            if (p->hard_used && !p->hard_refilled) {
                p->hard_used = p->hard_failures = 0;
                p->hard_refilled = 1;
            }
        }
        // Twenty quiet calls close an episode; until then a returning wedge belongs to the same
        // one.
        if (p->episode_active && ++p->episode_quiet >= 20) {
            p->episode_active = p->episode_kind = p->episode_quiet = 0;
        }
        return 0;
    }
    p->episode_quiet = p->quiet_since_wedge = 0;
    if (p->episode_active) {
        // Within an episode only a first escalation to a hard freeze goes on: a re-entry storm
        // that becomes a hard freeze may dump again.
        if (kind != kWedgeHardFreeze || p->episode_kind == uint32_t(kWedgeHardFreeze)) return 0;
        p->episode_kind = kWedgeHardFreeze;
    } else {
        p->episode_active = 1;
        p->episode_kind = uint32_t(kind);
    }
    const bool hard = kind == kWedgeHardFreeze;
    if (hard ? p->hard_used : p->general_used) {
        ++p->suppressed;
        return 0;
    }
    p->in_flight_kind = uint32_t(kind);
    return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok) {
    if (!p->in_flight_kind) return;
    const bool hard = p->in_flight_kind == uint32_t(kWedgeHardFreeze);
    uint32_t& used = hard ? p->hard_used : p->general_used;
    uint32_t& failures = hard ? p->hard_failures : p->general_failures;
    if (ok) {
        used = 1;
        ++p->written;
    } else {
        ++p->failed;
        // A failed write spends the allowance only at the third failure.
        if (++failures >= 3) used = 1;
        // A later event may try again.
        p->episode_active = p->episode_kind = p->episode_quiet = 0;
    }
    p->in_flight_kind = 0;
}

int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long epoch, unsigned n) {
    const int len = std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, n);
    return len > 0 && size_t(len) < size ? 1 : 0;
}

int freeze_wedge_classify(const FreezeClassifySample* s, int count, int diversity, int (*mdec_probe)(uint32_t)) {
    if (count < 2) return kWedgeNone;
    const FreezeClassifySample& first = s[0];
    const FreezeClassifySample& last = s[count - 1];
    // This test comes first because it also rules out a zero divisor below.
    if (last.frame <= first.frame) return kWedgeHardFreeze;
    const uint64_t frames = last.frame - first.frame;
    // The rate is per frame: 250,000 blocks over 10 frames is 25,000, a storm.
    if (last.exc_re >= first.exc_re && (last.exc_re - first.exc_re) / frames > 20000) return kWedgeReentryStorm;
    if (frames < 10) return kWedgeSlowFrames;
    for (int i = 1; i < count; ++i)
        if (s[i].cur_fn != first.cur_fn || s[i].store_pc != first.store_pc || s[i].dirty_insns != first.dirty_insns)
            return kWedgeNone;
    // A diversity of -1, meaning unknown, passes as a possible spin.
    if (diversity >= 9) return kWedgeNone;
    const uint32_t window = frames >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(frames + 1);
    if (mdec_probe && mdec_probe(window)) return kWedgeNone;
    return kWedgeSpinFreeze;
}

// Returns 1 when a new value finds or makes the set full at nine; a repeated value returns 0.
int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value) {
    for (int i = 0; i < set->count; ++i)
        if (set->values[i] == value) return 0;
    if (set->count >= 9) return 1;
    set->values[set->count++] = value;
    return set->count >= 9 ? 1 : 0;
}

// Counts distinct functions and stops at nine; -1 means that no sample in the range was usable,
// which differs from a low count.
int freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest,
                               int (*sample_fn)(uint64_t, uint32_t*, int*)) {
    uint32_t seen[9];
    int distinct = 0;
    bool usable = false;
    for (uint64_t seq = first < oldest ? oldest : first; seq < end; ++seq) {
        uint32_t func = 0;
        int skip = 0;
        if (!sample_fn(seq, &func, &skip) || skip) continue;
        usable = true;
        int i = 0;
        while (i < distinct && seen[i] != func) ++i;
        if (i < distinct) continue;
        seen[distinct++] = func;
        if (distinct == 9) return 9;
    }
    return usable ? distinct : -1;
}

int gcp_sample_fn(uint64_t seq, uint32_t* func, int* skip) {
    GuestCycleProfileSample s{};
    if (!guest_cycle_profile_get(seq, &s)) return 0;
    *func = s.function;
    *skip = (s.flags & 1) ? 1 : 0;
    return 1;
}

int freeze_check_window(int requested) { return requested < 1 ? 1 : requested > 65536 ? 65536 : requested; }
