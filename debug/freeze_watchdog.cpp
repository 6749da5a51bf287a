// The watchdog thread: samples, the heartbeat file and the freeze dumps.
#include "debug/freeze_watchdog.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "debug/crash_report.h"
#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "debug/native_stack.h"
#include "debug/signal_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/mmio.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/timers.h"
#include "psx/traps.h"
#include "psx/video_timing.h"
#include "platform/run_files.h"

namespace {

// A detached thread samples the guest about every 100 ms, looks for a wedge and rewrites the
// heartbeat file. heartbeat_write drives each tick: the sample enters the ring, classify_tick
// judges the newest 20, the dump policy decides, and freeze_dump_write runs if allowed. A fatal
// error calls freeze_dump_write from outside that loop, so s_dump_in_progress admits one dump at a
// time to the shared buffer. freeze_heartbeat_start records its caller as the thread whose stack
// is sampled, so it belongs on the emulation thread. At exit, two flags let a running write
// finish.
constexpr int kRing = 64, kWindow = 20;
HeartbeatSample s_ring[kRing];
// s_ring_head is the next slot to write and s_ring_count the number of valid samples behind it.
// Setting the count to 0 empties the ring without moving the head.
int s_ring_head = 0, s_ring_count = 0;
// The first counts consecutive samples that show the same function, store address and
// interpreted-instruction count. The second counts such stretches that ended by themselves after
// 20 to 39 samples.
uint32_t s_spin_pinned_ticks = 0, s_spin_waits_ended = 0;
// Pausing stops only the classification; the heartbeat file is still rewritten on each tick.
std::atomic<int> s_wedge_classification_paused{0};
// freeze_dump_write takes the kind from here, so a caller sets it before the call.
int s_last_wedge_kind = 0;
FreezeDumpPolicy s_dump_policy{};
// Zero means that no dump was requested.
uint64_t s_requested_dump_frame = 0;
// s_requested_dumps becomes 1 on success, and s_requested_dump_attempts counts the failures.
uint32_t s_requested_dumps = 0, s_requested_dump_attempts = 0;
char s_backend[32] = "psx-runtime";
pthread_t s_main_thread{};
// A pthread_t has no portable "none" value, so this flag says whether s_main_thread is set.
bool s_have_main_thread = false;
std::atomic<int> s_started{0};
std::atomic<int> s_dump_in_progress{0};
// Numbers the dump names, so two dumps within the same second get different files.
std::atomic<uint32_t> s_dump_sequence{0};
// Lets only the first fatal report of a run write a dump.
std::atomic<int> s_fatal_dumped{0};
// A normal exit stops the heartbeat and waits for a write in progress, so that the process never
// ends between the heartbeat's temporary file and its rename.
std::atomic<int> s_heartbeat_stopping{0};
// The thread raises this before it tests s_heartbeat_stopping; heartbeat_stop_at_exit sets and
// tests the two in the opposite order.
std::atomic<int> s_heartbeat_writing{0};
char s_heartbeat[65536];
char s_dump_buffer[65536];
char s_cpu_block[6144];

// Other code keeps updating these globals while this thread reads them. The atomic load yields one
// whole value but sets no order between different counters, so fields of one sample can be moments
// apart.
template <class T>
T relaxed(const T& v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

// The acquire load pairs with a release by whoever sets the pointer, so that the text behind it is
// visible too.
const char* fatal_reason() { return __atomic_load_n(&g_psx_fatal_reason, __ATOMIC_ACQUIRE); }

HeartbeatSample take_sample() {
    HeartbeatSample s{};
    s.frame = relaxed(s_frame_count);
    s.cycle = psx_get_cycle_count();
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatch = 0, in_exc = 0;
    // Only the exception flag and the re-entry count go into the sample; the other outputs are
    // dropped here and read again by read_counters.
    psx_get_freeze_diag(&checks, &dispatch, &in_exc, &cooldown, &entries, &reentry);
    s.exc_re = reentry;
    s.dirty_insns = relaxed(g_dirty_ram_insns_run);
    s.cur_fn = relaxed(g_debug_current_func_addr);
    s.store_pc = relaxed(g_debug_last_store_pc);
    s.i_stat = interrupts_get_i_stat();
    uint32_t pending = 0, card = 0;
    int32_t countdown = 0;
    sio_get_freeze_diag(&pending, &countdown, &s.sio_stat, &s.sio_ctrl, &card);
    s.in_exc = uint8_t(in_exc);
    s.mc_max = uint8_t(sio_get_mc_max_state());
    s.wall = int64_t(time(nullptr));
    s.tcp_ms = debug_server_get_tcp_stall_ms();
    uint32_t count = 0, target = 0, mode = 0, fired = 0;
    timers_get_debug(1, &count, &target, &mode, &fired);
    s.t1_count = uint16_t(count);
    s.t1_irq_fired = fired;
    // Marks the position in the cycle profile, so classify_tick can later look at just the entries
    // made between two samples.
    s.gcp_total = guest_cycle_profile_total();
    return s;
}

// The held sample i (0 = oldest).
const HeartbeatSample& held(int i) { return s_ring[(s_ring_head - s_ring_count + i + 2 * kRing) % kRing]; }

// last leaves out the comma, because JSON allows none after the final element.
void sample_line(SigText& out, const HeartbeatSample& s, bool last) {
    out.fmt("    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
            "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
            "\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
            (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cycle,
            (unsigned long long)s.exc_re, (unsigned long long)s.dirty_insns, s.cur_fn, s.store_pc, s.i_stat,
            s.sio_stat, s.sio_ctrl, unsigned(s.in_exc), unsigned(s.mc_max), unsigned(s.t1_count),
            (unsigned long long)s.t1_irq_fired, (unsigned long long)s.tcp_ms, last ? "" : ",");
}

// The counters the heartbeat file and the dump header share, from "frame_count" to
// "dispatch_count".
struct Counters {
    uint64_t checks, cooldown, entries, reentry;
    uint32_t dispatch, in_exc, sio_pending, sio_card;
    int32_t sio_countdown;
    uint16_t sio_stat, sio_ctrl;
};

Counters read_counters() {
    Counters c{};
    psx_get_freeze_diag(&c.checks, &c.dispatch, &c.in_exc, &c.cooldown, &c.entries, &c.reentry);
    sio_get_freeze_diag(&c.sio_pending, &c.sio_countdown, &c.sio_stat, &c.sio_ctrl, &c.sio_card);
    return c;
}

// The block holds the last members of the object, so both callers write only the closing brace
// after it.
void write_cpu_block(SigText& out) {
    SigText block{s_cpu_block, sizeof s_cpu_block, 0};
    hb_format_cpu_scratchpad(block);
    out.put(block.buf, block.len);
}

void write_stack_sample(SigText& out) {
    void* frames[128];
    const bool self = s_have_main_thread && pthread_equal(pthread_self(), s_main_thread);
    // A stack can be taken only from another thread. With no recorded thread, or when the
    // emulation thread itself is writing the dump, n is -1, the loop does not run and the result
    // is an empty array.
    const int n = (!s_have_main_thread || self) ? -1 : native_stack_sample(s_main_thread, frames, 128);
    out.put("[");
    for (int i = 0; i < n; ++i) {
        out.fmt("%s{\"depth\":%d,\"addr\":\"0x%016llX\"", i ? "," : "", i, (unsigned long long)(uintptr_t)frames[i]);
        // Naming frames reads the program's symbol table the first time and allocates: an exiting
        // program keeps the bare addresses.
        if (!s_heartbeat_stopping.load()) native_symbol_json(out, uintptr_t(frames[i]));
        out.put("}");
    }
    out.put("]");
}

// Writes one dump file and returns 1 only when it is complete. Each way out after the claim below
// has to clear s_dump_in_progress, or no later dump could ever start.
int freeze_dump_write(const HeartbeatSample& now) {
    int expected = 0;
    // A second caller does not wait here: it gets 0 at once and no file.
    if (!s_dump_in_progress.compare_exchange_strong(expected, 1)) return 0;
    // The number is used up even if the file cannot be opened, so it counts attempts rather than
    // files.
    const unsigned n = s_dump_sequence.fetch_add(1);
    char name[160], path[2400];
    if (!freeze_dump_format_path(name, sizeof name, s_backend, (long long)now.wall, n) ||
        !platform::run_file_path_into(name, path, sizeof path)) {
        s_dump_in_progress.store(0);
        return 0;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        s_dump_in_progress.store(0);
        return 0;
    }
    SigText out{s_dump_buffer, sizeof s_dump_buffer, 0};
    out.fd = fd;
    // These counters, like the interrupt registers below, are read now and may be newer than the
    // sample in now, which supplies the frame, cycle, function and store address.
    const Counters c = read_counters();
    const int kind = s_last_wedge_kind;
    uint64_t present_slow = 0;
    out.fmt("{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n"
            "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n"
            "  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%u,\n"
            "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n"
            "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%u,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n"
            "  \"mc_max_state\":%u,\n  \"tx_writes\":%u,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
            "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n"
            "  \"tcp_clients_dropped\":%llu,\n  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n"
            "  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%llu,\n"
            "  \"present_vsync_disabled\":0,\n  \"wedge_kind\":%d,\n  \"wedge_kind_name\":\"%s\",\n"
            "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
            "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n",
            s_backend, (long long)now.wall, (unsigned long long)now.frame, (unsigned long long)now.cycle, now.cur_fn,
            now.store_pc, (unsigned long long)c.checks, c.dispatch, c.in_exc, (unsigned long long)c.entries,
            (unsigned long long)c.reentry, c.sio_stat, c.sio_ctrl, c.sio_card, interrupts_get_i_stat(),
            interrupts_get_i_mask(), sio_get_mc_max_state(), sio_get_tx_writes(),
            (unsigned long long)relaxed(g_dirty_ram_blocks_run), (unsigned long long)relaxed(g_dirty_ram_insns_run),
            (unsigned long long)relaxed(g_dirty_pump_max_gap_insns), (unsigned long long)relaxed(g_dirty_pump_count),
            (unsigned long long)debug_server_get_tcp_stall_ms(), (unsigned long long)debug_server_get_tcp_drops(),
            (unsigned long long)relaxed(g_psx_bail_first), (unsigned long long)relaxed(g_psx_bail_resolved),
            (unsigned long long)relaxed(g_psx_bail_flattened), (unsigned long long)relaxed(g_psx_bail_anomaly),
            (unsigned long long)present_slow, kind, freeze_wedge_kind_name(kind));
    out.put("  \"heartbeat_ring\":[\n");
    // A dump from the watchdog has its own sample as the last ring entry. A fatal dump's sample is
    // not in the ring and shows only in the header.
    for (int i = 0; i < s_ring_count; ++i) sample_line(out, held(i), i + 1 == s_ring_count);
    out.put("  ],\n");
    // The limits repeat the numbers in the "caps" object of the header above, so a change to one
    // belongs in both.
    const struct {
        const char* key;
        void (*writer)(SigText&, unsigned);
        unsigned cap;
    } tails[] = {{"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
                 {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
                 {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
                 {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
                 {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
                 {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
                 {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
                 {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144}};
    for (const auto& t : tails) {
        out.fmt("  \"%s\":", t.key);
        t.writer(out, t.cap);
        // The comma is unconditional because "main_stack" follows the last table.
        out.put(",\n");
    }
    out.put("  \"main_stack\":");
    // A hard freeze gets one stack, since the guest makes no progress between frames. The kinds in
    // which it still runs get the series below instead.
    if (kind == kWedgeHardFreeze)
        write_stack_sample(out);
    else
        out.put("[]");
    out.put(",\n  \"main_stack_samples\":[");
    const bool self = s_have_main_thread && pthread_equal(pthread_self(), s_main_thread);
    // Fatal and requested dumps leave this array empty, as does a dump written by the emulation
    // thread itself.
    if ((kind == kWedgeReentryStorm || kind == kWedgeSlowFrames || kind == kWedgeSpinFreeze) && !self) {
        for (int i = 0; i < 8; ++i) {
            // Seven pauses of 2 ms separate the eight stacks, so together they span at least 14 ms
            // and can show a loop's different places.
            if (i) {
                out.put(",");
                const timespec two_ms{0, 2000000};
                nanosleep(&two_ms, nullptr);
            }
            write_stack_sample(out);
        }
    }
    out.put("],\n");
    write_cpu_block(out);
    out.put("\n}\n");
    const bool ok = out.flush() && ::close(fd) == 0;
    // A dump whose flush or close failed is removed, so a partial file is not mistaken for a whole
    // one.
    if (!ok) ::unlink(path);
    // The claim is released only after the file is finished or removed, because the next writer
    // reuses s_dump_buffer.
    s_dump_in_progress.store(0);
    return ok ? 1 : 0;
}

// Builds the whole text in memory first and then replaces the file in one step, so a reader sees
// either the previous heartbeat or this one.
void heartbeat_file(const HeartbeatSample& now) {
    SigText out{s_heartbeat, sizeof s_heartbeat, 0};
    const Counters c = read_counters();
    uint32_t t1_count = 0, t1_target = 0, t1_mode = 0, t1_fired = 0;
    timers_get_debug(1, &t1_count, &t1_target, &t1_mode, &t1_fired);
    const FreezeDumpPolicy& p = s_dump_policy;
    out.fmt("{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n"
            "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n"
            "  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%u,\n"
            "  \"post_exception_cooldown\":%llu,\n  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n"
            "  \"sio_irq_pending\":%u,\n  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n"
            "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%u,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n"
            "  \"mc_max_state\":%u,\n  \"tx_writes\":%u,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
            "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n",
            s_backend, (long long)now.wall, (unsigned long long)now.frame, (unsigned long long)now.cycle, now.cur_fn,
            now.store_pc, (unsigned long long)c.checks, c.dispatch, c.in_exc, (unsigned long long)c.cooldown,
            (unsigned long long)c.entries, (unsigned long long)c.reentry, c.sio_pending, int(c.sio_countdown),
            c.sio_stat, c.sio_ctrl, c.sio_card, interrupts_get_i_stat(), interrupts_get_i_mask(),
            sio_get_mc_max_state(), sio_get_tx_writes(), (unsigned long long)relaxed(g_dirty_ram_blocks_run),
            (unsigned long long)relaxed(g_dirty_ram_insns_run), (unsigned long long)relaxed(g_dirty_pump_max_gap_insns),
            (unsigned long long)relaxed(g_dirty_pump_count));
    // The clock source is bits 8 and 9 of the mode and the target interrupt bit 4: a mode of
    // 0x0110 gives t1_clock_src 1 and t1_irq_on_target 1.
    out.fmt("  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n  \"t1_clock_src\":%u,\n"
            "  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%u,\n",
            t1_count, t1_target, t1_mode & 0xFFFF, (t1_mode >> 8) & 3, (t1_mode >> 4) & 1, t1_fired);
    // Read without locks from this thread: a value may be one update behind.
    uint32_t top_ra = 0, top_pc = 0, top_sp = 0, top_guest_sp = 0, unique = 0;
    uint64_t top_count = 0;
    psx_bail_ledger_top(&top_ra, &top_pc, &top_sp, &top_guest_sp, &top_count, &unique);
    out.fmt("  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n"
            "  \"bail_top_site_sp\":\"0x%08X\",\n  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n"
            "  \"bail_unique_keys\":%u,\n  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n"
            "  \"bail_first_frame\":%u,\n  \"bail_first_in_exc\":%u,\n  \"ra_tw_latched\":%u,\n"
            "  \"ra_tw_site\":\"0x%08X\",\n  \"ra_tw_pc\":\"0x%08X\",\n  \"ra_tw_prev_ra\":\"0x%08X\",\n"
            "  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n  \"ra_tw_sp\":\"0x%08X\",\n",
            top_ra, top_pc, top_sp, top_guest_sp, (unsigned long long)top_count, unique, relaxed(g_bail_first_site_ra),
            relaxed(g_bail_first_wild_pc), relaxed(g_bail_first_frame), relaxed(g_bail_first_in_exc),
            relaxed(g_ra_tw_latched), relaxed(g_ra_tw_site), relaxed(g_ra_tw_pc), relaxed(g_ra_tw_prev_ra),
            relaxed(g_ra_tw_frame), relaxed(g_ra_tw_in_exc), relaxed(g_ra_tw_sp));
    // The dump limit of 4 follows from the policy: a general and a hard-freeze allowance of one
    // dump each, both refilled at most once. Changing the refill rule changes this number.
    // Requested and fatal dumps are not counted in it.
    out.fmt("  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n"
            "  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%llu,\n"
            "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n"
            "  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n  \"suppressed_freeze_events\":%u,\n"
            "  \"automatic_freeze_dump_limit\":4,\n  \"refilled_freeze_dump_slots\":%u,\n"
            "  \"requested_dump_frame\":%llu,\n  \"requested_dumps\":%u,\n  \"spin_pinned_ticks\":%u,\n"
            "  \"spin_waits_ended\":%u,\n  \"fatal\":",
            (unsigned long long)relaxed(g_vblank_raise_count), (unsigned long long)relaxed(g_vblank_deliver_count),
            (unsigned long long)relaxed(g_vblank_ack_count), (unsigned long long)relaxed(g_irq_deliver_count), (unsigned long long)debug_server_get_tcp_stall_ms(),
            (unsigned long long)debug_server_get_tcp_drops(), (unsigned long long)relaxed(g_psx_bail_first),
            (unsigned long long)relaxed(g_psx_bail_resolved), (unsigned long long)relaxed(g_psx_bail_flattened),
            (unsigned long long)relaxed(g_psx_bail_anomaly), p.written, p.failed, p.suppressed,
            p.general_refilled + p.hard_refilled, (unsigned long long)s_requested_dump_frame, s_requested_dumps,
            s_spin_pinned_ticks, s_spin_waits_ended);
    // A reason is written as a quoted, escaped string, and its absence as a bare null, so a reader
    // can tell the two apart by type.
    if (const char* fatal = fatal_reason()) {
        out.put("\"");
        out.escaped(fatal, 383, 1);
        out.put("\"");
    } else {
        out.put("null");
    }
    out.put(",\n  \"ring\":[\n");
    for (int i = 0; i < s_ring_count; ++i) sample_line(out, held(i), i + 1 == s_ring_count);
    out.put("  ],\n");
    if (out.cap - out.len >= 64) write_cpu_block(out);
    out.put("\n}\n");
    char path[2400];
    if (platform::run_file_path_into("psx_freeze_heartbeat.json", path, sizeof path))
        sig_replace_file(path, out.buf, out.len);
}

FreezeClassifySample classify_view(const HeartbeatSample& s) {
    return {s.frame, s.exc_re, s.dirty_insns, s.cur_fn, s.store_pc};
}

int mdec_probe(uint32_t frames) { return mdec_recently_active(frames); }

// Judges the newest 20 samples in up to three stages. Only a suspected spin freeze goes past the
// first, because a guest waiting in a short loop looks the same and needs more evidence.
int classify_tick() {
    // For roughly the first two seconds after a start or a pause there are too few samples to
    // judge.
    if (s_ring_count < kWindow) return kWedgeNone;
    FreezeClassifySample window[kWindow];
    // With 64 samples held, this takes indices 44 to 63.
    for (int i = 0; i < kWindow; ++i) window[i] = classify_view(held(s_ring_count - kWindow + i));
    // The diversity of -1 leaves the function count out, so the profile is read only for a
    // candidate spin.
    int kind = freeze_wedge_classify(window, kWindow, -1, mdec_probe);
    if (kind != kWedgeSpinFreeze) return kind;
    const HeartbeatSample& first = held(s_ring_count - kWindow);
    const HeartbeatSample& last = held(s_ring_count - 1);
    // The range runs from the first sample's total up to, but not including, the last one's, which
    // covers the profile entries made during the window. Nine or more distinct functions there
    // clear the suspicion.
    const int diversity = freeze_window_fn_diversity(first.gcp_total, last.gcp_total, guest_cycle_profile_oldest(),
                                                     gcp_sample_fn);
    kind = freeze_wedge_classify(window, kWindow, diversity, mdec_probe);
    if (kind != kWedgeSpinFreeze) return kind;
    // A spin must also have held for 40 samples, about four seconds, which lets ordinary waits
    // end. The ring must hold 40 as well, or the index below would fall before its oldest sample.
    if (s_spin_pinned_ticks <= 39 || s_ring_count <= 39) return kWedgeNone;
    // The video decoder check is repeated over the longer span, counting both end frames: from
    // frame 1000 to 1234 is 235. A decoder active in that time means a movie may be playing, not a
    // freeze.
    const uint64_t since = last.frame - held(s_ring_count - 40).frame + 1;
    return mdec_recently_active(since >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(since)) ? kWedgeNone
                                                                                         : kWedgeSpinFreeze;
}

void heartbeat_write() {
    const HeartbeatSample now = take_sample();
    const bool first = s_ring_count == 0;
    // The previous sample is copied before the new one is stored; afterwards the same index would
    // return now itself. On the first tick now stands in for it, and the first flag keeps the two
    // from being compared.
    const HeartbeatSample prev = first ? now : held(s_ring_count - 1);
    s_ring[s_ring_head] = now;
    s_ring_head = (s_ring_head + 1) % kRing;
    if (s_ring_count < kRing) ++s_ring_count;
    if (s_wedge_classification_paused.load(std::memory_order_relaxed)) {
        // The sample just stored is discarded too. After a pause a full window must therefore
        // build up again, and time spent paused never counts towards a wedge.
        s_ring_count = 0;
        s_spin_pinned_ticks = 0;
        s_last_wedge_kind = 0;
    } else {
        if (!first && now.cur_fn == prev.cur_fn && now.store_pc == prev.store_pc &&
            now.dirty_insns == prev.dirty_insns) {
            // The count stops at its maximum, since wrapping to 0 would make a very long spin look
            // new.
            if (s_spin_pinned_ticks != 0xFFFFFFFFu) ++s_spin_pinned_ticks;
        } else {
            // These waits were long enough to fill the classification window but ended before the
            // 40 samples that make a spin freeze.
            if (s_spin_pinned_ticks >= 20 && s_spin_pinned_ticks <= 39) ++s_spin_waits_ended;
            // The count restarts at 1 because the current sample is the first of the new stretch.
            s_spin_pinned_ticks = 1;
        }
        const int kind = classify_tick();
        // The policy is asked on every unpaused tick, even when the kind is none, because it
        // measures quiet time by these calls.
        if (freeze_dump_policy_observe(&s_dump_policy, kind, fatal_reason() != nullptr)) {
            s_last_wedge_kind = kind;
            // The result goes back to the policy, so that a failed write does not use up the
            // allowance straight away.
            freeze_dump_policy_record_result(&s_dump_policy, freeze_dump_write(now));
        }
    }
    // A requested dump bypasses the policy and works while classification is paused. It is due at
    // the first sample at or past the frame, since ticks can skip frames, and gets at most three
    // attempts.
    if (s_requested_dump_frame && !s_requested_dumps && now.frame >= s_requested_dump_frame && !fatal_reason() &&
        s_requested_dump_attempts <= 2) {
        s_last_wedge_kind = kWedgeRequested;
        if (freeze_dump_write(now))
            s_requested_dumps = 1;
        else
            ++s_requested_dump_attempts;
    }
    // Written last, so the file's counts already include a dump made on this tick.
    heartbeat_file(now);
}

void* heartbeat_thread(void*) {
    for (;;) {
        // The flag goes up before the stop test. With the opposite order in
        // heartbeat_stop_at_exit, either this thread sees the stop or the exiting one sees a write
        // in progress. Testing first would leave a gap in which both miss each other.
        s_heartbeat_writing.store(1);
        if (s_heartbeat_stopping.load()) {
            s_heartbeat_writing.store(0);
            return nullptr;
        }
        heartbeat_write();
        s_heartbeat_writing.store(0);
        // The pause follows the work, so a tick lasts 100 ms plus the time taken to write, and a
        // dump delays the next sample.
        const timespec tick{0, 100000000};
        nanosleep(&tick, nullptr);
    }
}

void heartbeat_stop_at_exit() {
    s_heartbeat_stopping.store(1);
    // A write still going after 300 ms by the clock (a slow disc, a freeze dump on a busy machine) is
    // given up on: the heartbeat file keeps its last whole version and the player who quits is not
    // held. A count of sleeps would stretch with the machine's load.
    const uint64_t deadline = platform::mono_ms() + 300;
    while (s_heartbeat_writing.load() && platform::mono_ms() < deadline) {
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

// PSX_DUMP_AT_FRAME: a decimal frame count of 1 or more.
uint64_t requested_frame() {
    const char* v = std::getenv("PSX_DUMP_AT_FRAME");
    // An unset or empty variable is no request and logs nothing; "0", "-5" and "60s" are refused
    // with the message below.
    if (!v || !*v) return 0;
    uint64_t frame = 0;
    bool ok = true;
    for (const char* p = v; *p; ++p) {
        // The overflow test comes before the multiplication, while the next value can still be
        // checked against the limit.
        if (*p < '0' || *p > '9' || frame > (UINT64_MAX - uint64_t(*p - '0')) / 10) {
            ok = false;
            break;
        }
        // Adds one decimal digit: "120" passes through 1 and 12 to 120.
        frame = frame * 10 + uint64_t(*p - '0');
    }
    if (ok && frame >= 1) return frame;
    platform::log_raw("[freeze] PSX_DUMP_AT_FRAME is not a frame count of 1 or more; no dump is requested\n");
    return 0;
}

}  // namespace

// Starts the watchdog once and returns 1 if it runs, including when it was already started. It
// returns 0 if the thread cannot be created, in which case a later call may try again.
int freeze_heartbeat_start(const char* backend) {
    // A repeated call changes nothing, not even the backend name.
    if (s_started.load()) return 1;
    if (backend && *backend) {
        std::strncpy(s_backend, backend, sizeof s_backend - 1);
        // strncpy adds no terminator to a name that fills the space, so a long one is cut to 31
        // characters here.
        s_backend[sizeof s_backend - 1] = 0;
    }
    s_main_thread = pthread_self();
    s_have_main_thread = true;
    // The sampler is in place before the thread exists, because a dump may ask for a stack as soon
    // as it runs.
    native_stack_sampler_install();
    // Parsed before the thread is created, so the watchdog only ever sees the final value.
    s_requested_dump_frame = requested_frame();
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The sampler's signal is for the emulation thread only.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, native_stack_sample_signal());
    // A new thread inherits its creator's signal mask. Blocking the signal around the creation
    // keeps the watchdog from ever having it open, and restoring the old mask lets the emulation
    // thread receive it as before.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const int rc = pthread_create(&thread, &attr, heartbeat_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) return 0;
    // Registered only once the thread exists; without it there would be no write to wait for.
    std::atexit(heartbeat_stop_at_exit);
    pthread_setname_np(thread, "freeze-watchdog");
    s_started.store(1);
    return 1;
}

// Returns the state as 0 or 1, whatever non-zero value was passed.
int freeze_heartbeat_set_paused(int paused) {
    s_wedge_classification_paused.store(paused ? 1 : 0);
    return paused ? 1 : 0;
}

void freeze_heartbeat_fatal_dump(const char*) {
    if (s_fatal_dumped.exchange(1)) return;
    // Sampled before the wait below, so the dump shows the guest as it was when the error was
    // reported.
    const HeartbeatSample now = take_sample();
    // A dump the watchdog is writing (a slow frame, say) finishes first: the process may end as
    // soon as this returns, which would lose the fatal dump and cut the other one short. A writer
    // that never finishes (the fault came inside it) is given up on after a while.
    for (int i = 0; i < 500 && s_dump_in_progress.load(); ++i) {
        // Up to 500 pauses of 10 ms make a limit of about five seconds.
        const timespec ten_ms{0, 10000000};
        nanosleep(&ten_ms, nullptr);
    }
    s_last_wedge_kind = kWedgeFatal;
    // If the other writer still holds the claim after the wait, this returns at once without a
    // file.
    freeze_dump_write(now);
}

// Writes the "cpu", "scratchpad" and "ram_peeks" members without the outer braces, which the
// caller supplies. With no CPU state the registers are written as zeros, so the layout stays the
// same for a reader.
void hb_format_cpu_scratchpad(SigText& out) {
    const CPUState* cpu = debug_cpu_ptr;
    // Coprocessor 0 register 12 is the status register; 13 and 14 below are the cause and the
    // exception address.
    const uint32_t sr = cpu ? cpu->cop0[12] : 0;
    // iec is bit 0 of the status register, the interrupt enable, and im2 is bit 10, the mask of
    // the hardware interrupt line: a status of 0x401 gives 1 for both.
    out.fmt("  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
            "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
            cpu ? cpu->pc : 0, cpu ? cpu->hi : 0, cpu ? cpu->lo : 0, sr, cpu ? cpu->cop0[13] : 0,
            cpu ? cpu->cop0[14] : 0, sr & 1, (sr >> 10) & 1);
    for (int i = 0; i < 32; ++i) out.fmt("%s\"0x%08X\"", i ? "," : "", cpu ? cpu->gpr[i] : 0);
    out.put("]},\n  \"scratchpad\":\"");
    // The zeroed copy is written when there is no scratchpad pointer, so the field keeps its
    // length of 1 KiB.
    uint8_t pad[1024] = {};
    if (const uint8_t* p = memory_get_scratchpad_ptr()) std::memcpy(pad, p, sizeof pad);
    out.hex(pad, sizeof pad);
    out.put("\",\n  \"ram_peeks\":{");
    crash_append_ram_peeks(out, cpu);
    out.put("}");
}
