// The capture file: the executed code windows of a snapshot as JSON, written to a temporary file,
// and the file signature that names it in the store.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "codegen/overlay_capture_internal.h"
#include "platform/atomic_file.h"
#include "psx/code_guard.h"

namespace {

// Writes a view as a JSON array with one window per run of neighbouring executed pages, then
// passes the temporary file on to be committed. Page bits choose the windows, and word bits fill
// the address lists inside them. The file must be flushed, synced and closed before the commit,
// which reopens it by name to compute the signature defined here.
constexpr uint64_t kSignatureStart = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint32_t kPage = 4096;

// Index 70 reads bit 6 of bitmap word 2.
bool bit_set(const uint32_t* bitmap, uint32_t index) { return (bitmap[index >> 5] >> (index & 31)) & 1u; }

// Each 3 bytes become 4 characters, and a short last group is padded. A page with its guard word
// is 4,100 bytes: 1,366 full groups and 2 bytes over, so the text ends in one '='.
void write_base64(FILE* f, const uint8_t* bytes, uint32_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char out[4096];
    size_t used = 0;
    for (uint32_t i = 0; i < n; i += 3) {
        const uint32_t rest = n - i;
        const uint32_t v = uint32_t(bytes[i]) << 16 | (rest > 1 ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (rest > 2 ? uint32_t(bytes[i + 2]) : 0);
        out[used++] = kAlphabet[(v >> 18) & 63];
        out[used++] = kAlphabet[(v >> 12) & 63];
        out[used++] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out[used++] = rest > 2 ? kAlphabet[v & 63] : '=';
        // The buffer size is a multiple of 4, so a group is never split between two writes.
        if (used + 4 > sizeof out) {
            std::fwrite(out, 1, used, f);
            used = 0;
        }
    }
    std::fwrite(out, 1, used, f);
}

// The words of [off, off + len) whose bit is set in every given bitmap, as "0x%08X" of base | offset.
void write_pc_list(FILE* f, const uint32_t* a, const uint32_t* b, uint32_t off, uint32_t len, uint32_t base) {
    bool first = true;
    for (uint32_t w = off / 4; w < (off + len) / 4; ++w) {
        // On a 32-bit boundary a bitmap word without matches is skipped whole: from w = 64, adding
        // 31 and the loop's own step leads to 96.
        if ((w & 31) == 0 && !(a[w >> 5] & (b ? b[w >> 5] : ~0u))) {
            w += 31;
            continue;
        }
        if (!bit_set(a, w) || (b && !bit_set(b, w))) continue;
        // Word 0x4010 lies at offset 0x10040 and prints as 0x80010040 with the kseg0 base.
        std::fprintf(f, "%s\"0x%08X\"", first ? "" : ", ", base | (w * 4));
        first = false;
    }
}

// Page bits alone do not earn a window; some 128-byte stretch must hold an executed word or a
// dispatch entry.
bool run_has_evidence(const CaptureView& v, uint32_t off, uint32_t len) {
    for (uint32_t i = off / 128; i < (off + len) / 128; ++i) {
        if (v.executed_words[i] | v.dispatch_entries[i]) return true;
    }
    return false;
}

void write_window(FILE* f, const CaptureView& v, uint32_t off, uint32_t len) {
    // One more word follows the window's bytes if RAM has it. A window ending at the top of RAM
    // gets none. The address lists below use len, so the guard word is never listed. The sum is
    // 64-bit so that it cannot wrap.
    const uint32_t guard = uint64_t(off) + len + 4 <= v.ram_size ? 4 : 0;
    const uint32_t size = len + guard;
    const uint32_t* planes = v.dispatch_segments;
    std::fprintf(f, "  {\n    \"schema\": \"kestrivel overlay capture v3\",\n");
    // Masking with ram_size - 1 relies on a RAM size that is a power of two.
    std::fprintf(f, "    \"load_addr\": \"0x%08X\",\n", 0x80000000u | (off & (v.ram_size - 1) & 0x7FFFFFu));
    std::fprintf(f, "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"", size, guard);
    write_base64(f, v.ram + off, size);
    std::fprintf(f, "\",\n    \"executed_pcs\": [");
    write_pc_list(f, v.executed_words, nullptr, off, len, 0x80000000u);
    std::fprintf(f, "],\n    \"dispatch_entry_pcs\": [");
    write_pc_list(f, v.dispatch_entries, nullptr, off, len, 0x80000000u);
    std::fprintf(f, "],\n    \"dispatch_entry_segments\": {\"kuseg\": [");
    // Each segment list holds the dispatch entries also marked in that segment's plane, so an
    // address entered through two segments appears in both lists, each time with that segment's
    // base.
    write_pc_list(f, v.dispatch_entries, planes, off, len, 0);
    std::fprintf(f, "], \"kseg0\": [");
    write_pc_list(f, v.dispatch_entries, planes + kEvidenceWords, off, len, 0x80000000u);
    std::fprintf(f, "], \"kseg1\": [");
    write_pc_list(f, v.dispatch_entries, planes + 2 * kEvidenceWords, off, len, 0xA0000000u);
    std::fprintf(f, "]},\n    \"function_entry_pcs\": [],\n    \"seeds\": [");
    write_pc_list(f, v.dispatch_entries, nullptr, off, len, 0x80000000u);
    std::fprintf(f, "]\n  }");
}

}  // namespace

void capture_write_windows(FILE* f, const CaptureView& v) {
    const uint32_t pages = v.word_count * 32 < v.ram_size / kPage ? v.word_count * 32 : v.ram_size / kPage;
    uint32_t floor_page = g_overlay_region_floor / kPage;
    if (floor_page < 16) floor_page = 16;
    if (floor_page > pages) floor_page = pages;
    // Three regions: pages 0 to 15, 16 up to the floor, and the rest. A run is cut at each bound,
    // so executed pages 14 to 17 give two windows, 14 to 15 and 16 to 17. A floor below page 16
    // leaves the middle region empty.
    const uint32_t bounds[4] = {0, pages < 16 ? pages : 16, floor_page, pages};
    std::fputs("[\n", f);
    bool any = false;
    for (int r = 0; r < 3; ++r) {
        uint32_t p = bounds[r];
        while (p < bounds[r + 1]) {
            if (!bit_set(v.executed_pages, p)) {
                ++p;
                continue;
            }
            const uint32_t first = p;
            while (p < bounds[r + 1] && bit_set(v.executed_pages, p)) ++p;
            const uint32_t off = first * kPage, len = (p - first) * kPage;
            if (!run_has_evidence(v, off, len)) continue;
            if (any) std::fputs(",\n", f);
            write_window(f, v, off, len);
            any = true;
        }
    }
    std::fputs("\n]\n", f);
}

uint64_t capture_file_signature(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    // On the heap, not thread-local: static TLS is cleared for every thread the program starts.
    constexpr size_t kBlock = 65536;
    const std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
    uint64_t h = kSignatureStart;
    size_t n;
    while ((n = std::fread(block.get(), 1, kBlock, f)) > 0) {
        // FNV-1a order, xor before multiply, modulo 2^64. Changing the order or either constant
        // would rename every snapshot, and copies already stored would no longer be recognised.
        for (size_t i = 0; i < n; ++i) h = (h ^ block[i]) * kFnvPrime;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    // 0 is kept for failure; an empty file gives the start value instead.
    return failed ? 0 : h;
}

uint64_t capture_write_and_commit_view(const CaptureView& view, const char* reason, uint64_t sequence) {
    const std::string temp = platform::temp_file_name(g_capture.path, long(sequence));
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return 0;
    capture_write_windows(f, view);
    bool ok = std::ferror(f) == 0;
    // The call stands left of && ok so that each step runs even after an earlier failure, and the
    // file is closed in any case.
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(temp.c_str());
        return 0;
    }
    return capture_commit_temp(temp, reason, sequence);
}
