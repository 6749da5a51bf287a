// Pad diagnostics: the edge log and the per-stage Start trace with its verdicts.
#include "netplay/driver/netplay_pad_trace.h"

#include <cstdio>
#include <cstdlib>

#include "netplay/bisect_traces.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

constexpr uint16_t kStart = 0x0008;

bool exactly_one(const char* name) { return bisect_switch_value_on(std::getenv(name)); }

// The switch is read on the first call and kept, so the notice appears at most once and later
// changes to the environment have no effect.
bool pad_log_on() {
    static const bool on = [] {
        const bool v = exactly_one("PSX_RB_PAD_LOG");
        if (v)
            platform::log_raw(
                "kestrivel: rb pad-log ON (PSX_RB_PAD_LOG=1 — local edges + SIO apply; Start = bit3 → buttons=fff7)\n");
        return v;
    }();
    return on;
}

bool pad_trace_on() {
    static const bool on = [] {
        const bool v = exactly_one("PSX_RB_PAD_TRACE");
        if (v)
            platform::log_raw(
                "kestrivel: rb pad-trace ON (PSX_RB_PAD_TRACE=1 — dev/stage/tip/sio + VERDICT tags for Start doubles)\n");
        return v;
    }();
    return on;
}

// Buttons are active low, so a press is the bit going from 1 to 0: FFFF to FFF7 gives the mark and
// FFF7 to FFFF does not.
const char* press_mark(uint16_t before, uint16_t after) {
    return (before & kStart) && !(after & kStart) ? " START↓" : "";
}
const char* release_mark(uint16_t before, uint16_t after) {
    return !(before & kStart) && (after & kStart) ? " START↑" : "";
}

// Returns a static buffer that the next call overwrites, so use it once per log line and do not
// keep the pointer. The rollback queries run only in rollback mode, and the three values are 0
// otherwise.
const char* suffix() {
    static char text[96];
    int tip = 0, resim = 0, episode = 0;
    if (g_np.rollback_mode) {
        tip = psx_netplay_rb_tip_holding() ? 1 : 0;
        resim = psx_netplay_rb_plays_again();
        episode = np_gate_episode_active(nullptr) ? 1 : 0;
    }
    std::snprintf(text, sizeof text, "tip_hold=%d resim=%d episode=%d D=%d", tip, resim, episode, g_np.input_delay);
    return text;
}

uint32_t sim_now() { return g_np.session ? qnet_session_sim_tick(g_np.session) : 0; }

// The last buttons seen at one stage. Until have is set, a reader takes FFFF, no button held, as
// the previous value.
struct Point {
    bool have = false;
    uint16_t buttons = 0xFFFF;
};

// The edge_ points belong to the edge log and the others to the trace, so each compares with its
// own last value. apply remembers the last 64 ticks per port in slots picked by tick % 64, and the
// stored tick tells a current entry from one 64 ticks older.
struct DiagState {
    Point dev, stage, live;
    Point edge_local, edge_sio[2], edge_invent[3];
    struct Apply {
        uint32_t tick;
        uint16_t buttons;
        uint8_t count;
        bool valid;
    } apply[2][64];
    Point sio_prev[2];
    StartReleaseClock clock;
};

DiagState& diag() {
    static DiagState s;
    return s;
}

// The sources dev, local and live share one clock. The first source to report a press uses up the
// recorded release, so the same press seen at the next stage gives no second verdict unless
// another release was noted in between.
void verdict(const char* src, uint16_t before, uint16_t after, uint32_t sim) {
    if (!pad_trace_on()) return;
    uint32_t gap = 0;
    switch (diag().clock.note(before, after, sim, &gap)) {
    case PadVerdict::pulse:
        platform::log_raw("kestrivel: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce hole ≤2) %s\n",
                          src, sim, gap, suffix());
        break;
    case PadVerdict::multipress:
        platform::log_raw(
            "kestrivel: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw multiple Start periods) "
            "%s\n",
            src, sim, gap, suffix());
        break;
    case PadVerdict::none:
        break;
    }
}

