// Execution tier holds: replays (holder 0) and netplay (holder 1) pin execution to the
// interpreter; while any hold is active no shard is loaded and no native code runs, and the
// witness proves afterwards that nothing changed. The load freeze of the determinism self-check.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"
#include "platform/log.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"

namespace {

OverlayTierSnapshot snapshot_now() {
    return OverlayTierSnapshot{debug_frame_count(), psx_get_cycle_count(), uint64_t(g_ovl.cand_n),
                               uint64_t(g_ovl.ndlls), g_ovl.native_calls_total};
}

const char* measurement_id() {
    const char* v = std::getenv("PSX_TIER_WITNESS_ID");
    if (!v || std::strlen(v) > 96) return "";
    for (const char* p = v; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == ':' || c == '_';
        if (!ok) return "";
    }
    return v;
}

}  // namespace

int ovl_tier_held() { return g_ovl.witness.holders[0] || g_ovl.witness.holders[1] ? 1 : 0; }

void ovl_tier_count(uint64_t* counter) {
    if (*counter == ~0ull) {
        g_ovl.witness.overflow = 1;
        return;
    }
    ++*counter;
}

void ovl_tier_block_admission() {
    ovl_tier_count(&g_ovl.witness.admission_checks);
    ovl_tier_count(&g_ovl.witness.blocked_admissions);
}

void ovl_tier_block_dispatch() {
    ovl_tier_count(&g_ovl.witness.dispatch_checks);
    ovl_tier_count(&g_ovl.witness.blocked_dispatches);
}

void ovl_tier_check(uint32_t pc) {
    OverlayTierWitness& w = g_ovl.witness;
    if (!ovl_tier_held()) return;
    uint32_t bits = 0;
    if (g_ovl.native_exec) bits |= 1;
    if (uint64_t(g_ovl.cand_n) != w.begin.candidates) bits |= 2;
    if (uint64_t(g_ovl.ndlls) != w.begin.dlls) bits |= 4;
    if (g_ovl.native_calls_total != w.begin.native_entries) bits |= 8;
    if (bits && w.violations == 0) {
        w.first_violation_frame = debug_frame_count();
        w.first_violation_cycle = psx_get_cycle_count();
        w.first_violation_pc = pc;
    }
    w.violations |= bits;
}

int overlay_loader_tier_hold(int holder) {
    OverlayTierWitness& w = g_ovl.witness;
    if (holder != 0 && holder != 1) return 0;
    if (w.holders[holder] == 0xFFFFFFFFu) {
        w.overflow = 1;
        return 0;
    }
    if (!ovl_tier_held()) {
        w.saved_native_exec = g_ovl.native_exec;
        w.begin = snapshot_now();
        ovl_tier_count(&w.intervals);
        g_ovl.native_exec = 0;
    }
    ++w.holders[holder];
    ovl_tier_check(0);
    return 1;
}

void overlay_loader_tier_release(int holder) {
    OverlayTierWitness& w = g_ovl.witness;
    if (holder != 0 && holder != 1) return;
    if (w.holders[holder] == 0) return;
    ovl_tier_check(0);
    --w.holders[holder];
    if (!ovl_tier_held()) {
        w.end = snapshot_now();
        g_ovl.native_exec = w.saved_native_exec;
        // The record that proves the hold kept native execution out, for whoever checks the run.
        char json[2048];
        if (overlay_loader_tier_witness_json(json, sizeof json) > 0)
            platform::log_notice("overlay tier hold ended: %s", json);
    }
}

void overlay_loader_tier_witness(OverlayTierWitness* out) {
    if (!out) return;
    *out = g_ovl.witness;
    if (ovl_tier_held()) out->end = snapshot_now();
}

int overlay_loader_tier_witness_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    OverlayTierWitness w;
    overlay_loader_tier_witness(&w);
    const auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    const int n = std::snprintf(
        buf, size_t(size),
        "{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"\",\"tree\":\"\",\"measurement\":\"%s\","
        "\"holders\":{\"replay\":%u,\"netplay\":%u},\"native_exec\":%u,\"load_frozen\":%u,\"candidates\":%llu,"
        "\"dlls\":%llu,\"native_entries\":%llu,\"intervals\":%llu,\"admission_checks\":%llu,"
        "\"blocked_admissions\":%llu,\"dispatch_checks\":%llu,\"blocked_dispatches\":%llu,"
        "\"blocked_flag_changes\":%llu,\"begin\":{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%llu,\"dlls\":%llu,"
        "\"native_entries\":%llu},\"end\":{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%llu,\"dlls\":%llu,"
        "\"native_entries\":%llu},\"violations\":%u,\"first_violation\":{\"frame\":%llu,\"cycle\":%llu,\"pc\":%u},"
        "\"overflow\":%u}",
        measurement_id(), w.holders[0], w.holders[1], unsigned(g_ovl.native_exec),
        unsigned(ovl_tier_held() ? 1 : g_ovl.load_freeze), ull(uint64_t(g_ovl.cand_n)), ull(uint64_t(g_ovl.ndlls)),
        ull(g_ovl.native_calls_total), ull(w.intervals), ull(w.admission_checks), ull(w.blocked_admissions),
        ull(w.dispatch_checks), ull(w.blocked_dispatches), ull(w.blocked_flag_changes), ull(w.begin.frame),
        ull(w.begin.cycle), ull(w.begin.candidates), ull(w.begin.dlls), ull(w.begin.native_entries), ull(w.end.frame),
        ull(w.end.cycle), ull(w.end.candidates), ull(w.end.dlls), ull(w.end.native_entries), w.violations,
        ull(w.first_violation_frame), ull(w.first_violation_cycle), w.first_violation_pc, unsigned(w.overflow));
    if (n < 0 || n >= size) {
        buf[0] = '\0';
        return 0;
    }
    return n;
}

void overlay_loader_set_load_freeze(int freeze) {
    if (ovl_tier_held() && !freeze) ovl_tier_count(&g_ovl.witness.blocked_flag_changes);
    g_ovl.load_freeze = freeze ? 1 : 0;
}

int overlay_loader_load_frozen() { return ovl_tier_held() || g_ovl.load_freeze ? 1 : 0; }
