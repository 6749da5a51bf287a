// Shift-JIS text records (see shift_jis.h).
#include "text/shift_jis.h"

#include <cstdlib>

namespace {

// Handles text in both directions: game records are copied out of guest RAM up to a terminator and
// judged by their bytes, and UTF-8 translations become two-byte codes. sj_read_record() supplies
// the bytes that sj_capture_worthy() judges. On the way back, sj_transcode() takes one code point
// at a time and maps it through the ASCII table, leaving line feed, form feed and carriage return
// as single bytes for the hook to rewrite. RAM addresses lose their top three bits and are then
// cut by the mask.
uint8_t ram_byte(const uint8_t* ram, uint32_t mask, uint32_t a) { return ram[a & mask & 0x1FFFFFFFu]; }

// The full-width form of a printable ASCII character; 0x8140 (the full-width space) when none.
uint16_t ascii_full_width(uint32_t c) {
    // Only the second byte is computed: A is 0x41 + 0x1F = 0x60, giving 0x8260. Lower case adds
    // one more because Shift-JIS skips 0x7F as a second byte, so a becomes 0x8281.
    if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(0x8200 | (c + 0x1F));
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(0x8200 | (c + 0x20));
    if (c >= '0' && c <= '9') return static_cast<uint16_t>(0x8200 | (c + 0x1F));
    switch (c) {
        case '!': return 0x8149;
        case '"': return 0x8168;
        case '$': return 0x8190;
        case '%': return 0x8193;
        case '&': return 0x8195;
        case '\'': return 0x8166;
        case '(': return 0x8169;
        case ')': return 0x816A;
        case '*': return 0x8196;
        case '+': return 0x817B;
        case ',': return 0x8143;
        case '-': return 0x817C;
        case '.': return 0x8144;
        case '/': return 0x815E;
        case ':': return 0x8146;
        case ';': return 0x8147;
        case '<': return 0x8183;
        case '=': return 0x8181;
        case '>': return 0x8184;
        case '?': return 0x8148;
        case '@': return 0x8197;
        case '[': return 0x816D;
        case ']': return 0x816E;
        case '_': return 0x8151;
        default: return 0x8140;
    }
}

}  // namespace

bool sj_first_byte_textish(uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC);
}

// out_len and term are set only on success, while out may be partly written on failure. The
// terminator is not copied.
bool sj_read_record(const uint8_t* ram, uint32_t mask, uint32_t addr, uint8_t* out, size_t* out_len, Term* term) {
    if (!sj_inside_ram(addr) || !sj_first_byte_textish(ram_byte(ram, mask, addr))) return false;
    size_t k = 0, chars = 0, pairs = 0;
    Term end = kTermNul;
    for (uint32_t i = 0;; i++) {
        // The terminator must turn up within the first 512 bytes.
        if (i > 511) return false;
        const uint32_t a = addr + i;
        // Running off the end of RAM ends the record as a NUL would.
        if (!sj_inside_ram(a)) break;
        const uint8_t c = ram_byte(ram, mask, a);
        if (c == 0) break;
        if (c == 0xFF && sj_inside_ram(a + 1) && ram_byte(ram, mask, a + 1) == 0xFF) {
            end = kTermFF;
            break;
        }
        if (sj_lead(c) && sj_inside_ram(a + 1) && sj_second(ram_byte(ram, mask, a + 1))) {
            if (k + 2 > kSjRecordMax) return false;
            out[k++] = c;
            out[k++] = ram_byte(ram, mask, a + 1);
            i++;
            chars++;
            pairs++;
            continue;
        }
        if (k >= kSjRecordMax) return false;
        // Other bytes, such as controls, are copied too, so they take part in the hash, but they
        // do not count as characters.
        out[k++] = c;
        if ((c >= 0xA1 && c <= 0xDF) || (c >= 0x20 && c <= 0x7E)) chars++;
    }
    // Two pairs pass, and so does one pair with two single characters (chars is 3), but AB alone
    // does not.
    if (pairs <= 1 && chars <= 2) return false;
    *out_len = k;
    *term = end;
    return true;
}

bool sj_capture_worthy(const uint8_t* bytes, size_t len) {
    if (len < 4) return false;
    size_t pairs = 0, common_pairs = 0, common_bytes = 0, kana = 0;
    for (size_t i = 0; i + 1 < len;) {
        const uint8_t lead = bytes[i], second = bytes[i + 1];
        if (!sj_lead(lead) || !sj_second(second)) {
            i++;
            continue;
        }
        pairs++;
        const bool common = (lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA);
        if (common) {
            common_pairs++;
            common_bytes += 2;
        }
        // Goes by byte ranges, so full-width digits and letters, which start at 0x824F, count here
        // as well.
        if (lead == 0x83 || (lead == 0x82 && second > 0x4E)) kana++;
        i += 2;
    }
    // Four fifths of the pairs and half of all bytes must be common: 8 common pairs of 10 give 40
    // >= 40 and pass.
    return kana >= 2 && pairs >= 1 && common_pairs * 5 >= pairs * 4 && common_bytes * 2 >= len;
}

// *i must be below the text size on entry. A four-byte sequence fits no branch, so each of its
// bytes gives one full-width space.
uint32_t sj_next_code_point(const std::string& text, size_t* i) {
    const size_t n = text.size();
    const uint8_t b = static_cast<uint8_t>(text[*i]);
    auto cont = [&](size_t k) { return static_cast<uint8_t>(text[*i + k]) & 0x3Fu; };
    uint32_t cp = 0x3000;
    size_t used = 1;
    if (b < 0x80) {
        cp = b;
    } else if ((b & 0xE0) == 0xC0 && *i + 1 < n) {
        cp = (b & 0x1Fu) << 6 | cont(1);
        used = 2;
    } else if ((b & 0xF0) == 0xE0 && *i + 2 < n) {
        cp = (b & 0x0Fu) << 12 | cont(1) << 6 | cont(2);
        used = 3;
    }
    *i += used;
    return cp;
}

uint16_t sj_full_width_code(uint32_t cp) {
    // U+FF21 becomes 0x41, which the table turns into 0x8260.
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    return cp <= 0x7E ? ascii_full_width(cp) : 0x8140;
}

void sj_transcode(const std::string& text, std::vector<uint8_t>& out) {
    static const bool little_endian = [] {
        const char* v = std::getenv("PSX_XLATE_LE");
        return v && v[0] == '1';
    }();
    for (size_t i = 0; i < text.size();) {
        const uint32_t cp = sj_next_code_point(text, &i);
        // No code from the table contains one of these values as a byte, so the hook can tell them
        // from text in either byte order.
        if (cp == 0x0A || cp == 0x0C || cp == 0x0D) {
            out.push_back(static_cast<uint8_t>(cp));
            continue;
        }
        const uint16_t code = sj_full_width_code(cp);
        const uint8_t lead = static_cast<uint8_t>(code >> 8), second = static_cast<uint8_t>(code);
        if (little_endian) {
            out.push_back(second);
            out.push_back(lead);
        } else {
            out.push_back(lead);
            out.push_back(second);
        }
    }
}
