// Memory inspection, writes, watches, the dirty break and the frame access recorder.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/interrupts.h"
#include "psx/memory.h"



namespace {

struct Watchpoint {
    uint32_t addr;
    uint8_t last;
    int32_t active;
};
Watchpoint s_watchpoints[8];

int32_t s_dirty_break_active = 0;
uint32_t s_dirty_break_lo = 0, s_dirty_break_hi = 0;
uint64_t s_dirty_break_hits = 0;
uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3,
    s_dirty_break_sp, s_dirty_break_frame;

struct AccessRecord {
    uint8_t kind;
    uint32_t addr, value, pc, ra;
    uint64_t cycle;
};
constexpr uint32_t kRecCapacity = 400000;
int64_t s_rec_frame = -1;
uint32_t s_rec_count = 0, s_rec_overflow = 0;
AccessRecord* s_rec_buf = nullptr;
uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;

const char* const kKindNames[5] = {"ramw", "spw", "mmiow", "mmior", "ramr"};

bool rec_alloc() {
    if (!s_rec_buf) s_rec_buf = new (std::nothrow) AccessRecord[kRecCapacity];
    return s_rec_buf != nullptr;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value after "key" and a colon, JSON whitespace allowed around the colon; null when absent.
const char* value_after(const char* request, const char* key) {
    char quoted[32];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* p = std::strstr(request, quoted);
    if (!p) return nullptr;
    p += std::strlen(quoted);
    while (json_ws(*p)) p++;
    if (*p != ':') return nullptr;
    p++;
    while (json_ws(*p)) p++;
    return p;
}

}  // namespace

void debug_memory_startup() {
    for (auto& w : s_watchpoints) w = Watchpoint{};
    if (const char* v = std::getenv("PSX_RECORD_FRAME")) {
        s_rec_frame = static_cast<int64_t>(std::strtoll(v, nullptr, 0));
        s_rec_count = s_rec_overflow = 0;
        rec_alloc();
    }
    if (const char* v = std::getenv("PSX_READ_WATCH")) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", v);
        char* comma = std::strchr(text, ',');
        if (comma) {
            *comma = '\0';
            const uint32_t lo = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
            const uint32_t hi = static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 0));
            if (lo < hi) {
                s_rwatch_lo = lo;
                s_rwatch_hi = hi;
                g_ram_read_watch_active = 1;
            }
        }
    }
}

// ---- hooks ----
void debug_server_trace_ram_read_watch(uint32_t addr, uint32_t value) {
    if (addr < s_rwatch_lo || addr >= s_rwatch_hi) return;
    if (s_rec_frame < 0 || static_cast<uint64_t>(s_rec_frame) != s_frame_count || !rec_alloc()) return;
    if (s_rec_count >= kRecCapacity) {
        s_rec_overflow++;
        return;
    }
    s_rec_buf[s_rec_count++] = AccessRecord{4, addr, value, 0, 0, psx_get_cycle_count()};
}

void debug_server_dump_watched_writes(FILE* out, const uint32_t* addrs, unsigned count) {
    if (!out || !addrs || count > 32) return;
    // This build keeps no ring of all writes: nothing is retained.
    std::fprintf(out, "{\"kind\":\"coverage\",\"total_writes\":%llu,\"retained_writes\":%u}\n", 0ull, 0u);
    if (s_rec_frame < 0) return;
    std::fprintf(out, "{\"kind\":\"recorded_frame_coverage\",\"frame\":%lld,\"count\":%u,\"overflow\":%u}\n",
                 static_cast<long long>(s_rec_frame), s_rec_count, s_rec_overflow);
    for (uint32_t i = 0; i < s_rec_count && s_rec_buf; i++) {
        const AccessRecord& r = s_rec_buf[i];
        const auto frame = static_cast<long long>(s_rec_frame);
        const auto cyc = static_cast<unsigned long long>(r.cycle);
        if (r.kind == 2 && r.addr == 0x1F801040u) {
            std::fprintf(out,
                         "{\"kind\":\"recorded_sio_write\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"new\":%u,\"pc\":%u,"
                         "\"ra\":%u}\n",
                         i, frame, cyc, r.value, r.pc, r.ra);
            continue;
        }
        const char* kind = nullptr;
        if (r.kind == 2)
            kind = "recorded_mmio_write";
        else if (r.kind == 3)
            kind = "recorded_mmio_read";
        else {
            for (unsigned a = 0; a < count && !kind; a++)
                if (addrs[a] == r.addr) kind = (r.kind == 4) ? "recorded_read" : "recorded_write";
        }
        if (!kind) continue;
        std::fprintf(out,
                     "{\"kind\":\"%s\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"addr\":%u,\"new\":%u,\"pc\":%u,"
                     "\"ra\":%u}\n",
                     kind, i, frame, cyc, r.addr, r.value, r.pc, r.ra);
    }
}

