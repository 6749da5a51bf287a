// The frame-timing traces (latency, GPU timeline, frame trace, the Vulkan performance ring) and dynamic
// resolution's commands.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/gpu.h"
#include "render/frame_timing.h"
#include "render/frame_trace.h"
#include "render/opengl_renderer.h"
#include "render/vulkan_renderer.h"

namespace {
constexpr size_t kLatencySummaryBytes = 2048;
constexpr size_t kLatencyFramesBytes = 16384;
constexpr size_t kVkPerfBytes = 49152;
// Caps one timeline reply by number of events, however wide the requested frame range is.
constexpr int kTimelineMaxEvents = 4096;
}  // namespace

// window sets the span of the summary and count the number of raw frames; the two are independent,
// and count matters only when raw is nonzero.
void cmd_latency(int id, const char* line) {
    const int window = json_get_int(line, "window", 240);
    const int raw = json_get_int(line, "raw", 0);
    const int count = json_get_int(line, "count", 120);
    // The vector starts zeroed, so the buffer reads as an empty C string until something is
    // written to it.
    std::vector<char> summary(kLatencySummaryBytes);
    latency_ring_summary_json(summary.data(), summary.size(), window);
    // The summary is spliced in unquoted, as a JSON value of its own, and is read up to its
    // terminator.
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"summary\":" + summary.data();
    if (raw) {
        std::vector<char> frames(kLatencyFramesBytes);
        latency_ring_dump_json(frames.data(), frames.size(), count);
        reply += ",\"frames\":";
        reply += frames.data();
    }
    reply += "}";
    debug_server_send_line(reply.c_str());
}

void cmd_vk_perf(int id, const char* line) {
    const int count = json_get_int(line, "count", 60);
    // 48 KiB, kept on the heap and not on the stack.
    std::vector<char> records(kVkPerfBytes);
    vk_perf_json(records.data(), records.size(), count);
    const std::string reply =
        "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"vk_perf\":" + records.data() + "}";
    debug_server_send_line(reply.c_str());
}

void cmd_gpu_timeline(int id, const char* line) {
    const uint64_t total = gpu_timeline_total();
    // The lowest sequence number still in the ring; 0 until more events than its size have been
    // recorded.
    const uint64_t oldest = total > kGpuTimelineSize ? total - kGpuTimelineSize : 0;
    GpuTimelineEvent e{};
    uint32_t newest_frame = 0, oldest_frame = 0;
    // total is tested first because total - 1 would wrap on an empty timeline. If an end event
    // can't be fetched, its frame number stays 0.
    if (total && gpu_timeline_get(total - 1, &e)) newest_frame = e.frame;
    if (total && gpu_timeline_get(oldest, &e)) oldest_frame = e.frame;
    const int64_t to = json_get_int(line, "to", int(newest_frame));
    // INT_MIN stands for "not given", so that an explicit negative from is told apart from a
    // missing one and is raised to 0 below.
    const int given_from = json_get_int(line, "from", INT_MIN);
    // Both ends are inclusive, so the default is eight frames: with to at 100 it covers 93 to 100.
    // The 64-bit type keeps to - 7 from overflowing for a very low to.
    int64_t from = given_from == INT_MIN ? to - 7 : given_from;
    if (from < 0) from = 0;
    std::string reply;
    char buf[160];
    std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                  (unsigned long long)total, total ? oldest_frame : 0u, total ? newest_frame : 0u);
    reply = buf;
    int emitted = 0;
    // Walks from oldest to newest, so when the cap is hit it is the later matching events that are
    // left out.
    for (uint64_t seq = oldest; seq < total && emitted < kTimelineMaxEvents; seq++) {
        if (!gpu_timeline_get(seq, &e)) continue;
        if (int64_t(e.frame) < from || int64_t(e.frame) > to) continue;
        // Each event is a positional array: sequence, cycle, frame, kind name, a, b. A reader
        // relies on this order, as the fields have no keys.
        std::snprintf(buf, sizeof buf, "%s[%llu,%llu,%u,\"%s\",%u,%u]", emitted ? "," : "", (unsigned long long)seq,
                      (unsigned long long)e.cycle, e.frame, gpu_timeline_kind_name(e.kind), unsigned(e.a),
                      unsigned(e.b));
        reply += buf;
        emitted++;
    }
    // Set whenever the cap was reached, so exactly 4096 matching events also give true.
    reply += emitted >= kTimelineMaxEvents ? "],\"truncated\":true}" : "],\"truncated\":false}";
    debug_server_send_line(reply.c_str());
}

