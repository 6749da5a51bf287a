// The pacer's remote-input miss decision: wait for a late input within a bounded grace, or invent it.
#include <algorithm>
#include <cstdio>

#include "netplay/qnet/qnet_sched_internal.h"
#include "netplay/qnet/qnet_session.h"

using namespace qnet_sched;

namespace {

uint32_t measured_rtt() { return has_rtt() ? std::max<uint32_t>(rtt_raw(), 8) : 8; }

// Makes up a round trip from the input delay: a quarter of its length at 17 ms a tick, at most 24
// ms. D=3 gives 51/4 = 12, D=6 gives 25, cut to 24. The budgets take the larger of this and the
// measured one, so a very low measurement does not cut a wait short.
uint32_t synthetic_rtt() {
    const int32_t d = delay();
    return d >= 1 ? uint32_t(std::min(17 * d / 4, 24)) : 17u;
}

void print_switches_once() {
    if (g_proc.floor_logged) return;
    g_proc.floor_logged = 1;
    log("invent grace floor=%d ms (minimum stall before hold-last invent; ZIZ_RB_INVENT_GRACE_MS \xE2\x80\x94 actual "
        "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a short "
        "cap, see \xC2\xA7" "23)\n",
        g_proc.grace_floor);
    log("gap1 invent %s (predicted at once within the prediction window%s)\n", g_proc.gap1_on ? "ON" : "OFF",
        g_proc.gap1_on ? "" : "; ZIZ_RB_GAP1_INVENT=0");
    if (g_proc.gap1_cap >= 0)
        log("gap1 invent grace cap=%d ms (ZIZ_RB_GAP1_GRACE_MS override; \xC2\xA7" "28 adaptive split disabled)\n",
            g_proc.gap1_cap);
    else
        log("gap1 invent grace: none (ZIZ_RB_GAP1_GRACE_MS forces a flat cap)\n");
}

// Tags a stall on a tick older than the peer's newest one and logs the extent of the hole. With
// need=100, tip=105 and 103 the first tick present, hole_end is 102 and the span 3; with none
// present the hole runs to the tip and first_present is -1.
void wire_hole(int slot, uint32_t sim, uint32_t need, const QNetSessionStats* st, const char* stall) {
    QNetSession* s = session();
    const uint32_t tip = st->remote_tip;
    if (s && need < tip) {
        uint32_t hole_end = tip;
        int64_t first_present = -1;
        for (uint32_t t = need + 1; t <= tip; ++t) {
            if (qnet_session_peek_remote_input(s, slot, t, nullptr)) {
                first_present = t;
                hole_end = t - 1;
                break;
            }
        }
        const int32_t d = delay();
        // Signed 64-bit, since a tip near 0 would otherwise wrap. With tip=105 and D=3 the window
        // is 102 to 105, so need=100 lies outside it.
        const int64_t lo = int64_t(tip) + 1 - std::max(d + 1, 3);
        const uint32_t red_lo = lo < 0 ? 0u : uint32_t(lo);
        const uint32_t t = now();
        if (need != g_proc.hole_need || tip != g_proc.hole_tip || t - g_proc.hole_line_ms >= 1000) {
            g_proc.hole_need = need;
            g_proc.hole_tip = tip;
            g_proc.hole_line_ms = stamp(t);
            log("WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
                "red_win_lo\xE2\x89\x88%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover "
                "need)\n",
                slot, sim, need, tip, hole_end, hole_end - need + 1, int(first_present), st->remote_lead, red_lo,
                red_lo <= need ? 1 : 0, stall);
        }
    }
    set_tag("wire_hole");
}

// The tag turns to wire_hole when the missing tick is older than the tip, while the caller still
// gets its own reason in reason_out.
int wait_with(int slot, uint32_t sim, uint32_t wire, const QNetSessionStats* st, const char* text,
              const char** reason_out) {
    if (wire < st->remote_tip)
        wire_hole(slot, sim, wire, st, text);
    else
        set_tag(text);
    if (reason_out) *reason_out = text;
    return 1;
}

// Runs on each held try, so pcap_stalls counts tries and pcap_enters counts freezes. The caller
// has checked that wire is past the tip, so the logged gap cannot wrap.
void pcap_freeze(uint32_t wire, uint32_t tip, int cap) {
    const uint32_t t = now();
    g.pcap_stalls++;
    g.pcap_last_freeze_ms = stamp(t);
    if (!g.pcap_frozen) {
        g.pcap_enters++;
        g.pcap_frozen = 1;
        log("pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d\n", wire, tip, cap, wire - tip, delay());
        if (local_slot() == 0) count_freeze_for_bump(wire, t, true);
    }
    maybe_log_counters(t);
    set_tag("pcap_freeze");
}

// Ends the wait: 0 lets the tick go on with a predicted input. A wire tick at or before the tip (a
// hole) is counted as a gap of 1.
int invent(uint32_t sim, uint32_t wire, const QNetSessionStats* st, const char* reason, const char** reason_out) {
    const uint32_t tip = st->remote_tip;
    const uint32_t gap = wire > tip ? wire - tip : 1;
    if (gap <= 1)
        g.invent_gap1++;
    else if (gap == 2)
        g.invent_gap2++;
    else
        g.invent_gap3p++;
    const uint32_t t = now();
    // Inventions less than 50 ms apart form a burst, of which every sixteenth is logged. The stamp
    // moves on for unlogged ones too, so a steady run stays one burst.
    const bool burst = g_proc.invent_line_ms && t - g_proc.invent_line_ms < 50;
    if (!burst) {
        g_proc.invent_burst = 0;
        log("invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s\n", sim, wire, tip,
            delay(), wire > tip ? wire - tip : 0u, st->remote_lead, reason, "");
    } else if (++g_proc.invent_burst % 16 == 0) {
        log("invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s\n", sim, wire, tip,
            delay(), wire > tip ? wire - tip : 0u, st->remote_lead, reason, " (burst)");
    }
    g_proc.invent_line_ms = stamp(t);
    // An invented tick is taken out of the arrival window's misses again, which leaves the ticks
    // that were waited for; sc_misses keeps it. The zero check stops the unsigned count from
    // wrapping.
    if (g.miss_pending) {
        g.miss_pending = 0;
        if (g.arr_misses) g.arr_misses--;
    }
    qnet_sched_clear_admit_stall();
    if (reason_out) *reason_out = reason;
    return 0;
}

}  // namespace

