// The split local view: the rectangle of a shared frame this player frames for its own window, kept with
// the tick it was published for, and the shedding of that view while this peer is behind.
#include <cstdlib>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/log.h"

namespace {

NetplayLocalView s_local_view;

struct Shedding {
    bool on;
    uint32_t hold_until;
    uint64_t checks;
};
Shedding s_shed;

uint32_t session_tick() { return qnet_session_sim_tick(g_np.session); }

// The variable is read once, on the first call. Shedding is on by default, and only a value
// starting with 0 turns it off.
bool shed_allowed() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_NET_LOCAL_VIEW_SHED");
        return !(v && v[0] == '0');
    }();
    return on;
}

}  // namespace

// Stores the rectangle and returns the tick it belongs to. One that is empty or leaves the 1024 by
// 512 area is ignored: the old view stays and sim is returned. The limits are subtracted from the
// area, since x + w could wrap.
uint32_t np_local_view_publish(NetplayLocalView* view, uint32_t sim, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0 || x >= 1024 || y >= 512 || w > 1024 - x || h > 512 - y) return sim;
    uint32_t tick = sim;
    // Keeps a tick up to 64 ahead, so the tag does not move back when sim does. A view tagged 105
    // and published again at sim 100 stays 105.
    if (view->valid && view->tick >= sim && view->tick - sim <= 64) tick = view->tick;
    *view = {x, y, w, h, tick, 1};
    return tick;
}

// Accepts a view at most 8 ticks old or 64 ahead: at sim 100, tags 92 to 164.
bool np_local_view_read(const NetplayLocalView* view, uint32_t sim, uint32_t frame_w, uint32_t frame_h) {
    if (!view->valid) return false;
    const bool behind = sim >= view->tick && sim - view->tick <= 8;
    const bool ahead = view->tick > sim && view->tick - sim <= 64;
    if (!behind && !ahead) return false;
    // Summed in 64 bits, so large values cannot wrap and pass.
    return uint64_t(view->x) + view->w <= frame_w && uint64_t(view->y) + view->h <= frame_h;
}

// Two thresholds keep the view from flickering. With delay 2, a lead of 6 at sim 1000 sheds until
// at least 1060. Then a lead of 3 restores it, while 4 still holds it.
bool np_local_view_shed_step(uint32_t sim, int32_t lead, int32_t delay) {
    ++s_shed.checks;
    // Shortens a hold left far ahead when sim has moved back: a hold until 1060 seen at sim 900
    // becomes 960.
    if (s_shed.on && s_shed.hold_until > sim + 120) s_shed.hold_until = sim + 60;
    if (lead - delay >= 4) {
        if (!s_shed.on)
            platform::log_raw("kestrivel: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                              "SHED: this peer is behind, presenting the shared frame", sim, lead, delay,
                              static_cast<unsigned long long>(s_shed.checks));
        s_shed.on = true;
        s_shed.hold_until = sim + 60;
    } else if (s_shed.on && sim >= s_shed.hold_until && lead - delay < 2) {
        s_shed.on = false;
        platform::log_raw("kestrivel: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                          "restored: caught up", sim, lead, delay, static_cast<unsigned long long>(s_shed.checks));
    }
    return s_shed.on;
}

// Returns 0 when netplay is inactive and 1 when it is active but has no session yet. Otherwise the
// result is the tick of the view.
uint32_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!g_np.active) return 0;
    if (!g_np.session) return 1;
    return np_local_view_publish(&s_local_view, session_tick(), x, y, w, h);
}

int psx_netplay_local_view(uint32_t frame_w, uint32_t frame_h, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
    if (!g_np.active || !g_np.session || !np_local_view_read(&s_local_view, session_tick(), frame_w, frame_h))
        return 0;
    if (x) *x = s_local_view.x;
    if (y) *y = s_local_view.y;
    if (w) *w = s_local_view.w;
    if (h) *h = s_local_view.h;
    return 1;
}

void psx_netplay_local_view_clear() { s_local_view = {}; }

int psx_netplay_local_view_shed() {
    if (!shed_allowed() || !np_on()) return 0;
    return np_local_view_shed_step(session_tick(), psx_netplay_remote_lead(), g_np.input_delay) ? 1 : 0;
}