// The edge log of one point: a line when its buttons changed.
bool edge(Point& p, const char* source, int slot, uint32_t sim, uint16_t buttons) {
    // The point is updated before the log switch is tested. The result is true only when a line
    // was written, and np_pad_trace_stage relies on that to pass just real changes to verdict.
    const uint16_t before = p.have ? p.buttons : 0xFFFF;
    p = {true, buttons};
    if (before == buttons || !np_pad_diag_enabled()) return false;
    platform::log_raw("kestrivel: rb pad-edge %s slot=%d sim=%u buttons=%04x→%04x press=%04x release=%04x%s%s\n", source,
                      slot, sim, before, buttons, unsigned(before & ~buttons & 0xFFFF),
                      unsigned(buttons & ~before & 0xFFFF), press_mark(before, buttons), release_mark(before, buttons));
    return true;
}

}  // namespace

// Times the gap from a Start release to the next press. After a release at tick 100, a press at
// 102 is a pulse, one from 103 to 160 a multipress, and one from 161 on gives none. A press with
// no release before it also gives none.
PadVerdict StartReleaseClock::note(uint16_t before, uint16_t after, uint32_t tick, uint32_t* gap) {
    if (!(before & kStart) && (after & kStart)) {
        up_valid = true;
        up_tick = tick;
        return PadVerdict::none;
    }
    if (!((before & kStart) && !(after & kStart)) || !up_valid) return PadVerdict::none;
    // Each release serves one press, whatever the gap turns out to be.
    up_valid = false;
    const uint32_t g = tick - up_tick;
    if (gap) *gap = g;
    // Ticks can move back. A press at 98 after a release at 100 wraps g to 4294967294, which is no
    // real gap. It has already been written to gap, so read gap only when there is a verdict.
    if (tick < up_tick) return PadVerdict::none;
    if (g <= 2) return PadVerdict::pulse;
    if (g <= 60) return PadVerdict::multipress;
    return PadVerdict::none;
}

// Both switches are called before the results are combined. Writing log || trace over the calls
// would skip the second one, and its notice would not appear here while the first is on.
bool np_pad_diag_enabled() {
    const bool log = pad_log_on();
    const bool trace = pad_trace_on();
    return log || trace;
}

bool np_pad_trace_enabled() { return pad_trace_on(); }

// Logs a device sample when its buttons change, and the very first one even if nothing is pressed.
void psx_netplay_pad_trace_dev(int device, int fallback, int sdl_start, uint16_t buttons) {
    if (!pad_trace_on()) return;
    DiagState& s = diag();
    const bool first = !s.dev.have;
    const uint16_t before = first ? 0xFFFF : s.dev.buttons;
    s.dev = {true, buttons};
    if (!first && before == buttons) return;
    const uint32_t sim = sim_now();
    platform::log_raw("kestrivel: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
                      "buttons=%04x→%04x%s%s %s\n",
                      sim, unsigned(platform::mono_ms()), device, fallback ? 1 : 0, sdl_start ? 1 : 0,
                      (buttons & kStart) ? 0 : 1, before, buttons, press_mark(before, buttons),
                      release_mark(before, buttons), suffix());
    verdict("dev", before, buttons, sim);
}

