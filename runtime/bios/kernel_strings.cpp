// Memory, string and conversion calls with the console kernel's own results, its odd ones
// included (memcmp, strstr, strpbrk, memmove, strtok, strtol's prefixes): programs were only ever
// tested against those. Also rand, the search and sort calls, and setjmp/longjmp.
#include <vector>

#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

uint32_t s_rand_state = 1;  // the start value is not documented; C's default seed of 1 is used
uint32_t s_strtok_next = 0;

inline int32_t sx8(uint32_t b) { return int32_t(int8_t(uint8_t(b))); }
inline uint32_t s(int32_t v) { return uint32_t(v); }

uint32_t str_len(CPUState* cpu, uint32_t a) {
    uint32_t n = 0;
    if (a)
        while (rd8(cpu, a + n)) ++n;
    return n;
}

bool in_list(CPUState* cpu, uint32_t list, uint32_t c) {
    for (uint32_t i = 0;; ++i) {
        const uint32_t l = rd8(cpu, list + i);
        if (!l) return false;
        if (l == c) return true;
    }
}

int digit_value(uint32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'z') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return int(c - 'A' + 10);
    return 99;
}

bool is_blank(uint32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// strtol's scan: blanks, an optional '-', then "0x", "0b" or "o" override the base.
uint32_t scan_number(CPUState* cpu, uint32_t src, uint32_t base, uint32_t* end) {
    uint32_t p = src;
    while (is_blank(rd8(cpu, p))) ++p;
    bool neg = false;
    if (rd8(cpu, p) == '-') {
        neg = true;
        ++p;
    }
    const uint32_t c0 = rd8(cpu, p), c1 = rd8(cpu, p + 1);
    if (c0 == '0' && (c1 == 'x' || c1 == 'X')) {
        base = 16;
        p += 2;
    } else if (c0 == '0' && (c1 == 'b' || c1 == 'B')) {
        base = 2;
        p += 2;
    } else if (c0 == 'o' || c0 == 'O') {
        base = 8;
        p += 1;
    }
    if (base < 2 || base > 36) base = 10;
    uint32_t value = 0;
    const uint32_t first = p;
    for (int d; (d = digit_value(rd8(cpu, p))) < int(base); ++p) value = value * base + uint32_t(d);
    *end = p == first ? src : p;
    return neg ? 0u - value : value;
}

uint32_t cmp_strings(CPUState* cpu, uint32_t a, uint32_t b, uint32_t limit) {
    if (!a && !b) return 0;
    if (!a) return s(-1);
    if (!b) return 1;
    for (uint32_t i = 0; i < limit; ++i) {
        const uint32_t x = rd8(cpu, a + i), y = rd8(cpu, b + i);
        if (x != y) return s(sx8(x) - sx8(y));
        if (!x) return 0;
    }
    return 0;
}

// memcmp and bcmp: at the first difference they return the difference of the bytes after it.
uint32_t cmp_memory(CPUState* cpu, uint32_t a, uint32_t b, uint32_t n) {
    if (!a || !b) return 0;
    for (uint32_t i = 0; i < n; ++i)
        if (rd8(cpu, a + i) != rd8(cpu, b + i)) return s(sx8(rd8(cpu, a + i + 1)) - sx8(rd8(cpu, b + i + 1)));
    return 0;
}

uint32_t find_char(CPUState* cpu, uint32_t src, uint32_t c, bool last) {
    if (!src) return 0;
    c &= 0xFF;
    uint32_t found = 0;
    for (uint32_t p = src;; ++p) {
        const uint32_t x = rd8(cpu, p);
        if (x == c) {
            if (!last) return p;
            found = p;
        }
        if (!x) return found;
    }
}

void copy_bytes(CPUState* cpu, uint32_t dst, uint32_t src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) wr8(cpu, dst + i, rd8(cpu, src + i));
}

void fill_bytes(CPUState* cpu, uint32_t dst, uint32_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) wr8(cpu, dst + i, v);
}

// A merge sort of element indices through the program's comparison function; it never relies
// on the function being consistent.
void merge_sort(CPUState* cpu, std::vector<uint32_t>& idx, std::vector<uint32_t>& tmp, uint32_t lo, uint32_t hi,
                uint32_t base, uint32_t width, uint32_t cmp) {
    if (hi - lo < 2) return;
    const uint32_t mid = lo + (hi - lo) / 2;
    merge_sort(cpu, idx, tmp, lo, mid, base, width, cmp);
    merge_sort(cpu, idx, tmp, mid, hi, base, width, cmp);
    uint32_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi)
        tmp[k++] =
            int32_t(call_guest(cpu, cmp, base + idx[j] * width, base + idx[i] * width)) < 0 ? idx[j++] : idx[i++];
    while (i < mid) tmp[k++] = idx[i++];
    while (j < hi) tmp[k++] = idx[j++];
    for (uint32_t n = lo; n < hi; ++n) idx[n] = tmp[n];
}
}  // namespace

