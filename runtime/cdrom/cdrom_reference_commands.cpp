// The commands the reference drive model executes itself: reads, seeks, Pause, Init, the position
// reports and ReadTOC, with the drive head that a pausing drive walks around its hold point.
#include <cstdio>
#include <cstdlib>

#include "psx/debug_hooks.h"
#include "psx/spu.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

// Runs drive commands when the matching reference switches are on: source_exec_command returns 1
// for a command it has dealt with and 0 to leave it to the caller. Handlers with a second response
// push the first one and book the completion through schedule_pending. The head lives in the
// shared SourceModel: place_head sets it and source_walk_head brings it up to the present when
// somebody needs it. Delays depend on the old state, so they are worked out before reading or
// audio is stopped. Init leaves a reset running with its own deadline, which source_process_reset
// finishes.
constexpr uint64_t kNever = ~0ull;
constexpr uint64_t kClampMax = 2147483647;

[[noreturn]] void refuse(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
    std::exit(2);
}

// Results must fit a signed 32-bit value as well, because source_start_read_stream stores one in
// read_delay as int32_t.
uint32_t clamp31(uint64_t v) { return uint32_t(v > kClampMax ? kClampMax : v); }

uint32_t period() { return (cdrom_ctl().mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle; }

bool drive_model() { return cdrom_ctl().s_ref.drive; }

// Takes motor, pause and speed from the controller as they are at the call, so it has to run
// before a command changes stat_reg, mode_reg or the pause flag. Positions before sector 0 count
// as sector 0.
SourceSeek seek_from_here(int32_t from, int32_t to) {
    const CdromController& c = cdrom_ctl();
    SourceSeek s;
    s.from = from < 0 ? 0 : from;
    s.to = to < 0 ? 0 : to;
    s.motor = (c.stat_reg & 0x02) != 0;
    s.paused = c.s_source_seek_paused != 0;
    s.double_speed = (c.mode_reg & 0x80) != 0;
    s.drive = c.s_ref.drive;
    return s;
}

// Where a seek starts: a running read is two sectors ahead of its position, an idle drive model's
// head where it was walked to.
int32_t seek_position(bool walk) {
    CdromController& c = cdrom_ctl();
    if (c.reading) return next_read_lba() + 2;
    if (drive_model() && c.src.head_valid) {
        // The implicit seek of a read asks for the head at the present moment; cmd_seek passes
        // false and measures from wherever the last walk left it.
        if (walk) source_walk_head();
        return c.src.head_lba;
    }
    const int32_t lba = next_read_lba();
    return lba < 0 ? 0 : lba;
}

// The head is held at -150 or above, but the target keeps the value given. Callers that start the
// head short of its goal therefore overwrite head_target afterwards. The due time is that of the
// first step, and kNever parks the head.
void place_head(int32_t lba, uint64_t due) {
    SourceModel& m = cdrom_ctl().src;
    m.head_valid = 1;
    m.head_lba = lba < -150 ? -150 : lba;
    m.head_target = lba;
    m.head_due = due;
}

void invalidate_head() { cdrom_ctl().src.head_valid = 0; }

void stop_everything_for_seek() {
    CdromController& c = cdrom_ctl();
    stop_read();
    stop_cdda();
    if (c.s_ref.source_clock) source_cdda_stop();
    reset_xa();
    spu_cd_audio_reset();
    // Only 0xFE is turned into 0xFF. Both mean "no header" to no_header(), while a lower value
    // survives the seek and GetlocL can still answer from it afterwards.
    if (c.last_sector_have_raw == 0xFE) c.last_sector_have_raw = 0xFF;
}

bool no_header() { return cdrom_ctl().last_sector_have_raw >= 0xFE; }

void cmd_read(uint8_t command) {
    CdromController& c = cdrom_ctl();
    if (!has_disc()) {
        resp_push(c.stat_reg | 1);
        return set_response(5);
    }
    if (disc_all_audio()) return respond_error(0x40);
    // A Read that asks for the place the running read has already reached is just acknowledged,
    // and the stream goes on undisturbed. A pending Setloc to another sector falls through and
    // restarts it.
    if (c.reading && (!c.setloc_pending || c.s_setloc_lba == next_read_lba())) {
        c.setloc_pending = 0;
        return respond_stat(3);
    }
    // The status goes out before the stream starts, so the response does not yet show the seek or
    // read bit set by source_start_read_stream.
    resp_push(c.stat_reg);
    set_response(3);
    source_start_read_stream(command);
}

void cmd_pause() {
    CdromController& c = cdrom_ctl();
    // Has to come first: the delay depends on the reading, CD-DA and pause flags that the next
    // lines change. The call also moves the read position back and places the head.
    const uint32_t delay = source_pause_complete_delay_cycles();
    const uint8_t before = c.stat_reg;
    const bool cdda = c.cdda_playing != 0;
    stop_read();
    c.s_source_seek_paused = 1;
    stop_cdda();
    source_cdda_stop();
    resp_push(before);
    // Drops the read (0x20), seek (0x40) and play (0x80) bits and keeps the motor bit, so a status
    // of 0x22 becomes 0x02.
    c.stat_reg = uint8_t(before & 0x1F);
    if (!cdda) {
        reset_xa();
        spu_cd_audio_reset();
    }
    set_response(3);
    schedule_pending(0x09, delay);
    probe_add(cdrom_stats().s_cd_probe_pause, delay);
}

void cmd_seek(uint8_t command) {
    CdromController& c = cdrom_ctl();
    if (!has_disc()) {
        resp_push(c.stat_reg | 5);
        return set_response(5);
    }
    const int32_t target = c.s_setloc_lba < 0 ? 0 : c.s_setloc_lba;
    // Measured while the old read, pause flag and motor bit still stand; stop_everything_for_seek
    // and the lines after it would change the distance and the surcharges.
    const SourceSeek s = seek_from_here(seek_position(false), target);
    // With no valid head, source_seek_complete places a new one for command 0x16; a head left
    // valid would make it keep the old place.
    invalidate_head();
    uint64_t t = source_seek_base_cycles(s);
    // Command 0x15 pays for sectors passing under the head on top of the travel: two periods with
    // the drive model, one without.
    if (command == 0x15) t += uint64_t(period()) * (drive_model() ? 2 : 1);
    t = clamp31(t);
    if (c.s_ref.source_clock) t = clamp31(t + source_clock_random(25000));
    resp_push(c.stat_reg);
    set_response(3);
    cdrom_state().s_stream_generation++;
    stop_everything_for_seek();
    // Clears read and play, and sets motor and seek: 0x22 & 0x1D is 0, so the result is 0x42. Bits
    // 0, 2, 3 and 4 are carried over.
    c.stat_reg = uint8_t((c.stat_reg & 0x1D) | 0x42);
    c.read_min = c.seek_min;
    c.read_sec = c.seek_sec;
    c.read_sect = c.seek_sect;
    set_read_position(target);
    c.s_source_seek_paused = 0;
    schedule_pending(command, uint32_t(t));
    probe_add(cdrom_stats().s_cd_probe_seek, t);
}

void cmd_readtoc() {
    CdromController& c = cdrom_ctl();
    if (c.last_sector_have_raw == 0xFE) c.last_sector_have_raw = 0xFF;
    resp_push(c.stat_reg);
    set_response(3);
    uint64_t t;
    if (!(c.stat_reg & 0x02)) {
        // Equal to the 33888800 cycles that source_seek_base_cycles charges a stopped motor for
        // reaching sector 0, plus the 30000000 added in the other branch.
        t = 63888800;
        if (c.s_ref.source_clock) t += source_clock_random(25000);
    } else {
        // The start is refined step by step and the last match wins: a valid drive head beats the
        // read position of a paused drive, which beats the last delivered sector.
        int32_t from = c.last_sector_lba < 0 ? 0 : c.last_sector_lba;
        if (c.s_ref.source_clock && !c.reading && c.s_source_seek_paused) from = next_read_lba();
        if (drive_model() && c.src.head_valid) from = c.src.head_lba;
        SourceSeek s = seek_from_here(from, 0);
        // Replaces the stored pause flag by what the drive is doing now: any play, seek or read
        // bit, or a running read, means it is not paused.
        s.paused = !(c.stat_reg & 0xE0) && !c.reading;
        t = source_seek_base_cycles(s);
        if (c.s_ref.source_clock) t = clamp31(t + source_clock_random(25000));
        // Leaves room for the next addition: 2117483647 + 30000000 is exactly 2147483647, the
        // limit of clamp31.
        if (t > 2117483647) t = 2117483647;
        t += 30000000;
    }
    c.s_source_seek_paused = 1;
    if (drive_model()) {
        // The head is not moved here. With target 0 and this hold mode, source_walk_head takes it
        // back 8 sectors a period until it is below -1, and then it circles there.
        c.src.hold_logical = 0;
        c.src.head_target = 0;
        clear_dataready_pend();
    }
    schedule_pending(0x1E, clamp31(t));
}

void cmd_getlocl() {
    const CdromController& c = cdrom_ctl();
    // Without a sector header to report, during a seek or during CD-DA, the answer is an error:
    // status with bit 0 set, then 0x80.
    if ((c.stat_reg & 0x40) || c.cdda_playing || no_header()) {
        resp_push(c.stat_reg | 1);
        resp_push(0x80);
        set_response(5);
        return;
    }
    respond_getlocl_position(c);
}

void cmd_getlocp() {
    CdromController& c = cdrom_ctl();
    const IsoHandle iso = cdrom_state().iso_handle;
    int track = 1;
    int32_t start = 0, pos;
    if (c.cdda_playing) {
        track = c.cdda_track;
        start = iso ? iso_cdda_track_start_lba(iso, track) : 0;
        pos = c.cdda_lba;
    } else if (c.reading) {
        pos = next_read_lba();
        const bool seeking = (c.stat_reg & 0x40) != 0;
        // Once the seek is over, a pipelined read or the drive model has the head one sector past
        // the next one to deliver, so the report is one higher.
        const bool ahead = (c.s_ref.read_pipeline || drive_model()) && !seeking;
        // Late in a seek the head counts as having arrived: the extra sector is added as soon as
        // the remaining delay is no more than one paced sector period.
        const bool due_soon =
            seeking && c.s_ref.source_clock && uint32_t(c.read_delay) <= read_pace(period());
        if (ahead || due_soon) pos += 1;
    } else if (drive_model() && c.src.head_valid) {
        // The walk must precede the read of subq_lba, which holds the sector the head passed in
        // its latest step, not the one it stands on now.
        source_walk_head();
        pos = c.src.subq_lba;
    } else {
        pos = no_header() ? next_read_lba() : c.last_sector_lba;
    }
    // Both times stop at zero. Sector 4650 of a track starting at 0 gives 01:02:00 within the
    // track (4650 / 4500 = 1, 62 % 60 = 2) and, 150 sectors later, 01:04:00 on the disc.
    const int32_t rel = pos - start > 0 ? pos - start : 0;
    const int32_t abs = pos + 150 > 0 ? pos + 150 : 0;
    resp_push(bcd(track));
    resp_push(0x01);
    resp_push(bcd(rel / 4500));
    resp_push(bcd((rel / 75) % 60));
    resp_push(bcd(rel % 75));
    resp_push(bcd(abs / 4500));
    resp_push(bcd((abs / 75) % 60));
    resp_push(bcd(abs % 75));
    set_response(3);
}

void cmd_test(const uint8_t* p, int n) {
    // A call without parameters becomes -1, matches no subcommand and gets the plain status.
    const int sub = n >= 1 ? p[0] : -1;
    if (sub == 0x20 && cdrom_ctl().s_ref.firmware) {
        for (uint8_t b : {0x97, 0x01, 0x10, 0xC2}) resp_push(uint8_t(b));
    } else if (sub == 0x05) {
        resp_push(0x00);
        resp_push(0x00);
    } else {
        resp_push(cdrom_ctl().stat_reg);
    }
    set_response(3);
}

// Under the reference lid models a closed lid's spin-up still runs while its time is pending.
bool spinning_up_after_lid_close() {
    const CdromController& c = cdrom_ctl();
    return reference_lid_model() && !c.s_lid.open && c.s_lid.due;
}

// Commands the "octoshock-2.7" and "octoshock-2.4.2" drives refuse while spinning up.
bool refused_while_spinning_up(uint8_t command) {
    const ReferenceFlags& r = cdrom_ctl().s_ref;
    if (!(r.lid_27 || r.lid_242) || !spinning_up_after_lid_close()) return false;
    // GetStat (0x01), Stop (0x08) and Init (0x0A) are outside these ranges. Stop has its own
    // refusal in source_exec_command, which applies to every reference lid model.
    return (command >= 0x03 && command <= 0x09) || command == 0x10 || command == 0x11 ||
           (command >= 0x13 && command <= 0x16) || command == 0x1A || command == 0x1B;
}

void cmd_getstat() {
    CdromController& c = cdrom_ctl();
    if (has_disc()) {
        if (!drive_model()) c.stat_reg |= 0x02;
        resp_push(c.stat_reg);
        // Cleared after the push, so the lid bit is seen in one more status after a disc is
        // present and is gone from the next.
        c.stat_reg &= uint8_t(~0x10);
    } else {
        c.stat_reg |= 0x10;
        resp_push(c.stat_reg);
    }
    if (c.s_lid.report) {
        c.s_lid.report = 0;
        c.stat_reg &= uint8_t(~0x10);
    }
    set_response(3);
}

void cmd_init() {
    CdromController& c = cdrom_ctl();
    SourceModel& m = c.src;
    const bool read_seeking = c.reading && (c.stat_reg & 0x40);
    // Ends the process with exit code 2 before any response or state change, since the drive model
    // has no timing for Init in these two states.
    if (drive_model() && (c.cdda_playing || read_seeking))
        refuse("[CDROM] Init during CD-DA or an unfinished read seek is outside the qualified drive profile\n");
    respond_stat(3);
    if (!drive_model()) {
        // A second Init during a running reset keeps the first deadline and only books another
        // completion. That completion is due in 256 cycles, and source_reset_holds_init moves it
        // to the end of the reset.
        if (!m.reset_due) {
            stop_read();
            stop_cdda();
            source_cdda_stop();
            m.reset_due = now() + 1136000;
            c.stat_reg = has_disc() ? 0x02 : 0x10;
        }
        schedule_pending(0x0A, 256);
        return;
    }
    c.cd_muted = 0;
    // Saved for the seek computed further down, because stat_reg gets the motor bit and the pause
    // flag is cleared before then.
    const bool motor = (c.stat_reg & 0x02) != 0;
    const bool paused = c.s_source_seek_paused != 0;
    c.mode_reg = 0x20;
    c.s_setloc_lba = 0;
    c.setloc_pending = 0;
    // The reset is still on its way to sector 0, so its seek, draws and deadline stay as they are.
    if (m.reset_phase == 1) return schedule_pending(0x0A, 256);
    if (!has_disc()) return schedule_pending(0x0A, 70000);
    int32_t from;
    // Same rule as seek_position, read before stop_read ends the running read that decides the
    // branch.
    if (c.reading)
        from = next_read_lba() + 2;
    else if (m.head_valid)
        from = m.head_lba;
    else
        from = next_read_lba();
    stop_read();
    stop_cdda();
    source_cdda_stop();
    reset_xa();
    spu_cd_audio_reset();
    empty_fifo_and_ring();
    c.request_reg &= 0x7F;
    c.stat_reg = uint8_t((c.stat_reg & 0x1D) | 0x42);
    c.s_source_seek_paused = 0;
    uint32_t j, f;
    // The order of the draws matters because the two have different bounds: swapping them gives
    // each value the other's place on the tape and changes both times.
    if (c.s_ref.jitter_first) {
        j = source_clock_random(25000);
        f = source_clock_random(3250000);
    } else {
        f = source_clock_random(3250000);
        j = source_clock_random(25000);
    }
    SourceSeek s;
    s.from = from < 0 ? 0 : from;
    s.to = 0;
    s.motor = motor;
    s.paused = paused;
    s.drive = true;
    const uint64_t seek = uint64_t(source_seek_base_cycles(s)) + j;
    // Phase 1 marks the seek home. The head is parked at 0 with no due time, so source_walk_head
    // leaves it alone until source_process_reset places it again.
    m.reset_phase = 1;
    place_head(0, kNever);
    // The reset lasts as long as the slower of seek and random time. From sector 45000 with the
    // motor running, the seek is 45000 * 1568 / 15 = 4704000 plus 10160640, or 14864640 cycles
    // before jitter.
    m.reset_due = now() + (seek > f ? seek : f);
    schedule_pending(0x0A, 4100000);
}

// Puts Setloc and the read position back to the start of the disc: 00:02:00 is sector 0, as disc
// time runs 150 sectors ahead. Both reset paths end here.
void end_reset_positions() {
    CdromController& c = cdrom_ctl();
    c.s_setloc_lba = 0;
    c.setloc_pending = 0;
    c.setloc_seek_far = 0;
    c.seek_min = 0;
    c.seek_sec = 2;
    c.seek_sect = 0;
    set_read_position(0);
}

}  // namespace