void qnet_sched::count_freeze_for_bump(uint32_t wire, uint32_t t, bool own) {
    // The first ticks' freezes are the two sides' start settling in step, not the link.
    if (wire < kQNetDelayBumpFirstTick) return;
    // The host playing ahead of the guest, as its pacer tells it, waits for ticks the guest has not
    // played yet: that is the guest's lag, which the host's pacer is levelling, and a longer delay
    // would not mend it. The guest's freezes all count: the host's look at it often finds it ahead
    // where the guest's own does not, and then no pacer levels it.
    if (own && qnet_sched_ahead_of_peer()) {
        log("pcap freeze at wire=%u not counted for the bump: the host plays ahead (skew=%.2f)\n", wire,
            qnet_sched_smoothed_skew_x16() / 16.0);
        return;
    }
    // Freezes less than a second of ticks apart are one stall, whichever side froze (the side behind
    // sees the same stall a tick or two earlier): the live loop makes such a stall up, only stalls
    // that keep coming need more delay.
    const int64_t apart = int64_t(wire) - int64_t(g.pcap_counted_wire);
    // After one counted at 600, freezes at 541 to 659 are passed over and 660 counts. The host's
    // freezes turned away above never set this mark, so they cannot hide the guest's.
    if (g.pcap_counted_wire && apart < 60 && apart > -60) return;
    g.pcap_counted_wire = wire;
    if (!g_proc.adapt_delay || !session() || cb_bool(g_bind.media_active)) return;
    if (!g.pcap_window_start_ms || t - g.pcap_window_start_ms > 5000) {
        g.pcap_window_start_ms = stamp(t);
        g.pcap_window_count = 1;
    } else {
        g.pcap_window_count++;
    }
    const int32_t d = delay();
    // Freezes right after a change, the auto delay's rise or shed as much as a bump, are that
    // change settling in: a bump on them would raise twice for one cause.
    const bool settled = !g.delay_change_ms || t - g.delay_change_ms >= kQNetDelayBumpHoldMs;
    // The window opens at its first freeze and does not slide: ticks 600, 660, 720, 780 and 840
    // span about 4 s, so the fifth may ask. If the request is refused the count stays, and the
    // next counted freeze in the window asks again. The delay goes no higher than 16 this way.
    if (g.pcap_window_count >= 5 && settled && d <= 15 && qnet_session_request_delay_change(session(), d + 1)) {
        g.pcap_window_start_ms = 0;
        g.pcap_window_count = 0;
        g.delay_change_ms = stamp(t);
        log("adaptive delay bump %d \xE2\x86\x92 %d (pcap freezes in window; P stays %d)\n", d, d + 1, pred_cap());
    }
}