uint32_t k_memcpy(CPUState* cpu) {
    const uint32_t d = arg(cpu, 0), src = arg(cpu, 1), n = arg(cpu, 2);
    if (d && int32_t(n) > 0) copy_bytes(cpu, d, src, n);
    return d;
}

uint32_t k_memset(CPUState* cpu) {
    const uint32_t d = arg(cpu, 0), n = arg(cpu, 2);
    if (!d || int32_t(n) <= 0) return 0;
    fill_bytes(cpu, d, arg(cpu, 1) & 0xFF, n);
    return d;
}

uint32_t k_bzero(CPUState* cpu) {
    const uint32_t d = arg(cpu, 0), n = arg(cpu, 1);
    if (!d || int32_t(n) <= 0) return 0;
    fill_bytes(cpu, d, 0, n);
    return d;
}

uint32_t k_bcopy(CPUState* cpu) {
    const uint32_t src = arg(cpu, 0), d = arg(cpu, 1), n = arg(cpu, 2);
    if (src && int32_t(n) > 0) copy_bytes(cpu, d, src, n);
    return src;
}

// Backwards only when the destination lies wholly above the source, and then one byte too many.
uint32_t k_memmove(CPUState* cpu) {
    const uint32_t d = arg(cpu, 0), src = arg(cpu, 1), n = arg(cpu, 2);
    if (!d || int32_t(n) < 0) return d;
    if (d >= src + n) {
        for (uint32_t i = n + 1; i-- > 0;) wr8(cpu, d + i, rd8(cpu, src + i));
    } else {
        copy_bytes(cpu, d, src, n);
    }
    return d;
}

uint32_t k_memcmp(CPUState* cpu) { return cmp_memory(cpu, arg(cpu, 0), arg(cpu, 1), arg(cpu, 2)); }

uint32_t k_memchr(CPUState* cpu) {
    const uint32_t src = arg(cpu, 0), c = arg(cpu, 1) & 0xFF, n = arg(cpu, 2);
    if (!src) return 0;
    for (uint32_t i = 0; i < n; ++i)
        if (rd8(cpu, src + i) == c) return src + i;
    return 0;
}

uint32_t k_strlen(CPUState* cpu) { return str_len(cpu, arg(cpu, 0)); }

uint32_t k_strcpy(CPUState* cpu) {
    const uint32_t d = arg(cpu, 0), src = arg(cpu, 1);
    if (!d || !src) return 0;
    copy_bytes(cpu, d, src, str_len(cpu, src) + 1);
    return d;
}

uint32_t k_strcat(CPUState* cpu) {
    const uint32_t d = arg(cpu, 0), src = arg(cpu, 1);
    if (!d || !src) return 0;
    copy_bytes(cpu, d + str_len(cpu, d), src, str_len(cpu, src) + 1);
    return d;
}

// No NUL when the source is clipped; NUL padding up to the limit otherwise.
uint32_t k_strncpy(CPUState* cpu) {
    const uint32_t d = arg(cpu, 0), src = arg(cpu, 1), n = arg(cpu, 2);
    if (!d || !src) return 0;
    bool ended = false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = ended ? 0 : rd8(cpu, src + i);
        if (!c) ended = true;
        wr8(cpu, d + i, c);
    }
    return d;
}

// At most maxlen characters are appended, then a NUL.
uint32_t k_strncat(CPUState* cpu) {
    const uint32_t d = arg(cpu, 0), src = arg(cpu, 1), n = arg(cpu, 2);
    if (!d || !src) return 0;
    const uint32_t at = d + str_len(cpu, d);
    uint32_t i = 0;
    for (; i < n; ++i) {
        const uint32_t c = rd8(cpu, src + i);
        if (!c) break;
        wr8(cpu, at + i, c);
    }
    wr8(cpu, at + i, 0);
    return d;
}

