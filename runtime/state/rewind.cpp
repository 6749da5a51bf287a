// Rewind history and seek view. Captures and loads run only in psx_rewind_poll at an interrupt poll
// point; a load ends in psx_scheduler_resume_at, which does not return, so the load frames own no
// destructor.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/mod_snapshot.h"
#include "netplay/netplay_session.h"
#include "netplay/snap_ring.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "psx/savestate_frontend.h"
#include "psx/switches.h"
#include "render/texture_replacement.h"
#include "runtime/state/rewind_internal.h"

namespace {

// Counts frames, asks for a capture at a set interval, and keeps two lists in step by tick: full
// snapshots in s_ring and small pictures with HD texture blobs in s_thumbs. psx_rewind_note_frame
// raises s_capture_due and the view's input raises s_load_pending; neither touches the machine,
// and psx_rewind_poll serves them later. A load cuts both lists after the chosen tick and sets
// s_frame back to it, so play continues as a new timeline from there. psx_rewind_configure has to
// succeed before frames are counted or the view can open.
constexpr uint32_t kNoCapture = 0xFFFFFFFFu;
constexpr size_t kThumbPixels = size_t(kRewindThumbWidth) * kRewindThumbHeight;
constexpr unsigned kRepeatFirstMs = 280, kRepeatNextMs = 70;
constexpr double kSlideMs = 180.0;

// One list entry. hd_blob is malloc memory owned by the entry, null when no HD residency was kept.
// Entries are moved with memcpy and memmove, so a left-over copy has to be zeroed or the blob
// would have two owners.
struct RewindThumbEntry {
    uint32_t tick;
    uint32_t pixels[kThumbPixels];
    uint8_t* hd_blob;
    uint64_t hd_size;
};

// -1 marks a value not set yet: s_enabled until resolve has run, the preferences until their
// setter is called.
int s_enabled = -1, s_enabled_pref = -1, s_interval_pref = -1, s_depth_pref = -1;
unsigned s_interval = 15, s_fmv_interval = 4, s_depth = 50;

ZizSnapRing* s_ring = nullptr;
RewindThumbEntry* s_thumbs = nullptr;
int s_count = 0, s_sel = 0;
// Entries allocated in s_thumbs. It is kept apart from s_depth because psx_rewind_set_depth can
// change that while the old array is still in use.
unsigned s_list_depth = 0;
uint64_t s_hd_bytes = 0;

uint32_t s_frame = 0, s_last_capture_frame = kNoCapture;
int s_capture_due = 0, s_configured = 0, s_title_blocked = 0;
uint32_t s_bios = 0, s_entry = 0;

int s_open = 0, s_anim_dir = 0;
unsigned s_anim_t0 = 0;
float s_slide = 0.0f;
int s_load_pending = 0;
uint32_t s_load_tick = 0;
int s_left_was = 0, s_right_was = 0, s_acc_was = 0, s_can_was = 0, s_rep_dir = 0;
unsigned s_rep_next = 0;
int s_panel_dirty = 1;

PsxRewindResidency s_residency{gpu_hd_textures_residency_save, gpu_hd_textures_residency_load};

// Nearest member; a tie keeps the smaller one.
unsigned snap_to(unsigned v, const unsigned* list, int n) {
    // For v = 10 and kIntervals, 4 beats 1, then 8 beats 4 with distance 2; 12 is also 2 away and
    // does not replace it, so the result is 8.
    unsigned best = list[0];
    for (int i = 1; i < n; i++) {
        const unsigned d = list[i] > v ? list[i] - v : v - list[i];
        const unsigned bd = best > v ? best - v : v - best;
        if (d < bd) best = list[i];
    }
    return best;
}
constexpr unsigned kIntervals[] = {1, 4, 8, 12, 15};
constexpr unsigned kDepths[] = {50, 100, 150, 200};
unsigned snap_interval(unsigned v) { return snap_to(v, kIntervals, 5); }
unsigned snap_depth(unsigned v) { return snap_to(v, kDepths, 4); }

// The switch's text, or null when its variable is absent or empty.
const char* env_set(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

void resolve() {
    if (s_enabled != -1) return;
    if (const char* v = env_set(psx_switches().rewind.on))
        s_enabled = v[0] == '0' ? 0 : 1;
    else
        s_enabled = s_enabled_pref == 1 ? 1 : 0;
    unsigned interval = s_interval_pref > 0 ? unsigned(s_interval_pref) : 15u;
    if (const char* v = env_set(psx_switches().rewind.interval)) {
        interval = unsigned(std::strtol(v, nullptr, 10));
        if (interval == 0) interval = 1;
        // The clamp comes before the snap, so 60 ends as 15, the largest member of kIntervals.
        if (interval > 60) interval = 60;
    }
    s_interval = snap_interval(interval);
    s_fmv_interval = 4;
    if (const char* v = env_set(psx_switches().rewind.fmv_interval)) {
        unsigned f = unsigned(std::strtol(v, nullptr, 10));
        if (f == 0) f = 1;
        if (f > 16) f = 16;
        s_fmv_interval = f;
    }
    unsigned depth = s_depth_pref > 0 ? unsigned(s_depth_pref) : 50u;
    if (const char* v = env_set(psx_switches().rewind.depth)) {
        depth = unsigned(std::strtol(v, nullptr, 10));
        if (depth < 4) depth = 4;
        if (depth > 200) depth = 200;
    }
    s_depth = snap_depth(depth);
}

bool wanted() {
    resolve();
    return s_enabled == 1;
}

bool live() { return wanted() && s_configured && s_ring; }

void osd(const char* text, int ms) { g_savestate_frontend.show_message(text, ms); }

// Leaves the list and the selection alone and starts the slide out. The zero start time makes the
// next psx_rewind_present_tick take its own clock as the start.
void close_view() {
    s_open = 0;
    s_anim_dir = -1;
    s_anim_t0 = 0;
}

void list_drop_oldest() {
    if (s_count <= 0) return;
    ziz_snap_ring_drop_tick(s_ring, s_thumbs[0].tick);
    std::free(s_thumbs[0].hd_blob);
    s_hd_bytes -= s_thumbs[0].hd_size;
    std::memmove(s_thumbs, s_thumbs + 1, sizeof(RewindThumbEntry) * size_t(s_count - 1));
    s_count--;
    // After the move the old last slot still holds a copy of its neighbour's blob pointer. Zeroing
    // it leaves one owner and gives do_capture an empty slot to fill.
    std::memset(&s_thumbs[s_count], 0, sizeof(RewindThumbEntry));
    if (s_sel > 0) s_sel--;
}

void render_thumb(uint32_t* pixels) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled) {
        std::memset(pixels, 0, sizeof(uint32_t) * kThumbPixels);
        return;
    }
    savestate_render_thumb(pixels);
}

