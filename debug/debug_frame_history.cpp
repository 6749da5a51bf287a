// The per-frame history: one record per guest frame for the last 36,000 frames, the snapshot
// windows of guest memory, the frame fingerprint ring and the commands that read them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "debug/trace_rings.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/sio.h"

namespace {

// Records the machine state once per guest frame into two rings, and answers queries from them.
// debug_server_record_frame fills both and advances the global frame counter, so it has to run
// once per frame. The history ring places a frame at its number modulo the ring size, and frame_at
// checks the number stored there before any command uses the record. The fingerprint ring instead
// has its own write position and total, which a load can reset. Startup must allocate both rings
// before anything can be recorded.
constexpr uint64_t kHistoryFrames = 36000;
constexpr uint32_t kFpRing = 32768;
// Start value for wr, pc, mmio and sp in fingerprint_reset; the other five fields start at 0.
constexpr uint64_t kFpSeed = 0x14650FB0739D0383ull;

// One history slot. With usual alignment it takes 920 bytes, so the whole ring needs about 33 MB,
// and a new field costs its size 36,000 times.
struct FrameRecord {
    // Also serves as the slot's tag: frame_at compares it with the requested number to detect a
    // record from another frame.
    uint32_t frame;
    // cmd_first_failure treats a verify of 0 as a failure; -1, which recording stores, does not
    // count as one.
    int32_t verify, diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo, cop0_sr, cop0_cause, cop0_epc, i_stat, i_mask;
    int16_t disp_x, disp_y, disp_w, disp_h, disp_disabled;
    uint16_t pad_buttons, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    uint8_t reserved[32];
    char last_func[32];
    // Each record keeps its own copy of the window addresses, so moving a window later does not
    // change what older frames' bytes refer to.
    uint32_t snapshot_addrs[4];
    uint8_t snapshot_bytes[4][128];
    uint8_t spare[128];
};

struct Fingerprint {
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
// Pairs the fingerprint with the cycle count at the same moment. Its frame number is one higher
// than that of the history record made in the same call.
struct FingerprintEntry {
    uint32_t frame;
    Fingerprint fp;
    uint64_t cycles;
};

FrameRecord* s_frame_history = nullptr;
// The newest frame number plus one, not the number of valid records: quiet frames advance it
// without writing any.
uint64_t s_history_count = 0;
uint32_t s_snapshot_addrs[4];
int32_t s_snapshot_active[4];
Fingerprint s_fp;
FingerprintEntry* s_fp_ring = nullptr;
// The slot the next entry goes into, so the newest entry sits just before it.
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;
// A one-shot request, set by cmd_frame_fingerprint and consumed by the next noted load.
int s_fp_reset_on_load = 0;
int s_fmv_quiet = 0;

void fingerprint_reset() {
    s_fp = Fingerprint{kFpSeed, kFpSeed, 0, 0, kFpSeed, 0, kFpSeed, 0, 0};
}

// Returns null unless the record for exactly this frame is still held, so callers must check the
// result.
const FrameRecord* frame_at(uint64_t f) {
    if (!s_frame_history) return nullptr;
    // With a count of 40000 the oldest frame is 4000. Frame 3999 is refused because frame 39999
    // has taken its slot.
    const uint64_t oldest = s_history_count > kHistoryFrames ? s_history_count - kHistoryFrames : 0;
    if (f < oldest || f >= s_history_count) return nullptr;
    const FrameRecord& r = s_frame_history[f % kHistoryFrames];
    // A frame inside the range may never have been written, for example during quiet mode. Its
    // slot then still holds another frame's number, and the comparison rejects it.
    return r.frame == static_cast<uint32_t>(f) ? &r : nullptr;
}

// Reads start and end; false (with the reply sent) when they are missing or span too many.
bool read_span(int id, const char* line, int* start, int* end) {
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    if (*start < 0 || *end < 0) {
        debug_reply_error(id, "missing start/end");
        return false;
    }
    // Both ends are included, so a difference of 199 gives the full 200 frames. An end before the
    // start passes and produces an empty list.
    if (*end - *start >= 200) {
        debug_reply_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

// Allocates each ring once and keeps it on a repeated call, while the counters restart. A failed
// allocation is not reported here; the recorder and the commands test the pointers themselves.
void debug_frame_history_startup() {
    if (!s_frame_history) s_frame_history = static_cast<FrameRecord*>(std::calloc(kHistoryFrames, sizeof(FrameRecord)));
    if (!s_fp_ring) s_fp_ring = static_cast<FingerprintEntry*>(std::calloc(kFpRing, sizeof(FingerprintEntry)));
    s_history_count = 0;
    s_fp_head = 0;
    s_fp_total = 0;
    s_fp_reset_on_load = 0;
    fingerprint_reset();
}

// Restarts the fingerprints only if a command armed it, and returns 1 when it did. Old entries
// stay in memory, but a total of 0 hides them, so the entries that follow count from the load.
int debug_frame_fingerprint_note_load() {
    if (!s_fp_reset_on_load) return 0;
    s_fp_reset_on_load = 0;
    fingerprint_reset();
    s_fp_head = 0;
    s_fp_total = 0;
    return 1;
}

int debug_server_set_fmv_quiet(int on) {
    // The environment variable is read on the first call and the answer kept, so changing it later
    // has no effect. A value starting with 0 turns quiet mode off for the whole run.
    static const int enabled = [] {
        const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
        return !(v && v[0] == '0');
    }();
    // Returns the state that took effect, which can be 0 even when the caller asked for quiet.
    s_fmv_quiet = on && enabled;
    return s_fmv_quiet;
}

int debug_server_fmv_quiet() { return s_fmv_quiet ? 1 : 0; }

void debug_server_record_frame() {
    const uint64_t f = s_frame_count;
    // Quiet mode skips the costly copying but keeps the frame numbers moving. The skipped frames
    // count as history, and the tag check in frame_at rejects them.
    if (s_fmv_quiet) {
        s_history_count = f + 1;
        s_frame_count = f + 1;
        return;
    }
    const CPUState* cpu = debug_cpu_ptr;
    // Without a ring or a CPU the frame counter still advances, but no record or fingerprint is
    // made and the history count stays put.
    if (!s_frame_history || !cpu) {
        s_frame_count = f + 1;
        return;
    }
    FrameRecord& r = s_frame_history[f % kHistoryFrames];
    // The slot may hold a frame from 36,000 frames ago. Clearing it makes unused snapshot windows
    // read as zeros instead of old bytes.
    std::memset(&r, 0, sizeof r);
    r.frame = static_cast<uint32_t>(f);
    r.verify = -1;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.cop0_sr = cpu->cop0[COP0_SR];
    r.cop0_cause = cpu->cop0[COP0_CAUSE];
    r.cop0_epc = cpu->cop0[COP0_EPC];
    r.i_stat = interrupts_get_i_stat();
    r.i_mask = interrupts_get_i_mask();
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    r.disp_x = static_cast<int16_t>(d.display_x);
    r.disp_y = static_cast<int16_t>(d.display_y);
    r.disp_w = static_cast<int16_t>(d.width);
    r.disp_h = static_cast<int16_t>(d.height);
    r.disp_disabled = static_cast<int16_t>(d.disabled);
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.total_dispatches = f;
    std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
    // Copies 128 bytes of guest memory for each active window. An inactive window stores address
    // 0, which cmd_read_frame_ram skips.
    for (int s = 0; s < 4; s++) {
        r.snapshot_addrs[s] = s_snapshot_addrs[s];
        if (!s_snapshot_active[s]) continue;
        for (uint32_t i = 0; i < 128; i++)
            r.snapshot_bytes[s][i] = static_cast<uint8_t>(psx_read_byte(s_snapshot_addrs[s] + i));
    }
    // The counters move after the record is complete, so the newest frame they announce is already
    // filled in.
    s_frame_count = f + 1;
    s_history_count = f + 1;
    if (s_fp_ring) {
        // Stored under f + 1: the call that records history frame 0 writes the fingerprint
        // labelled 1.
        s_fp_ring[s_fp_head] = FingerprintEntry{static_cast<uint32_t>(f + 1), s_fp, psx_get_cycle_count()};
        s_fp_total++;
        s_fp_head = (s_fp_head + 1) % kFpRing;
    }
}

// Reports the range of frame numbers, not how many records are usable. A count of 40000 gives
// oldest 4000 and newest 39999; with no frames yet, all three are 0.
void cmd_history(int id, const char*) {
    const uint64_t count = s_history_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          static_cast<unsigned long long>(count),
                          static_cast<unsigned long long>(count > kHistoryFrames ? count - kHistoryFrames : 0),
                          static_cast<unsigned long long>(count ? count - 1 : 0));
}

void cmd_get_frame(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    if (!s_frame_history) return debug_reply_error(id, "alloc failed");
    // Repeats the range test from frame_at, which returns null for both causes, so that the reply
    // can tell a frame outside the ring from one whose slot holds something else.
    const uint64_t oldest = s_history_count > kHistoryFrames ? s_history_count - kHistoryFrames : 0;
    if (static_cast<uint64_t>(frame) < oldest || static_cast<uint64_t>(frame) >= s_history_count)
        return debug_reply_error(id, "frame not in buffer");
    const FrameRecord* r = frame_at(static_cast<uint64_t>(frame));
    if (!r) return debug_reply_error(id, "frame record mismatch");
    ReplyText t(8192);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    char func[40];
    json_escape_string(func, sizeof func, r->last_func);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
          "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
          "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
          "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
          "\"last_func\":\"%s\",\"gpr\":[",
          id, r->frame, r->verify, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat, r->i_mask,
          r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->pad_buttons, r->sio_stat, r->sio_ctrl,
          r->dispatch_count, static_cast<unsigned long long>(r->total_dispatches), func);
    for (int i = 0; i < 32; i++) t.add("%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    t.add("]}");
    t.send();
}

void cmd_frame_range(int id, const char* line) {
    int start, end;
    if (!read_span(id, line, &start, &end)) return;
    // Budgets 160 bytes for each of the 200 rows that read_span allows, plus 256 for the wrapper.
    ReplyText t(200 * 160 + 256);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"frames\":[", id);
    // Every frame in the span adds a row, even an unavailable one, which is why comparing with
    // start is enough to place the commas.
    for (int f = start; f <= end; f++) {
        const FrameRecord* r = frame_at(static_cast<uint64_t>(f));
        if (r)
            t.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                  f == start ? "" : ",", r->frame, r->verify, r->cop0_sr, r->i_stat, r->pad_buttons);
        else
            t.add("%s{\"frame\":%d,\"available\":false}", f == start ? "" : ",", f);
    }
    t.add("]}");
    t.send();
}