uint32_t k_strcmp(CPUState* cpu) { return cmp_strings(cpu, arg(cpu, 0), arg(cpu, 1), 0xFFFFFFFFu); }
uint32_t k_strncmp(CPUState* cpu) { return cmp_strings(cpu, arg(cpu, 0), arg(cpu, 1), arg(cpu, 2)); }
uint32_t k_strchr(CPUState* cpu) { return find_char(cpu, arg(cpu, 0), arg(cpu, 1), false); }
uint32_t k_strrchr(CPUState* cpu) { return find_char(cpu, arg(cpu, 0), arg(cpu, 1), true); }

// Returns the string itself when no character of the list occurs in it.
uint32_t k_strpbrk(CPUState* cpu) {
    const uint32_t src = arg(cpu, 0), list = arg(cpu, 1);
    if (!src || !list) return 0;
    for (uint32_t p = src; rd8(cpu, p); ++p)
        if (in_list(cpu, list, rd8(cpu, p))) return p;
    return src;
}

uint32_t k_strspn(CPUState* cpu) {
    const uint32_t src = arg(cpu, 0), list = arg(cpu, 1);
    uint32_t n = 0;
    if (src && list)
        while (rd8(cpu, src + n) && in_list(cpu, list, rd8(cpu, src + n))) ++n;
    return n;
}

uint32_t k_strcspn(CPUState* cpu) {
    const uint32_t src = arg(cpu, 0), list = arg(cpu, 1);
    uint32_t n = 0;
    if (src && list)
        while (rd8(cpu, src + n) && !in_list(cpu, list, rd8(cpu, src + n))) ++n;
    return n;
}

// A mismatch resumes the search where it happened, not one past the start: "aab" is not found
// in "aaab".
uint32_t k_strstr(CPUState* cpu) {
    const uint32_t str = arg(cpu, 0), sub = arg(cpu, 1);
    if (!str || !sub) return 0;
    uint32_t at = str;
    while (rd8(cpu, at)) {
        uint32_t p = at, q = sub;
        while (rd8(cpu, q) && rd8(cpu, p) == rd8(cpu, q)) {
            ++p;
            ++q;
        }
        if (!rd8(cpu, q)) return at;
        at = p == at ? at + 1 : p;
    }
    return rd8(cpu, sub) ? 0 : str;
}

// The string is copied into the kernel's 0x100-byte buffer (cut at its end here, where the
// console overruns it); runs of separators are skipped only when the list has one character.
uint32_t k_strtok(CPUState* cpu) {
    const uint32_t src = arg(cpu, 0), list = arg(cpu, 1);
    if (src) {
        uint32_t i = 0;
        for (; i < 0xFF; ++i) {
            const uint32_t c = rd8(cpu, src + i);
            if (!c) break;
            wr8(cpu, kStrtokBuffer + i, c);
        }
        wr8(cpu, kStrtokBuffer + i, 0);
        s_strtok_next = kStrtokBuffer;
    }
    if (!s_strtok_next || !list) return 0;
    const bool one = rd8(cpu, list) && !rd8(cpu, list + 1);
    uint32_t p = s_strtok_next;
    if (one)
        while (rd8(cpu, p) == rd8(cpu, list)) ++p;
    if (!rd8(cpu, p)) {
        s_strtok_next = 0;
        return 0;
    }
    const uint32_t token = p;
    while (rd8(cpu, p) && !in_list(cpu, list, rd8(cpu, p))) ++p;
    if (rd8(cpu, p)) {
        wr8(cpu, p, 0);
        s_strtok_next = p + 1;
    } else {
        s_strtok_next = 0;
    }
    return token;
}

uint32_t k_toupper(CPUState* cpu) {
    const uint32_t c = arg(cpu, 0);
    return c >= 'a' && c <= 'z' ? c - 0x20 : c;
}