// The present HD texture residency; null and 0 when there is none.
void take_residency(uint8_t** blob, uint32_t* size) {
    *blob = nullptr;
    *size = 0;
    if (s_residency.save && s_residency.save(blob, size) && *blob) return;
    std::free(*blob);
    *blob = nullptr;
    *size = 0;
}

// Takes the snapshot first and touches the list only once it is in the ring. The early returns
// leave s_capture_due set, so a later poll tries again.
void do_capture(CPUState* cpu, uint32_t hint) {
    if (!cpu) return;
    const uint32_t tick = s_frame;
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    if (pc == 0 || !psx_irq_resume_context_snapshot_safe_at(pc) || !psx_is_dispatchable(pc)) return;
    CPUState copy = *cpu;
    copy.pc = pc;
    if (!psx_capture_ring_save(s_ring, tick, &copy, s_bios, s_entry)) return;

    uint8_t* blob = nullptr;
    uint32_t blob_size = 0;
    take_residency(&blob, &blob_size);
    int at = -1;
    for (int i = 0; i < s_count; i++)
        if (s_thumbs[i].tick == tick) at = i;
    if (at < 0) {
        if (unsigned(s_count) >= s_list_depth) list_drop_oldest();
        at = s_count++;
        s_thumbs[at].tick = tick;
        s_sel = s_count - 1;
    } else {
        std::free(s_thumbs[at].hd_blob);
        s_hd_bytes -= s_thumbs[at].hd_size;
    }
    render_thumb(s_thumbs[at].pixels);
    s_thumbs[at].hd_blob = blob;
    s_thumbs[at].hd_size = blob_size;
    // Over the cap, the oldest entries are dropped until the sum fits again. A single blob larger
    // than the cap takes its own new entry with it and leaves the list empty.
    s_hd_bytes += blob_size;
    while (s_hd_bytes > kRewindHdBytesCap && s_count > 0) list_drop_oldest();
    s_panel_dirty = 1;
    s_capture_due = 0;
    s_last_capture_frame = s_frame;
}

