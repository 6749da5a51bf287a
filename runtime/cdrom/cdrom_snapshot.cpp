// The CD-ROM state section. One field list writes, sizes and reads it; a read fills a staged
// copy of the controller, which is checked whole and only then committed. Times travel as the
// cycles remaining, so that a section restores on any clock.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "psx/cdrom.h"
#include "psx/state_section.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

constexpr uint32_t kSnapBase = 4935;
constexpr uint32_t kSnapFull = 23832;
// The extension blocks after the base block, in order; older layouts end after fewer of them.
constexpr int kBlocks = 9;
constexpr uint32_t kLayoutSizes[kBlocks + 1] = {kSnapBase,      kSnapFull - 93, kSnapFull - 88, kSnapFull - 83,
                                                kSnapFull - 71, kSnapFull - 62, kSnapFull - 33, kSnapFull - 17,
                                                kSnapFull - 8,  kSnapFull};

// The section's words for values the controller keeps in another form.
struct StoredWords {
    uint32_t present_remaining = 0;  // cycles until cdrom_irq_present_due
    uint32_t fifo_holds_data = 0;    // ignored on reading
    uint32_t last_sector_frame = 0;  // written as 0: the section does not depend on the frame count
    uint32_t pending_remaining = 0;  // cycles until pending.due while active
    uint32_t dataready_present = 0;  // 0 not armed, 1 due, else the remaining cycles + 1
    uint32_t source_flags = 0;
    // Console timing: cycles until each waiting command is taken up (0 when it may run now), and
    // the closed lid's spin-up (0 none, 1 due, else the remaining cycles + 1).
    uint32_t queued_due_remaining = 0;
    uint32_t queued_next_due_remaining = 0;
    uint32_t spin_up = 0;
    // How long the idle head has held its place, within a whole number of its turns.
    uint32_t hold_phase = 0;
    // The spindle's change of speed: 0 none under way, else the remaining cycles + 1.
    uint32_t speed_change = 0;
    bool tags_match = true;
};

uint32_t remaining(uint64_t due) {
    if (!due || due <= now()) return 0;
    const uint64_t d = due - now();
    return d > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(d);
}

StoredWords stored_words(const CdromController& c) {
    StoredWords w;
    w.present_remaining = remaining(c.cdrom_irq_present_due);
    w.fifo_holds_data = slot_has_data(c.s_data_fifo) ? 1 : 0;
    w.pending_remaining = c.pending.active ? remaining(c.pending.due) : 0;
    if (c.pending_present_due) {
        if (c.pending_present_due <= now()) {
            w.dataready_present = 1;
        } else {
            const uint64_t d = c.pending_present_due - now() + 1;
            w.dataready_present = d > 0x80000000u ? 0x80000000u : uint32_t(d);
        }
    }
    w.source_flags = source_snapshot_flags();
    w.queued_due_remaining = c.queued_cmd.busy ? remaining(c.queued_cmd.due) : 0;
    w.queued_next_due_remaining = c.queued_next.busy ? remaining(c.queued_next.due) : 0;
    if (c.s_lid.spin_up_due) {
        const uint64_t due = c.s_lid.spin_up_due;
        w.spin_up = due <= now() ? 1 : due - now() + 1 > 0x80000000u ? 0x80000000u : uint32_t(due - now() + 1);
    }
    if (c.hold_since < now()) {
        const int32_t turn = console_sectors_per_turn(c.last_sector_lba);
        w.hold_phase = uint32_t((now() - c.hold_since) % (uint64_t(turn) * kPeriodSingle));
    }
    if (c.speed_change_due > now()) {
        const uint64_t d = c.speed_change_due - now() + 1;
        w.speed_change = d > 0x80000000u ? 0x80000000u : uint32_t(d);
    }
    return w;
}

void tag(StateSection& io, const char* name, StoredWords& w) {
    char t[4];
    std::memcpy(t, name, 4);
    io.bytes(t, 4);
    if (io.is_reading() && io.ok() && std::memcmp(t, name, 4) != 0) w.tags_match = false;
}

void slot_fields(StateSection& io, CdSectorSlot& s) {
    io.field(s.data);
    io.field(s.pos);
    io.field(s.size);
}