void source_reset_head() {
    SourceModel& m = cdrom_ctl().src;
    m.head_valid = 0;
    m.head_due = kNever;
    m.subq_lba = -1;
}

void process_source_lid_notice() {
    CdromController& c = cdrom_ctl();
    SourceModel& m = c.src;
    if (!c.s_ref.tray || !m.lid_notice_pending) return;
    m.lid_notice_pending = 0;
    // Taken before the stops below clear these flags; together with the outstanding command it
    // decides whether the guest is told at all.
    const bool busy = c.reading || c.cdda_playing || (c.stat_reg & 0x40) || c.s_source_seek_paused;
    const bool outstanding = c.pending.active != 0;
    // The head is first brought up to the present and then frozen, so the time before the lid
    // opened still counts.
    source_walk_head();
    m.head_due = kNever;
    stop_read();
    stop_cdda();
    source_cdda_stop();
    reset_xa();
    spu_cd_audio_reset();
    clear_dataready_pend();
    c.s_source_seek_paused = 0;
    c.stat_reg = 0x10;
    if (c.pending.active) {
        c.pending.active = 0;
        trace_cdrom('X', 0, c.pending.command, 0);
    }
    // An idle drive with no completion outstanding changes state silently, without an interrupt.
    if (!busy && !outstanding) return;
    m.lid_response = busy ? 0x16 : 0x14;
    c.s_lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
}