void cmd_frame_trace(int id, const char* line) {
    int max = json_get_int(line, "max", 240);
    if (max < 0) max = 0;
    char format[16] = "json";
    json_get_str(line, "format", format, sizeof format);
    // Needs an exact match; any other format text selects the plain JSON writer.
    const bool chrome = std::strcmp(format, "chrome") == 0;
    // Held in one pointer so that the sizing call and the writing call below use the same writer.
    int (*writer)(char*, int, int) = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
    // A first pass without a buffer returns the length needed, not counting the terminator; hence
    // the extra byte in the allocation and in the second call.
    const int need = writer(nullptr, 0, max);
    if (need <= 0) {
        debug_reply_error(id, "frame trace export failed");
        return;
    }
    char* text = static_cast<char*>(std::malloc(size_t(need) + 1));
    if (!text) {
        debug_reply_error(id, "out of memory");
        return;
    }
    writer(text, need + 1, max);
    char fmt_escaped[40];
    // The format text comes from the request and is echoed inside quotes, so a quote or backslash
    // in it has to be escaped to keep the reply valid JSON.
    json_escape_string(fmt_escaped, sizeof fmt_escaped, format);
    char head[320];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,"
                  "\"missing\":%llu,\"format\":\"%s\",\"max\":%d,\"trace\":",
                  id, psx_frame_trace_enabled(), psx_frame_trace_capacity(),
                  (unsigned long long)psx_frame_trace_committed(), (unsigned long long)psx_frame_trace_dropped(),
                  (unsigned long long)psx_frame_trace_missing(), fmt_escaped, max);
    std::string reply = head;
    reply += text;
    reply += "}";
    // The reply string has its own copy by now. The error returns above happen before there is
    // anything to free.
    std::free(text);
    debug_server_send_line(reply.c_str());
}

namespace {

// FNV-1a over VRAM as a game reads it, each pixel's low byte then its high byte.
uint64_t vram_hash() {
    // Comes before the first peek, so that the hash covers what the renderer has drawn as well as
    // what the CPU side already held.
    gl_renderer_sync_cpu();
    uint64_t h = 0x14650FB0739D0383ull;
    for (unsigned y = 0; y < 512; y++)
        for (unsigned x = 0; x < 1024; x++) {
            const uint16_t p = gpu_vram_peek(x, y);
            // For a pixel of 0x7C1F this folds in 0x1F and then 0x7C. The product wraps modulo
            // 2^64, as the hash intends. One call covers 1024 x 512 pixels, or 1048576 bytes,
            // which makes each step of the check costly.
            h = (h ^ (p & 0xFFu)) * 0x100000001B3ull;
            h = (h ^ (p >> 8)) * 0x100000001B3ull;
        }
    return h;
}

}  // namespace

// Steps the internal scale through the values and back: VRAM as the game sees it must not change.
void cmd_dynres_check(int id, const char* line) {
    char seq[256];
    if (!json_get_str(line, "seq", seq, sizeof seq)) {
        debug_reply_error(id, "need seq");
        return;
    }
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (st.ceiling <= 1) {
        debug_reply_error(id, "runtime scale steps are not available");
        return;
    }
    // Taken before the first step, as every later stats call overwrites st.
    const int restored = st.scale;
    const uint64_t hash0 = vram_hash();
    int mismatches = 0;
    std::string steps;
    // The size is tested before each step, and a part adds at most 159 characters, so the list can
    // reach 4094 bytes but no more.
    for (const char* p = seq; *p && steps.size() < 3936;) {
        char* end = nullptr;
        const long to = std::strtol(p, &end, 10);
        // No number at this position ends the run; the steps already made are still reported.
        if (end == p) break;
        // A step that reports failure is hashed and listed like the others, so ok and same are
        // independent results.
        const int ok = gl_renderer_step_internal_scale_now(int(to));
        const uint64_t h = vram_hash();
        // Refreshed after the step, so level is the scale now in force, which may differ from the
        // one asked for.
        gl_renderer_dynres_stats(&st);
        const bool same = h == hash0;
        mismatches += same ? 0 : 1;
        char part[160];
        std::snprintf(part, sizeof part, "%s{\"to\":%ld,\"ok\":%d,\"level\":%d,\"same\":%s,\"ms\":%.3f,\"rects\":%d}",
                      steps.empty() ? "" : ",", to, ok, st.scale, same ? "true" : "false", st.total_ms, st.rects);
        steps += part;
        // Skips a single comma: "2,4,1" makes three steps, while "2,,4" stops after the first.
        // Blanks also separate, since strtol passes over them.
        p = *end == ',' ? end + 1 : end;
    }
    // The way back is checked as well, so mismatches can be one more than the number of steps
    // listed.
    gl_renderer_step_internal_scale_now(restored);
    if (vram_hash() != hash0) mismatches++;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}", id,
        static_cast<unsigned long long>(hash0), mismatches, restored, steps.c_str());
}
