#include "debug/crash_report.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_capture.h"
#include "debug/bios_call_trace.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "platform/atomic_file.h"
#include "psx/memory.h"

namespace {
std::string s_report_path;
UnknownDispatchRecord s_unknown_ring[kUnknownDispatchRingSize];
uint64_t s_unknown_seq = 0;

// Distinct-target table: a physical target of 0 marks an empty slot.
struct UnknownTarget {
    uint32_t phys;
    uint64_t count;
};
constexpr uint32_t kUnknownUniqueSlots = 1024;
UnknownTarget s_unknown_unique[kUnknownUniqueSlots];
int s_unknown_unique_count = 0;

void count_target(uint32_t phys) {
    for (uint32_t i = 0, slot = (phys >> 2) % kUnknownUniqueSlots; i < kUnknownUniqueSlots;
         ++i, slot = (slot + 1) % kUnknownUniqueSlots) {
        UnknownTarget& t = s_unknown_unique[slot];
        if (t.phys == phys) {
            ++t.count;
            return;
        }
        if (t.phys == 0) {
            t = {phys, 1};
            ++s_unknown_unique_count;
            return;
        }
    }
}

void json_string(FILE* f, const char* s) {
    fputc('"', f);
    for (; s && *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\')
            fprintf(f, "\\%c", c);
        else if (c < 0x20)
            fprintf(f, "\\u%04x", c);
        else
            fputc(c, f);
    }
    fputc('"', f);
}
}  // namespace

void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    UnknownDispatchRecord& r = s_unknown_ring[s_unknown_seq & (kUnknownDispatchRingSize - 1)];
    r = {};
    r.seq = s_unknown_seq;
    r.target = target;
    r.phys = phys;
    r.ra = ra;
    r.a0 = a0;
    r.a1 = a1;
    r.frame = static_cast<uint32_t>(s_frame_count);
    if (!(target & 3))
        for (uint32_t i = 0; i < 3; ++i) psx_peek_word(target + 4 * i, &r.words[i]);
    ++s_unknown_seq;
    count_target(phys);
}

int psx_unknown_dispatch_unique_count() { return s_unknown_unique_count; }

uint64_t psx_unknown_dispatch_seq() { return s_unknown_seq; }

const UnknownDispatchRecord* psx_unknown_dispatch_entry(uint64_t seq) {
    if (seq >= s_unknown_seq || s_unknown_seq - seq > kUnknownDispatchRingSize) return nullptr;
    return &s_unknown_ring[seq & (kUnknownDispatchRingSize - 1)];
}

bool psx_unknown_dispatch_take_top(uint32_t* phys, uint64_t* count) {
    UnknownTarget* best = nullptr;
    for (UnknownTarget& t : s_unknown_unique)
        if (t.phys != 0 && t.count != 0 && (!best || t.count > best->count)) best = &t;
    if (!best) return false;
    *phys = best->phys;
    *count = best->count;
    best->count = 0;
    return true;
}

void psx_unknown_dispatch_recount() {
    for (UnknownTarget& t : s_unknown_unique) t = {};
    s_unknown_unique_count = 0;
    const uint64_t held = s_unknown_seq < kUnknownDispatchRingSize ? s_unknown_seq : kUnknownDispatchRingSize;
    for (uint64_t seq = s_unknown_seq - held; seq < s_unknown_seq; ++seq)
        count_target(s_unknown_ring[seq & (kUnknownDispatchRingSize - 1)].phys);
}

uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }

void psx_crash_trace_dump(const char* reason) {
    // The first report of a run names its cause; a fatal halt that follows must not replace it.
    static int s_written = 0;
    if (s_written) return;
    s_written = 1;
    // Composed in memory, then replaced whole: a report is never left half-written.
    char* text = nullptr;
    size_t length = 0;
    FILE* f = open_memstream(&text, &length);
    if (!f) return;
    fprintf(f, "{\n  \"reason\": ");
    json_string(f, reason ? reason : "");
    fprintf(f, ",\n  \"exit_origin\": ");
    json_string(f, psx_crash_trace_exit_origin() ? psx_crash_trace_exit_origin() : "");
    const char* degraded = autocompile_degraded_reason();
    fprintf(f, ",\n  \"autocompile_degraded\": %d,\n  \"autocompile_degraded_reason\": ", degraded ? 1 : 0);
    json_string(f, degraded ? degraded : "");
    static char queue[512];
    if (overlay_capture_queue_report_json(queue, sizeof queue) < 0) std::snprintf(queue, sizeof queue, "{}");
    fprintf(f, ",\n  \"overlay_capture_queue\": %s", queue);
    fprintf(f, ",\n  \"time\": %lld,\n  \"frame\": %llu,\n", static_cast<long long>(time(nullptr)),
            static_cast<unsigned long long>(s_frame_count));
    uint8_t low[16];
    if (memory_low_ram_at_entry(low)) {
        fprintf(f, "  \"low_ram_at_entry\": \"");
        for (int i = 0; i < 16; ++i) fprintf(f, "%s%02x", i && i % 4 == 0 ? " " : "", low[i]);
        fprintf(f, "\",\n");
    } else {
        fprintf(f, "  \"low_ram_at_entry\": null,\n");
    }
    fprintf(f, "  \"unknown_dispatch_seq\": %llu,\n  \"unknown_dispatch\": [",
            static_cast<unsigned long long>(s_unknown_seq));
    const uint64_t n = s_unknown_seq < 16 ? s_unknown_seq : 16;
    for (uint64_t i = 0; i < n; ++i) {
        const UnknownDispatchRecord& r = s_unknown_ring[(s_unknown_seq - n + i) & (kUnknownDispatchRingSize - 1)];
        fprintf(f,
                "%s\n    {\"seq\": %llu, \"addr\": \"0x%08X\", \"phys\": \"0x%08X\", \"ra\": \"0x%08X\", \"a0\": "
                "\"0x%08X\", \"a1\": \"0x%08X\", \"frame\": %u, \"words\": [\"0x%08X\", \"0x%08X\", \"0x%08X\"]}",
                i ? "," : "", static_cast<unsigned long long>(r.seq), r.target, r.phys, r.ra, r.a0, r.a1, r.frame,
                r.words[0], r.words[1], r.words[2]);
    }
    fprintf(f, "%s],\n  \"kernel_calls\": ", n ? "\n  " : "");
    psx_bioscall_write_report(f);
    fprintf(f, "\n}\n");
    const bool ok = fclose(f) == 0;
    constexpr const char* kName = "psx_last_run_report.json";
    if (ok && psx::atomic_write_file(kName, std::string_view(text, length), nullptr)) {
        std::error_code ec;
        const std::filesystem::path at = std::filesystem::absolute(kName, ec);
        s_report_path = ec ? std::string(kName) : at.string();
    }
    free(text);
}

const char* psx_crash_trace_report_path() { return s_report_path.c_str(); }
