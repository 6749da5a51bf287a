// The host timing commands: launch timing scopes, the host span ring and the host sampler.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/host_timing.h"
#include "debug/launch_timing.h"

using namespace KestrivelV4;

void cmd_host_launch_timings(int id, const char* line) {
    // Without a count the whole ring is asked for; smaller or larger requests are brought into
    // 1..capacity, which also keeps the vector from being empty.
    int count = json_get_int(line, "count", kHostLaunchTimingCapacity);
    count = count < 1 ? 1 : count > kHostLaunchTimingCapacity ? kHostLaunchTimingCapacity : count;
    std::vector<HostLaunchTimingRecord> records(static_cast<size_t>(count));
    uint64_t total = 0, overwritten = 0;
    const int n = host_launch_timing_snapshot(records.data(), count, &total, &overwritten);
    // The buffer is sized from the number of records returned, not the number asked for: 10
    // records give 15872 bytes. The loop adds up snprintf results unchecked, so 1536 must stay
    // above the longest entry, which holds two labels of up to 399 characters, the key names and
    // the numbers.
    const size_t size = size_t(n) * 1536 + 512;
    std::unique_ptr<char[]> reply(new (std::nothrow) char[size]);
    if (!reply) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    char* buf = reply.get();
    int pos = std::snprintf(buf, size,
                            "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                            "\"capacity\":%d,\"total\":%" PRIu64 ",\"overwritten\":%" PRIu64 ",\"entries\":[",
                            id, kHostLaunchTimingCapacity, total, overwritten);
    for (int i = 0; i < n; ++i) {
        const HostLaunchTimingRecord& r = records[size_t(i)];
        // The record's label and detail are sent under the keys "package" and "feature". Both are
        // escaped first, since they are free text.
        char package[400], feature[400];
        json_escape_string(package, sizeof package, r.label);
        json_escape_string(feature, sizeof feature, r.detail);
        pos += std::snprintf(buf + pos, size - size_t(pos),
                             "%s{\"seq\":%" PRIu64 ",\"scope_id\":%" PRIu64 ",\"parent_id\":%" PRIu64
                             ",\"stage\":\"%s\",\"start_us\":%" PRIu64 ",\"duration_us\":%" PRIu64
                             ",\"ok\":%d,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%d}",
                             i ? "," : "", r.seq, r.scope_id, r.parent_id, host_launch_timing_stage_name(r.stage),
                             r.start_us, r.duration_us, r.ok, package, feature, r.labels_truncated);
    }
    std::snprintf(buf + pos, size - size_t(pos), "]}");
    debug_server_send_line(buf);
}

void cmd_host_span_ring(int id, const char* line) {
    const long long from = json_get_int(line, "from", -1);
    int n = json_get_int(line, "n", 4096);
    n = n < 1 ? 1 : n > kHostSpanRing ? kHostSpanRing : n;
    // 96 bytes are allowed for each span and 160 for the head: the default 4096 gives 393376
    // bytes.
    const size_t size = size_t(n) * 96 + 160;
    std::unique_ptr<char[]> reply(new (std::nothrow) char[size]);
    if (!reply) {
        debug_reply_error(id, "oom");
        return;
    }
    char* buf = reply.get();
    const uint64_t total = host_span_total();
    // The lowest sequence number the ring can still hold. Comparing first avoids an unsigned wrap
    // while the ring is not yet full; five spans past its capacity, the oldest is 5.
    const uint64_t oldest = total > uint64_t(kHostSpanRing) ? total - kHostSpanRing : 0;
    // A start that has already been overwritten moves up to the oldest span, as does a missing
    // one. A start at or past the total gives an empty list, so a client can poll with the last
    // number it saw plus one.
    uint64_t seq = from > 0 && uint64_t(from) > oldest ? uint64_t(from) : oldest;
    size_t pos = size_t(std::snprintf(buf, size,
                                      "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64
                                      ",\"now_us\":%" PRIu64 ",\"events\":[",
                                      id, total, oldest, host_clock_us()));
    int listed = 0;
    // n counts the spans listed, not the numbers tried, so unreadable records do not use it up.
    // When n or the buffer stops the loop, the rest can be fetched by asking again from the next
    // number.
    for (; seq < total && listed < n && pos + 128 < size; ++seq) {
        HostSpanRecord r{};
        if (!host_span_get(seq, &r)) continue;
        // Three bytes are held back from each write for the closing "]}" and its terminator.
        const int w = std::snprintf(buf + pos, size - pos - 3, "%s[%" PRIu64 ",\"%s\",%" PRIu64 ",%u,%u,%u,%d]",
                                    listed ? "," : "", seq, host_span_kind_name(r.kind), r.start_us, r.duration_us,
                                    r.frame, unsigned(r.on_main), r.arg);
        // A span that did not fit leaves a cut-off text behind, but pos has not moved, so the
        // closing brackets are written over its start and the JSON stays whole.
        if (w < 0 || size_t(w) >= size - pos - 3) break;
        pos += size_t(w);
        ++listed;
    }
    std::snprintf(buf + pos, size - pos, "]}");
    debug_server_send_line(buf);
}

// The sample counts and lists are constants in the format text; the support flag, sequence number
// and image base are asked of the sampler. The pointer goes through uintptr_t so it can be printed
// as a hex number of known width.
void cmd_host_profile(int id, const char*) {
    // The sampler has no source in this build, so no sample ever matches.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%" PRIu64
                          ",\"image_base\":\"0x%llX\",\"samples\":0,\"unbinned\":0,\"top\":[],\"modules\":[]}",
                          id, host_sampler_supported(), host_sampler_seq(),
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host_sampler_image_base())));
}
