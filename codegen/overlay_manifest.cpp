// Range manifest reading and the structural and delay-slot rules of shard functions.
#include "codegen/overlay_manifest.h"
#include "platform/input_file.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr size_t kLineBuffer = 160;  // 159 characters and the terminator
constexpr size_t kMaxBeforeCr = 128;
constexpr char kProvenancePrefix[] = "# kestrivel overlay provenance ";  // 31 characters
constexpr size_t kProvenanceLength = 40;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One hexadecimal field of at most `width` digits at *p; advances past it.
bool hex_field(const char*& p, const char* end, int width, uint64_t* out) {
    while (p < end && is_space(*p)) ++p;
    uint64_t v = 0;
    int n = 0;
    while (p < end && hex_value(*p) >= 0) {
        if (++n > width) return false;
        v = v << 4 | uint64_t(hex_value(*p));
        ++p;
    }
    if (n == 0) return false;
    if (p < end && !is_space(*p)) return false;
    *out = v;
    return true;
}

bool only_space(const char* p, const char* end) {
    for (; p < end; ++p)
        if (!is_space(*p)) return false;
    return true;
}

uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

bool segment_ok(uint32_t seg) { return seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u; }

struct Parser {
    OverlayManifest* out;
    bool malformed = false;
    bool seen_s = false;
    bool seen_p = false;
    bool seen_provenance = false;
    OverlayManifestFunc* current = nullptr;

    void provenance(const char* line, size_t len) {
        while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) --len;
        if (len < sizeof kProvenancePrefix - 1 || std::memcmp(line, kProvenancePrefix, sizeof kProvenancePrefix - 1))
            return;
        int value = -1;
        if (!seen_provenance && len == kProvenanceLength) {
            const char* word = line + sizeof kProvenancePrefix - 1;
            if (std::memcmp(word, "hosted-v1", 9) == 0) value = 1;
            if (std::memcmp(word, "orphan-v1", 9) == 0) value = 2;
        }
        out->provenance = value;
        seen_provenance = true;
    }

    // A line without its LF; false ends reading.
    bool line(const char* text, size_t len) {
        for (size_t i = 0; i < len; ++i)
            if (text[i] == '\0' || static_cast<unsigned char>(text[i]) >= 0x80) malformed = true;
        const char* cr = static_cast<const char*>(std::memchr(text, '\r', len));
        if (size_t(cr ? cr - text : ptrdiff_t(len)) > kMaxBeforeCr) malformed = true;
        provenance(text, len);

        const char* p = text;
        const char* end = text + len;
        while (p < end && is_space(*p)) ++p;
        if (p == end) return true;
        const char kind = *p;
        if ((kind != 'S' && kind != 'P' && kind != 'F' && kind != 'R') || (p + 1 < end && !is_space(p[1]))) return true;
        ++p;
        uint64_t a = 0, b = 0;
        switch (kind) {
            case 'S':
                if (!hex_field(p, end, 8, &a) || !only_space(p, end) || seen_s || !out->funcs.empty() ||
                    !segment_ok(uint32_t(a))) {
                    malformed = true;
                    break;
                }
                seen_s = true;
                out->segment = uint32_t(a);
                break;
            case 'P':
                if (!hex_field(p, end, 16, &a) || !only_space(p, end) || seen_p) {
                    malformed = true;
                    break;
                }
                seen_p = true;
                out->pair_id = a;
                out->has_pair_id = true;
                break;
            case 'F':
                if (!hex_field(p, end, 8, &a) || !hex_field(p, end, 8, &b) || !only_space(p, end) ||
                    (uint32_t(a) & 0xE0000000u) != out->segment) {
                    malformed = true;
                    break;
                }
                try {
                    out->funcs.push_back(OverlayManifestFunc{});
                } catch (const std::bad_alloc&) {
                    return false;
                }
                current = &out->funcs.back();
                current->entry = uint32_t(a);
                current->crc = uint32_t(b);
                current->valid = 1;
                break;
            case 'R':
                if (!hex_field(p, end, 8, &a) || !hex_field(p, end, 8, &b) || !only_space(p, end) || b == 0) {
                    malformed = true;
                    break;
                }
                if (!current) break;
                if (current->range_count >= 16) {
                    malformed = true;
                    break;
                }
                current->range_start[current->range_count] = uint32_t(a);
                current->range_len[current->range_count] = uint32_t(b);
                ++current->range_count;
                break;
        }
        return true;
    }
};

// The checks over the whole file.
bool whole_file_ok(const std::vector<OverlayManifestFunc>& funcs) {
    for (const OverlayManifestFunc& f : funcs) {
        if (f.range_count < 1) return false;
        bool covered = false;
        for (int r = 0; r < f.range_count; ++r) {
            const uint32_t s = phys(f.range_start[r]);
            if (s & 0x1F800000u) return false;
            if (uint64_t(s) + f.range_len[r] > 0x800000u) return false;
            if (phys(f.entry) >= s && uint64_t(phys(f.entry)) < uint64_t(s) + f.range_len[r]) covered = true;
        }
        if (!covered) return false;
    }
    for (size_t i = 0; i < funcs.size(); ++i)
        for (size_t j = i + 1; j < funcs.size(); ++j)
            if (phys(funcs[i].entry) == phys(funcs[j].entry)) return false;
    return true;
}

