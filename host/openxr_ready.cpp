/*
 * Follows a requested state load from tick to tick and writes a JSON receipt to the path named in
 * the environment if that load fails. openxr_ready_record_load_request stamps a request with the
 * current run and savestate generation; the tick takes over a request of its own run and polls the
 * savestate status until the load has finished. Once a write succeeds the tick does nothing more,
 * and a failed write is tried again later. A successful load produces no receipt here.
 */
#include "host/openxr_ready.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "psx/savestate.h"

OpenxrReadyLoadRequest g_openxr_ready_load_request{};
uint64_t g_openxr_ready_execution_generation = 0;

namespace {
struct Receipt {
    bool initialized, requested, published;
    std::string path;
    int expected_slot;  // -1 when no load is expected
    const char* slot_error;
    uint64_t seen_execution, seen_session;
    uint64_t taken_request;
    bool load_done;
    int load_ok;
    const char* load_error;
    uint64_t retry_at_ms;
};
Receipt s_receipt{false, false, false, {}, -1, nullptr, 0, 0, 0, false, 0, nullptr, 0};

// Runs once, on the first tick. A missing, empty or refused path leaves requested false, which
// makes later ticks return early.
void init() {
    Receipt& r = s_receipt;
    r.initialized = true;
    const char* path = std::getenv("PSX_OPENXR_READY_FILE");
    if (!path || !*path) return;
    struct stat st {};
    // lstat does not follow links, so even a dangling symlink counts as existing; only ENOENT lets
    // the path through.
    if (::lstat(path, &st) == 0 || errno != ENOENT) {
        platform::log_raw("kestrivel: refusing %s OpenXR readiness path '%s'\n",
                          ::lstat(path, &st) == 0 ? "existing" : "unreadable", path);
        return;
    }
    r.path = path;
    r.requested = true;
    const char* slot = std::getenv("PSX_LOAD_SLOT");
    if (slot && *slot) {
        char* end = nullptr;
        const long v = std::strtol(slot, &end, 10);
        // The whole text must be a number from 0 to 11: "7" is taken, while "7x" and "12" become
        // an error.
        if (end != slot && !*end && v >= 0 && v <= 11) {
            r.expected_slot = int(v);
        } else {
            // A slot of 0 or more makes the tick look at slot_error, so the bad value is reported
            // as a failed load.
            r.expected_slot = 0;
            r.slot_error = "state_load_request_invalid";
        }
    }
}

void publish(uint64_t frame, int ready, const char* error) {
    Receipt& r = s_receipt;
    char state[512] = "";
    savestate_status_json(state, sizeof state);
    char text[1024];
    const int n = std::snprintf(text, sizeof text,
                                "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_"
                                "generation\":0,\"submitted_session_generation\":0,\"running\":0,\"tracking\":0,"
                                "\"submitted\":0,\"empty\":0,\"failures\":0},\"savestate\":{%s}}\n",
                                ready, error ? error : "", (unsigned long long)frame, state);
    std::string why;
    // snprintf returns the length it needed, so 1024 or more means the JSON was cut, and cut JSON
    // is not written.
    if (n > 0 && size_t(n) < sizeof text &&
        psx::atomic_write_file(r.path, std::string_view(text, size_t(n)), &why)) {
        r.published = true;
        return;
    }
    platform::log_raw("kestrivel: cannot publish OpenXR startup receipt '%s': %s\n", r.path.c_str(),
                      why.empty() ? "the receipt does not fit" : why.c_str());
    r.retry_at_ms = platform::mono_ms() + 1000;
}
}  // namespace

void openxr_ready_record_load_request(int slot, const char* error) {
    OpenxrReadyLoadRequest& q = g_openxr_ready_load_request;
    SavestateStatus st{};
    savestate_get_status(&st);
    q.slot = slot;
    // Only the pointer is stored, so the text must stay alive until the tick has published it.
    q.error = error;
    q.execution_generation = g_openxr_ready_execution_generation;
    q.status_generation = st.generation;
    // A wrapped counter skips 0, because the tick reads 0 as no request.
    if (++q.counter == 0) q.counter = 1;
}

void openxr_ready_report_tick(uint64_t frame) {
    Receipt& r = s_receipt;
    if (!r.initialized) init();
    if (!r.requested || r.published) return;
    // A new run (or VR session) starts the wait over; a load request of this run is taken over.
    const OpenxrReadyLoadRequest& q = g_openxr_ready_load_request;
    if (r.seen_execution != g_openxr_ready_execution_generation) {
        r.seen_execution = g_openxr_ready_execution_generation;
        r.load_done = false;
        r.taken_request = 0;
    }
    if (q.counter && q.counter != r.taken_request && q.execution_generation == r.seen_execution) {
        r.taken_request = q.counter;
        r.expected_slot = q.slot;
        r.slot_error = q.error;
    }
    if (r.expected_slot >= 0 && !r.load_done) {
        if (r.slot_error) {
            r.load_done = true;
            r.load_ok = 0;
            r.load_error = r.slot_error;
        } else {
            SavestateStatus st{};
            savestate_get_status(&st);
            // The generation must have moved since the request, or an older result would be taken
            // for this one. A finished save or a load of another slot does not count either.
            if (st.generation != q.status_generation && !st.pending && st.last_op_load && st.last_slot == r.expected_slot) {
                r.load_done = true;
                r.load_ok = st.last_ok;
                r.load_error = st.last_ok ? nullptr : "state_load_failed";
            }
        }
    }
    if (r.retry_at_ms && platform::mono_ms() < r.retry_at_ms) return;
    if (r.expected_slot >= 0) {
        if (!r.load_done) return;
        if (!r.load_ok) return publish(frame, 0, r.load_error ? r.load_error : "state_load_failed");
    }
    // Ready needs a running, tracking OpenXR session that submitted frames: this program has none.
}