bool source_read_models() {
    const ReferenceFlags& r = cdrom_ctl().s_ref;
    return r.read_pipeline || r.source_clock || r.toc_seek || r.explicit_seek;
}

// Catches up on all the steps that fell due since the last call, one per sector period at the
// speed set now. The head climbs one sector a step and drops back 8 once it reaches the limit.
// Holding target 100 with hold_logical set, the limit is 101, so it passes 93 to 101 and starts
// again at 93; without hold_logical it circles from 91 to 99.
void source_walk_head() {
    CdromController& c = cdrom_ctl();
    SourceModel& m = c.src;
    if (!c.s_ref.drive || !m.head_valid || now() < m.head_due) return;
    const int32_t last = m.hold_logical ? m.head_target + 1 : m.head_target - 1;
    const uint64_t per = period();
    auto first_step = [&] {
        m.head_due += per;
        m.subq_lba = m.head_lba;
        // Below the limit the head goes on by one, otherwise it jumps back. The floor of -150
        // applies to the jump.
        m.head_lba += m.head_lba < last ? 1 : -8;
        if (m.head_lba < -150) m.head_lba = -150;
    };
    first_step();
    while (now() >= m.head_due) {
        if (m.head_lba >= last) {
            first_step();
        } else {
            m.head_due += per;
            m.subq_lba = m.head_lba;
            m.head_lba += 1;
        }
    }
}

