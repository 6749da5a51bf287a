// Overlay autocompile's status (the debug server's autocompile_status) and its report (crash and
// run reports).
#include <cinttypes>
#include <cstdio>
#include <string>

#include "codegen/overlay_autocompile_internal.h"
#include "platform/clock.h"

namespace {

// Turns the shared autocompile state g_ac into two JSON texts in a caller's buffer. The status
// call waits for the lock, copies the values that the run's threads change, and formats them after
// letting go. The report call only tries the lock and goes on without it, leaving out the texts.
// Both escape free text first, since command output may hold quotes and line breaks that would end
// a JSON string early.
const char* state_name(int state) {
    switch (state) {
        case kAcIdle: return "idle";
        case kAcRunning: return "running";
        case kAcDone: return "done";
        default: return "?";
    }
}

// The last bytes of the tail, escaped within a buffer of room bytes and then cut at the first
// terminator. A tail of 3000 bytes with last at 900 starts at byte 2100; a shorter one is taken
// whole.
std::string escaped_tail(const std::string& tail, size_t last, size_t room) {
    const size_t from = tail.size() > last ? tail.size() - last : 0;
    std::string out(room, '\0');
    autocompile_json_escape(tail.data() + from, tail.size() - from, out.data(), room);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

}  // namespace

int autocompile_status_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const AutocompileState& s = g_ac;
    char reason[720];
    autocompile_json_escape(s.degraded.data(), s.degraded.size(), reason, sizeof reason);
    const uint64_t now = platform::mono_ms();
    // The comparison keeps the unsigned subtraction from wrapping: a retry at 5000 seen at 4200
    // gives 800, and one already past gives 0.
    const uint64_t retry_ms = s.retry_not_before > now ? s.retry_not_before - now : 0;
    uint32_t ready = 0, high = 0, preparing = 0, count = 0, fail = 0, retry = 0, giveup = 0;
    uint64_t total = 0, max = 0, last = 0;
    uint32_t ok = 0, failed = 0, skipped = 0;
    int last_exit = -1, seen = 0;
    std::string tail;
    {
        std::lock_guard<std::mutex> lock(g_ac.lock);
        // Until lock_created is set the publish figures keep their zeros.
        if (s.lock_created) {
            ready = s.ready_count;
            high = s.ready_high;
            preparing = s.preparing;
            count = s.prep_count;
            fail = s.prep_fail;
            retry = s.prep_retry;
            giveup = s.prep_giveup;
            total = s.prep_total_us;
            max = s.prep_max_us;
            last = s.prep_last_us;
        }
        ok = s.shard_ok;
        failed = s.shard_failed;
        skipped = s.shard_skipped;
        seen = s.result_seen ? 1 : 0;
        last_exit = s.last_exit;
        // Copied while the lock is held because the watcher appends to the same string.
        tail = escaped_tail(s.tail, 900, 2048);
    }
    // The result is snprintf's count: the length of the full text without its terminator, even
    // where size cut the text short.
    return std::snprintf(
        buffer, size_t(size),
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%" PRIu64
        ",\"shard_ok\":%u,\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,"
        "\"publish_ready\":%u,\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%" PRIu64 ",\"publish_prepare_max_us\":%" PRIu64
        ",\"publish_prepare_last_us\":%" PRIu64 ",\"output_tail\":\"%s\"}",
        s.degraded.empty() ? 0 : 1, reason, s.command.empty() ? 0 : 1, state_name(s.state.load()), s.runs, s.fails,
        s.rescans, last_exit, s.consecutive_fails, retry_ms, ok, failed, skipped, s.shard_fail_total, seen, ready, high,
        preparing, count, fail, retry, giveup, total, max, last, tail.c_str());
}

// Needs at least 3 bytes, the room for the fallback "{}" and its terminator.
int autocompile_report_json(char* buffer, int size) {
    if (!buffer || size < 3) return 0;
    AutocompileState& s = g_ac;
    // A crash report cannot wait for a holder that may never run again, so a busy lock is reported
    // as consistent 0.
    std::unique_lock<std::mutex> lock(s.lock, std::try_to_lock);
    const int consistent = lock.owns_lock() ? 1 : 0;
    const int state = s.state.load();
    uint32_t with_result = s.runs_with_result, compiled = s.units_ok_total, failed = s.shard_fail_total,
             skipped = s.units_skipped_total;
    // A run joins the stored totals only when it finishes, so one under way is added to these
    // local copies. Totals of 10 compiled and 2 failed with a current 4 and 1 print 14 compiled, 3
    // failed and 17 attempted; skipped units stay outside attempted.
    if (state != kAcIdle && s.result_seen) {
        ++with_result;
        compiled += s.shard_ok;
        failed += s.shard_failed;
        skipped += s.shard_skipped;
    }
    std::string out;
    char part[1024];
    std::snprintf(part, sizeof part,
                  "{\"configured\":%d,\"consistent\":%d,\"state\":\"%s\",\"runs\":%u,\"runs_failed\":%u,"
                  "\"runs_with_result\":%u,\"units_attempted\":%u,\"units_compiled\":%u,\"units_failed\":%u,"
                  "\"units_skipped\":%u,\"fail_lines\":%u,\"runs_stopped_at_quit\":%u,\"failure_classes_max\":%d,"
                  "\"failure_text_max\":%d,\"fail_lines_in_unnamed_classes\":%u,\"failure_classes\":[",
                  s.command.empty() ? 0 : 1, consistent, state_name(state), s.runs, s.fails, with_result,
                  compiled + failed, compiled, failed, skipped, s.fail_lines, s.runs_stopped_at_quit, kAcClassMax,
                  int(kAcTextMax), s.fail_lines_unnamed);
    out += part;
    // Without the lock only the counters are read: the texts may be changing under the watcher.
    for (int i = 0; consistent && i < s.class_count && i < kAcClassMax; ++i) {
        const FailureClass& c = s.classes[i];
        char name[256], first[2048], error[2048];
        autocompile_json_escape(c.name.data(), c.name.size(), name, sizeof name);
        autocompile_json_escape(c.first_line.data(), c.first_line.size(), first, sizeof first);
        autocompile_json_escape(c.first_error.data(), c.first_error.size(), error, sizeof error);
        out += std::string(i ? "," : "") + "{\"class\":\"" + name + "\",\"count\":" + std::to_string(c.count) +
               ",\"first\":\"" + first + "\",\"first_error\":\"" + error + "\"}";
    }
    // The printed output_tail_max must match the length passed here. Even if each of the 2000
    // bytes became a six-character escape, the 12000 would fit in 16384.
    out += "],\"output_tail_max\":2000,\"output_tail\":\"" + (consistent ? escaped_tail(s.tail, 2000, 16384) : "") + "\"}";
    // The extra byte is the terminator. A report that does not fit is replaced whole, as a cut one
    // would not parse.
    if (out.size() + 1 > size_t(size)) {
        std::snprintf(buffer, size_t(size), "{}");
        return 2;
    }
    std::snprintf(buffer, size_t(size), "%s", out.c_str());
    return int(out.size());
}
