// The reference model's tail of the CD-ROM state section ("SCD2"): its deadlines, tape position,
// CD-DA delay line, drive head and data FIFO. A state restores only under the same switches and a
// tape that begins with the words the saved run had drawn from.
#include <cstring>

#include "psx/state_section.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

// Saves and restores the reference model through one plain struct, Tail. For saving, capture fills
// it from the controller and fields writes it out; for loading, fields reads it back, valid checks
// it, and only then apply copies it into a staged controller. Sizing, writing and reading share
// the one field list, which keeps the three in step. The switch word comes first and decides which
// groups follow. The tape position waits in s_restored_tape until source_snapshot_commit_tape
// moves the real tape.
constexpr uint32_t kClockBit = 1u << 5, kDriveBit = 1u << 6, kCddaBit = 1u << 7, kFifoBit = 1u << 10,
                   kTrayBit = 1u << 14;

// Everything the tail carries, as read or about to be written.
struct Tail {
    uint32_t flags = 0;
    uint8_t seek_paused = 0;
    int32_t read_start_lba = 0;
    uint64_t dataready_present = 0, pending_due = 0, irq_present = 0, timing_next = 0, lid_due = 0;
    uint8_t lid_open = 0, lid_report = 0;
    uint32_t lid_irq_pending = 0;
    uint64_t command_due = 0, ready_due = 0, reset_due = 0;
    uint8_t identity[32]{};
    uint32_t tape_count = 0, cursor = 0, calls = 0;
    int32_t phase = 0;
    uint32_t args_remaining = 0;
    SourceCdda cdda;
    uint32_t head_valid = 0;
    int32_t head_lba = 0, head_target = 0;
    uint64_t head_due = 0;
    uint32_t hold_logical = 0, reset_phase = 0;
    int32_t subq_lba = 0;
    uint8_t lid_notice = 0, lid_response = 0;
    SourceFifo fifo;
};

struct TapePosition {
    bool staged = false;
    uint32_t cursor = 0, calls = 0;
};
// Held apart from the controller because the tape is shared, not part of the staged copy.
TapePosition s_restored_tape;

// The order of the calls is the saved layout, so moving, adding or removing one makes existing
// states unreadable. Each optional group is tied to a bit in the flags just read or written.
void fields(StateSection& io, Tail& t) {
    io.tag("SCD2");
    io.field(t.flags);
    if (io.is_reading() && t.flags != source_snapshot_flags()) {
        // A tail of other switches has another layout: stop here, the caller refuses it.
        return;
    }
    io.field(t.seek_paused);
    io.field(t.read_start_lba);
    io.field(t.dataready_present);
    io.field(t.pending_due);
    io.field(t.irq_present);
    io.field(t.timing_next);
    io.field(t.lid_due);
    io.field(t.lid_open);
    io.field(t.lid_report);
    io.field(t.lid_irq_pending);
    if (t.flags & kClockBit) {
        io.field(t.command_due);
        io.field(t.ready_due);
        io.field(t.reset_due);
        io.bytes(t.identity, 32);
        io.field(t.tape_count);
        io.field(t.cursor);
        io.field(t.calls);
        io.field(t.phase);
        io.field(t.args_remaining);
    }
    if (t.flags & kCddaBit) {
        SourceCdda& d = t.cdda;
        io.field(d.first_step_pending);
        io.field(d.subq_valid);
        io.field(d.play_track);
        io.field(d.sectors_since_play);
        io.field(d.delay_fill);
        io.field(d.slot);
        io.field(d.last_report_tens);
        io.bytes(d.delay_line, sizeof d.delay_line);
        io.bytes(d.async_bytes, sizeof d.async_bytes);
        io.field(d.async_type);
        io.field(d.async_count);
    }
    if (t.flags & kDriveBit) {
        io.field(t.head_valid);
        io.field(t.head_lba);
        io.field(t.head_target);
        io.field(t.head_due);
        io.field(t.hold_logical);
        io.field(t.reset_phase);
        io.field(t.subq_lba);
    }
    io.field(t.lid_notice);
    io.field(t.lid_response);
    if (t.flags & kFifoBit) {
        io.bytes(t.fifo.bytes, sizeof t.fifo.bytes);
        io.field(t.fifo.rd);
        io.field(t.fifo.end);
        io.bytes(t.fifo.sector, sizeof t.fifo.sector);
        io.field(t.fifo.sector_unloaded);
    }
}

bool bit(uint32_t v) { return v <= 1; }
// The lower end takes in the 150 sectors before sector 0, where the head may stand after a reset
// or a long hold.
bool lba(int32_t v) { return v >= -150 && v <= 450000; }