uint32_t source_implicit_seek_cycles() {
    const CdromController& c = cdrom_ctl();
    return source_seek_cycles(seek_from_here(seek_position(true), c.s_setloc_lba));
}

void source_start_read_stream(uint8_t command) {
    CdromController& c = cdrom_ctl();
    const int32_t target = c.setloc_pending ? c.s_setloc_lba : next_read_lba();
    // The cost must be known before the head is invalidated and setloc_pending is cleared, because
    // both take part in finding where the seek starts and ends.
    const uint32_t seek = implicit_read_seek_cycles();
    if (c.s_ref.source_clock) invalidate_head();
    c.last_sector_have_raw = 0xFF;
    c.read_has_sector = 0;
    stop_cdda();
    source_cdda_stop();
    c.stat_reg &= 0x7F;
    empty_fifo_and_ring();
    c.request_reg &= 0x7F;
    clear_dataready_pend();
    if (c.mode_reg & 0x40) {
        reset_xa();
        spu_cd_audio_reset();
    }
    if (c.setloc_pending) {
        c.read_min = c.seek_min;
        c.read_sec = c.seek_sec;
        c.read_sect = c.seek_sect;
        c.setloc_pending = 0;
    }
    if (c.s_ref.source_clock) {
        // Remembered as the lower bound for a later Pause, which steps back two sectors but not
        // past the start of the read.
        c.src.read_start_lba = target;
        set_read_position(target);
    }
    if (drive_model()) c.src.hold_logical = 1;
    c.read_cmd = command;
    const bool dbl = (c.mode_reg & 0x80) != 0;
    // With the read pipeline the first sector takes half as long again: 1354752 cycles against
    // 903168 at single speed, and half of each at double speed.
    uint64_t first = c.s_ref.read_pipeline ? (dbl ? 677376 : 1354752) : (dbl ? 451584 : 903168);
    // The pace adjustment is left out while XA is streaming or when either mode bit in 0x48 is
    // set.
    if (!c.xa_stream_active && !(c.mode_reg & 0x48)) first = read_pace(uint32_t(first));
    const uint32_t f = clamp31(first + seek);
    c.read_delay = int32_t(f);
    c.s_cd_timing_next_due = now() + f;
    c.s_source_seek_paused = 0;
    open_stream_window();
    probe_add(cdrom_stats().s_cd_probe_read_start, f);
    c.s_accel_block_accum = 0;
    c.reading = 1;
    // A read that needs no seek shows the read bit at once; otherwise the seek bit stands in its
    // place.
    c.stat_reg = uint8_t((c.stat_reg & 0x1F) | 0x02 | (seek ? 0x40 : 0x20));
    g_debug_hooks.event_ring_record_aux(9, 18, f);
    cd_bisect_read_arm(command);
}