// The branch classes of the delay-slot rule: 0 other, 1 branch or jump, 2 refused form.
int branch_class(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) {
        const uint32_t fn = w & 63;
        return fn == 8 || fn == 9 ? 1 : 0;
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17 ? 1 : 2;
    }
    if (op >= 2 && op <= 7) return 1;
    if (op >= 20 && op <= 23) return 2;
    if (op >= 16 && op <= 19 && ((w >> 21) & 31) == 8) return 2;
    return 0;
}

uint32_t word_at(const uint8_t* ram, uint32_t offset) {
    return uint32_t(ram[offset]) | uint32_t(ram[offset + 1]) << 8 | uint32_t(ram[offset + 2]) << 16 |
           uint32_t(ram[offset + 3]) << 24;
}

}  // namespace

bool overlay_manifest_parse(const char* text, size_t size, OverlayManifest* out) {
    if (!out) return false;
    *out = OverlayManifest{};
    if (!text) return false;
    Parser parser{out};
    size_t pos = 0;
    while (pos < size) {
        const char* nl = static_cast<const char*>(std::memchr(text + pos, '\n', size - pos));
        const size_t len = nl ? size_t(nl - (text + pos)) : size - pos;
        // The line buffer holds 159 characters including the LF.
        if (len + (nl ? 1 : 0) > kLineBuffer - 1) parser.malformed = true;
        if (!parser.line(text + pos, len)) break;
        pos += len + (nl ? 1 : 0);
    }
    if (out->funcs.empty()) return false;
    if (parser.malformed || !overlay_manifest_func_usable(out->funcs.back()) || !whole_file_ok(out->funcs)) {
        *out = OverlayManifest{};
        return false;
    }
    return true;
}

bool overlay_manifest_read(const char* path, OverlayManifest* out) {
    if (out) *out = OverlayManifest{};
    if (!path || !out) return false;
    FILE* f = platform::open_input_file(path);
    if (!f) return false;
    std::string text;
    char chunk[65536];
    size_t n;
    bool too_big = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (text.size() + n > kOverlayManifestMaxBytes) {
            too_big = true;
            break;
        }
        text.append(chunk, n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (too_big || failed) return false;
    return overlay_manifest_parse(text.data(), text.size(), out);
}

int overlay_manifest_func_usable(const OverlayManifestFunc& f) {
    if (!f.valid || f.range_count < 1 || f.range_count > 16) return 0;
    const uint32_t seg = f.entry & 0xE0000000u;
    if ((f.entry & 3) || phys(f.entry) >= 0x800000u || !segment_ok(seg)) return 0;
    for (int r = 0; r < f.range_count; ++r) {
        const uint32_t s = f.range_start[r], len = f.range_len[r];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3) || (len & 3) || len < 4) return 0;
        if (uint64_t(phys(s)) + len > 0x800000u) return 0;
    }
    for (int a = 0; a < f.range_count; ++a)
        for (int b = a + 1; b < f.range_count; ++b) {
            const uint64_t sa = phys(f.range_start[a]), ea = sa + f.range_len[a];
            const uint64_t sb = phys(f.range_start[b]), eb = sb + f.range_len[b];
            if (sa < eb && sb < ea) return 0;
        }
    const uint64_t e = phys(f.entry);
    for (int r = 0; r < f.range_count; ++r) {
        const uint64_t s = phys(f.range_start[r]);
        if (e >= s && e + 4 <= s + f.range_len[r]) return 1;
    }
    return 0;
}

bool overlay_range_in_ram(uint32_t start, uint32_t length, uint32_t ram_size, uint32_t ram_mask, uint32_t* offset) {
    const uint32_t p = phys(start);
    if (length == 0 || p >= 0x800000u) return false;
    const uint32_t off = p & ram_mask;
    if (uint64_t(off) + length > ram_size) return false;
    if (offset) *offset = off;
    return true;
}

int overlay_delay_slot_rule(const uint32_t* starts, const uint32_t* lens, int count, const uint8_t* ram,
                            uint32_t ram_size, uint32_t ram_mask) {
    if (count < 1 || count > 16 || !ram || !starts || !lens) return 0;
    for (int r = 0; r < count; ++r) {
        if (lens[r] <= 3 || (starts[r] & 3) || (lens[r] & 3)) return 0;
        if (!overlay_range_in_ram(starts[r], lens[r], ram_size, ram_mask, nullptr)) return 0;
    }
    auto in_ranges = [&](uint32_t p) {
        for (int r = 0; r < count; ++r) {
            const uint32_t s = phys(starts[r]);
            if (p >= s && uint64_t(p) + 4 <= uint64_t(s) + lens[r]) return r;
        }
        return -1;
    };
    for (int r = 0; r < count; ++r) {
        const uint32_t s = phys(starts[r]);
        for (uint32_t a = s; uint64_t(a) + 4 <= uint64_t(s) + lens[r]; a += 4) {
            const int cls = branch_class(word_at(ram, a & ram_mask));
            if (cls == 2) return 0;
            if (cls == 0) continue;
            const uint32_t slot = a + 4;
            if (slot > 0x7FFFFCu || in_ranges(slot) < 0) return 0;
            if (branch_class(word_at(ram, slot & ram_mask)) != 0) return 0;
        }
    }
    return 1;
}
