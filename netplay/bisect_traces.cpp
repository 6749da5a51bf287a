// The Start-button and CD-ROM bisect traces.
#include "netplay/bisect_traces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_session.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

// Turns environment variables into trace switches and prints the lines they ask for. The Start
// switches are cached in function-local statics, while the CD window, its arm state and the last
// crumb live in one lazily built CdBisect. The logging calls test their switch first and return
// early when it is off. For the CD trace, arming extends the set of ticks that later queries
// accept, and those queries tell callers whether to log.
bool exactly_one(const char* name) { return bisect_switch_value_on(std::getenv(name)); }

// Reads a switch once; the first read that finds it on prints its notice.
bool switch_once(const char* name, const char* notice) {
    // The once-only rule comes from the callers, which keep the result in a static const; calling
    // this directly again would read the variable and print the notice again.
    const bool on = exactly_one(name);
    if (on && notice) platform::log_raw("%s", notice);
    return on;
}

// Three-way text: -1 gives "na", 0 gives "0" and any positive value gives "1".
const char* observation(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

const char* mode_text() { return psx_netplay_active() ? "online" : "offline"; }

// Narrowed to unsigned for printing, so the value wraps; compare differences, not absolute times.
unsigned wall_ms() { return unsigned(platform::mono_ms()); }

// Process-wide CD trace state. An arm_end of 0 means no arm window, as no unsigned tick is below
// 0.
struct CdBisect {
    CdBisectConfig config;
    bool armed_ever;
    uint32_t arm_end;  // first tick past the arm window
    bool have_crumb;
    uint32_t last_crumb;
};

CdBisect& cd_state() {
    // The initialiser runs on first use, so that call reads both variables and prints the notice.
    static CdBisect s = [] {
        CdBisect b{};
        b.config = cd_bisect_parse(std::getenv("PSX_RB_CD_BISECT"), std::getenv("PSX_RB_CD_BISECT_ARM"));
        if (b.config.on)
            platform::log_raw("kestrivel: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + "
                              "cd-cmd ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                              b.config.first, b.config.last, b.config.arm_span);
        return b;
    }();
    return s;
}

}  // namespace

bool bisect_switch_value_on(const char* value) { return value && value[0] == '1' && value[1] == '\0'; }

// A window that is null, empty or begins with '0' leaves the trace off. Any other text turns it
// on, even when no range can be read from it: "1" gives the default 150 to 250, "300-400" gives
// 300 to 400.
CdBisectConfig cd_bisect_parse(const char* window, const char* arm) {
    CdBisectConfig c{false, 150, 250, 48};
    c.on = window && *window && *window != '0';
    if (c.on && std::strchr(window + 1, '-')) {
        unsigned a = 0, b = 0;
        char tail = 0;
        // A result of exactly 2 means nothing followed the second number. "300-400x" yields 3 and
        // "400-300" fails the order test, so both keep the default range.
        if (std::sscanf(window, "%u-%u%c", &a, &b, &tail) == 2 && b >= a) {
            c.first = a;
            c.last = b;
        }
    }
    if (arm && *arm) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(arm, &end, 10);
        // Accepts a whole decimal number from 1 to 4095; "64" is taken, while "0", "5000" and
        // "12x" keep 48.
        if (end && *end == '\0' && n >= 1 && n <= 4095) c.arm_span = uint32_t(n);
    }
    return c;
}

// The results are dropped because the calls matter for filling the statics. A switch left out of
// this list would announce itself at its first use instead.
void psx_bisect_switches_load() {
    psx_start_bisect_enabled();
    psx_start_bisect_no_gc_update_in_admit();
    psx_start_bisect_no_tiphold_capture();
    psx_start_bisect_no_catchup();
    psx_start_bisect_no_replay_produce();
    psx_start_bisect_spin_log();
    psx_start_consumer_enabled();
    psx_netplay_cd_bisect_on();
}

bool psx_start_bisect_enabled() {
    static const bool on = switch_once(
        "PSX_START_BISECT",
        "kestrivel: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold Start 1s offline + "
        "online; compare streams)\n");
    return on;
}