// The first sample of a tick is the one that gets played, and later ones are only observed. The
// Start bisect log has its own switch, so it comes before the test of the pad switches.
void np_pad_trace_stage(uint32_t sim, uint16_t buttons, bool first_of_tick) {
    if (psx_start_bisect_enabled() && first_of_tick) {
        const int pressed = (buttons & kStart) ? 0 : 1;
        psx_start_bisect_log("stage", sim, -1, pressed, pressed, -1, 1, g_np.rollback_mode && psx_netplay_rb_tip_holding(),
                             g_np.rollback_mode && psx_netplay_rb_plays_again());
    }
    if (!np_pad_diag_enabled()) return;
    DiagState& s = diag();
    if (first_of_tick) {
        // Must be read before edge() stores the new buttons, because verdict needs the value from
        // before the change.
        const uint16_t before = s.edge_local.have ? s.edge_local.buttons : 0xFFFF;
        if (edge(s.edge_local, "local", g_np.local_slot, sim, buttons)) verdict("local", before, buttons, sim);
        const bool first = !s.stage.have;
        const uint16_t prev = first ? 0xFFFF : s.stage.buttons;
        s.stage = {true, buttons};
        // Live restarts from the latched sample, so later samples of this tick are compared with
        // what was really staged.
        s.live = {true, buttons};
        if (pad_trace_on() && (first || prev != buttons))
            platform::log_raw("kestrivel: rb pad-trace stage sim=%u buttons=%04x→%04x latch=new%s%s %s\n", sim, prev,
                              buttons, press_mark(prev, buttons), release_mark(prev, buttons), suffix());
        return;
    }
    // A change after the latch does not reach this tick's input. It is logged as live-only, and
    // its Start edges still go to the shared clock.
    const uint16_t prev = s.live.have ? s.live.buttons : 0xFFFF;
    s.live = {true, buttons};
    if (!pad_trace_on() || prev == buttons) return;
    platform::log_raw("kestrivel: rb pad-trace live-only sim=%u (latched) buttons=%04x→%04x%s%s %s\n", sim, prev, buttons,
                      press_mark(prev, buttons), release_mark(prev, buttons), suffix());
    verdict("live", prev, buttons, sim);
}

// The consumer note and the bisect log work by seat and do not depend on the pad switches.
// Everything after them is indexed by port, so ports other than 0 and 1 stop at the check below.
void np_pad_trace_sio(int seat, int port, uint32_t sim, uint16_t buttons) {
    if (seat >= 0 && seat <= 2) psx_start_consumer_note(seat, sim, buttons);
    if (psx_start_bisect_enabled() && seat == g_np.local_slot) {
        const int pressed = (buttons & kStart) ? 0 : 1;
        psx_start_bisect_log("sio", sim, -1, -1, -1, pressed, 1, g_np.rollback_mode && psx_netplay_rb_tip_holding(),
                             g_np.rollback_mode && psx_netplay_rb_plays_again());
    }
    if (!np_pad_diag_enabled() || port < 0 || port > 1) return;
    DiagState& s = diag();
    edge(s.edge_sio[port], "sio", seat, sim, buttons);
    if (!pad_trace_on()) return;
    DiagState::Apply& a = s.apply[port][sim % 64];
    // Counts how often the same buttons were applied for the same tick, up to 255. A different
    // tick in the slot or different buttons start again at 1.
    const bool again = a.valid && a.tick == sim && a.buttons == buttons;
    a = {sim, buttons, uint8_t(again ? (a.count < 255 ? a.count + 1 : 255) : 1), true};
    const uint16_t prev = s.sio_prev[port].have ? s.sio_prev[port].buttons : 0xFFFF;
    s.sio_prev[port] = {true, buttons};
    // Stays quiet only for a first application that changes nothing. A repeat is logged even when
    // the buttons match.
    if (prev == buttons && !again) return;
    platform::log_raw("kestrivel: rb pad-trace sio sim=%u slot=%d buttons=%04x→%04x apply_n=%u%s%s %s\n", sim, seat, prev,
                      buttons, unsigned(a.count), press_mark(prev, buttons), release_mark(prev, buttons), suffix());
    // The mark is an empty string when there is no press, so its first character is the test.
    // Start applied at sim 200, released at 201 and applied again at 200 finds slot 8 still
    // holding tick 200, so the count is 2 and the line is written.
    if (*press_mark(prev, buttons) && a.count > 1)
        platform::log_raw(
            "kestrivel: rb pad-trace VERDICT dup_sio slot=%d sim=%u apply_n=%u (same sim Start↓ re-applied — §63 class) %s\n",
            seat, sim, unsigned(a.count), suffix());
}

void np_pad_trace_invent(int seat, uint32_t sim, uint16_t buttons) {
    if (!np_pad_diag_enabled() || seat < 0 || seat > 2) return;
    edge(diag().edge_invent[seat], "invent", seat, sim, buttons);
}