// With ticks 15, 30, 45 and 60 and a cut at 30, two entries stay, a selection on index 3 moves to
// 1 and s_frame returns to 30. At an interval of 15 the next capture is then due at 45.
void cut_timeline(uint32_t tick) {
    ziz_snap_ring_drop_after(s_ring, tick);
    int kept = 0;
    for (int i = 0; i < s_count; i++) {
        if (s_thumbs[i].tick > tick) {
            std::free(s_thumbs[i].hd_blob);
            s_hd_bytes -= s_thumbs[i].hd_size;
            continue;
        }
        if (kept != i) {
            std::memcpy(&s_thumbs[kept], &s_thumbs[i], sizeof(RewindThumbEntry));
        }
        kept++;
    }
    // These slots hold freed or moved blob pointers, which must not be freed again.
    for (int i = kept; i < s_count; i++) {
        std::memset(&s_thumbs[i], 0, sizeof(RewindThumbEntry));
    }
    s_count = kept;
    if (s_sel >= s_count) s_sel = s_count > 0 ? s_count - 1 : 0;
    s_frame = s_last_capture_frame = tick;
    s_panel_dirty = 1;
}

void serve_load(CPUState* cpu, uint32_t hint) {
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    // Not a safe boundary: s_load_pending stays set and the next poll tries again. Past this line
    // the request is used up, whether it succeeds or not.
    if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
    s_load_pending = 0;
    close_view();
    if (!cpu) return;
    if (!psx_hle_scheduler_enabled()) {
        platform::log_raw("kestrivel: rewind load needs HLE scheduler\n");
        return;
    }
    const uint32_t tick = s_load_tick;
    uint64_t size = 0;
    const uint8_t* snap = ziz_snap_ring_peek(s_ring, tick, &size);
    if (!snap || size == 0) return;
    uint8_t* undo = nullptr;
    size_t undo_size = 0;
    // The undo copy is taken before the load writes to the machine; without it a failed load could
    // not be taken back, so no copy means no load.
    if (!boot_state_save_buffer_raw(cpu, s_bios, s_entry, &undo, &undo_size) || !undo || undo_size == 0) {
        std::free(undo);
        return;
    }
    uint8_t* undo_hd = nullptr;
    uint32_t undo_hd_size = 0;
    take_residency(&undo_hd, &undo_hd_size);
    if (!boot_state_load_buffer_checked(snap, size_t(size), s_bios, s_entry, cpu, savestate_resume_pc_ok)) {
        boot_state_load_buffer_quiet(undo, undo_size, s_bios, s_entry, cpu);
        if (undo_hd && s_residency.load) s_residency.load(undo_hd, undo_hd_size);
        std::free(undo);
        std::free(undo_hd);
        return;
    }
    std::free(undo);
    std::free(undo_hd);
    // Entries newer than the tick show a future that will now be played differently. The loaded
    // entry itself survives the cut, so the loop below can still find its HD blob.
    cut_timeline(tick);
    boot_state_resync_after_load();
    cdrom_accelerate_after_savestate();
    g_savestate_frontend.on_loaded();
    for (int i = 0; i < s_count; i++)
        if (s_thumbs[i].tick == tick && s_thumbs[i].hd_blob && s_residency.load)
            s_residency.load(s_thumbs[i].hd_blob, uint32_t(s_thumbs[i].hd_size));
    osd("Rewind loaded", 1200);
    psx_scheduler_resume_at(cpu->pc);
}

void step(int delta) {
    if (s_count > 0) {
        s_sel += delta;
        if (s_sel < 0) s_sel = 0;
        if (s_sel > s_count - 1) s_sel = s_count - 1;
    }
    s_panel_dirty = 1;
}

void free_entries() {
    for (int i = 0; s_thumbs && i < s_count; i++) {
        std::free(s_thumbs[i].hd_blob);
        s_thumbs[i].hd_blob = nullptr;
        s_hd_bytes -= s_thumbs[i].hd_size;
        s_thumbs[i].hd_size = 0;
    }
}

}  // namespace

int& rewind_panel_dirty() { return s_panel_dirty; }
ZizSnapRing* rewind_ring() { return s_ring; }

void psx_rewind_set_enabled(int on) {
    s_enabled_pref = on != 0;
    if (env_set(psx_switches().rewind.on)) return;
    if (s_enabled != -1) s_enabled = s_enabled_pref;
}

void psx_rewind_set_depth(unsigned depth) {
    s_depth_pref = int(snap_depth(depth));
    if (s_enabled != -1) s_depth = unsigned(s_depth_pref);
}

void psx_rewind_set_interval(unsigned frames) {
    s_interval_pref = int(snap_interval(frames));
    if (s_enabled != -1) s_interval = unsigned(s_interval_pref);
}

