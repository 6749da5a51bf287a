// The host kernel behind the A/B/C call tables of the bundled backend. One row per served call;
// a later game needs more rows, never a new mechanism. Anything without a row stops the run.
#include <cstdio>
#include <cstring>

#include "psx/bios_bundled.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/guest_scheduler.h"
#include "psx/memory.h"
#include "psx/traps.h"

namespace {
// Returns v0. A call that continues somewhere other than ra sets s_next_pc.
using HostCall = uint32_t (*)(CPUState* cpu);
uint32_t s_next_pc = 0;

struct HostCallRow {
    uint32_t table;  // 0xA0, 0xB0 or 0xC0
    uint32_t fn;
    const char* name;
    HostCall call;
    uint32_t cycles;  // fixed guest-cycle charge
};

inline uint32_t arg(CPUState* cpu, uint32_t n) {
    return n < 4 ? cpu->gpr[4 + n] : cpu->read_word(cpu->gpr[29] + 4 * n);
}
inline uint32_t rd8(CPUState* cpu, uint32_t a) { return cpu->read_byte(a) & 0xFF; }

// ---- TTY ----
uint32_t k_putchar(CPUState* cpu) {
    psx_guest_tty_putchar(int(cpu->gpr[4] & 0xFF));
    return cpu->gpr[4] & 0xFF;
}
uint32_t k_puts(CPUState* cpu) {
    uint32_t a = cpu->gpr[4], n = 0;
    for (uint32_t c; n < 0x10000 && (c = rd8(cpu, a + n)) != 0; ++n) psx_guest_tty_putchar(int(c));
    return n;
}
uint32_t k_write(CPUState* cpu) {
    const uint32_t fd = cpu->gpr[4], src = cpu->gpr[5], len = cpu->gpr[6];
    if (fd != 1) return 0xFFFFFFFFu;
    for (uint32_t i = 0; i < len; ++i) psx_guest_tty_putchar(int(rd8(cpu, src + i)));
    return len;
}

// printf over guest memory: flags, width, precision, h/l, and d i u x X o c s p %.
uint32_t k_printf(CPUState* cpu) {
    const uint32_t fmt = cpu->gpr[4];
    uint32_t argn = 1, out = 0;
    char buf[64], spec[24];
    auto emit = [&](int c) {
        psx_guest_tty_putchar(c);
        ++out;
    };
    for (uint32_t i = 0; i < 0x10000; ++i) {
        uint32_t c = rd8(cpu, fmt + i);
        if (!c) break;
        if (c != '%') {
            emit(int(c));
            continue;
        }
        uint32_t n = 0;
        spec[n++] = '%';
        for (c = rd8(cpu, fmt + ++i); c && strchr("-+ #0123456789.", int(c)) && n < 16; c = rd8(cpu, fmt + ++i))
            spec[n++] = char(c);
        while (c == 'h' || c == 'l') c = rd8(cpu, fmt + ++i);
        if (!c) break;
        if (c == '%') {
            emit('%');
            continue;
        }
        if (c == 's') {
            const uint32_t s = arg(cpu, argn++);
            char text[1024];
            uint32_t len = 0;
            while (len + 1 < sizeof text && s) {
                const uint32_t ch = rd8(cpu, s + len);
                if (!ch) break;
                text[len++] = char(ch);
            }
            text[len] = 0;
            spec[n++] = 's';
            spec[n] = 0;
            char wide[1100];
            snprintf(wide, sizeof wide, spec, s ? text : "<NULL>");
            for (const char* p = wide; *p; ++p) emit(*p);
            continue;
        }
        if (!strchr("diuxXocp", int(c))) {
            for (uint32_t k = 0; k < n; ++k) emit(spec[k]);
            emit(int(c));
            continue;
        }
        const uint32_t v = arg(cpu, argn++);
        spec[n++] = c == 'p' ? 'x' : char(c);
        spec[n] = 0;
        if (c == 'd' || c == 'i')
            snprintf(buf, sizeof buf, spec, int32_t(v));
        else if (c == 'c')
            snprintf(buf, sizeof buf, spec, int(v & 0xFF));
        else
            snprintf(buf, sizeof buf, spec, v);
        for (const char* p = buf; *p; ++p) emit(*p);
    }
    return out;
}

// ---- Memory and strings ----
uint32_t k_strlen(CPUState* cpu) {
    uint32_t n = 0;
    if (cpu->gpr[4])
        while (rd8(cpu, cpu->gpr[4] + n)) ++n;
    return n;
}
uint32_t k_strcmp(CPUState* cpu) {
    const uint32_t a = cpu->gpr[4], b = cpu->gpr[5];
    for (uint32_t i = 0;; ++i) {
        const uint32_t x = rd8(cpu, a + i), y = rd8(cpu, b + i);
        if (x != y) return uint32_t(int32_t(x) - int32_t(y));
        if (!x) return 0;
    }
}
uint32_t k_strcpy(CPUState* cpu) {
    const uint32_t d = cpu->gpr[4], s = cpu->gpr[5];
    for (uint32_t i = 0;; ++i) {
        const uint32_t c = rd8(cpu, s + i);
        cpu->write_byte(d + i, c);
        if (!c) return d;
    }
}
uint32_t k_memcpy(CPUState* cpu) {
    const uint32_t d = cpu->gpr[4], s = cpu->gpr[5], n = cpu->gpr[6];
    for (uint32_t i = 0; i < n; ++i) cpu->write_byte(d + i, rd8(cpu, s + i));
    return d;
}
uint32_t k_memmove(CPUState* cpu) {
    const uint32_t d = cpu->gpr[4], s = cpu->gpr[5], n = cpu->gpr[6];
    if (d <= s) return k_memcpy(cpu);
    for (uint32_t i = n; i-- > 0;) cpu->write_byte(d + i, rd8(cpu, s + i));
    return d;
}
uint32_t k_memset(CPUState* cpu) {
    const uint32_t d = cpu->gpr[4], v = cpu->gpr[5] & 0xFF, n = cpu->gpr[6];
    for (uint32_t i = 0; i < n; ++i) cpu->write_byte(d + i, v);
    return d;
}
uint32_t k_bzero(CPUState* cpu) {
    const uint32_t d = cpu->gpr[4], n = cpu->gpr[5];
    for (uint32_t i = 0; i < n; ++i) cpu->write_byte(d + i, 0);
    return d;
}
uint32_t k_memcmp(CPUState* cpu) {
    const uint32_t a = cpu->gpr[4], b = cpu->gpr[5], n = cpu->gpr[6];
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = rd8(cpu, a + i), y = rd8(cpu, b + i);
        if (x != y) return uint32_t(int32_t(x) - int32_t(y));
    }
    return 0;
}

