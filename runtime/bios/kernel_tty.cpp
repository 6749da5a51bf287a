// The console TTY: printf, putchar, puts, getchar and gets. Output goes to the host log line by
// line; there is no console input: gets sees an empty line, getchar waits.
#include <cstdio>
#include <cstring>

#include "psx/interrupts.h"
#include "psx/memory.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {
uint32_t s_column = 0;

void out_char(uint32_t c) {
    c &= 0xFF;
    if (c == '\t') {
        do {
            psx_guest_tty_putchar(' ');
            ++s_column;
        } while (s_column % 8);
        return;
    }
    if (c == '\r') return;  // LF already ends the line on the host
    psx_guest_tty_putchar(int(c));
    s_column = c == '\n' ? 0 : s_column + 1;
}

// printf over guest memory: c s d i D u U o O p x X n, the flags + space # - 0, width and
// precision (a number or '*'), h and l. No floating point, as on the console.
uint32_t format(CPUState* cpu, uint32_t fmt, uint32_t first_arg) {
    uint32_t argn = first_arg, out = 0;
    auto emit = [&](int c) {
        out_char(uint32_t(c));
        ++out;
    };
    for (uint32_t i = 0; i < 0x10000; ++i) {
        uint32_t c = rd8(cpu, fmt + i);
        if (!c) break;
        if (c != '%') {
            emit(int(c));
            continue;
        }
        // Flags and width come in any order ("%2-d" is "%-2d"); a 0 is a flag until a width digit.
        char flags[8], width[16];
        uint32_t nf = 0, nw = 0;
        for (c = rd8(cpu, fmt + ++i); c; c = rd8(cpu, fmt + ++i)) {
            if (strchr("-+ #", int(c)) || (c == '0' && nw == 0)) {
                if (nf < sizeof flags - 1 && !memchr(flags, int(c), nf)) flags[nf++] = char(c);
            } else if (c >= '1' && c <= '9' && nw == 0) {
                width[nw++] = char(c);
            } else if (c >= '0' && c <= '9' && nw > 0) {
                if (nw < 9) width[nw++] = char(c);
            } else if (c == '*' && nw == 0) {
                nw = uint32_t(snprintf(width, sizeof width, "%d", int32_t(arg(cpu, argn++))));
            } else {
                break;
            }
        }
        char spec[40];
        uint32_t n = 0;
        spec[n++] = '%';
        memcpy(spec + n, flags, nf);
        n += nf;
        memcpy(spec + n, width, nw);
        n += nw;
        if (c == '.') {
            spec[n++] = '.';
            c = rd8(cpu, fmt + ++i);
            if (c == '*') {
                n += uint32_t(snprintf(spec + n, 12, "%d", int32_t(arg(cpu, argn++))));
                c = rd8(cpu, fmt + ++i);
            } else {
                for (; c >= '0' && c <= '9' && n < 30; c = rd8(cpu, fmt + ++i)) spec[n++] = char(c);
            }
        }
        bool half = false;
        while (c == 'h' || c == 'l') {
            half = c == 'h';
            c = rd8(cpu, fmt + ++i);
        }
        if (!c) break;
        if (c == '%') {
            emit('%');
            continue;
        }
        if (c == 'n') {
            const uint32_t p = arg(cpu, argn++);
            if (p) wr32(cpu, p, out);
            continue;
        }
        if (c == 's') {
            const uint32_t str = arg(cpu, argn++);
            char text[1024];
            if (!str || !read_string(cpu, str, text, sizeof text)) {
                if (!str) snprintf(text, sizeof text, "<NULL>");
            }
            spec[n++] = 's';
            spec[n] = 0;
            char wide[1200];
            snprintf(wide, sizeof wide, spec, text);
            for (const char* p = wide; *p; ++p) emit(*p);
            continue;
        }
        if (!strchr("diDuUoOxXcp", int(c))) {
            for (uint32_t k = 0; k < n; ++k) emit(spec[k]);
            emit(int(c));
            continue;
        }
        uint32_t v = arg(cpu, argn++);
        const char conv = c == 'D' ? 'd' : c == 'U' ? 'u' : c == 'O' ? 'o' : c == 'p' ? 'x' : char(c);
        spec[n++] = conv;
        spec[n] = 0;
        char buf[96];
        if (conv == 'd' || conv == 'i')
            snprintf(buf, sizeof buf, spec, half ? int32_t(int16_t(v)) : int32_t(v));
        else if (conv == 'c')
            snprintf(buf, sizeof buf, spec, int(v & 0xFF));
        else
            snprintf(buf, sizeof buf, spec, half ? (v & 0xFFFF) : v);
        for (const char* p = buf; *p; ++p) emit(*p);
    }
    return out;
}
}  // namespace

void tty_put(uint32_t c) { out_char(c); }

void tty_write(CPUState* cpu, uint32_t src, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) out_char(rd8(cpu, src + i));
}

uint32_t k_printf(CPUState* cpu) { return format(cpu, arg(cpu, 0), 1); }

uint32_t k_putchar(CPUState* cpu) {
    out_char(arg(cpu, 0));
    return arg(cpu, 0) & 0xFF;
}

uint32_t k_puts(CPUState* cpu) {
    const uint32_t s = arg(cpu, 0);
    if (!s) {
        for (const char* p = "<NULL>"; *p; ++p) out_char(uint32_t(*p));
        return 0;
    }
    uint32_t n = 0;
    for (uint32_t c; n < 0x10000 && (c = rd8(cpu, s + n)) != 0; ++n) out_char(c);
    return n;
}

// No input device is attached: as on a console without one, getchar waits for a character that
// never comes, while interrupts go on.
uint32_t k_getchar(CPUState* cpu) {
    const uint32_t table = current_table(), fn = current_fn();
    for (;;) {
        const uint32_t sr = cpu->cop0[COP0_SR];
        if (!(sr & 1) || !(sr & 0x400) || psx_get_in_exception())
            stop_call(cpu, table, fn, "waits for console input with interrupts disabled (the console hangs here)");
        wait_step(cpu, call_trap(table, fn));
    }
}

uint32_t k_gets(CPUState* cpu) {
    const uint32_t dst = arg(cpu, 0);
    if (dst) wr8(cpu, dst, 0);
    return dst;
}

}  // namespace kernel
