// The fixed-site patches: glyph labels in fixed-width fields, messages stored in place,
// separators between messages and pre-rendered text in VRAM.
#include <string>
#include <vector>

#include "psx/code_guard.h"
#include "psx/kernel_bless.h"
#include "psx/memory.h"
#include "text/shift_jis.h"
#include "text/text_xlate_state.h"
#include "text/translation.h"

namespace text_xlate {

namespace {

// Puts translated text over the original at fixed places in guest RAM and VRAM. Each RAM pass
// walks its table, skips finished entries, counts those whose original bytes are not in memory
// yet, and writes, blesses and marks the others, so it can be run again later for the pending
// ones. VRAM patches keep no done flag: they compare and write pixels through the two pointers
// below, patch by patch. The functions ending in _locked expect the caller to hold g_mtx.
uint16_t (*s_vram_read)(int, int) = nullptr;
void (*s_vram_write)(int, int, uint32_t) = nullptr;

// Drops the segment bits, so 0x80012345 and 0xA0012345 name the same byte, and wraps the rest by
// the RAM mask.
uint32_t ram_offset(uint32_t a) { return a & g_psx_ram_mask & 0x1FFFFFFFu; }

// Reduces each address on its own, so a range that runs over the end of RAM wraps around. Empty
// bytes match at once.
bool ram_holds(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++)
        if (ram[ram_offset(addr + static_cast<uint32_t>(i))] != bytes[i]) return false;
    return true;
}

void bless(uint8_t* ram, uint32_t addr, uint32_t length) {
    const uint32_t phys = ram_offset(addr);
    dirty_ram_text_bless(phys, ram + phys, length);
}

void push_le(std::vector<uint8_t>& out, uint16_t code) {
    out.push_back(static_cast<uint8_t>(code));
    out.push_back(static_cast<uint8_t>(code >> 8));
}

// Label text, two bytes a character, second byte first, only whole characters within `room`.
std::vector<uint8_t> label_encoding(const std::string& text, size_t room) {
    std::vector<uint8_t> out;
    // sj_next_code_point moves i on, so the loop has no step of its own. A room of 7 takes three
    // characters, 6 bytes.
    for (size_t i = 0; i < text.size() && out.size() + 2 <= room;) push_le(out, sj_full_width_code(sj_next_code_point(text, &i)));
    return out;
}

// Message text: line feed FE FF, form feed 30 FC, carriage return 10 FC, second byte first.
std::vector<uint8_t> message_encoding(const std::string& text) {
    // Each branch below adds exactly two bytes, so the length is always even;
    // msg_inplace_pass_locked relies on that when it cuts.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        const uint32_t cp = sj_next_code_point(text, &i);
        if (cp == 0x0A) {
            out.push_back(0xFE);
            out.push_back(0xFF);
        } else if (cp == 0x0C) {
            out.push_back(0x30);
            out.push_back(0xFC);
        } else if (cp == 0x0D) {
            out.push_back(0x10);
            out.push_back(0xFC);
        } else {
            push_le(out, sj_full_width_code(cp));
        }
    }
    return out;
}

}  // namespace

void write_guest_bytes(uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) {
        const uint32_t phys = ram_offset(addr + static_cast<uint32_t>(i));
        ram[phys] = bytes[i];
        psx_kernel_bless_note_range(phys, 1);
    }
    dirty_ram_note_ram_rewritten();
}

void glyph_label_pass_locked() {
    uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (GlyphLabel& l : g_glyph_labels) {
        if (l.patched || l.text.empty() || l.width == 0) continue;
        if (!ram || !sj_inside_ram(l.addr) || !sj_inside_ram(l.addr + l.width - 1) || l.width < l.src.size() ||
            !ram_holds(ram, l.addr, l.src)) {
            pending++;
            continue;
        }
        // An odd width loses its last byte: 7 gives room 6. A width of 1 gives 0, the one case
        // where out stays empty below.
        const size_t room = l.width & ~1u;
        std::vector<uint8_t> out = label_encoding(l.text, room);
        while (out.size() + 2 <= room) push_le(out, 0x8140);
        if (out.empty()) {
            pending++;
            continue;
        }
        write_guest_bytes(ram, l.addr, out);
        bless(ram, l.addr, static_cast<uint32_t>(out.size()));
        l.patched = true;
    }
    g_glyph_pending = pending;
}