// Not a pure query: besides the delay it sets the read position under source_clock and places the
// head under the drive model. Call it once per Pause, while the old state still stands.
uint32_t source_pause_complete_delay_cycles() {
    CdromController& c = cdrom_ctl();
    SourceModel& m = c.src;
    const bool clock = c.s_ref.source_clock;
    int64_t n;
    if (c.s_ref.cdda && c.cdda_playing) {
        n = source_cdda_pause_position();
        if (clock) {
            // For a read begun at 1000, position 1010 goes back to 1008, but 1001 goes back to
            // 1000 and not to 999.
            if (n - 2 > m.read_start_lba) n -= 2; else n = m.read_start_lba;
            set_read_position(int32_t(n));
        }
    } else if (c.reading) {
        n = next_read_lba();
        if (clock) {
            if (n - 2 > m.read_start_lba) n -= 2; else n = m.read_start_lba;
            set_read_position(int32_t(n));
        }
    } else if (!drive_model()) {
        if (!(c.stat_reg & 0xA0)) return kIrqDelay;
        n = c.last_sector_lba;
    } else if ((c.stat_reg & 0x02) && !c.s_source_seek_paused) {
        if (m.head_valid) {
            source_walk_head();
            n = m.head_lba - (m.hold_logical ? 2 : 0);
        } else {
            n = next_read_lba();
        }
    } else if (c.stat_reg & 0xA0) {
        n = c.last_sector_lba;
    } else {
        return kIrqDelay;
    }
    if (drive_model()) place_head(int32_t(n), now() + period());
    // The 64-bit product is needed: 450000 * 42596 is over 19 billion. Sector 0 gives 1124584
    // cycles, sector 450000 gives 5384184, and single speed doubles either.
    uint64_t d = uint64_t(n < 0 ? 0 : n) * 42596 / 4500 + 1124584;
    if (!(c.mode_reg & 0x80)) d *= 2;
    if (drive_model()) d += source_clock_random(100000);
    return clamp31(d);
}