// An earlier history is dropped first. If either allocation fails, the other is released and
// s_enabled goes to 0, which makes wanted and live false.
void psx_rewind_configure(int bios_checksum, int entry_word) {
    if (!wanted()) return;
    psx_rewind_shutdown();
    s_bios = uint32_t(bios_checksum);
    s_entry = uint32_t(entry_word);
    s_ring = ziz_snap_ring_create(s_depth);
    s_thumbs = static_cast<RewindThumbEntry*>(std::calloc(s_depth, sizeof(RewindThumbEntry)));
    if (!s_ring || !s_thumbs) {
        psx_rewind_shutdown();
        platform::log_raw("kestrivel: rewind alloc failed \xE2\x80\x94 disabled\n");
        s_enabled = 0;
        return;
    }
    s_list_depth = s_depth;
    s_configured = 1;
    s_frame = 0;
    s_last_capture_frame = kNoCapture;
    s_count = s_sel = 0;
    s_panel_dirty = 1;
    platform::log_raw("kestrivel: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) \xE2\x80\x94 F8 / View / L3\n",
                      s_interval, s_fmv_interval, s_depth, double(s_interval) * double(s_depth) / 60.0);
}

void psx_rewind_shutdown() {
    free_entries();
    ziz_snap_ring_destroy(s_ring);
    std::free(s_thumbs);
    s_ring = nullptr;
    s_thumbs = nullptr;
    s_count = s_configured = s_open = s_anim_dir = s_load_pending = s_capture_due = 0;
    s_slide = 0.0f;
    s_hd_bytes = 0;
    s_list_depth = 0;
}

int psx_rewind_enabled() { return live() ? 1 : 0; }
int psx_rewind_is_open() { return s_open; }
int psx_rewind_snap_count() { return s_count; }
int psx_rewind_title_blocked() { return s_title_blocked; }
int psx_rewind_hd_residency_bytes() { return int(s_hd_bytes); }
// Stays 1 after closing until the slide out has ended, so its last pictures are still drawn.
int psx_rewind_needs_present() { return s_slide > 0.01f || s_open || s_anim_dir != 0 ? 1 : 0; }
float psx_rewind_slide() { return s_slide; }
int psx_rewind_selected() { return s_sel; }
uint32_t psx_rewind_frame() { return s_frame; }
uint32_t psx_rewind_tick_at(int index) { return index >= 0 && index < s_count ? s_thumbs[index].tick : 0u; }
const uint32_t* psx_rewind_thumb_at(int index) {
    return index >= 0 && index < s_count ? s_thumbs[index].pixels : nullptr;
}

void psx_rewind_settings(unsigned* interval, unsigned* fmv_interval, unsigned* depth) {
    resolve();
    if (interval) *interval = s_interval;
    if (fmv_interval) *fmv_interval = s_fmv_interval;
    if (depth) *depth = s_depth;
}

// The counter stands still while the view is open, during netplay and in a blocked mode, so ticks
// measure played frames.
void psx_rewind_note_frame() {
    if (!live()) return;
    if (s_open || psx_netplay_active() || s_title_blocked) return;
    s_frame++;
    unsigned interval = s_interval;
    // A 24-bit display or recent MDEC work selects the shorter of the two intervals: 15 and 4 give
    // 4, while 1 and 4 stay at 1.
    if ((gpu_display_is_depth24() || mdec_recently_active(8)) && s_fmv_interval < interval) interval = s_fmv_interval;
    if (s_last_capture_frame == kNoCapture || s_frame - s_last_capture_frame >= interval) s_capture_due = 1;
}

void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc) {
    if (!live() || !psx_mod_snapshot_ready()) return;
    // A waiting load holds back captures, so no capture can push the chosen entry out of the list
    // first.
    if (s_load_pending) {
        serve_load(cpu, resume_pc);
        return;
    }
    if (s_capture_due && !s_open && !psx_netplay_active() && !s_title_blocked) do_capture(cpu, resume_pc);
}

void psx_rewind_present_tick(unsigned now_ms) {
    if (s_anim_dir == 0) return;
    if (s_anim_t0 == 0) s_anim_t0 = now_ms ? now_ms : 1;
    double t = double(now_ms - s_anim_t0) / kSlideMs;
    if (t > 1.0) t = 1.0;
    // Ease-out curve: 90 ms in, t = 0.5 gives e = 0.75, so an opening view stands at 0.75 and a
    // closing one at 0.25.
    const double e = 1.0 - (1.0 - t) * (1.0 - t);
    bool done = false;
    if (s_anim_dir > 0) {
        s_slide = float(e);
        if (e >= 0.999) s_slide = 1.0f, done = true;
    } else {
        s_slide = float(1.0 - e);
        if (1.0 - e <= 0.001) s_slide = 0.0f, done = true;
    }
    if (done) s_anim_dir = 0, s_anim_t0 = 0;
}

