// The translation diagnostics the debug server's xlate command answers: statistics, a reload,
// the VRAM patches, the glyph labels and the capture inventory.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "text/text_xlate_state.h"
#include "text/translation.h"

using namespace text_xlate;

namespace {

// Formatted appends that keep counting past the end of the buffer, as snprintf does.
struct Out {
    char* buf;
    int size;
    // Counts the characters asked for, not those stored, so it can pass size once the buffer is
    // full.
    int len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        // With no room left, vsnprintf gets a null pointer and a size of 0, which it allows; it
        // still returns the length the text would have had.
        const int room = len < size ? size - len : 0;
        const int n = std::vsnprintf(room ? buf + len : nullptr, static_cast<size_t>(room), fmt, ap);
        va_end(ap);
        if (n > 0) len += n;
    }
    // Goes negative after an overflow, which the row checks below also read as no room.
    int left() const { return size - len; }
};

std::string json_text(const std::string& s) {
    std::string out;
    platform::text_json_quote(out, s);
    return out;
}

const char* flag(bool on) { return on ? "true" : "false"; }

}  // namespace

// Holds g_mtx throughout, so the tables cannot change midway and the functions that need the lock
// can be called. The result is the full length, so a value of size or more means the text was cut.
// A null sub means stats, and a name not matched below gets the whole inventory.
int text_xlate_debug_json(const char* sub, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = '\0';
    const std::string what = sub ? sub : "stats";
    std::lock_guard<std::mutex> lock(g_mtx);
    Out o{buf, size};
    using ull = unsigned long long;
    if (what == "reload") {
        load_tables_locked();
        // Counts distinct source records: two rows with the same source bytes count once here but
        // twice in the loader's log line.
        o.add("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
    } else if (what == "stats") {
        size_t glyph_patched = 0, msg_patched = 0;
        uint64_t vram_applied = 0;
        for (const GlyphLabel& l : g_glyph_labels) glyph_patched += l.patched;
        for (const MsgInplace& m : g_msg_inplace) msg_patched += m.patched;
        for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
        o.add("{\"lang\":%s,\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
              "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
              "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
              json_text(g_lang).c_str(), flag(g_apply_armed), flag(g_capture_on), g_table.size(), g_inv.size(),
              ull(g_calls.load()), ull(g_hits.load()), g_glyph_labels.size(), glyph_patched, g_glyph_pending,
              g_vram_patches.size(), ull(vram_applied), g_msg_inplace.size(), msg_patched, g_msg_inplace_pending);
    } else if (what == "vpatch") {
        // This command applies the patches as well as listing them, but only while applying is
        // armed; otherwise applied_now is 0.
        const int applied = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
        o.add("{\"applied_now\":%d,\"patches\":[", applied);
        bool first = true;
        for (const VramPatch& p : g_vram_patches) {
            // Stops between rows to keep the list well formed. With the loader's limits on x, y, w
            // and h a row takes under 100 characters, which leaves room for the closing brackets.
            if (o.left() < 160) break;
            o.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                  ull(p.applied));
            first = false;
        }
        o.add("]}");
    } else if (what == "glyph") {
        o.add("[");
        bool first = true;
        for (const GlyphLabel& l : g_glyph_labels) {
            if (o.left() < 256) break;
            o.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":%s}", first ? "" : ",", l.addr, l.width,
                  flag(l.patched), json_text(l.text).c_str());
            first = false;
        }
        o.add("]");
    } else {
        const bool todo = what == "todo";
        o.add("[");
        bool first = true;
        // Rows come in the hash map's order, not in the order of capture.
        for (const auto& [hash, r] : g_inv) {
            if (todo && r.translated) continue;
            if (o.left() < 512) break;
            o.add("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
                  "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                  first ? "" : ",", ull(hash), r.address, r.pc, r.ra, unsigned(r.length), ull(r.count),
                  r.term == kTermFF ? "ffff" : "nul", flag(r.translated));
            // Shows only the stored prefix, so it can be shorter than len says. The second
            // condition stops the digits when the buffer is nearly full.
            for (unsigned i = 0; i < r.prefix_length && o.left() >= 5; i++) o.add("%02x", r.prefix[i]);
            o.add("\"}");
            first = false;
        }
        o.add("]");
    }
    return o.len;
}