void debug_server_check_watchpoints() {
    // Events go to a held-open connection, which this transport never keeps.
    if (!debug_server_is_connected()) return;
    for (auto& w : s_watchpoints) {
        if (!w.active) continue;
        const uint8_t now = static_cast<uint8_t>(psx_read_byte(w.addr));
        if (now != w.last) {
            debug_server_send_fmt(
                "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu}",
                w.addr, w.last, now, static_cast<unsigned long long>(s_frame_count));
            w.last = now;
        }
    }
}

int debug_server_dirty_break_maybe_pause(uint32_t pc, CPUState* cpu) {
    debug_cyc_watch_observe(pc);
    if (!s_dirty_break_active || pc < s_dirty_break_lo || pc >= s_dirty_break_hi) return 0;
    s_dirty_break_hits++;
    s_dirty_break_active = 0;
    s_dirty_break_target = pc;
    s_dirty_break_ra = cpu ? cpu->gpr[31] : 0;
    s_dirty_break_a0 = cpu ? cpu->gpr[4] : 0;
    s_dirty_break_a1 = cpu ? cpu->gpr[5] : 0;
    s_dirty_break_a2 = cpu ? cpu->gpr[6] : 0;
    s_dirty_break_a3 = cpu ? cpu->gpr[7] : 0;
    s_dirty_break_sp = cpu ? cpu->gpr[29] : 0;
    s_dirty_break_frame = static_cast<uint32_t>(s_frame_count);
    return 1;
}

const char* debug_bulk_write(const char* request) {
    if (!request) return "missing or invalid addr";
    uint32_t addr = 0;
    const char* p = value_after(request, "addr");
    if (!p) return "missing or invalid addr";
    if (*p == '"') {
        p++;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
        int digits = 0;
        uint32_t v = 0;
        while (*p != '"') {
            const int h = hexval(*p);
            if (h < 0 || ++digits > 8) return "bad addr";
            v = (v << 4) | static_cast<uint32_t>(h);
            p++;
        }
        if (digits == 0) return "bad addr";
        addr = v;
    } else if (std::isdigit(static_cast<unsigned char>(*p))) {
        if (p[0] == '0' && std::isdigit(static_cast<unsigned char>(p[1]))) return "bad addr";
        uint64_t v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            if (v > 0xFFFFFFFFull) return "bad addr";
            p++;
        }
        if (!(json_ws(*p) || *p == ',' || *p == '}')) return "bad addr";
        addr = static_cast<uint32_t>(v);
    } else {
        return "missing or invalid addr";
    }

    const char* h = value_after(request, "hex");
    if (!h || *h != '"') return "missing or invalid hex string";
    h++;
    size_t len = 0;
    while (h[len] && h[len] != '"') {
        if (h[len] == '\\' || static_cast<unsigned char>(h[len]) < 0x20) return "missing or invalid hex string";
        len++;
    }
    if (h[len] != '"') return "missing or invalid hex string";
    if (len % 2 != 0 || len < 2 || len > 2048) return "hex must contain 1 to 1024 complete bytes";
    uint8_t bytes[1024];
    for (size_t i = 0; i < len; i += 2) {
        const int hi = hexval(h[i]), lo = hexval(h[i + 1]);
        if (hi < 0 || lo < 0) return "bad hex";
        bytes[i / 2] = static_cast<uint8_t>((hi << 4) | lo);
    }
    const size_t count = len / 2;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if ((addr & 0x1F800000u) != 0 || (phys & g_psx_ram_mask) + count > g_psx_ram_size)
        return "write outside contiguous main RAM";
    for (size_t i = 0; i < count; i++) psx_host_write_byte(addr + static_cast<uint32_t>(i), bytes[i]);
    return nullptr;
}

