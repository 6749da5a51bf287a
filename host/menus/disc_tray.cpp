// The disc tray: the one place that changes the running game's disc. Every attempt, refused or
// not, leaves one entry in a 32-entry log.
#include "host/menus/disc_tray.h"

#include <cstdint>

#include "host/menus/menus.h"
#include "netplay/netplay_session.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/rewind.h"

namespace {

// A ring: the total counts events since the last reset and, modulo the size, picks the slot to
// overwrite.
DiscTrayEvent s_log[kDiscTrayLogEntries];
uint64_t s_log_total = 0;
DiscTrayHostHook s_hook = nullptr;
void* s_hook_ctx = nullptr;
// The automatic request being served and whether it has had its one attempt.
int s_episode_disc = 0;
bool s_attempted = false;

int discard_rewind() {
    const int dropped = psx_rewind_discard_history();
    return dropped > 0 ? dropped : 0;
}

}  // namespace

int psx_disc_tray_disc_count() {
    const int n = cdrom_disc_roster_count();
    return n > 0 ? n : 0;
}

int psx_disc_tray_mounted_disc() { return psx_disc_tray_disc_count() ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int disc) {
    if (!psx_disc_tray_disc_count()) return nullptr;
    return cdrom_disc_roster_path(disc);
}

int psx_disc_tray_cycle(int disc, int origin) {
    const int count = psx_disc_tray_disc_count();
    int before = 0, after = 0, result = 0, dropped = 0;
    if (count > 0) {
        before = after = psx_disc_tray_mounted_disc();
        // The unsigned comparison rejects negative numbers too: -1 becomes a huge value. Discs
        // count from 1 and 0 means reinserting the current one, so with three discs 0 to 3 pass.
        if (static_cast<unsigned>(disc) > static_cast<unsigned>(count)) {
            result = 2;
        } else if (psx_netplay_active()) {
            result = 3;
        } else if (disc == 0) {
            debug_force_cd_reinsert();
        } else if (!cdrom_disc_select(disc)) {
            // The disc that played stays in, and the history with it.
            after = psx_disc_tray_mounted_disc();
            result = 4;
        } else {
            after = psx_disc_tray_mounted_disc();
            // Choosing the disc already mounted keeps the rewind history and does not call the
            // hook.
            if (disc != before) dropped = discard_rewind();
            psx_savestate_menu_note_slots_changed();
            // Runs before the event is logged, so a hook that reads the log does not find this
            // change yet.
            if (disc != before && s_hook) s_hook(s_hook_ctx, disc, cdrom_disc_roster_path(disc), 0);
        }
    } else if (disc != 0) {
        result = 1;
    } else if (psx_netplay_active()) {
        result = 3;
    } else {
        debug_force_cd_reinsert();
    }
    DiscTrayEvent& e = s_log[s_log_total % kDiscTrayLogEntries];
    e = DiscTrayEvent{s_log_total, psx_get_cycle_count(), origin, disc, before, after, result, dropped};
    ++s_log_total;
    return result;
}

// Makes one attempt per request and returns -1 when it does nothing. A refused change is not
// retried on later polls until the requested number changes, for example to 0 and back.
int psx_disc_tray_auto_poll(int requested, int pending) {
    if (requested != s_episode_disc) {
        s_episode_disc = requested;
        s_attempted = false;
    }
    if (requested <= 0 || !pending || s_attempted || psx_disc_tray_mounted_disc() == requested) return -1;
    s_attempted = true;
    return psx_disc_tray_cycle(requested, 6);
}

// Clears the request state and the log, but leaves the host hook installed.
void psx_disc_tray_reset_session() {
    s_episode_disc = 0;
    s_attempted = false;
    s_log_total = 0;
    for (DiscTrayEvent& e : s_log) e = DiscTrayEvent{};
}

void psx_disc_tray_set_host_hook(DiscTrayHostHook hook, void* ctx) {
    s_hook = hook;
    s_hook_ctx = hook ? ctx : nullptr;
}

// Hands out the live ring, not a copy; once anything is logged, the newest entry is at (total - 1)
// modulo the size.
uint64_t psx_disc_tray_log(const DiscTrayEvent** ring) {
    if (ring) *ring = s_log;
    return s_log_total;
}

const char* psx_disc_tray_result_name(int code) {
    static const char* const kNames[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return code >= 0 && code <= 4 ? kNames[code] : "unknown";
}

const char* psx_disc_tray_origin_name(int code) {
    static const char* const kNames[] = {"menu",           "hotkey_reinsert", "debug_select",
                                         "debug_reinsert", "debug_menu",      "auto"};
    // Origins start at 1, unlike result codes, hence the shift by one; the automatic poll's 6
    // reads "auto".
    return code >= 1 && code <= 6 ? kNames[code - 1] : "unknown";
}