// A return of 0 does not mean nothing happened: Stop, Pause and Init update the pause flag before
// handing the command back.
int source_exec_command(uint8_t command, const uint8_t* p, int n) {
    CdromController& c = cdrom_ctl();
    const ReferenceFlags& r = c.s_ref;
    if (refused_while_spinning_up(command)) {
        respond_error(0x80);
        return 1;
    }
    // Only GetStat and Init may run during a reset without the drive model; anything else ends the
    // process.
    if (r.source_clock && !r.drive && c.src.reset_due && command != 0x01 && command != 0x0A)
        refuse("[CDROM] Source command during drive reset is unqualified\n");
    const bool seek_models = r.toc_seek || r.explicit_seek;
    switch (command) {
        case 0x01:
            if (!r.cold_status && !r.lid_262) return 0;
            cmd_getstat();
            return 1;
        case 0x03:
            if (!r.cdda) return 0;
            source_cdda_play(p, n);
            return 1;
        case 0x07:
            if (!r.cdda) return 0;
            source_cdda_motor_on();
            return 1;
        case 0x0E:
            if (!r.cdda || !c.cdda_playing) return 0;
            source_cdda_setmode(p, n);
            return 1;
        case 0x06:
        case 0x1B:
            if (!source_read_models()) return 0;
            cmd_read(command);
            return 1;
        case 0x08:
            if (spinning_up_after_lid_close()) {
                resp_push(c.stat_reg | 1);
                resp_push(0x80);
                set_response(5);
                return 1;
            }
            // Done before the CD-DA switch is tested, so the flag is also right when the caller
            // carries out the Stop.
            c.s_source_seek_paused = 0;
            if (r.lid_27) {
                source_walk_head();
                c.src.head_due = kNever;
            }
            if (!r.cdda) return 0;
            source_cdda_stop_command();
            return 1;
        case 0x09:
            if (!r.source_clock) {
                c.s_source_seek_paused = 1;
                return 0;
            }
            cmd_pause();
            return 1;
        case 0x0A:
            if (!r.source_clock) {
                c.s_source_seek_paused = has_disc() ? 1 : 0;
                return 0;
            }
            cmd_init();
            return 1;
        case 0x10:
            if (!(r.source_clock || r.read_pipeline || seek_models || r.cdda)) return 0;
            cmd_getlocl();
            return 1;
        case 0x11:
            if (!(r.source_clock || r.read_pipeline || seek_models || r.cdda || r.drive)) return 0;
            // Once CD-DA has a valid subchannel position, that one is reported instead of a
            // position derived from the head or read.
            if (r.cdda && c.src_cdda.subq_valid)
                source_cdda_getlocp();
            else
                cmd_getlocp();
            return 1;
        case 0x15:
        case 0x16:
            if (!r.explicit_seek) return 0;
            cmd_seek(command);
            return 1;
        case 0x19:
            if (!r.firmware && !(r.source_clock && n >= 1 && p[0] == 0x05)) return 0;
            cmd_test(p, n);
            return 1;
        case 0x1E:
            if (!r.toc_seek) return 0;
            cmd_readtoc();
            return 1;
        default: return 0;
    }
}