int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int capacity) {
    if (!text || !out || capacity < 0) return -1;
    auto skip_ws = [](const char*& p) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
    };
    auto number = [&](const char*& p, uint32_t* v) {
        skip_ws(p);
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(p, &end, 0);
        if (end == p || n > 0xFFFFFFFFull) return false;
        p = end;
        *v = static_cast<uint32_t>(n) & 0x1FFFFFFFu;
        return true;
    };
    const char* p = text;
    skip_ws(p);
    if (!*p) return 0;
    int stored = 0, pairs = 0;
    for (;;) {
        uint32_t lo = 0, hi = 0;
        if (!number(p, &lo)) return -1;
        skip_ws(p);
        if (*p != ',') return -1;
        p++;
        if (!number(p, &hi) || lo >= hi) return -1;
        pairs++;
        if (stored < capacity) out[stored++] = PsxTraceRange{lo, hi};
        skip_ws(p);
        if (!*p) break;
        if (*p != ';') return -1;
        p++;
    }
    return pairs > capacity ? -2 : stored;
}

// ---- commands ----
void cmd_get_registers(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu");
    char gpr[32 * 13 + 8];
    size_t pos = 0;
    append_word_array(gpr, sizeof gpr, &pos, cpu->gpr, 32);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":%s,\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%"
        "08X\"}",
        id, static_cast<unsigned long long>(s_frame_count), gpr, cpu->hi, cpu->lo, cpu->cop0[COP0_SR],
        cpu->cop0[COP0_CAUSE], cpu->cop0[COP0_EPC], interrupts_get_i_stat(), interrupts_get_i_mask(), cpu->pc);
}

void cmd_read_ram(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
    int len = json_get_int(line, "len", 1);
    if (len < 1) len = 1;
    if (static_cast<uint32_t>(len) > g_psx_ram_size) len = static_cast<int>(g_psx_ram_size);
    std::unique_ptr<char[]> hex(new (std::nothrow) char[static_cast<size_t>(len) * 2 + 1]);
    if (!hex) return debug_reply_error(id, "alloc failed");
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < len; i++) {
        const uint32_t b = psx_read_byte(addr + static_cast<uint32_t>(i)) & 0xFF;
        hex[2 * i] = kDigits[b >> 4];
        hex[2 * i + 1] = kDigits[b & 15];
    }
    hex[static_cast<size_t>(len) * 2] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, addr, len,
                          hex.get());
}

void cmd_write_ram(int id, const char* line) {
    uint32_t addr = 0, val = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
    if (!debug_get_hex(line, "val", &val)) return debug_reply_error(id, "missing val");
    psx_host_write_byte(addr, val & 0xFF);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_write_bulk(int id, const char* line) {
    if (const char* err = debug_bulk_write(line)) return debug_reply_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_mem_words(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
    int count = json_get_int(line, "count", 16);
    count = count < 1 ? 1 : (count > 256 ? 256 : count);
    uint32_t words[256];
    for (int i = 0; i < count; i++) words[i] = psx_read_word(addr + 4u * static_cast<uint32_t>(i));
    char arr[256 * 13 + 32];
    size_t pos = 0;
    append_word_array(arr, sizeof arr, &pos, words, static_cast<unsigned>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":%s}", id, addr, arr);
}

void cmd_vram_peek(int id, const char* line) {
    const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    int w = json_get_int(line, "w", 8), h = json_get_int(line, "h", 1);
    w = w < 1 ? 1 : (w > 128 ? 128 : w);
    h = h < 1 ? 1 : (h > 128 ? 128 : h);
    std::string hex;
    hex.reserve(static_cast<size_t>(w * h * 4));
    char px[8];
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            // Coordinates outside VRAM read as 0 (negative values wrap to large unsigned ones).
            std::snprintf(px, sizeof px, "%04x",
                          gpu_vram_peek(static_cast<unsigned>(x) + static_cast<unsigned>(c),
                                        static_cast<unsigned>(y) + static_cast<unsigned>(r)));
            hex += px;
        }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h,
                          hex.c_str());
}