// A compact form of cmd_frame_range. A missing frame becomes null, so array element i still
// belongs to frame start + i.
void cmd_frame_timeseries(int id, const char* line) {
    int start, end;
    if (!read_span(id, line, &start, &end)) return;
    ReplyText t(200 * 160 + 256);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (int f = start; f <= end; f++) {
        const FrameRecord* r = frame_at(static_cast<uint64_t>(f));
        if (r)
            t.add("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%u}",
                  f == start ? "" : ",", r->frame, r->verify, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons,
                  r->dispatch_count);
        else
            t.add("%snull", f == start ? "" : ",");
    }
    t.add("]}");
    t.send();
}

void cmd_first_failure(int id, const char*) {
    const uint64_t oldest = s_history_count > kHistoryFrames ? s_history_count - kHistoryFrames : 0;
    // Walks from the oldest frame, so the first hit is the earliest failure still held. Frames
    // without a valid record are passed over.
    for (uint64_t f = oldest; f < s_history_count; f++) {
        const FrameRecord* r = frame_at(f);
        if (r && r->verify == 0)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                         r->diff_count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// Reads from the bytes saved with the frame, never from current guest memory, so only addresses
// inside a window active at that time can be answered.
void cmd_read_frame_ram(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    if (!s_frame_history) return debug_reply_error(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!trace_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
    const int len = trace_get_count(line, "len", 1, 1, 128);
    const FrameRecord* r = frame_at(static_cast<uint64_t>(frame));
    if (!r) return debug_reply_error(id, "frame not in buffer");
    for (int s = 0; s < 4; s++) {
        const uint64_t base = r->snapshot_addrs[s];
        // The whole request must fit in one window. With a base of 0x80010000, address 0x8001007C
        // fits with length 4 but not with 5. The sums are 64-bit, so a window near the top of the
        // address space does not wrap.
        if (base == 0 || addr < base || uint64_t(addr) + uint64_t(len) > base + 128) continue;
        // Two digits for each of up to 128 bytes, plus the terminator.
        char hex[257];
        // Each call writes two digits and a terminator, which the next byte's digits overwrite.
        for (int i = 0; i < len; i++) std::snprintf(hex + 2 * i, 3, "%02x", r->snapshot_bytes[s][addr - base + i]);
        hex[2 * len] = '\0';
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}",
                                     id, frame, addr, len, hex);
    }
    debug_reply_error(id, "address not in any snapshot region for this frame");
}

void cmd_set_snapshot(int id, const char* line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot > 3) return debug_reply_error(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!trace_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
    s_snapshot_addrs[slot] = addr;
    // Address 0 switches the slot off. A change applies from the next recorded frame and does not
    // touch frames already stored.
    s_snapshot_active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

// Shows the current window settings; an older frame may have been recorded with different ones.
void cmd_get_snapshots(int id, const char*) {
    ReplyText t(512);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    for (int s = 0; s < 4; s++)
        t.add("%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", s ? "," : "", s, s_snapshot_addrs[s],
              s_snapshot_active[s]);
    t.add("]}");
    t.send();
}

void cmd_frame_fingerprint(int id, const char* line) {
    // Arming replies at once without entries; the reset itself waits for
    // debug_frame_fingerprint_note_load.
    if (json_get_int(line, "reset_on_load", 0) != 0) {
        s_fp_reset_on_load = 1;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    const int count = trace_get_count(line, "count", 1024, 1, static_cast<int>(kFpRing));
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const uint64_t total = s_fp_total;
    const uint32_t available = static_cast<uint32_t>(ring_available(total, kFpRing));
    // The buffer grows with the requested count at 320 bytes a row, so 1024 rows reserve 328192
    // bytes.
    ReplyText t(static_cast<size_t>(count) * 320 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
          static_cast<unsigned long long>(total), available);
    int emitted = 0;
    ring_walk(total, kFpRing, s_fp_head, false, [&](uint64_t slot) {
        // The limit counts rows written, not slots visited, so entries dropped by the frame filter
        // do not use it up.
        if (emitted >= count || !s_fp_ring) return false;
        const FingerprintEntry& e = s_fp_ring[slot];
        // Both bounds are inclusive and either may be left out: 100 and 200 keep frames 100 to
        // 200, a low bound alone keeps everything from there on, and a high bound alone everything
        // up to it.
        if (frame_lo >= 0) {
            if (e.frame < static_cast<uint32_t>(frame_lo)) return true;
            if (frame_hi >= 0 && e.frame > static_cast<uint32_t>(frame_hi)) return true;
        } else if (frame_hi >= 0 && e.frame > static_cast<uint32_t>(frame_hi)) {
            return true;
        }
        t.add("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
              "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
              emitted ? "," : "", e.frame, static_cast<unsigned long long>(e.fp.wr),
              static_cast<unsigned long long>(e.fp.pc), static_cast<unsigned long long>(e.fp.wc),
              static_cast<unsigned long long>(e.fp.ws), static_cast<unsigned long long>(e.fp.mmio),
              static_cast<unsigned long long>(e.fp.mc), static_cast<unsigned long long>(e.fp.sp),
              static_cast<unsigned long long>(e.fp.sc), static_cast<unsigned long long>(e.fp.qc),
              static_cast<unsigned long long>(e.cycles));
        // Also decides the comma, since filtered entries must not leave one behind.
        emitted++;
        return true;
    });
    t.add("]}");
    t.send();
}