void msg_inplace_pass_locked() {
    uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (MsgInplace& m : g_msg_inplace) {
        if (m.patched || m.text.empty() || m.src.empty()) continue;
        const uint32_t last = m.addr + static_cast<uint32_t>(m.src.size()) - 1;
        if (!ram || !sj_inside_ram(m.addr) || !sj_inside_ram(last) || !ram_holds(ram, m.addr, m.src)) {
            pending++;
            continue;
        }
        // A text that is too long is cut from its end by whole codes: 10 bytes for a 7-byte source
        // become 8, then 6.
        std::vector<uint8_t> out = message_encoding(m.text);
        while (out.size() > m.src.size()) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
        // Only a 1-byte source ends up here; it is marked patched so that later passes do not
        // count it as pending.
        if (out.empty()) {
            m.patched = true;
            continue;
        }
        // Full-width spaces fill a terminated record up to its source length. Without a
        // terminator, the source bytes after a shorter text stay.
        if (m.term != kTermNone)
            while (out.size() + 2 <= m.src.size()) push_le(out, 0x8140);
        // Taken before the terminator, which follows the padded text: 8 source bytes with kTermFF
        // put FF FF at offsets 8 and 9.
        const size_t length = out.size();
        if (m.term == kTermFF) {
            out.push_back(0xFF);
            out.push_back(0xFF);
        } else if (m.term == kTermNul) {
            out.push_back(0);
        }
        write_guest_bytes(ram, m.addr, out);
        bless(ram, m.addr, static_cast<uint32_t>(length + 2));
        m.patched = true;
    }
    g_msg_inplace_pending = pending;
}

void msg_separator_pass_locked() {
    uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (MsgSeparator& s : g_msg_seps) {
        if (s.done) continue;
        if (!ram || !sj_inside_ram(s.addr) || !sj_inside_ram(s.addr + 1) || ram[ram_offset(s.addr)] != 0x40 ||
            ram[ram_offset(s.addr + 1)] != 0x81) {
            pending++;
            continue;
        }
        // The bytes 40 81 are a full-width space, low byte first as push_le writes it; FF FF in
        // its place is the kTermFF terminator.
        write_guest_bytes(ram, s.addr, {0xFF, 0xFF});
        bless(ram, s.addr, 2);
        s.done = true;
    }
    g_msg_sep_pending = pending;
}

int32_t vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
    if (!s_vram_read || !s_vram_write) return 0;
    int32_t applied = 0;
    for (VramPatch& p : g_vram_patches) {
        if (!force && (p.x < x || p.y < y || p.x + p.w > x + w || p.y + p.h > y + h)) continue;
        bool same = true;
        for (int i = 0; i < p.h && same; i++)
            for (int j = 0; j < p.w && same; j++)
                same = s_vram_read(p.x + j, p.y + i) == p.src[static_cast<size_t>(i * p.w + j)];
        // Once written, VRAM shows dst, so the patch waits until an upload brings src back; that
        // is why applied is a count.
        if (!same) continue;
        for (int i = 0; i < p.h; i++)
            for (int j = 0; j < p.w; j++) s_vram_write(p.x + j, p.y + i, p.dst[static_cast<size_t>(i * p.w + j)]);
        p.applied++;
        applied++;
    }
    return applied;
}

}  // namespace text_xlate

using namespace text_xlate;

void text_xlate_set_vram_access(uint16_t (*read)(int, int), void (*write)(int, int, uint32_t)) {
    // Until this runs, vram_patches_apply_locked returns 0 and leaves VRAM alone.
    s_vram_read = read;
    s_vram_write = write;
}

void text_xlate_vram_upload(int x, int y, int w, int h) {
    if (g_vram_patch_n <= 0 || !g_apply_armed) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}