uint32_t k_tolower(CPUState* cpu) {
    const uint32_t c = arg(cpu, 0);
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

// Not a digit of any base: -1 (the value is not documented).
uint32_t k_todigit(CPUState* cpu) {
    const int d = digit_value(arg(cpu, 0) & 0xFF);
    return d == 99 ? 0xFFFFFFFFu : uint32_t(d);
}

uint32_t k_abs(CPUState* cpu) {
    const int32_t v = int32_t(arg(cpu, 0));
    return v < 0 ? 0u - uint32_t(v) : uint32_t(v);
}

uint32_t k_strtol(CPUState* cpu) {
    uint32_t end = 0;
    const uint32_t v = scan_number(cpu, arg(cpu, 0), arg(cpu, 2) ? arg(cpu, 2) : 10, &end);
    if (arg(cpu, 1)) wr32(cpu, arg(cpu, 1), end);
    return v;
}

// Base 10, except that a leading '0' reads the rest as octal.
uint32_t k_atoi(CPUState* cpu) {
    uint32_t p = arg(cpu, 0);
    if (!p) return 0;
    while (is_blank(rd8(cpu, p))) ++p;
    bool neg = false;
    if (rd8(cpu, p) == '-') {
        neg = true;
        ++p;
    }
    const uint32_t base = rd8(cpu, p) == '0' ? 8 : 10;
    uint32_t v = 0;
    for (int d; (d = digit_value(rd8(cpu, p))) < int(base); ++p) v = v * base + uint32_t(d);
    return neg ? 0u - v : v;
}

// Reads a base-10 number into *num_dst and returns the address after it.
uint32_t k_atob(CPUState* cpu) {
    const uint32_t src = arg(cpu, 0), dst = arg(cpu, 1);
    uint32_t end = 0;
    const uint32_t v = scan_number(cpu, src, 10, &end);
    if (dst) wr32(cpu, dst, v);
    return end;
}

uint32_t k_rand(CPUState*) {
    s_rand_state = s_rand_state * 0x41C64E6Du + 0x3039u;
    return (s_rand_state >> 16) & 0x7FFF;
}

uint32_t k_srand(CPUState* cpu) {
    s_rand_state = arg(cpu, 0);
    return 0;
}

uint32_t k_qsort(CPUState* cpu) {
    const uint32_t base = arg(cpu, 0), nel = arg(cpu, 1), width = arg(cpu, 2), cmp = arg(cpu, 3);
    if (!base || !cmp || nel < 2 || !width || nel > 0x100000 || uint64_t(nel) * width > 0x800000) return 0;
    std::vector<uint32_t> idx(nel), tmp(nel);
    for (uint32_t i = 0; i < nel; ++i) idx[i] = i;
    merge_sort(cpu, idx, tmp, 0, nel, base, width, cmp);
    std::vector<uint8_t> bytes(size_t(nel) * width), sorted(size_t(nel) * width);
    read_bytes(cpu, base, bytes.data(), nel * width);
    for (uint32_t i = 0; i < nel; ++i)
        for (uint32_t b = 0; b < width; ++b) sorted[size_t(i) * width + b] = bytes[size_t(idx[i]) * width + b];
    write_bytes(cpu, base, sorted.data(), nel * width);
    return 0;
}

uint32_t k_bsearch(CPUState* cpu) {
    const uint32_t key = arg(cpu, 0), base = arg(cpu, 1), nel = arg(cpu, 2), width = arg(cpu, 3), cmp = arg(cpu, 4);
    uint32_t lo = 0, hi = nel;
    while (cmp && lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int32_t r = int32_t(call_guest(cpu, cmp, key, base + mid * width));
        if (r == 0) return base + mid * width;
        if (r < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;
}

// The element for which the comparison answers 0, or 0 when none does.
uint32_t k_lsearch(CPUState* cpu) {
    const uint32_t key = arg(cpu, 0), base = arg(cpu, 1), nel = arg(cpu, 2), width = arg(cpu, 3), cmp = arg(cpu, 4);
    for (uint32_t i = 0; cmp && i < nel; ++i)
        if (call_guest(cpu, cmp, key, base + i * width) == 0) return base + i * width;
    return 0;
}

// setjmp's 0x30 bytes: ra, sp, fp, s0-s7, gp.
uint32_t k_setjmp(CPUState* cpu) {
    const uint32_t b = arg(cpu, 0);
    wr32(cpu, b, cpu->gpr[31]);
    wr32(cpu, b + 4, cpu->gpr[29]);
    wr32(cpu, b + 8, cpu->gpr[30]);
    for (uint32_t i = 0; i < 8; ++i) wr32(cpu, b + 0xC + 4 * i, cpu->gpr[16 + i]);
    wr32(cpu, b + 0x2C, cpu->gpr[28]);
    return 0;
}

// The value is returned as given: longjmp(buf, 0) makes setjmp return 0.
uint32_t k_longjmp(CPUState* cpu) {
    const uint32_t b = arg(cpu, 0), v = arg(cpu, 1);
    const uint32_t pc = rd32(cpu, b);
    cpu->gpr[31] = pc;
    cpu->gpr[29] = rd32(cpu, b + 4);
    cpu->gpr[30] = rd32(cpu, b + 8);
    for (uint32_t i = 0; i < 8; ++i) cpu->gpr[16 + i] = rd32(cpu, b + 0xC + 4 * i);
    cpu->gpr[28] = rd32(cpu, b + 0x2C);
    set_next_pc(pc);
    return v;
}

}  // namespace kernel
