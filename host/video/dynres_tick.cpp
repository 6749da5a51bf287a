/*
 * Turns the facts of one host frame into a hold for the dynamic resolution controllers, and its
 * measured costs into a busy-time sample. Both functions work from their arguments alone and keep
 * no state. In the hold, later checks overwrite earlier ones, so their order is their priority.
 */
#include "host/video/dynres_tick.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr double kRenderThreadStableCap = 0.5;
}  // namespace

DynresTickHold dynres_tick_hold(const DynresTickFacts& f) {
    DynresTickHold h{"", 0.0, false};
    const auto set = [&](const char* reason, bool unstable, double hold) {
        h = DynresTickHold{reason, hold, unstable};
    };
    if (!f.game_started)
        set("boot", true, 0.0);
    else if (!f.game_started_before)
        set("game entry", false, 5.0);
    if (f.fast_forward) set("fast-forward", true, 1.0);
    if (f.no_display_or_movie) set("FMV or no display", true, 1.0);
    if (f.compiling) set("overlay compile", true, 1.0);
    if (f.resim) set("resim", true, 1.0);
    // Passes the earlier unstable flag on, so a resize during fast-forward still keeps the frame
    // from being judged.
    if (f.seen_w != 0 && (f.window_w != f.seen_w || f.window_h != f.seen_h)) set("window resize", h.unstable, 1.0);
    if (f.pending_hold_s > 0.0) {
        h.hold_s = std::max(h.hold_s, f.pending_hold_s);
        h.reason = "savestate load";
    }
    const bool capped = std::strcmp(h.reason, "game entry") == 0 || std::strcmp(h.reason, "savestate load") == 0;
    if (f.render_thread && !h.unstable && capped) h.hold_s = std::min(h.hold_s, kRenderThreadStableCap);
    return h;
}

DynresSample dynres_tick_sample(const DynresTickCosts& c, double late_factor, bool unstable) {
    // Leaves one present's share in the busy time: 3 presents taking 6 ms together subtract only 4
    // ms.
    const double interp = c.interp_count > 1 ? c.interp_s * double(c.interp_count - 1) / double(c.interp_count) : 0.0;
    // A late frame without render passes did its drawing inside the swap: the swap counts as busy.
    const double swap = (c.interval_s > c.period_s * late_factor && c.pass_s == 0.0) ? 0.0 : c.swap_s;
    const double busy =
        c.interval_s - c.pace_wait_s - c.interp_wait_s - swap - c.pass_s - interp - c.step_s;
    return DynresSample{c.period_s, c.interval_s, busy, unstable ? 1 : 0};
}
