// The compile command's output comes from a program outside ours: any bytes, in any chunks, keep
// the lines, the tail and the failure classes within their limits, and the status and report
// documents within their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "codegen/overlay_autocompile_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses the chunk size the output arrives in.
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 64;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    {
        std::lock_guard<std::mutex> lock(g_ac.lock);
        autocompile_reset_output_locked();
        for (size_t at = 0; at < n; at += chunk) autocompile_feed_locked(text + at, n - at < chunk ? n - at : chunk);
        autocompile_output_ended_locked();
        unsigned ok, failed, skipped;
        autocompile_result_from_tail_locked(&ok, &failed, &skipped);
        if (g_ac.tail.size() > kAcTailMax || g_ac.line.size() > kAcLineMax || g_ac.class_count > kAcClassMax) std::abort();
        for (const PublishItem& item : g_ac.raw)
            if (item.path.empty() || item.path.size() > kAcPathMax) std::abort();
        g_ac.raw.clear();
        for (int i = 0; i < g_ac.class_count; ++i) {
            const FailureClass& c = g_ac.classes[i];
            if (c.name.empty() || c.name.size() > kAcClassNameMax || c.first_line.size() > kAcTextMax ||
                c.first_error.size() > kAcTextMax)
                std::abort();
        }
    }
    const std::string line(text, n);
    unsigned ok, failed, skipped;
    if (autocompile_parse_result_line(line.c_str(), &ok, &failed, &skipped) &&
        std::strncmp(line.c_str(), "PSX_SHARD_RESULT", 16) != 0)
        std::abort();
    static char status[4096], report[65536];
    const int s = autocompile_status_json(status, sizeof status);
    if (s <= 0 || s >= int(sizeof status) || std::strlen(status) != size_t(s)) std::abort();
    const int r = autocompile_report_json(report, sizeof report);
    if (r < 2 || std::strlen(report) != size_t(r)) std::abort();
    return 0;
}