// Runs before anything is copied. It repeats the switch comparison, because fields gives no result
// of its own when the switches differ.
bool valid(const Tail& t) {
    if (t.flags != source_snapshot_flags() || t.seek_paused > 1 || !lba(t.read_start_lba)) return false;
    if (!bit(t.lid_open) || !bit(t.lid_report) || !bit(t.lid_irq_pending)) return false;
    if (t.flags & kClockBit) {
        const CdTape& tape = source_clock_tape();
        // The three counts are nested: calls up to cursor, cursor up to the saved count, saved
        // count up to the length of the loaded tape. A longer tape is thus accepted if its
        // identity matches.
        if (t.tape_count > tape.count || t.cursor > t.tape_count || t.calls > t.cursor) return false;
        if (!cd_tape_identity_matches(tape, t.identity, t.tape_count, t.cursor)) return false;
        // The phases are those of source_try_release: -1 after a command write, 0 after a
        // parameter, 1 before execution. The argument count is unsigned here, so a negative one
        // turns into a huge number and is refused.
        if (t.phase < -1 || t.phase > 1 || t.args_remaining > 16) return false;
    }
    if (t.flags & kCddaBit) {
        const SourceCdda& d = t.cdda;
        if (!bit(d.first_step_pending) || !bit(d.subq_valid) || d.play_track < -1 || d.play_track > 254) return false;
        if (d.delay_fill > 2 || d.slot > 1 || (d.last_report_tens > 15 && d.last_report_tens != 255)) return false;
        if (d.async_type > 5 || d.async_count > 8) return false;
    }
    if (t.flags & kDriveBit) {
        // The target may not be negative although the head may, as the hold point is a real sector
        // while the head circles below it.
        if (!bit(t.head_valid) || !lba(t.head_lba) || t.head_target < 0 || t.head_target > 450000) return false;
        // A valid head needs a due time; with 0, source_walk_head would step through every period
        // since time zero.
        if ((t.head_valid && t.head_due == 0) || !bit(t.hold_logical) || t.reset_phase > 3 || !lba(t.subq_lba))
            return false;
    }
    // Keeps the read index and both lengths inside their arrays, since the FIFO code indexes and
    // copies with them unchecked.
    if ((t.flags & kFifoBit) &&
        (t.fifo.rd > t.fifo.end || t.fifo.end > sizeof t.fifo.bytes || t.fifo.sector_unloaded > sizeof t.fifo.sector))
        return false;
    // Without the tray switch there can be no lid notice or response, so either one set marks a
    // state that does not fit.
    if (!(t.flags & kTrayBit) && (t.lid_notice || t.lid_response)) return false;
    return bit(t.lid_notice);
}

// Copies every group whatever the switches are; fields later leaves out those that are off.
Tail capture(const CdromController& c) {
    Tail t;
    t.flags = source_snapshot_flags();
    t.seek_paused = c.s_source_seek_paused;
    t.read_start_lba = c.src.read_start_lba;
    t.dataready_present = c.pending_present_due;
    // An inactive command is saved with 0, so a leftover deadline does not make two equal states
    // differ.
    t.pending_due = c.pending.active ? c.pending.due : 0;
    t.irq_present = c.cdrom_irq_present_due;
    t.timing_next = c.s_cd_timing_next_due;
    t.lid_due = c.s_lid.due;
    t.lid_open = c.s_lid.open;
    t.lid_report = c.s_lid.report;
    t.lid_irq_pending = uint32_t(c.s_lid_irq_pending);
    t.command_due = c.src.command_due;
    t.ready_due = c.src.ready_due;
    t.reset_due = c.src.reset_due;
    const CdTape& tape = source_clock_tape();
    std::memcpy(t.identity, tape.identity, 32);
    t.tape_count = tape.count;
    t.cursor = tape.cursor;
    t.calls = source_clock_calls();
    t.phase = c.src.command_phase;
    t.args_remaining = uint32_t(c.src.args_remaining);
    t.cdda = c.src_cdda;
    t.head_valid = uint32_t(c.src.head_valid);
    t.head_lba = c.src.head_lba;
    t.head_target = c.src.head_target;
    t.head_due = c.src.head_due;
    t.hold_logical = uint32_t(c.src.hold_logical);
    t.reset_phase = uint32_t(c.src.reset_phase);
    t.subq_lba = c.src.subq_lba;
    t.lid_notice = c.src.lid_notice_pending;
    t.lid_response = c.src.lid_response;
    t.fifo = c.src_fifo;
    return t;
}