// Gives each wire tick one bounded wait per seat. The first call for a tick starts its timer and
// returns 1 whatever the cap; later calls return 1 until the budget is used up, then 0. A floor of
// 0 turns the wait off altogether.
int np_invent_grace_stall_ex(int slot, uint32_t wire, uint32_t cap, int count_expiry) {
    read_switches();
    const uint32_t t = now();
    if (g_proc.grace_floor == 0 || slot < 0 || slot > 7) return 0;
    if (g_proc.grace_off_until) {
        if (int32_t(t - g_proc.grace_off_until) < 0) return 0;
        g_proc.grace_off_until = 0;
    }
    Grace& w = g_proc.grace[slot];
    if (!w.active || w.wire != wire) {
        // Moving on from a tick whose wait had not run out ends the run of expiries that would
        // switch the grace off.
        if (w.active && !w.expired) g_proc.grace_expire_streak = 0;
        if (w.active && wire == w.wire + 1) {
            // The time between the starts of two consecutive ticks' waits estimates the real tick
            // length, smoothed by a quarter: 16 and a sample of 20 give (48+20)/4 = 17.
            const uint32_t dt = t - w.start_ms;
            if (dt >= 1 && dt <= 250)
                g_proc.grace_tick_ema = g_proc.grace_tick_ema ? (3 * g_proc.grace_tick_ema + dt) / 4 : dt;
        }
        w = Grace{wire, stamp(t), 0, 0, 1};
        return 1;
    }
    const int32_t d = std::max(delay(), 0);
    const uint32_t rtt = std::max(measured_rtt(), synthetic_rtt());
    const uint32_t tick = g_proc.grace_tick_ema ? g_proc.grace_tick_ema : 17;
    // One and a half round trips, at least the floor, then cut by the cap, which therefore beats
    // the floor, and by half the input delay held within 20..80 ms. With rtt=40, a floor of 12, a
    // cap of 100, tick=17 and D=3: 60, still 60, then 17*3/2 = 25 ms.
    uint32_t budget = std::max<uint32_t>(rtt + rtt / 2, uint32_t(g_proc.grace_floor));
    budget = std::min(budget, cap);
    budget = std::min(budget, std::clamp<uint32_t>(tick * uint32_t(d) / 2, 20, 80));
    if (!w.logged) {
        w.logged = 1;
        log("invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d wire=%u\n",
            budget, g_proc.grace_floor, rtt, rtt_raw(), tick, tick * uint32_t(d), cap, slot, wire);
    }
    if (t - w.start_ms < budget) return 1;
    if (!w.expired) {
        w.expired = 1;
        // Counted once per tick, if the caller asks for it; fifteen in a row stop the waits of all
        // seats for 5 s. The gap-1 path passes 0 and keeps its own streak.
        if (count_expiry && ++g_proc.grace_expire_streak >= 15) {
            g_proc.grace_off_until = stamp(t + 5000);
            g_proc.grace_expire_streak = 0;
            log("invent grace OFF 5s (remote input consistently later than %u ms)\n", budget);
        }
    }
    return 0;
}