// The section's layout: the base block, then the first `blocks` extension blocks.
void section_fields(StateSection& io, CdromController& c, StoredWords& w, int blocks) {
    io.field(c.index_reg);
    io.field(c.stat_reg);
    io.field(c.request_reg);
    io.field(c.irq_enable);
    io.field(c.irq_flag);
    io.field(c.cdrom_intc_request_latched);
    io.field(c.cdrom_irq_generation);
    io.field(c.cdrom_intc_latched_generation);
    io.field(w.present_remaining);
    io.field(c.param_fifo);
    io.field(c.param_count);
    io.field(c.response_fifo);
    io.field(c.response_read);
    io.field(c.response_count);
    io.field(c.s_data_fifo.data);
    io.field(c.s_data_fifo.pos);
    io.field(w.fifo_holds_data);
    io.field(c.s_data_fifo.size);
    io.field(c.last_sector_buffer);
    io.field(c.last_sector_lba);
    io.field(c.last_sector_size);
    io.field(c.s_last_subq);
    io.field(c.s_last_subq_valid);
    io.field(w.last_sector_frame);
    io.field(c.last_sector_mode);
    io.field(c.last_sector_have_raw);
    io.field(c.last_sector_raw_mode);
    io.field(c.last_sector_xa_file);
    io.field(c.last_sector_xa_channel);
    io.field(c.last_sector_xa_submode);
    io.field(c.last_sector_xa_coding);
    io.field(c.seek_min);
    io.field(c.seek_sec);
    io.field(c.seek_sect);
    io.field(c.s_setloc_lba);
    io.field(c.setloc_seek_far);
    io.field(c.reading);
    io.field(c.read_min);
    io.field(c.read_sec);
    io.field(c.read_sect);
    io.field(c.mode_reg);
    io.field(c.read_cmd);
    io.field(c.read_delay);
    io.field(c.filter_file);
    io.field(c.filter_channel);
    io.field(c.cd_muted);
    io.field(c.cdda_playing);
    io.field(c.cdda_track);
    io.field(c.cdda_lba);
    io.field(c.cdda_delay);
    io.field(c.cdda_data_end_pending);
    io.field(c.xa_data_end_pending);
    io.field(c.cdda_sectors_played);
    io.field(c.xa_hist_l);
    io.field(c.xa_hist_r);
    io.field(c.xa_stream_file);
    io.field(c.xa_stream_channel);
    io.field(c.xa_stream_coding);
    io.field(c.xa_stream_active);
    io.field(c.g_disc_speed_divisor);
    io.field(c.g_game_divisor);
    io.field(c.g_instant_max_per_frame);
    io.field(c.pending.command);
    io.field(c.pending.active);
    io.field(w.pending_remaining);
    io.field(c.pending.scheduled);
    io.field(c.queued_cmd.command);
    io.field(c.queued_cmd.params);
    io.field(c.queued_cmd.param_count);
    io.field(c.queued_cmd.busy);
    io.field(c.pending_dataready);
    io.field(c.pending_dataready_stat);
    if (blocks < 1) return;

    tag(io, "CDF2", w);
    io.field(c.s_ring_read);
    io.field(c.s_ring_write);
    io.field(c.pending_dataready_slot);
    io.field(w.dataready_present);
    for (CdSectorSlot& slot : c.s_sector_ring) slot_fields(io, slot);
    if (blocks < 2) return;

    tag(io, "CDF3", w);
    io.as<uint8_t>(c.setloc_pending);
    if (blocks < 3) return;

    tag(io, "CDF4", w);
    io.field(c.read_has_sector);
    if (blocks < 4) return;

    tag(io, "CDF5", w);
    io.field(c.cd_pending_vol);
    io.field(c.cd_decode_vol);
    if (blocks < 5) return;

    tag(io, "CDF6", w);
    io.field(w.source_flags);
    io.field(c.s_source_seek_paused);
    if (blocks < 6) return;

    tag(io, "CDF7", w);
    io.field(c.queued_next.command);
    io.field(c.queued_next.params);
    io.field(c.queued_next.param_count);
    io.field(c.queued_next.busy);
    if (blocks < 7) return;

    tag(io, "CDF8", w);
    io.field(w.queued_due_remaining);
    io.field(w.queued_next_due_remaining);
    io.field(w.spin_up);
    if (blocks < 8) return;

    tag(io, "CDF9", w);
    io.field(w.hold_phase);
    io.field(c.header_seen);
    if (blocks < 9) return;

    tag(io, "CDFA", w);
    io.field(w.speed_change);
}

// How many extension blocks a section of this size holds; -1 for no known layout.
int blocks_for_size(uint32_t size) {
    for (int b = 0; b <= kBlocks; ++b)
        if (kLayoutSizes[b] == size) return b;
    return -1;
}

// Sector numbers the controller does 32-bit arithmetic on (positions, distances, the next sector):
// far beyond any disc, far enough below the end of the range that reading on cannot overflow.
bool lba_in_range(int64_t lba) { return lba >= -150 && lba <= 0x3FFFFFFF; }