bool psx_start_bisect_no_gc_update_in_admit() {
    static const bool on = switch_once("PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                                       "kestrivel: start-bisect NO GameControllerUpdate in admit spin\n");
    return on;
}

bool psx_start_bisect_no_tiphold_capture() {
    static const bool on =
        switch_once("PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "kestrivel: start-bisect NO TipHold capture refresh\n");
    return on;
}

bool psx_start_bisect_no_catchup() {
    static const bool on = switch_once("PSX_START_BISECT_NO_CATCHUP", "kestrivel: start-bisect NO catch-up budget\n");
    return on;
}

bool psx_start_bisect_no_replay_produce() {
    static const bool on =
        switch_once("PSX_START_BISECT_NO_REPLAY_PRODUCE", "kestrivel: start-bisect NO Replay tip produce\n");
    return on;
}

bool psx_start_bisect_spin_log() {
    static const bool on = switch_once("PSX_START_BISECT_SPIN", nullptr);
    return on;
}

void psx_start_bisect_log(const char* stage, uint64_t tick, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim) {
    if (!psx_start_bisect_enabled()) return;
    static unsigned count = 0;
    platform::log_raw(
        "kestrivel: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
        "tip_hold=%d resim=%d\n",
        ++count, mode_text(), stage ? stage : "?", wall_ms(), unsigned(tick), observation(sdl), observation(cap),
        observation(deb), observation(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
}

bool psx_start_consumer_enabled() {
    static const bool on = switch_once(
        "PSX_START_CONSUMER",
        "kestrivel: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold Start offline + "
        "online; compare game-visible timelines)\n");
    return on;
}

// Numbers start at 1, so 0 can stand for a disabled trace.
uint64_t psx_start_consumer_offline_frame() {
    if (!psx_start_consumer_enabled()) return 0;
    static uint64_t frames = 0;
    return ++frames;
}

void psx_start_consumer_note(int seat, uint64_t tick, uint16_t buttons) {
    if (!psx_start_consumer_enabled() || seat < 0 || seat > 2) return;
    struct Last {
        bool have;
        uint64_t tick;
        int start;
    };
    // One entry per seat, matching the seat range accepted above; widen both together.
    static Last last[3];
    static unsigned count = 0;
    // Pad bits are active low, so a clear bit 3 means Start is held: 0xFFF7 gives 1 and 0xFFFF
    // gives 0.
    const int start = (buttons & 0x0008) == 0 ? 1 : 0;
    Last& l = last[seat];
    // Repeats of the same tick and Start state are dropped, but a replayed tick whose Start bit
    // changed is logged again.
    if (l.have && l.tick == tick && l.start == start) return;
    // Compares with the previous entry, so it must come before the update of l. The first note for
    // a seat has no edge.
    const char* edge = !l.have || l.start == start ? "-" : start ? "↓" : "↑";
    l = {true, tick, start};
    platform::log_raw(
        "kestrivel: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u resim=%d\n",
        ++count, mode_text(), unsigned(tick), seat, start, edge, unsigned(buttons), wall_ms(),
        psx_netplay_is_resimulating() ? 1 : 0);
}

void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span) {
    CdBisect& s = cd_state();
    if (span == 0) span = s.config.arm_span ? s.config.arm_span : 48;
    // Saturates instead of wrapping. Normally tick 1000 with span 48 gives 1048, making 1047 the
    // last tick inside.
    s.arm_end = tick > UINT32_MAX - span ? UINT32_MAX : tick + span;
    s.armed_ever = true;
    if (s.config.on)
        platform::log_raw("kestrivel: rb CD bisect arm sim=%u..%u (media flush_resume)\n", tick, s.arm_end - 1);
}

// Online the current sim tick is tested against the configured window and the arm end. Offline no
// tick is consulted, so once armed the trace stays active.
int psx_netplay_cd_bisect_active() {
    const CdBisect& s = cd_state();
    if (!s.config.on) return 0;
    if (psx_netplay_active()) {
        const uint32_t sim = psx_netplay_sim_tick();
        return (sim >= s.config.first && sim <= s.config.last) || sim < s.arm_end;
    }
    return s.config.first == 0 || s.armed_ever;
}

bool psx_netplay_cd_bisect_on() { return cd_state().config.on; }

// This query changes state: accepting a tick records it, so asking again for that tick returns
// false. Only the latest tick is remembered, so going back to an earlier one can produce another
// crumb.
bool psx_netplay_cd_bisect_wants_tick(uint32_t tick) {
    CdBisect& s = cd_state();
    if (!s.config.on) return false;
    if (!((tick >= s.config.first && tick <= s.config.last) || tick < s.arm_end)) return false;
    // have_crumb is needed because last_crumb starts at 0, which is also a valid tick.
    if (s.have_crumb && s.last_crumb == tick) return false;
    s.have_crumb = true;
    s.last_crumb = tick;
    return true;
}