int psx_rewind_toggle() {
    if (!wanted()) {
        osd("Rewind is off \xE2\x80\x94 enable it in Settings", 1800);
        return 0;
    }
    // Rewind is made of save states: a game without them is not sent to Settings.
    if (!live()) {
        osd(s_configured ? "Rewind is off \xE2\x80\x94 enable it in Settings" : "Save states are not available yet",
            1800);
        return 0;
    }
    if (psx_netplay_active()) {
        osd("Rewind off during netplay", 1500);
        return 0;
    }
    if (s_title_blocked) {
        if (s_open) {
            close_view();
            return 1;
        }
        osd("Rewind is off in this mode", 1500);
        return 0;
    }
    if (s_open) {
        close_view();
        return 1;
    }
    s_open = 1;
    s_anim_dir = 1;
    s_anim_t0 = 0;
    // The buttons count as already held, so one that is down while the view opens must be released
    // before it acts.
    s_left_was = s_right_was = s_acc_was = s_can_was = 1;
    s_rep_dir = 0;
    if (s_count > 0) {
        s_sel = s_count - 1;
        osd("Rewind", 1200);
    } else {
        osd("Rewind (no snaps yet)", 1200);
    }
    s_panel_dirty = 1;
    return 1;
}

// Works on changes from not held to held, so a button that stays down acts once; left and right
// then repeat by time. Cancel is looked at before accept, and accept before movement.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, unsigned now_ms) {
    if (!s_open) return;
    left = left != 0, right = right != 0, accept = accept != 0, cancel = cancel != 0;
    const int left_edge = left && !s_left_was, right_edge = right && !s_right_was;
    const int accept_edge = accept && !s_acc_was, cancel_edge = cancel && !s_can_was;
    s_left_was = left, s_right_was = right, s_can_was = cancel;
    if (cancel_edge) {
        s_acc_was = accept;
        close_view();
        return;
    }
    s_acc_was = accept;
    if (accept_edge && s_count > 0) {
        s_load_pending = 1;
        s_load_tick = s_thumbs[s_sel].tick;
        close_view();
        return;
    }
    if (left_edge) {
        step(-1);
        s_rep_dir = -1;
        // Held from 1000 ms, the step at once is followed by one at 1280 and then, if polled on
        // time, one each 70 ms: 1350, 1420.
        s_rep_next = now_ms + kRepeatFirstMs;
    } else if (right_edge) {
        step(1);
        s_rep_dir = 1;
        s_rep_next = now_ms + kRepeatFirstMs;
    } else if (!left && !right) {
        s_rep_dir = 0;
    } else {
        const int dir = left ? -1 : 1;
        // With both directions held, dir is left. If right was pressed last, dir differs from
        // s_rep_dir and nothing repeats while both stay down.
        if (dir == s_rep_dir && now_ms >= s_rep_next) {
            step(dir);
            s_rep_next = now_ms + kRepeatNextMs;
        }
    }
}

int psx_rewind_move(int delta) {
    if (!s_open) return 0;
    if (s_count > 0 && delta != 0) step(delta);
    return s_count;
}

// Queues the load for a later poll and keeps the tick, not the index, as indexes shift when old
// entries are dropped.
int psx_rewind_accept() {
    if (!s_open || s_count == 0) return 0;
    s_load_pending = 1;
    s_load_tick = s_thumbs[s_sel].tick;
    close_view();
    return 1;
}

int psx_rewind_cancel() {
    if (!s_open) return 0;
    close_view();
    return 1;
}

void psx_rewind_set_title_blocked(int blocked) {
    s_title_blocked = blocked != 0;
    if (s_title_blocked) {
        s_capture_due = 0;
        if (s_open) close_view();
    }
}

// Empties both lists but keeps s_ring and s_thumbs allocated. s_frame runs on, and with kNoCapture
// the next counted frame asks for a capture.
int psx_rewind_discard_history() {
    if (!s_configured || !s_ring) return 0;
    const int had = s_count;
    ziz_snap_ring_clear(s_ring);
    free_entries();
    for (int i = 0; i < s_count; i++) {
        std::memset(&s_thumbs[i], 0, sizeof(RewindThumbEntry));
    }
    s_count = s_sel = s_load_pending = 0;
    s_last_capture_frame = kNoCapture;
    s_panel_dirty = 1;
    return had;
}

void psx_rewind_set_residency(const PsxRewindResidency* provider) {
    s_residency = provider ? *provider
                           : PsxRewindResidency{gpu_hd_textures_residency_save, gpu_hd_textures_residency_load};
}