// ---- Process and cache ----
uint32_t k_exit(CPUState*) {
    s_next_pc = kBundledExitMarker;
    return 0;
}
uint32_t k_flush_cache(CPUState*) { return 0; }

// ---- Events (the same EvCB rules as the HLE tier) ----
template <uint32_t Fn>
uint32_t k_event(CPUState* cpu) {
    uint32_t cycles = 0;
    if (!bios_hle_event_call(cpu, Fn, &cycles)) return Fn == 8 ? 0xFFFFFFFFu : 0;
    if (cycles) psx_cyc_charge(cycles);
    return cpu->gpr[2];
}

// ---- Threads over the TCB table ----
uint32_t tcb_base(CPUState* cpu) { return cpu->read_word(0x80000110u); }
uint32_t tcb_count(CPUState* cpu) { return cpu->read_word(0x80000114u) / kTcbSize; }

uint32_t k_open_thread(CPUState* cpu) {
    const uint32_t base = tcb_base(cpu), count = tcb_count(cpu);
    for (uint32_t i = 0; base && i < count; ++i) {
        const uint32_t t = base + i * kTcbSize;
        if (cpu->read_word(t) == kTcbStatusLive) continue;
        cpu->write_word(t, kTcbStatusLive);
        cpu->write_word(t + 4, 0x1000);
        cpu->write_word(t + 0x88, cpu->gpr[4]);
        cpu->write_word(t + 0x08 + 4 * 29, cpu->gpr[5]);
        cpu->write_word(t + 0x08 + 4 * 30, cpu->gpr[5]);
        cpu->write_word(t + 0x08 + 4 * 28, cpu->gpr[6]);
        cpu->write_word(t + 0x08 + 4 * 31, kBundledThreadExitMarker);
        return 0xFF000000u | i;
    }
    return 0xFFFFFFFFu;
}
uint32_t k_close_thread(CPUState* cpu) {
    const uint32_t base = tcb_base(cpu);
    if (base) cpu->write_word(base + (cpu->gpr[4] & 0xFFFF) * kTcbSize, kTcbStatusFree);
    return 1;
}
uint32_t k_change_thread(CPUState* cpu) {
    const uint32_t base = tcb_base(cpu);
    const uint32_t index = cpu->gpr[4] & 0xFFFF;
    if (!base || index >= tcb_count(cpu)) {
        char msg[96];
        snprintf(msg, sizeof msg, "host kernel: ChangeThread to bad handle 0x%08X", cpu->gpr[4]);
        trap_crash(msg);
    }
    const uint32_t target = base + index * kTcbSize;
    const uint32_t cur = psx_sched_current_tcb(cpu);
    // The resumed caller sees 1; the switch saves the caller with ra as its resume PC.
    cpu->gpr[2] = 1;
    if (target != cur && cpu->read_word(target) == kTcbStatusLive)
        psx_sched_change_thread(cpu, target, cpu->cop0[COP0_SR]);
    return 1;
}