bool positions_in_range(const CdromController& c) {
    if (c.read_min < 0 || c.read_sec < 0 || c.read_sec > 59 || c.read_sect < 0 || c.read_sect > 74) return false;
    if (!lba_in_range(int64_t(c.read_min) * 4500 + c.read_sec * 75 + c.read_sect - 150)) return false;
    if (!lba_in_range(c.last_sector_lba) || !lba_in_range(c.s_setloc_lba) || !lba_in_range(c.cdda_lba)) return false;
    if (c.cdda_track < 0 || c.cdda_track > 99) return false;
    for (int32_t h : {c.xa_hist_l[0], c.xa_hist_l[1], c.xa_hist_r[0], c.xa_hist_r[1]})
        if (h < -32768 || h > 32767) return false;
    return true;
}

// The limits a restored controller relies on: FIFO counts within the 16-byte FIFOs, a usable
// instant rate and divisors, positions it can compute with, decoder history of 16-bit samples,
// ring indexes, slots and flags within their ranges.
bool staged_in_range(const CdromController& c, const StoredWords& w, int blocks) {
    if (c.param_count < 0 || c.param_count > 16 || c.response_count < 0 || c.response_count > 16) return false;
    if (c.response_read < 0 || c.response_read > c.response_count) return false;
    if (c.queued_cmd.param_count < 0 || c.queued_cmd.param_count > 16) return false;
    if (c.g_instant_max_per_frame < 1 || c.g_instant_max_per_frame > 4096) return false;
    if (c.g_disc_speed_divisor < 0 || c.g_game_divisor < 0) return false;
    if (!positions_in_range(c)) return false;
    if (blocks < 1) return true;
    if (uint32_t(c.s_ring_read) > 7 || uint32_t(c.s_ring_write) > 7 || uint32_t(c.pending_dataready_slot) > 7)
        return false;
    if (w.dataready_present > 2001) return false;
    for (const CdSectorSlot& slot : c.s_sector_ring)
        if (slot.size > 2340 || slot.pos < 0 || slot.pos > slot.size) return false;
    if (blocks >= 2 && c.setloc_pending > 1) return false;
    if (blocks >= 3 && c.read_has_sector > 1) return false;
    if (blocks >= 5 && (w.source_flags != source_snapshot_flags() || c.s_source_seek_paused > 1)) return false;
    if (blocks >= 6 && (c.queued_next.param_count < 0 || c.queued_next.param_count > 16 || c.queued_next.busy < 0 || c.queued_next.busy > 1 ||
                        (c.queued_next.busy && !c.queued_cmd.busy)))
        return false;
    if (blocks >= 7 && (w.queued_due_remaining > 0x7FFFFFFF || w.queued_next_due_remaining > 0x7FFFFFFF ||
                        w.spin_up > 0x80000000u))
        return false;
    if (blocks >= 8 && (c.header_seen > 1 ||
                        w.hold_phase >= uint64_t(console_sectors_per_turn(c.last_sector_lba)) * kPeriodSingle))
        return false;
    if (blocks >= 9 && w.speed_change > 0x80000000u) return false;
    return true;
}

// Reads a section into `staged` (a copy of the live controller) and checks it; false when the
// section is refused.
bool stage(const uint8_t* bytes, uint32_t size, CdromController& staged, StoredWords& w, int& blocks) {
    if (!bytes) return false;
    // The reference model's tail follows the main part whenever its switches ask for one.
    const bool tail = source_snapshot_size() != 0;
    if (tail && (size <= kSnapFull || !source_snapshot_parse(bytes + kSnapFull, size - kSnapFull, nullptr)))
        return false;
    if (tail) size = kSnapFull;
    blocks = blocks_for_size(size);
    if (blocks < 0) return false;
    if (source_snapshot_flags() != 0 && blocks != kBlocks) return false;
    StateSection io = StateSection::reading(bytes, size);
    section_fields(io, staged, w, blocks);
    return io.consumed_all() && w.tags_match && staged_in_range(staged, w, blocks);
}