// Writes only the groups whose switch is on, leaving the others in the target as they were.
void apply(const Tail& t, CdromController& c) {
    c.s_source_seek_paused = t.seek_paused;
    c.src.read_start_lba = t.read_start_lba;
    c.pending_present_due = t.dataready_present;
    // Relies on the target's pending.active already holding its restored value, so the rest of the
    // controller has to be loaded first.
    if (c.pending.active) c.pending.due = t.pending_due;
    c.cdrom_irq_present_due = t.irq_present;
    c.s_cd_timing_next_due = t.timing_next;
    c.s_lid.due = t.lid_due;
    c.s_lid.open = t.lid_open;
    c.s_lid.report = t.lid_report;
    c.s_lid_irq_pending = int32_t(t.lid_irq_pending);
    c.src.lid_notice_pending = t.lid_notice;
    c.src.lid_response = t.lid_response;
    if (t.flags & kFifoBit) c.src_fifo = t.fifo;
    if (t.flags & kClockBit) {
        c.src.command_due = t.command_due;
        c.src.ready_due = t.ready_due;
        c.src.reset_due = t.reset_due;
        c.src.command_phase = t.phase;
        c.src.args_remaining = int32_t(t.args_remaining);
        // Only noted here; the tape itself stays put until the commit.
        s_restored_tape = {true, t.cursor, t.calls};
    }
    if (t.flags & kCddaBit) c.src_cdda = t.cdda;
    if (t.flags & kDriveBit) {
        c.src.head_valid = int32_t(t.head_valid);
        c.src.head_lba = t.head_lba;
        c.src.head_target = t.head_target;
        c.src.head_due = t.head_due;
        c.src.hold_logical = int32_t(t.hold_logical);
        c.src.reset_phase = int32_t(t.reset_phase);
        c.src.subq_lba = t.subq_lba;
    }
}

}  // namespace

uint32_t source_snapshot_flags() {
    const ReferenceFlags& r = cdrom_ctl().s_ref;
    // The position in this list is the bit number and must agree with the constants above:
    // source_clock is 5, drive 6, cdda 7, dma 10 and tray 14. New switches belong at the end.
    const bool bits[] = {r.firmware,     r.cold_status, r.toc_seek, r.explicit_seek, r.read_pipeline,
                         r.source_clock, r.drive,       r.cdda,     r.jitter_first,  r.xa_eof,
                         r.dma,          r.lid_262,     r.lid_242,  r.lid_27,        r.tray};
    uint32_t word = 0;
    for (uint32_t i = 0; i < sizeof bits; ++i) word |= uint32_t(bits[i]) << i;
    return word;
}

uint32_t source_snapshot_size() {
    // Bit 3, explicit_seek, needs no tail: alone or with all switches off, the size is 0, nothing
    // is written and only an empty tail is accepted.
    if ((source_snapshot_flags() & ~(1u << 3)) == 0) return 0;
    Tail t = capture(cdrom_ctl());
    StateSection io = StateSection::sizing();
    fields(io, t);
    return io.offset();
}

bool source_snapshot_emit(uint8_t* out, uint32_t capacity) {
    if ((source_snapshot_flags() & ~(1u << 3)) == 0) return true;
    Tail t = capture(cdrom_ctl());
    StateSection io = StateSection::writing(out, capacity);
    fields(io, t);
    // The buffer must be filled exactly, so capacity has to come from source_snapshot_size under
    // the same switches.
    return io.ok() && io.offset() == capacity;
}

int source_snapshot_parse(const uint8_t* bytes, uint32_t size, CdromController* staged) {
    if ((source_snapshot_flags() & ~(1u << 3)) == 0) return size == 0;
    if (!bytes || size < 4) return 0;
    Tail t;
    StateSection io = StateSection::reading(bytes, size);
    fields(io, t);
    // Leftover bytes are refused along with missing ones, which also catches a tail whose layout
    // differs.
    if (!io.consumed_all() || !valid(t)) return 0;
    // A null target makes this a mere check, with neither controller nor tape position touched.
    if (staged) apply(t, *staged);
    return 1;
}

// Meant for the moment the whole state is accepted. Clearing the note afterwards makes a second
// call harmless, and it does nothing if the state had no clock group.
void source_snapshot_commit_tape() {
    if (!s_restored_tape.staged) return;
    source_clock_tape().cursor = s_restored_tape.cursor;
    source_clock_set_calls(s_restored_tape.calls);
    s_restored_tape = TapePosition{};
}

}  // namespace cdrom
