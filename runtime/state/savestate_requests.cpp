// Save-state requests: menus, hotkeys, the debug server and netplay queue a save or a load here;
// the poll (savestate_poll.cpp) serves it at the next safe boundary. Also the results callers take
// and the status the debug server reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_netplay.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "psx/boot_state.h"
#include "psx/guest_scheduler.h"
#include "psx/savestate.h"
#include "psx/savestate_frontend.h"
#include "psx/state_hooks.h"
#include "runtime/state/savestate_internal.h"

namespace {

// Requests, results and the anchor share this one record. save_pending and load_pending hold a
// slot number, with -1 for none, because slot 0 is a real slot; tests therefore use >= 0 rather
// than truth.
SavestateRequests s_req;

const char* const kNetplayHost = "savestate: during netplay use host Shift+F / F (synced path)\n";
const char* const kNetplayGuest = "savestate: netplay guest cannot save/load (host-only)\n";

// Returns true when netplay is active, after logging host or guest wording. The request_*_protocol
// functions don't call it, so netplay's own synced path can still queue work.
bool refuse_during_netplay() {
    if (!psx_netplay_active()) return false;
    platform::log_raw("%s", psx_netplay_is_host() ? kNetplayHost : kNetplayGuest);
    return true;
}

// While either flag is set, new saves, loads and anchors are turned down. queue_load doesn't test
// this itself, so its callers must do so first.
bool anchor_busy() { return s_req.anchor_pending || s_req.anchor_wait_load; }

// The checks both kinds of request make, in order; true when the request may be queued.
bool common_checks(int is_load, int slot) {
    const SavestateConfig& cfg = savestate_config();
    if (!cfg.content_scope_valid) {
        savestate_refuse(is_load, slot, "Save states require a verified content plan");
        return false;
    }
    if (cfg.title_blocked) {
        savestate_refuse(is_load, slot, "Save states are unavailable in this game mode");
        return false;
    }
    if (!psx_mod_netplay_savestates_supported()) {
        savestate_refuse(is_load, slot, "Save states are unavailable in this netplay mode");
        return false;
    }
    if (!cfg.configured) {
        platform::log_raw("savestate: not configured\n");
        g_savestate_frontend.on_refused(is_load, slot, "Save states are not available yet");
        return false;
    }
    // An out-of-range slot fails without a log line or an on_refused call. The quick slot is the
    // highest number accepted.
    if (slot < 0 || slot > kSavestateQuickSlot) return false;
    // Only loads need the HLE scheduler here, so a plain save passes without it.
    if (is_load && !psx_hle_scheduler_enabled()) {
        platform::log_raw(
            "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
        g_savestate_frontend.on_refused(is_load, slot, "Cannot load: this run uses the legacy thread scheduler");
        return false;
    }
    return true;
}

// A queued request waits for the next safe boundary.
void mark_waiting(int slot, int load) {
    // savestate_status_json reports this text, but only while g_psx_savestate_pending is nonzero.
    s_req.wait = "boundary";
    s_req.polls = 0;
    s_req.last_op_load = load;
    s_req.last_slot = slot;
    g_psx_savestate_pending = 1;
}

int queue_save(int slot) {
    if (anchor_busy()) return 0;
    if (!common_checks(0, slot)) return 0;
    // The previous save's failure and PC are cleared only once the checks pass, so a refused
    // request leaves them readable.
    s_req.save_failed = 0;
    s_req.last_save_pc = 0;
    s_req.save_pending = slot;
    mark_waiting(slot, 0);
    return 1;
}

void clear_load_flags() {
    s_req.load_failed = 0;
    s_req.load_completed = 0;
}

void mark_load_queued(int slot) {
    clear_load_flags();
    s_req.load_pending = slot;
    mark_waiting(slot, 1);
}

int queue_load(int slot) {
    if (!common_checks(1, slot)) return 0;
    mark_load_queued(slot);
    return 1;
}

// capture: the netplay host's, taken during a match and not loaded back.
int queue_anchor(int capture) {
    // The scheduler is tested here because common_checks skips it for saves, and an anchor also
    // needs both pending slots idle.
    if (!psx_hle_scheduler_enabled() || anchor_busy() || s_req.save_pending >= 0 || s_req.load_pending >= 0) return 0;
    // The anchor travels as a save request for slot 0. anchor_pending must be set after this call,
    // since queue_save refuses while an anchor is busy. If it refuses, the earlier blob and result
    // stay as they were.
    if (!queue_save(0)) return 0;
    std::free(s_req.anchor_blob);
    s_req.anchor_blob = nullptr;
    s_req.anchor_len = 0;
    s_req.anchor_result = 0;
    s_req.anchor_pending = 1;
    s_req.anchor_capture = capture;
    return 1;
}

void drop_blob() {
    std::free(s_req.load_blob);
    s_req.load_blob = nullptr;
    s_req.load_blob_len = 0;
}

}  // namespace

double (*g_savestate_clock_ms)() = boot_state_mono_ms;

SavestateRequests& savestate_requests() { return s_req; }

// Logs the reason and passes the same text to the frontend. A slot of -1 is used for blob loads,
// which have no slot.
void savestate_refuse(int is_load, int slot, const char* message) {
    platform::log_raw("savestate: %s\n", message);
    g_savestate_frontend.on_refused(is_load, slot, message);
}

// Recomputes the flag from its three sources, so that finishing one request doesn't hide another
// that is still queued.
void savestate_update_pending() {
    g_psx_savestate_pending = (s_req.save_pending >= 0 || s_req.load_pending >= 0 || s_req.checkpoint_fn) ? 1u : 0u;
}

// Clear the served slot to -1 before calling this, or the recomputed flag stays at 1. The
// generation counter changes on failure too, so a watcher sees that an operation ended and then
// reads last_ok.
void savestate_finish(int ok) {
    s_req.generation++;
    s_req.last_ok = ok ? 1 : 0;
    savestate_update_pending();
}

int savestate_request_save(int slot) {
    if (refuse_during_netplay()) return 0;
    return queue_save(slot);
}

int savestate_request_load(int slot) {
    if (anchor_busy() || refuse_during_netplay()) return 0;
    return queue_load(slot);
}

int savestate_request_save_protocol(int slot) {
    if (anchor_busy()) return 0;
    return queue_save(slot);
}

int savestate_request_load_protocol(int slot) {
    if (anchor_busy()) return 0;
    drop_blob();
    return queue_load(slot);
}

int savestate_request_load_blob_protocol(const uint8_t* bytes, size_t size) {
    if (anchor_busy()) return 0;
    const SavestateConfig& cfg = savestate_config();
    if (!cfg.content_scope_valid) {
        savestate_refuse(1, -1, "Save states require a verified content plan");
        return 0;
    }
    if (cfg.title_blocked) {
        savestate_refuse(1, -1, "Save states are unavailable in this game mode");
        return 0;
    }
    if (!psx_mod_netplay_savestates_supported()) {
        savestate_refuse(1, -1, "Save states are unavailable in this netplay mode");
        return 0;
    }
    if (!cfg.configured) {
        platform::log_raw("savestate: load_blob \xE2\x80\x94 not configured\n");
        return 0;
    }
    // Null, empty and oversized input is rejected before anything is allocated or any held blob is
    // touched.
    if (!bytes || size < 1 || size > kBootStateMaxBytes) return 0;
    if (!psx_hle_scheduler_enabled()) {
        platform::log_raw("savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    // The copy is made before drop_blob, so a failed malloc keeps the blob already held, and bytes
    // may even point into that blob. The caller keeps ownership of its own buffer.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) {
        platform::log_raw("savestate: load_blob malloc(%zu) failed\n", size);
        return 0;
    }
    std::memcpy(copy, bytes, size);
    drop_blob();
    s_req.load_blob = copy;
    s_req.load_blob_len = size;
    // A blob has no slot of its own, so it is queued under slot 0 and status then reports
    // last_slot 0.
    mark_load_queued(0);
    return 1;
}

int savestate_request_load_blob_quiet(const uint8_t* bytes, size_t size) {
    if (refuse_during_netplay()) return 0;
    if (!savestate_request_load_blob_protocol(bytes, size)) return 0;
    // Set only after the blob was accepted; a refused request leaves the flag alone.
    s_req.quiet_load = 1;
    return 1;
}

int savestate_request_anchor() {
    if (refuse_during_netplay()) return 0;
    return queue_anchor(0);
}

int savestate_request_anchor_protocol() { return queue_anchor(1); }

// Returns the anchor result once and resets it to 0: 1 means a blob was ready, -1 that it was
// cancelled. On 1 the blob passes to the caller, who must release it with free. If either output
// pointer is null, the blob is freed here instead.
int savestate_take_anchor(uint8_t** out_bytes, size_t* out_size) {
    if (out_bytes) *out_bytes = nullptr;
    if (out_size) *out_size = 0;
    const int result = s_req.anchor_result;
    s_req.anchor_result = 0;
    if (result == 1) {
        if (out_bytes && out_size) {
            *out_bytes = s_req.anchor_blob;
            *out_size = s_req.anchor_len;
        } else {
            std::free(s_req.anchor_blob);
        }
        s_req.anchor_blob = nullptr;
        s_req.anchor_len = 0;
    }
    return result;
}

// Holds one callback at a time; a second request returns 0 until checkpoint_fn is empty again.
int savestate_request_checkpoint(SavestateCheckpointFn callback) {
    if (!callback || s_req.checkpoint_fn) return 0;
    s_req.checkpoint_fn = callback;
    s_req.checkpoint_deferred_logged = 0;
    g_psx_savestate_pending = 1;
    return 1;
}

// Counts saves and loads only. A waiting checkpoint raises g_psx_savestate_pending but leaves this
// at 0.
int savestate_pending() { return s_req.save_pending >= 0 || s_req.load_pending >= 0 ? 1 : 0; }

// Reading clears the flag, so one completed load is reported to one caller only. The two failure
// getters below work the same way.
int savestate_take_load_completed() {
    const int v = s_req.load_completed;
    s_req.load_completed = 0;
    return v;
}
int savestate_take_load_failed() {
    const int v = s_req.load_failed;
    s_req.load_failed = 0;
    return v;
}
int savestate_take_save_failed() {
    const int v = s_req.save_failed;
    s_req.save_failed = 0;
    return v;
}
uint32_t savestate_last_save_pc() { return s_req.last_save_pc; }

void savestate_get_status(SavestateStatus* out) {
    if (!out) return;
    out->generation = s_req.generation;
    out->pending = int(g_psx_savestate_pending);
    out->last_ok = s_req.last_ok;
    out->last_op_load = s_req.last_op_load;
    out->last_slot = s_req.last_slot;
}

// Writes members without enclosing braces, for the caller to place inside an object. Returns the
// length, or 0 when the text would not fit whole.
int savestate_status_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const char* wait = g_psx_savestate_pending ? s_req.wait : "";
    const int n = std::snprintf(buffer, size,
                                "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                                "\"polls\":%u,\"wait\":\"%s\"",
                                s_req.generation, int(g_psx_savestate_pending), s_req.last_ok,
                                s_req.last_op_load ? "load" : "save", s_req.last_slot, s_req.polls, wait);
    return n > 0 && size_t(n) < size ? n : 0;
}

// Failure flags are set before the slots go to -1, because afterwards nothing shows what was
// queued.
void cancel_pending_states() {
    if (s_req.save_pending >= 0) s_req.save_failed = 1;
    if (s_req.load_pending >= 0) s_req.load_failed = 1;
    s_req.save_pending = s_req.load_pending = -1;
    s_req.save_defer_slot = -1;
    s_req.last_save_pc = 0;
    g_psx_savestate_pending = 0;
    drop_blob();
    // Must run before the anchor flags and blob are cleared below. A finished anchor that nobody
    // has taken also counts, and its result turns into -1.
    if (s_req.anchor_pending || s_req.anchor_wait_load || s_req.anchor_blob) s_req.anchor_result = -1;
    s_req.quiet_load = 0;
    s_req.anchor_pending = s_req.anchor_wait_load = 0;
    std::free(s_req.anchor_blob);
    s_req.anchor_blob = nullptr;
    s_req.anchor_len = 0;
}