// A running read's next sector is due its countdown from now, no read has one; the lid starts
// closed, with a spin-up still under way.
void rebase_after_restore(CdromController& c) {
    if (!c.reading)
        c.s_cd_timing_next_due = 0;
    else if (c.read_delay > 0)
        c.s_cd_timing_next_due = now() + uint64_t(c.read_delay);
    const uint64_t spin_up_due = c.s_lid.spin_up_due;
    c.s_lid = LidRecord{};
    c.s_lid.spin_up_due = spin_up_due;
    c.s_lid_irq_pending = 0;
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

uint32_t cdrom_snapshot_bytes() { return kSnapFull + source_snapshot_size(); }

int cdrom_snapshot_write(uint8_t* buffer) {
    CdromController& c = cdrom_ctl();
    StoredWords w = stored_words(c);
    StateSection io = buffer ? StateSection::writing(buffer, kSnapFull) : StateSection::sizing();
    section_fields(io, c, w, kBlocks);
    if (!io.ok() || io.offset() != kSnapFull) return 0;
    return !buffer || source_snapshot_emit(buffer + kSnapFull, source_snapshot_size()) ? 1 : 0;
}

int cdrom_snapshot_validate(const uint8_t* bytes, uint32_t size) {
    CdromController staged = cdrom_ctl();
    StoredWords w;
    int blocks = 0;
    return stage(bytes, size, staged, w, blocks) ? 1 : 0;
}

int cdrom_snapshot_read(const uint8_t* bytes, uint32_t size) {
    CdromController& c = cdrom_ctl();
    CdromController staged = c;
    StoredWords w;
    int blocks = 0;
    if (!stage(bytes, size, staged, w, blocks)) return 0;

    staged.index_reg &= 3;
    CdSectorSlot& fifo = staged.s_data_fifo;
    if (fifo.size > 2340 || fifo.size < 0) fifo.size = 0;
    if (fifo.pos < 0 || fifo.pos > fifo.size) fifo.pos = 0;
    staged.last_sector_frame = w.last_sector_frame;
    staged.cdrom_irq_present_due = w.present_remaining > 0 ? now() + w.present_remaining : 0;
    staged.pending.due = staged.pending.active ? now() + w.pending_remaining : 0;
    if (blocks < 1) {
        // Older sections kept no ring: it holds the data FIFO's sector alone.
        for (CdSectorSlot& slot : staged.s_sector_ring) slot_clear(slot);
        staged.s_sector_ring[0] = fifo;
        staged.s_ring_read = staged.s_ring_write = staged.pending_dataready_slot = 0;
        staged.pending_present_due = 0;
    } else {
        staged.pending_present_due = w.dataready_present > 0 ? now() + w.dataready_present - 1 : 0;
    }
    if (blocks < 2) staged.setloc_pending = 0;
    if (blocks < 3) staged.read_has_sector = 0;
    if (blocks < 4) {
        static const uint8_t identity[4] = {0x80, 0x00, 0x00, 0x80};
        std::memcpy(staged.cd_pending_vol, identity, 4);
        std::memcpy(staged.cd_decode_vol, identity, 4);
    }
    if (blocks < 5) staged.s_source_seek_paused = staged.reading ? 0 : uint8_t((staged.stat_reg >> 1) & 1);
    if (blocks < 6) staged.queued_next = QueuedCommand{};
    // Older sections keep no console-timing latency: a restored waiting command runs when it may.
    const bool timed = blocks >= 7;
    staged.queued_cmd.due = timed && w.queued_due_remaining ? now() + w.queued_due_remaining : 0;
    staged.queued_next.due = timed && w.queued_next_due_remaining ? now() + w.queued_next_due_remaining : 0;
    staged.s_lid.spin_up_due = timed && w.spin_up ? std::max<uint64_t>(now() + w.spin_up - 1, 1) : 0;
    // Older sections knew no hold: the head is where it stopped, its header read.
    if (blocks < 8) staged.header_seen = 1;
    staged.hold_since = now() > w.hold_phase ? now() - w.hold_phase : 0;
    staged.speed_change_due = blocks >= 9 && w.speed_change ? now() + w.speed_change - 1 : 0;
    rebase_after_restore(staged);
    if (cdrom_state().iso_handle) {
        // The console's open lid reads 0x12, then 0x10 once its motor stopped; a closed one never
        // shows the shell bit with a disc in.
        const bool open = (staged.stat_reg & 0x11) == 0x11 || (console_drive() && (staged.stat_reg & 0x10));
        if (open)
            staged.s_lid = LidRecord{now() + kLidOpenCycles, 1, 1};
        else if (staged.stat_reg & 0x10)
            staged.s_lid.report = 1;
    }
    if (size > kSnapFull) source_snapshot_parse(bytes + kSnapFull, size - kSnapFull, &staged);
    c = staged;
    source_snapshot_commit_tape();
    return 1;
}

void cdrom_resync_deadlines_after_restore() { rebase_after_restore(cdrom_ctl()); }
