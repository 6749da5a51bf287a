// The lid and the mounted disc: lid cycles, the disc roster, disc swaps, input-route tray and
// disc events, and the save-state disc staging.
#include <cstdio>
#include <cstring>

#include "netplay/netplay_session.h"
#include "psx/cdrom.h"
#include "psx/state_hooks.h"
#include "psx/spu.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

// The status a reference lid model shows once the lid is open: "octoshock-2.7" only the shell bit,
// the older drives also whether the motor still turns.
uint8_t reference_open_status(uint8_t stat) {
    // The "octoshock-2.7" model drops the old status altogether. The others keep one fact from it,
    // bit 0x02: a status of 0x22 gives 0x16, and 0x20 gives 0x14.
    if (cdrom_ctl().s_ref.lid_27) return 0x10;
    return (stat & 0x02) ? 0x16 : 0x14;
}

}  // namespace

void present_lid_open_irq_if_ready() {
    CdromController& c = cdrom_ctl();
    // An opening waits here until the previous interrupt is acknowledged and the source gate is
    // open. The pending flag stays set meanwhile, so process_lid_state tries again on its next
    // pass.
    if (!c.s_lid_irq_pending || c.irq_flag || !source_gate_open()) return;
    const ReferenceFlags& r = c.s_ref;
    resp_clear();
    if (console_drive()) {
        // The console reports the opening as an error with the shell bit not yet set; its motor
        // still turns until the first GetStat.
        c.stat_reg = 0x12;
        resp_push(0x01);
    } else {
        c.stat_reg = reference_lid_model() ? reference_open_status(c.stat_reg) : 0x11;
        // With the reference tray the first response byte is the stored lid_response, which can
        // differ from the status register as it stands now.
        resp_push(r.tray ? c.src.lid_response : c.stat_reg);
    }
    resp_push(0x08);
    set_response(5);
    c.s_lid_irq_pending = 0;
    c.src.lid_notice_pending = 0;
    // This runs after the response bytes are pushed, so the response still carries the earlier
    // status and only later readers see 0x10.
    if (r.lid_242) c.stat_reg = 0x10;
}

// Both callers have already computed a status, and this replaces it. With a disc the status starts
// at 0x00 and a spin-up time is set; without one it is 0x10 and spin_up_due is 0, meaning no
// spin-up is scheduled.
void console_lid_closed(bool disc) {
    CdromController& c = cdrom_ctl();
    c.stat_reg = disc ? 0x00 : 0x10;
    c.header_seen = 0;
    c.s_lid.report = 0;
    c.s_lid.spin_up_due = disc ? now() + kConsoleSpinUp : 0;
}

namespace {

// A reference lid model: the drive spins up for a second after the lid closed.
void start_reference_spin_up() {
    CdromController& c = cdrom_ctl();
    // Only bit 0x08 survives from the old status, so 0x1A becomes 0x18 and 0x12 becomes 0x10. Bit
    // 0x02 stays clear until process_lid_state sees the spin-up time pass and sets it again.
    c.stat_reg = (c.stat_reg & 0x08) ? 0x18 : 0x10;
    c.s_lid.due = now() + kReferenceSpinUp;
}

}  // namespace

void process_lid_state() {
    CdromController& c = cdrom_ctl();
    // The due field has two meanings: while the lid is open it is the time to close, and while it
    // is closed it is the end of the spin-up, with 0 for none. The test on open keeps the two
    // apart.
    if (reference_lid_model() && !c.s_lid.open && c.s_lid.due && now() >= c.s_lid.due) {
        c.stat_reg |= 0x02;
        c.s_lid.due = 0;
        // Buffered data and the last sector position belong to the time before the lid opened, so
        // they are dropped once the motor runs again.
        empty_fifo_and_ring();
        c.last_sector_lba = -1;
        source_reset_head();
    }
    present_lid_open_irq_if_ready();
    // A timed lid does not close while its interrupt is still waiting, even when the due time has
    // passed, so the program is told of the opening before the lid shuts. A lid opened with
    // kLidNever is closed by route_tray_close instead.
    if (!c.s_lid.open || c.s_lid_irq_pending || c.s_lid.due == kLidNever || now() < c.s_lid.due) return;
    const IsoHandle iso = cdrom_state().iso_handle;
    c.s_lid.open = 0;
    c.s_lid.due = 0;
    // An open status of 0x11 becomes 0x12 with a disc and 0x10 without one. For the reference and
    // console models this is only an intermediate value, since the calls below set the status
    // again.
    c.stat_reg = iso ? uint8_t((c.stat_reg & 0x0C) | 0x12) : uint8_t((c.stat_reg & 0x0E) | 0x10);
    if (reference_lid_model())
        start_reference_spin_up();
    else if (console_drive())
        console_lid_closed(iso != nullptr);
    trace_cdrom('w', 0, iso ? 1 : 0, 0);
}

