// The debug server's save-state commands: queue a save or load of a numbered slot, report the
// requests' status, the rewind history and whether a state could be taken at the current interrupt resume context.
#include <cstdio>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "mods/function_hooks.h"
#include "netplay/netplay_session.h"
#include "psx/interrupts.h"
#include "psx/rewind.h"
#include "psx/savestate.h"

namespace {
uint64_t s_savestate_loads = 0;
int s_requested_slot = -1;
}  // namespace

int debug_server_note_savestate_loaded() {
    ++s_savestate_loads;
    debug_input_route_note_load();
    return debug_frame_fingerprint_note_load();
}
uint64_t debug_server_savestate_loads() { return s_savestate_loads; }

int debug_server_take_savestate_request(int slot) {
    if (s_requested_slot < 0 || s_requested_slot != slot) return 0;
    s_requested_slot = -1;
    return 1;
}

void cmd_savestate(int id, const char* line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0) return debug_reply_error(id, "missing slot");
    if (slot > 11) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, slot, 11);
        return;
    }
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) return debug_reply_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) return debug_reply_error(id, "op must be save|load");
    if (psx_netplay_active() && !psx_netplay_is_host())
        return debug_reply_error(id, "savestate refused (netplay guest; host-only)");
    // A state is keyed by the game's entry point: a run without a game configuration has none.
    uint32_t bios_checksum = 0, entry_word = 0;
    savestate_get_integrity(&bios_checksum, &entry_word);
    if (entry_word == 0)
        return debug_reply_error(id, "save states need a game configuration with an entry point (--game)");
    // A netplay host's save or load is coordinated with the guests by the netplay session.
    const int queued = psx_netplay_active() ? (save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot))
                       : save               ? savestate_request_save(slot)
                                            : savestate_request_load(slot);
    if (!queued)
        return debug_reply_error(
            id, "savestate request refused (check slot / configuration / netplay host; the log says why)");
    s_requested_slot = slot;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void cmd_savestate_status(int id, const char*) {
    char members[256];
    if (!savestate_status_json(members, sizeof members)) members[0] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_snapshot_status(int id, const char*) {
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
        "\"safe\":%s}",
        id, psx_mod_function_entry_active() ? "true" : "false", psx_snapshot_host_call_depth(),
        int(psx_irq_resume_context_snapshot_site()), pc, psx_irq_resume_context_snapshot_safe() ? "true" : "false");
}

void cmd_rewind_status(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u,"
        "\"hd_residency_bytes\":%u}\n",
        id, psx_rewind_enabled() ? "true" : "false", psx_rewind_is_open() ? "true" : "false",
        psx_rewind_title_blocked() ? "true" : "false", unsigned(psx_rewind_snap_count()),
        unsigned(psx_rewind_hd_residency_bytes()));
}