const HostCallRow kRows[] = {
    {0xA0, 0x03, "write", k_write, 40},
    {0xA0, 0x06, "exit", k_exit, 8},
    {0xA0, 0x09, "putc", k_putchar, 20},
    {0xA0, 0x17, "strcmp", k_strcmp, 40},
    {0xA0, 0x19, "strcpy", k_strcpy, 40},
    {0xA0, 0x1B, "strlen", k_strlen, 30},
    {0xA0, 0x28, "bzero", k_bzero, 40},
    {0xA0, 0x2A, "memcpy", k_memcpy, 40},
    {0xA0, 0x2B, "memset", k_memset, 40},
    {0xA0, 0x2C, "memmove", k_memmove, 40},
    {0xA0, 0x2D, "memcmp", k_memcmp, 40},
    {0xA0, 0x3C, "putchar", k_putchar, 20},
    {0xA0, 0x3E, "puts", k_puts, 40},
    {0xA0, 0x3F, "printf", k_printf, 80},
    {0xA0, 0x44, "FlushCache", k_flush_cache, 16},
    {0xB0, 0x07, "DeliverEvent", k_event<7>, 0},
    {0xB0, 0x08, "OpenEvent", k_event<8>, 0},
    {0xB0, 0x09, "CloseEvent", k_event<9>, 0},
    {0xB0, 0x0B, "TestEvent", k_event<11>, 0},
    {0xB0, 0x0C, "EnableEvent", k_event<12>, 0},
    {0xB0, 0x0D, "DisableEvent", k_event<13>, 0},
    {0xB0, 0x0E, "OpenThread", k_open_thread, 60},
    {0xB0, 0x0F, "CloseThread", k_close_thread, 30},
    {0xB0, 0x10, "ChangeThread", k_change_thread, 60},
    {0xB0, 0x35, "write", k_write, 40},
    {0xB0, 0x38, "exit", k_exit, 8},
    {0xB0, 0x3B, "putc", k_putchar, 20},
    {0xB0, 0x3D, "putchar", k_putchar, 20},
    {0xB0, 0x3F, "puts", k_puts, 40},
};

const HostCallRow* find_row(uint32_t table, uint32_t fn) {
    for (const HostCallRow& r : kRows)
        if (r.table == table && r.fn == fn) return &r;
    return nullptr;
}
}  // namespace

const char* psx_host_kernel_call_name(uint32_t table, uint32_t fn) {
    const HostCallRow* r = find_row(table, fn);
    return r ? r->name : nullptr;
}

uint32_t psx_host_kernel_call(CPUState* cpu, uint32_t table, uint32_t fn) {
    const HostCallRow* row = find_row(table, fn);
    if (!row) {
        char msg[128];
        snprintf(msg, sizeof msg,
                 "host kernel: unimplemented call %c(%02Xh) (table 0x%02X, function 0x%X) from ra=0x%08X",
                 table == 0xA0   ? 'A'
                 : table == 0xB0 ? 'B'
                                 : 'C',
                 fn, table, fn, cpu->gpr[31]);
        trap_crash(msg);
    }
    const uint32_t ra = cpu->gpr[31];
    s_next_pc = 0;
    cpu->gpr[2] = row->call(cpu);
    if (row->cycles) psx_cyc_charge(row->cycles);
    return s_next_pc ? s_next_pc : ra;
}