// Decides one try at a tick whose remote input is missing: 1 holds it, 0 lets it run on an
// invented input. Lockstep, the peer's start and the prediction cap forbid inventing outright, so
// they come before the steps that only weigh how long to wait.
int qnet_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const QNetSessionStats* stats, int cap,
                              const char** reason_out) {
    if (reason_out) *reason_out = nullptr;
    if (!stats) return 1;
    read_switches();
    print_switches_once();
    const uint32_t t = now();
    const uint32_t tip = stats->remote_tip;
    const int32_t lead = stats->remote_lead;
    const int32_t d = delay();
    // 1. first miss of this wire tick
    if (!g_proc.miss_wire_set || g_proc.miss_wire != wire) {
        g_proc.miss_wire_set = 1;
        g_proc.miss_wire = wire;
        g.arr_misses++;
        g.sc_misses++;
        g.miss_pending = 1;
        g.miss_start_ms = stamp(t);
    }
    // 2. lockstep
    if (cb_bool(g_bind.lockstep_no_invent)) {
        const char* reason;
        if (g_bind.lockstep_stall_tag) {
            const char* tag = g_bind.lockstep_stall_tag(g_bind.user);
            reason = tag && *tag ? tag : "lockstep_no_invent";
        } else {
            reason = cb_bool(g_bind.media_active) ? "media"
                     : cb_bool(g_bind.desync_hold) ? "desync_hold"
                                                   : "lockstep_no_invent";
        }
        return wait_with(slot, sim, wire, stats, reason, reason_out);
    }
    // 3. boot tip
    if (int64_t(tip) <= std::max(g_bind.delay ? d : 2, 2)) {
        // With D=3 the hold lasts until the tip reaches 4; a delay below 2, or none bound, holds
        // until 3.
        if (!g.boot_tip_logged) {
            g.boot_tip_logged = 1;
            log("boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix \xE2\x80\x94 "
                "rematch dig asymmetry)\n",
                sim, wire, tip, d);
        }
        set_tag("boot_tip_wait");
        if (reason_out) *reason_out = "boot_tip_wait";
        return 1;
    }
    // 4. prediction cap
    if (int64_t(wire) > int64_t(tip) + cap) {
        // With tip=100 and a cap of 8, wire 108 may still be predicted and 109 freezes.
        pcap_freeze(wire, tip, cap);
        if (reason_out) *reason_out = "pcap_freeze";
        return 1;
    }
    // 5. gap and the miss timer
    const uint32_t gap = wire > tip ? wire - tip : 0;
    // This timer starts at the first try that gets past the checks above, not at the miss itself,
    // so time spent frozen does not use up the wait in step 6.
    if (!g_proc.miss_timer_set || g_proc.miss_timer_wire != wire) {
        g_proc.miss_timer_set = 1;
        g_proc.miss_timer_wire = wire;
        g_proc.miss_timer_ms = stamp(t);
    }
    const uint32_t miss_age = t - g_proc.miss_timer_ms;
    const bool first_gap1 = !g_proc.gap1_set || g_proc.gap1_wire != wire;
    // 6. gap-1 switch off, remote ahead
    if (!g_proc.gap1_on && lead >= 1) {
        // Four round trips within 150..400 ms: 24 ms gives 96, raised to 150, and 60 ms gives 240.
        // With the switch off and a lead below 1 this step is passed over, and the tick is
        // invented at the last step without a wait.
        const uint32_t budget = std::clamp<uint32_t>(4 * std::max(measured_rtt(), synthetic_rtt()), 150, 400);
        if (miss_age < budget) {
            if (!g_proc.cushion_wait_set || g_proc.cushion_wait_wire != wire) {
                g_proc.cushion_wait_set = 1;
                g_proc.cushion_wait_wire = wire;
                g.cushion_wait++;
            }
            if (gap == 1 && first_gap1) {
                g_proc.gap1_set = 1;
                g_proc.gap1_wire = wire;
                g.gap1_grace++;
                maybe_log_counters(t);
            }
            return wait_with(slot, sim, wire, stats, "tip_stale_wait", reason_out);
        }
        g.invent_tip_stale++;
        return invent(sim, wire, stats, "TIP_STALE", reason_out);
    }
    // 7. gap-1 switch on, one tick past the tip: within the prediction window the input is predicted
    // at once; a wait here is a tick the schedule has to make up. ZIZ_RB_GAP1_GRACE_MS still waits.
    if (g_proc.gap1_on && gap == 1) {
        const char* reason = "GAP1_LEGACY";
        uint32_t grace_cap = 0;
        bool at_once = false;
        if (g_proc.gap1_cap < 0) {
            // Both cases predict at once; how fresh the tip is picks only the reason and the
            // counter. With an average of 17 ms it is fresh up to 25 ms after tip_last_ms (50 <
            // 51).
            const uint32_t ema = g.tip_ema_ms ? g.tip_ema_ms : 17;
            const bool healthy = g.tip_seen && lead >= 1 && 2 * (t - g.tip_last_ms) < 3 * ema;
            if (healthy) {
                g.gap1_case_a++;
                reason = "GAP1_PHASE";
            } else {
                g.gap1_case_b++;
            }
            at_once = true;
        } else if (g_proc.gap1_cap == 0) {
            at_once = true;
        } else {
            if (rtt_raw() >= 4 && g.gap1_shrink_until && int32_t(t - g.gap1_shrink_until) < 0) {
                grace_cap = std::min<uint32_t>(uint32_t(g_proc.gap1_cap), 6);
            } else {
                g.gap1_shrink_until = 0;
                grace_cap = uint32_t(g_proc.gap1_cap);
            }
        }
        if (!at_once) {
            if (np_invent_grace_stall_ex(slot, wire, grace_cap, 0)) {
                if (first_gap1) {
                    g_proc.gap1_set = 1;
                    g_proc.gap1_wire = wire;
                    g.gap1_grace++;
                    maybe_log_counters(t);
                }
                return wait_with(slot, sim, wire, stats, "gap1_grace", reason_out);
            }
            if (rtt_raw() >= 4) {
                // Reached when a wait gave way, right before the tick is invented. Ten of these
                // without a remote hit between them cut the flat cap to at most 6 ms for a second.
                if (++g.gap1_expire_streak >= 10) {
                    g.gap1_shrink_until = stamp(t + 1000);
                    g.gap1_expire_streak = 0;
                    log("gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT "
                        "only)\n",
                        6u, 1000u);
                }
            } else {
                g.gap1_expire_streak = 0;
            }
        }
        g.invent_gap1_legacy++;
        return invent(sim, wire, stats, reason, reason_out);
    }
    // 8. deeper gaps, and a hole before the tip: predicted too, the prediction cap above bounds them.
    g.invent_runway_empty++;
    return invent(sim, wire, stats, "RUNWAY_EMPTY", reason_out);
}

// Only an input that was waited for, not one invented meanwhile, still has miss_pending set. Its
// lateness runs from the first miss; 2 s or more is left out, so one long outage does not swamp
// the average.
void qnet_sched_note_remote_hit() {
    if (g.miss_pending) {
        g.miss_pending = 0;
        const uint32_t late = now() - g.miss_start_ms;
        if (late < 2000) {
            g.late_sum += late;
            g.late_count++;
            g.late_max = std::max(g.late_max, late);
        }
    }
    g.gap1_expire_streak = 0;
}