namespace {

// Opens the lid until `due` (kLidNever: until a tray-close event) and raises the lid interrupt.
void open_lid(uint64_t due, uint32_t trace_value) {
    CdromController& c = cdrom_ctl();
    if (c.s_ref.tray) {
        // The reference tray: the drive notices the opening at the next register access or
        // service step.
        c.s_lid = LidRecord{due, 1, 1};
        c.src.lid_notice_pending = 1;
        trace_cdrom('O', 0, trace_value, 0);
        return;
    }
    stop_reads_and_audio();
    c.stat_reg = console_drive() ? 0x12 : 0x11;
    c.s_lid = LidRecord{due, 1, 1};
    // The flag must be set before the call, which returns at once without it. If the interrupt
    // cannot be raised yet, the flag carries it over to process_lid_state.
    c.s_lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
    trace_cdrom('O', 0, trace_value, 0);
}

void lid_cycle() { open_lid(now() + kLidOpenCycles, uint32_t(kLidOpenCycles)); }

void trace_mounted(char kind, uint8_t w) {
    const IsoHandle iso = cdrom_state().iso_handle;
    const uint32_t sectors = iso ? uint32_t(iso_sector_count(iso)) : 0;
    const uint32_t tracks = iso ? uint32_t(iso_track_count(iso)) : 0;
    trace_cdrom(kind, sectors, tracks, w);
}

int route_tray_open() {
    CdromController& c = cdrom_ctl();
    // A lid that is already open is refused, so a second open event cannot replace the due time of
    // a running lid cycle.
    if (psx_netplay_active() || c.s_lid.open) return 0;
    const ReferenceFlags& r = c.s_ref;
    if (r.tray || !reference_lid_model()) {
        open_lid(kLidNever, 0);
        return 1;
    }
    // The reference drives: "octoshock-2.7" raises no lid interrupt, "octoshock-2.6.2" keeps a
    // scheduled second response.
    stop_reads_and_audio();
    c.stat_reg = reference_open_status(c.stat_reg);
    c.s_lid = LidRecord{kLidNever, 1, 1};
    // Except on the "lid_262" model, a scheduled second response is cancelled, so it cannot arrive
    // after the lid has opened.
    if (!r.lid_262 && c.pending.active) {
        c.pending.active = 0;
        trace_cdrom('X', 0, c.pending.command, 0);
    }
    if (!r.lid_27) {
        c.s_lid_irq_pending = 1;
        present_lid_open_irq_if_ready();
    }
    trace_cdrom('O', 0, 0, 0);
    return 1;
}

int route_tray_close() {
    CdromController& c = cdrom_ctl();
    const IsoHandle iso = cdrom_state().iso_handle;
    // Closing needs a mounted image. With an empty drive the event fails and the lid stays open.
    if (psx_netplay_active() || !c.s_lid.open || !iso) return 0;
    c.s_lid.open = 0;
    c.s_lid.due = 0;
    // If the tray closes before the drive has noticed the opening, the notice is withdrawn.
    c.src.lid_notice_pending = 0;
    // Bit 0x01 and the bits above 0x10 are cleared, then 0x12 is set: 0x11 becomes 0x12 and 0x14
    // becomes 0x16.
    c.stat_reg = uint8_t((c.stat_reg & 0x1E) | 0x12);
    if (reference_lid_model())
        start_reference_spin_up();
    else if (console_drive())
        console_lid_closed(true);
    trace_cdrom('C', 0, uint32_t(iso_sector_count(iso)), 0);
    return 1;
}

int route_disc_select(const char* path) {
    // The disc can be changed only while the lid is open, so a route needs a tray-open event
    // before this one and a tray-close event after it.
    if (!path || !*path || psx_netplay_active() || !cdrom_ctl().s_lid.open) return 0;
    IsoHandle h = iso_open(path);
    if (!h) return 0;
    CdromState& st = cdrom_state();
    IsoHandle old = st.iso_handle;
    st.iso_handle = h;
    // The old image is closed only after the new one is open and installed, so a path that fails
    // to open leaves the mounted disc in place.
    if (old) iso_close(old);
    trace_mounted('W', 0);
    return 1;
}

void route_message(char* buffer, uint32_t size, const char* text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

int cdrom_has_disc() { return has_disc() ? 1 : 0; }
int cdrom_mounted_sector_count() {
    const IsoHandle iso = cdrom_state().iso_handle;
    return iso ? iso_sector_count(iso) : 0;
}
int cdrom_mounted_track_count() {
    const IsoHandle iso = cdrom_state().iso_handle;
    return iso ? iso_track_count(iso) : 0;
}
int cdrom_lid_open() { return cdrom_ctl().s_lid.open; }

// Replaces the whole roster, keeping at most eight paths. Null and overlong entries are skipped
// and the rest move up, so {a, null, b} is stored as entries 1 and 2. A selection outside 1 to the
// stored count is left at 0, meaning none.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
    CdromState& st = cdrom_state();
    st.s_disc_roster_count = 0;
    st.s_disc_selected = 0;
    if (!paths || count <= 0) return;
    for (int i = 0; i < count && st.s_disc_roster_count < 8; ++i) {
        const char* p = paths[i];
        if (!p) continue;
        const size_t len = std::strlen(p);
        if (len >= sizeof st.s_disc_roster[0]) continue;
        std::memcpy(st.s_disc_roster[st.s_disc_roster_count], p, len + 1);
        st.s_disc_roster_count++;
    }
    if (selected > 0 && selected <= st.s_disc_roster_count) st.s_disc_selected = selected;
}

int cdrom_disc_roster_count() { return cdrom_state().s_disc_roster_count; }
int cdrom_disc_selected() { return cdrom_state().s_disc_selected; }
// Roster numbers start at 1, and a number out of range gives null. The pointer refers to the
// roster itself, so its text changes when a new roster is set.
const char* cdrom_disc_roster_path(int index) {
    const CdromState& st = cdrom_state();
    return index >= 1 && index <= st.s_disc_roster_count ? st.s_disc_roster[index - 1] : nullptr;
}

void cdrom_disc_scope_tokens_set(const uint32_t* tokens, int count) {
    CdromState& st = cdrom_state();
    st.s_disc_scope_token_count = 0;
    if (!tokens || count <= 0) return;
    const int n = count < 8 ? count : 8;
    std::memcpy(st.s_disc_scope_tokens, tokens, sizeof(uint32_t) * size_t(n));
    st.s_disc_scope_token_count = n;
}

int cdrom_disc_select(int index) {
    CdromState& st = cdrom_state();
    if (index < 1 || index > st.s_disc_roster_count || !st.s_disc_roster[index - 1][0]) return 0;
    // An image that does not open leaves the disc that plays in the drive, untouched.
    const IsoHandle opened = iso_open(st.s_disc_roster[index - 1]);
    if (!opened) return 0;
    lid_cycle();
    if (st.iso_handle) iso_close(st.iso_handle);
    st.iso_handle = opened;
    // Everything remembered from the previous disc is dropped here: buffered data, the last
    // sector, the seek target and the warm-route matcher.
    empty_fifo_and_ring();
    st.s_stream_generation++;
    st.ctl.last_sector_lba = -1;
    st.ctl.last_sector_size = 0;
    st.ctl.s_setloc_lba = -1;
    warm_route_clear_matcher();
    st.s_disc_selected = index;
    // A token of at least 1 for this disc decides the scope; otherwise a roster of two or more
    // uses the disc number, and a single disc uses 0. With two discs and tokens {7, 0}, disc 1
    // gets scope 7 and disc 2 gets scope 2.
    int32_t scope = 0;
    if (st.s_disc_scope_token_count >= index && st.s_disc_scope_tokens[index - 1] >= 1)
        scope = int32_t(st.s_disc_scope_tokens[index - 1]);
    else if (st.s_disc_roster_count >= 2)
        scope = index;
    g_state_hooks.savestate_set_disc_scope(scope);
    trace_cdrom('M', 0, uint32_t(index), 0);
    return 1;
}

void debug_force_cd_reinsert() { lid_cycle(); }

// Unlike route_disc_select, this works with the lid closed: it swaps the image and runs a timed
// lid cycle itself. It leaves the roster selection unchanged.
int cdrom_replace_disc(const char* path) {
    if (!path || !*path || psx_netplay_active()) return 0;
    IsoHandle h = iso_open(path);
    if (!h) return 0;
    stop_reads_and_audio();
    empty_fifo_and_ring();
    CdromState& st = cdrom_state();
    IsoHandle old = st.iso_handle;
    st.iso_handle = h;
    lid_cycle();
    if (old) iso_close(old);
    trace_mounted('W', 0);
    return 1;
}

// Returns 1 on success and leaves the message untouched; on failure it returns 0 and writes a
// reason if a buffer was given.
int cdrom_route_apply_event(int event_type, const char* disc, char* message, uint32_t message_size) {
    switch (event_type) {
        case 2:
            if (route_tray_open()) return 1;
            route_message(message, message_size, "tray open failed");
            return 0;
        case 3:
            if (route_tray_close()) return 1;
            route_message(message, message_size, "tray close failed");
            return 0;
        case 4:
            // A select event without a path falls through to the "unsupported route event"
            // message.
            if (disc && *disc) {
                if (route_disc_select(disc)) return 1;
                route_message(message, message_size, "disc select failed");
                return 0;
            }
            break;
        default: break;
    }
    route_message(message, message_size, "unsupported route event");
    return 0;
}

void cdrom_route_observe(CdRouteObservation* out) {
    if (!out) return;
    const IsoHandle iso = cdrom_state().iso_handle;
    out->lid_open = cdrom_ctl().s_lid.open;
    out->media_ready = has_disc() ? 1 : 0;
    out->sector_count = iso ? iso_sector_count(iso) : 0;
    out->track_count = iso ? iso_track_count(iso) : 0;
}

// The drive keeps ownership of this handle. A later disc swap closes it, so callers should not
// hold on to it.
IsoHandle cdrom_route_media_handle() { return cdrom_state().iso_handle; }

// Mounts an image on trial without a lid cycle. The previous image stays open so that
// cdrom_restore_mount_end can return to it, and a second begin is refused until then.
int cdrom_restore_mount_begin(const char* path) {
    CdromState& st = cdrom_state();
    if (!path || !*path || psx_netplay_active() || st.restore_mount_open) return 0;
    IsoHandle h = iso_open(path);
    if (!h) return 0;
    st.restore_mount_previous = st.iso_handle;
    st.iso_handle = h;
    st.restore_mount_open = 1;
    return 1;
}

// Records the selection only; it neither mounts an image nor moves the lid. Numbers outside the
// roster are ignored.
void cdrom_disc_note_selected(int index) {
    CdromState& st = cdrom_state();
    if (index >= 1 && index <= st.s_disc_roster_count) st.s_disc_selected = index;
}

// Settles which of the two open images stays: a commit closes the previous one, and a rollback
// closes the trial image and puts the previous one back, which may be none. Without a matching
// begin it does nothing.
void cdrom_restore_mount_end(int commit) {
    CdromState& st = cdrom_state();
    if (!st.restore_mount_open) return;
    st.restore_mount_open = 0;
    if (commit) {
        if (st.restore_mount_previous) iso_close(st.restore_mount_previous);
        trace_mounted('W', 1);
    } else {
        if (st.iso_handle) iso_close(st.iso_handle);
        st.iso_handle = st.restore_mount_previous;
    }
    st.restore_mount_previous = nullptr;
}
