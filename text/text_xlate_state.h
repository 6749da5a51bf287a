// The translation module's shared state: the tables loaded from the "translations" folder, the
// capture inventory, the switches and counters. Every table is guarded by g_mtx; the atomics are
// read without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The terminator of a text record: none, one NUL byte, two 0xFF bytes.
enum Term : uint32_t { kTermNone = 0, kTermNul = 1, kTermFF = 2 };

struct TranslationEntry {
    std::string text;
    Term term = kTermNul;
};
struct CapturedRecord {
    uint8_t prefix[96];
    uint8_t prefix_length;
    uint16_t length;
    uint32_t address, pc, ra;
    uint64_t count;
    Term term;
    bool translated;
};
struct GlyphLabel {
    uint32_t addr, width;
    std::vector<uint8_t> src;
    std::string text;
    bool patched = false;
};
struct MsgInplace {
    uint32_t addr;
    std::vector<uint8_t> src;
    std::string text;
    Term term;
    bool patched = false;
};
struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> src, dst;
    uint64_t applied = 0;
};
struct MsgSeparator {
    uint32_t addr;
    bool done = false;
};

namespace text_xlate {

extern std::string g_dir;
extern std::string g_lang;
extern std::unordered_map<uint64_t, TranslationEntry> g_table;
extern std::unordered_map<uint64_t, CapturedRecord> g_inv;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<MsgSeparator> g_msg_seps;
extern int32_t g_glyph_pending, g_vram_patch_n, g_msg_inplace_pending, g_msg_sep_pending;
extern std::atomic<bool> g_apply_armed, g_capture_on;
extern std::atomic<uint64_t> g_calls, g_hits;
extern uint32_t g_scratch_ring[32];
extern std::atomic<uint32_t> g_scratch_pos;
extern std::mutex g_mtx;

// Rebuilds every table from g_dir and writes the summary line; the caller holds g_mtx.
void load_tables_locked();
// Hexadecimal byte pairs; empty when any character is not a hexadecimal digit. A final unpaired
// character is ignored.
std::vector<uint8_t> hex_to_bytes(const std::string& text);
// Byte pairs as little-endian halfwords; empty when the byte count is 0 or odd.
std::vector<uint16_t> hex_to_halfwords(const std::string& text);
// The fixed-site passes (glyph labels, in-place messages, separators); each sets its work counter.
void glyph_label_pass_locked();
void msg_inplace_pass_locked();
void msg_separator_pass_locked();
// Applies the patches inside the rectangle (anywhere with force) whose source VRAM shows; how many.
int32_t vram_patches_apply_locked(int x, int y, int w, int h, bool force);
// Writes bytes into guest RAM from the guest address on, telling the kernel guard of each byte.
void write_guest_bytes(uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& bytes);
// 64-bit FNV-1a over the record's bytes with the start value 0x14650FB0739D0383.
uint64_t record_hash(const uint8_t* bytes, size_t length);

}  // namespace text_xlate