void source_seek_complete(uint8_t command) {
    CdromController& c = cdrom_ctl();
    if (!drive_model()) return;
    SourceModel& m = c.src;
    const int32_t target = next_read_lba();
    // Starts the head 6 sectors before the target, so it walks up to it and then circles. The
    // target is set again because place_head has just stored the shortened position there.
    if (command == 0x15) {
        m.hold_logical = 1;
        place_head(target - 6, now() + period());
        m.head_target = target;
    } else if (!m.head_valid) {
        m.hold_logical = 0;
        place_head(target - 8, now() + 2 * uint64_t(period()));
        m.head_target = target;
        m.subq_lba = target - 9;
        c.stat_reg &= 0x1F;
    }
    source_walk_head();
}

bool source_reset_holds_init() {
    CdromController& c = cdrom_ctl();
    if (!c.s_ref.source_clock || !c.src.reset_due) return false;
    const uint64_t later = now() + 256;
    c.pending.active = 1;
    // The later of the two times keeps the completion from arriving before the reset is over, and
    // leaves at least 256 cycles between tries.
    c.pending.due = later > c.src.reset_due ? later : c.src.reset_due;
    return true;
}

void source_process_reset() {
    CdromController& c = cdrom_ctl();
    SourceModel& m = c.src;
    if (!c.s_ref.source_clock || !m.reset_due || now() < m.reset_due) return;
    if (!drive_model()) {
        m.reset_due = 0;
        if (!c.irq_flag && source_gate_open()) {
            resp_clear();
            respond_stat(2);
        }
        c.cd_muted = 0;
        spu_cd_audio_reset();
        reset_xa();
        c.mode_reg = 0x20;
        c.s_source_seek_paused = 1;
        end_reset_positions();
        return;
    }
    if (m.hold_logical) {
        // Walks the head over sectors 1 and 2, one single-speed period each, before the reset ends
        // in phase 3. A late call makes up for all missed steps, since each deadline is built on
        // the last one and not on now().
        while (m.reset_phase >= 1 && m.reset_phase <= 2 && now() >= m.reset_due) {
            m.head_lba = m.reset_phase;
            m.reset_phase++;
            m.reset_due += kPeriodSingle;
        }
        if (m.reset_phase < 3 || now() < m.reset_due) return;
        place_head(-6, m.reset_due + kPeriodSingle);
    } else {
        place_head(-8, m.reset_due + 2 * uint64_t(kPeriodSingle));
    }
    // place_head has stored -6 or -8 as the target; the hold point after a reset is sector 0.
    m.head_target = 0;
    end_reset_positions();
    c.stat_reg &= uint8_t(~0x40);
    c.s_source_seek_paused = 1;
    m.reset_phase = 0;
    m.reset_due = 0;
    source_walk_head();
}

}  // namespace cdrom