void cmd_watch(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
    for (int i = 0; i < 8; i++) {
        if (s_watchpoints[i].active) continue;
        s_watchpoints[i] = Watchpoint{addr, static_cast<uint8_t>(psx_read_byte(addr)), 1};
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    debug_reply_error(id, "all watchpoint slots full (max 8)");
}

void cmd_unwatch(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
    for (auto& w : s_watchpoints) {
        if (w.active && w.addr == addr) {
            w.active = 0;
            debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
            return;
        }
    }
    debug_reply_error(id, "watchpoint not found");
}

void cmd_dirty_break_range(int id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!debug_get_hex(line, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!debug_get_hex(line, "hi", &hi)) return debug_reply_error(id, "missing hi");
    if (lo >= hi) return debug_reply_error(id, "invalid range");
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    s_dirty_break_active = 1;
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = 0;
    s_dirty_break_a2 = s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int id, const char*) {
    s_dirty_break_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_dirty_break_state(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"frame\":%u,\"paused\":false}",
        id, s_dirty_break_active ? "true" : "false", s_dirty_break_lo, s_dirty_break_hi,
        static_cast<unsigned long long>(s_dirty_break_hits), s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0,
        s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame);
}

void cmd_record_frame(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    s_rec_frame = frame < 0 ? -1 : frame;
    s_rec_count = s_rec_overflow = 0;
    if (s_rec_frame >= 0) rec_alloc();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          static_cast<long long>(s_rec_frame), static_cast<unsigned long long>(s_frame_count));
}

namespace {

void record_dump(int id, const char* line, bool reads_only) {
    int offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    int count = json_get_int(line, "count", 1500);
    count = count < 1 ? 1 : (count > 4000 ? 4000 : count);
    const int kind = reads_only ? 3 : json_get_int(line, "kind", -1);
    std::string out;
    char head[256];
    if (reads_only)
        std::snprintf(head, sizeof head,
                      "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                      static_cast<long long>(s_rec_frame), s_rec_count, offset);
    else
        std::snprintf(head, sizeof head,
                      "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                      id, static_cast<long long>(s_rec_frame), s_rec_count, s_rec_overflow, offset);
    out = head;
    int listed = 0, seen = 0;
    for (uint32_t i = 0; s_rec_buf && i < s_rec_count && listed < count; i++) {
        const AccessRecord& r = s_rec_buf[i];
        char item[256];
        if (reads_only) {
            // The offset counts hardware-register reads, not records.
            if (r.kind != 3 || seen++ < offset) continue;
            std::snprintf(item, sizeof item, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                          listed ? "," : "", i, r.addr, r.value, r.pc);
        } else {
            if (i < static_cast<uint32_t>(offset) || (kind >= 0 && r.kind != kind)) continue;
            std::snprintf(item, sizeof item,
                          "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                          listed ? "," : "", i, r.kind < 5 ? kKindNames[r.kind] : "?", r.addr, r.value, r.pc, r.ra,
                          static_cast<unsigned long long>(r.cycle));
        }
        out += item;
        listed++;
    }
    out += "]}\n";
    debug_server_send_line(out.c_str());
}

}  // namespace

void cmd_record_frame_dump(int id, const char* line) { record_dump(id, line, false); }
void cmd_record_reads_dump(int id, const char* line) { record_dump(id, line, true); }
