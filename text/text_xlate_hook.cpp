// The run-time hook on guest function entries: captures the Shift-JIS records the argument
// registers point at and hands the function a translated copy written below the stack pointer.
#include <cstdlib>
#include <cstring>

#include "psx/cpu_state.h"
#include "psx/memory.h"
#include "text/shift_jis.h"
#include "text/text_xlate_state.h"
#include "text/translation.h"

using namespace text_xlate;

namespace {

// Looks for text pointers in the four argument registers on each dispatch. A register takes one
// path: read the record, hash it, perhaps capture it, look it up, transcode the translation, write
// the copy and point the register there. A check that fails moves on to the next register and
// leaves this one as it was. Every 512th counted call can also run the pending patch passes. The
// table and inventory are used under g_mtx, while transcoding runs outside it.
constexpr size_t kInventoryMax = 60000;
// A copy takes at most 512 + 2 = 514 bytes, so the span covers it.
constexpr uint32_t kScratchSpan = 516, kScratchBelowSp = 0x900;

bool allow_nul_controls() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_XLATE_ALLOW_NUL");
        return v && v[0] == '1';
    }();
    return on;
}

bool in_recent_copy(uint32_t v) {
    // A function may hand a copy on to another; skipping it keeps translated text from being
    // captured or translated again. v >= s keeps the subtraction from wrapping.
    for (uint32_t s : g_scratch_ring)
        if (s != 0 && v >= s && v - s < kScratchSpan) return true;
    return false;
}

// A record the game passes must start right after a terminator to be captured.
bool after_terminator(const uint8_t* ram, uint32_t mask, uint32_t v) {
    // At the very start of RAM there is no byte before the record, which counts as a start.
    if (!sj_inside_ram(v - 1)) return true;
    const uint8_t before = ram[(v - 1) & mask & 0x1FFFFFFFu];
    if (before == 0) return true;
    return before == 0xFF && sj_inside_ram(v - 2) && ram[(v - 2) & mask & 0x1FFFFFFFu] == 0xFF;
}

// Control bytes other than line feed and 0x10 in a NUL-ended record mean it is not plain text.
bool plain_text(const uint8_t* bytes, size_t len) {
    for (size_t i = 0; i < len; i++) {
        const uint8_t b = bytes[i];
        if (sj_lead(b)) {
            if (i + 1 >= len) return true;
            if (sj_second(bytes[i + 1])) i++;
            continue;
        }
        if (b < 0x20 && b != 0x0A && b != 0x10) return false;
    }
    return true;
}

void capture(const uint8_t* record, size_t len, Term term, uint64_t hash, uint32_t v, uint32_t fn, uint32_t ra) {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_inv.find(hash);
    // A known record keeps its first prefix and term, while address, pc and ra follow the latest
    // call.
    if (it != g_inv.end()) {
        it->second.count++;
        it->second.address = v;
        it->second.pc = fn;
        it->second.ra = ra;
        return;
    }
    // Once full, the inventory drops new records but still counts the known ones.
    if (g_inv.size() >= kInventoryMax) return;
    CapturedRecord r{};
    r.prefix_length = static_cast<uint8_t>(len < sizeof r.prefix ? len : sizeof r.prefix);
    std::memcpy(r.prefix, record, r.prefix_length);
    r.length = static_cast<uint16_t>(len);
    r.address = v;
    r.pc = fn;
    r.ra = ra;
    r.count = 1;
    r.term = term;
    r.translated = g_table.count(hash) != 0;
    g_inv.emplace(hash, r);
}

}  // namespace

void text_xlate_on_dispatch(CPUState* cpu, uint32_t fn) {
    const bool capture_on = g_capture_on.load(), apply = g_apply_armed.load();
    if (!capture_on && !apply) return;
    uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return;
    const uint32_t mask = g_psx_ram_mask;
    const uint64_t n = g_calls.fetch_add(1);
    // n starts at 0, so the passes can run on the first counted call, then at 512, 1024 and so on.
    // Testing the counts before locking spares the lock when nothing is pending.
    if (apply && n % 512 == 0) {
        if (g_glyph_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            glyph_label_pass_locked();
        }
        if (g_msg_inplace_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_inplace_pass_locked();
        }
        if (g_msg_sep_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_separator_pass_locked();
        }
    }
    uint8_t record[kSjRecordMax];
    std::vector<uint8_t> converted, output;
    // $a0 to $a3 in the MIPS calling convention; register 29 is the stack pointer and 31 the
    // return address.
    for (int reg = 4; reg <= 7; reg++) {
        const uint32_t v = cpu->gpr[reg];
        if (!sj_inside_ram(v) || !sj_first_byte_textish(ram[v & mask & 0x1FFFFFFFu]) || in_recent_copy(v)) continue;
        size_t len = 0;
        Term read_term = kTermNul;
        if (!sj_read_record(ram, mask, v, record, &len, &read_term)) continue;
        const uint64_t hash = record_hash(record, len);
        // Capture needs the start of a record but the lookup does not: a pointer into the middle
        // is still replaced if the bytes from there match a row.
        if (capture_on && after_terminator(ram, mask, v) && sj_capture_worthy(record, len))
            capture(record, len, read_term, hash, v, fn, cpu->gpr[31]);
        if (!apply) continue;
        TranslationEntry entry;
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            auto it = g_table.find(hash);
            if (it == g_table.end()) continue;
            // Copied so that the lock can go before transcoding, as a reload may clear the table
            // meanwhile.
            entry = it->second;
        }
        if (read_term != kTermFF && !allow_nul_controls() && !plain_text(record, len)) continue;
        converted.clear();
        sj_transcode(entry.text, converted);
        if (converted.empty()) continue;
        // A row's ffff overrides the terminator that was read, and none ends in a single 0 below.
        const Term term = entry.term == kTermNul ? read_term : entry.term;
        output.clear();
        for (uint8_t b : converted) {
            if (b == 0x0A) {
                if (term == kTermFF) {
                    output.push_back(0xFE);
                    output.push_back(0xFF);
                }
            } else if (b == 0x0C) {
                output.push_back(0x30);
                output.push_back(0xFC);
            } else if (b == 0x0D) {
                output.push_back(0x10);
                output.push_back(0xFC);
            } else {
                output.push_back(b);
            }
        }
        const uint32_t sp = cpu->gpr[29];
        // The size is tested before the terminator is added: 512 bytes hold 256 full-width
        // characters, and a longer translation is not used.
        if (output.empty() || output.size() > kSjRecordMax || sp < 0x80001000u || !sj_inside_ram(sp - kScratchBelowSp))
            continue;
        // With sp at 0x801FFF1C, sp - 0x900 is 0x801FF61C, which aligns down to 0x801FF618.
        const uint32_t z = (sp - kScratchBelowSp) & ~7u;
        if (!sj_inside_ram(z + static_cast<uint32_t>(output.size()) + 2)) continue;
        if (term == kTermFF) {
            output.push_back(0xFF);
            output.push_back(0xFF);
        } else {
            output.push_back(0);
        }
        write_guest_bytes(ram, z, output);
        // The modulo makes the newest copy take the place of the oldest of the 32.
        g_scratch_ring[g_scratch_pos.fetch_add(1) % 32] = z;
        // The function is redirected through its register; the table row is not written over the
        // game's own record here.
        cpu->gpr[reg] = z;
        g_hits.fetch_add(1);
    }
}
