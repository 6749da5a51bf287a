// The reference CD-DA model: Play seeks with the reference seek time, audio leaves through a
// two-sector delay line, reports and track ends follow the subchannel Q records of the sectors
// played, and their interrupts wait in a one-entry slot until the line and the ready gate are free.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/debug_hooks.h"
#include "psx/spu.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

SourceCddaPlayDebug s_source_cdda_play_debug{};

// Ends the whole process with status 2 when the model meets a case it does not cover, so no caller
// continues with a made-up result.
[[noreturn]] void unqualified() { std::exit(2); }

SourceCdda& rec() { return cdrom_ctl().src_cdda; }

// The subchannel Q record at lba when the image has a valid one (ADR 1).
bool valid_subq(int32_t lba, uint8_t q[12]) {
    const IsoHandle iso = cdrom_state().iso_handle;
    int synthesised = 0;
    return iso && lba >= 0 && iso_read_cdda_subq(iso, uint32_t(lba), q, 12, &synthesised) && (q[0] & 0x0F) == 1;
}

// Keeps the record as the fallback for sectors without a valid one, and as what
// source_cdda_getlocp answers from.
void take_subq(const uint8_t q[12]) {
    CdromController& c = cdrom_ctl();
    std::memcpy(c.s_last_subq, q, 12);
    c.s_last_subq_valid = 1;
    rec().subq_valid = 1;
}

// The first valid record from `from` on in steps of `step`, `count` of them.
void search_subq(int32_t from, int step, int count) {
    uint8_t q[12];
    for (int k = 0; k < count; ++k)
        if (valid_subq(from + step * k, q)) return take_subq(q);
}

// Replaces any entry still waiting, then tries to present at once. If an interrupt is
// unacknowledged or the gate is closed, the entry stays until source_cdda_stream tries again.
void put_async(uint8_t type, const uint8_t* bytes, uint32_t count) {
    SourceCdda& d = rec();
    d.async_type = type;
    d.async_count = count;
    std::memcpy(d.async_bytes, bytes, count);
    source_cdda_present();
}

// Setting delay_fill to 0 is enough to silence old audio: the next two sectors refill the line
// before anything is taken from it.
void reset_playback() {
    SourceCdda& d = rec();
    d.first_step_pending = 0;
    d.sectors_since_play = 0;
    d.delay_fill = 0;
    d.slot = 0;
}

// Ends playback and queues a type 4 interrupt. The byte is passed by value, so a caller can hand
// over the status as it was before the playing bit is cleared here. The two sectors still in the
// delay line are not played.
void data_end(uint8_t byte) {
    CdromController& c = cdrom_ctl();
    c.stat_reg &= 0x7F;
    c.cdda_playing = 0;
    c.cdda_delay = 0;
    c.s_source_seek_paused = 1;
    reset_playback();
    put_async(4, &byte, 1);
}

uint16_t peak_of(const uint8_t* sector, bool right) {
    int peak = 0;
    for (int i = 0; i < kCddaFrames; ++i) {
        const uint8_t* s = sector + 4 * i + (right ? 2 : 0);
        const int v = int16_t(s[0] | s[1] << 8);
        const int a = v < 0 ? -v : v;
        if (a > peak) peak = a;
    }
    // A sample of -32768 has magnitude 32768, which would spill into bit 15. That bit marks the
    // right channel: a right peak of 0x1234 is returned as 0x9234.
    if (peak > 32767) peak = 32767;
    return uint16_t(peak | (right ? 0x8000 : 0));
}

void report(const uint8_t q[12], const uint8_t* sector) {
    CdromController& c = cdrom_ctl();
    SourceCdda& d = rec();
    // The absolute frame is BCD, so its tens digit changes every ten sectors and one report is
    // made per change. source_cdda_play sets the stored digit to 255, which no tens digit equals,
    // so the first valid sector reports.
    const uint32_t tens = q[9] >> 4;
    if (tens == d.last_report_tens) return;
    d.last_report_tens = tens;
    // The channel alternates with the lowest bit of the absolute second.
    const uint16_t peak = peak_of(sector, (q[8] & 1) != 0);
    uint8_t b[8] = {c.stat_reg, q[1], q[2], 0, 0, 0, uint8_t(peak), uint8_t(peak >> 8)};
    // Odd tens report the time within the track, marked by 0x80 in the seconds; even tens report
    // absolute disc time. Frame 0x35 with track second 0x12 sends 0x92, while frame 0x25 sends the
    // absolute time.
    if (q[9] & 0x10) {
        b[3] = q[3];
        b[4] = uint8_t(q[4] | 0x80);
        b[5] = q[5];
    } else {
        b[3] = q[7];
        b[4] = q[8];
        b[5] = q[9];
    }
    put_async(1, b, 8);
}

// One sector step; false when playback ended.
bool step() {
    CdromController& c = cdrom_ctl();
    SourceCdda& d = rec();
    // The first step marks the end of the seek. It plays nothing, picks up a Q record from before
    // the target, turns status 0x42 into 0x82 and waits one more sector period.
    if (d.first_step_pending) {
        d.first_step_pending = 0;
        search_subq(c.cdda_lba - 1, -1, 16);
        c.stat_reg = uint8_t((c.stat_reg & 0x3F) | 0x80);
        c.cdda_delay += int32_t(kPeriodSingle);
        return true;
    }
    const IsoHandle iso = cdrom_state().iso_handle;
    // Images hold no lead-out sectors: the first position past the last one is the lead-out.
    if (iso && c.cdda_lba >= iso_cdda_sector_count(iso)) {
        data_end(uint8_t(c.stat_reg & 0x7F));
        return false;
    }
    uint8_t sector[2352];
    if (!iso || c.cdda_lba < 0 || !iso_read_cdda_sector(iso, uint32_t(c.cdda_lba), sector, sizeof sector)) unqualified();
    uint8_t q[12];
    const bool valid = valid_subq(c.cdda_lba, q);
    if (valid) {
        take_subq(q);
        // A Play without a track number adopts the track of the first valid record, in BCD like
        // the parameter byte, so the comparison below works for both.
        if (d.play_track == -1) d.play_track = q[1];
    } else {
        // A sector without a valid record borrows the last one for its track and control bits, but
        // makes no report.
        if (!c.s_last_subq_valid) unqualified();
        std::memcpy(q, c.s_last_subq, 12);
    }
    const uint8_t k = q[1];
    // Mode bit 0x02 ends playback at the first sector of another track, before it enters the delay
    // line. The queued byte keeps the playing bit, for example 0x82, unless the record is the
    // lead-out, where it is 0x02.
    if ((c.mode_reg & 0x02) && d.play_track != -1 && k != uint8_t(d.play_track)) {
        data_end(k == 0xAA ? uint8_t(c.stat_reg & 0x7F) : c.stat_reg);
        return false;
    }
    if (k == 0xAA) {
        data_end(uint8_t(c.stat_reg & 0x7F));
        return false;
    }
    if (valid && (c.mode_reg & 0x04)) report(q, sector);
    // Sectors A and B only fill the line. At C, slot 0 gives out A before C is stored there, so
    // audio leaves two sectors late.
    if (d.delay_fill < 2) {
        d.delay_fill++;
    } else {
        // Control bit 0x40 marks a data track, which is not sent to the SPU. Muted audio is still
        // pushed, as zeros, so the SPU's input keeps its pace.
        if (!(q[0] & 0x40)) {
            const uint8_t* out = d.delay_line[d.slot];
            int16_t frames[2 * kCddaFrames];
            for (int i = 0; i < 2 * kCddaFrames; ++i)
                frames[i] = c.cd_muted ? 0 : int16_t(out[2 * i] | out[2 * i + 1] << 8);
            apply_volume(frames, kCddaFrames);
            spu_cd_audio_push(frames, kCddaFrames);
            c.cdda_sectors_played++;
        }
    }
    std::memcpy(d.delay_line[d.slot], sector, sizeof sector);
    d.sectors_since_play++;
    d.slot ^= 1;
    c.cdda_track = from_bcd(k);
    c.cdda_lba++;
    set_read_position(c.cdda_lba);
    // Added rather than assigned, so cycles already overrun shorten the next wait.
    c.cdda_delay += int32_t(kPeriodSingle);
    return true;
}

}  // namespace

// Presents the waiting entry once no interrupt is outstanding and the gate is open; otherwise it
// changes nothing and can be called again freely.
void source_cdda_present() {
    CdromController& c = cdrom_ctl();
    SourceCdda& d = rec();
    if (!c.s_ref.cdda || !d.async_type || c.irq_flag || !source_gate_open()) return;
    resp_clear();
    for (uint32_t k = 0; k < d.async_count && k < 8; ++k) resp_push(d.async_bytes[k]);
    const uint8_t type = uint8_t(d.async_type);
    d.async_type = 0;
    d.async_count = 0;
    set_response(type);
}

// Clears the model's own state only; cdda_playing and the status bits are left to the caller.
void source_cdda_stop() {
    SourceCdda& d = rec();
    reset_playback();
    d.async_type = 0;
    d.async_count = 0;
}

void source_cdda_stream(uint32_t elapsed) {
    CdromController& c = cdrom_ctl();
    // Comes before the playing test because a track-end interrupt can still be waiting after
    // playback has stopped.
    source_cdda_present();
    if (!c.cdda_playing) return;
    int64_t left = int64_t(c.cdda_delay) - int64_t(elapsed);
    c.cdda_delay = int32_t(left < -0x7FFFFFFFll ? -0x7FFFFFFFll : left);
    // A long elapsed time can cover several sectors, so steps repeat until the delay is positive
    // again. A 65th step in one call ends the process.
    for (int n = 0; c.cdda_playing && c.cdda_delay <= 0; ++n) {
        if (n == 64) unqualified();
        if (!step()) break;
    }
}

void source_cdda_play(const uint8_t* p, int n) {
    CdromController& c = cdrom_ctl();
    SourceCdda& d = rec();
    const IsoHandle iso = cdrom_state().iso_handle;
    s_source_cdda_play_debug = SourceCddaPlayDebug{};
    if (!has_disc()) {
        resp_push(c.stat_reg | 1);
        return set_response(5);
    }
    // The acknowledge carries the status from before the seek begins; stat_reg changes at the very
    // end.
    respond_stat(3);
    if (c.reading || (c.mode_reg & 0x80)) unqualified();
    SourceCddaPlayDebug& g = s_source_cdda_play_debug;
    g.cycle = now();
    g.requested_track = uint8_t(n >= 1 ? from_bcd(p[0]) : 0);
    g.motor = (c.stat_reg & 0x02) ? 1 : 0;
    g.paused = c.s_source_seek_paused;
    g.mode = c.mode_reg;
    g.was_playing = c.cdda_playing ? 1 : 0;
    g.was_seeking = uint8_t(d.first_step_pending);
    g.setloc_pending = uint8_t(c.setloc_pending);
    g.head_valid = uint8_t(c.src.head_valid);
    g.head_lba = c.src.head_lba;
    g.head_target_lba = c.src.head_target;
    g.head_due_cycle = c.src.head_due;
    // Before and after start out equal, so a Play that returns early shows that no random number
    // was drawn.
    g.random_cursor_before = g.random_cursor_after = source_clock_tape().cursor;
    g.random_calls_before = g.random_calls_after = source_clock_calls();
    g.recorded = 1;
    d.async_type = 0;
    d.async_count = 0;
    clear_dataready_pend();
    const bool track_given = n >= 1;
    // Play without a track during steady playback is acknowledged and otherwise ignored, unless a
    // new position was set.
    if (c.cdda_playing && !c.setloc_pending && !d.first_step_pending && !track_given) return;
    const int tracks = iso_cdda_track_count(iso);
    if (tracks <= 0) unqualified();
    int32_t from = c.cdda_playing ? c.cdda_lba : next_read_lba();
    if (from < 0) from = 0;
    // With the drive model active, a known head position takes precedence as the start of the
    // seek.
    if (c.s_ref.drive && c.src.head_valid) from = c.src.head_lba;
    int track;
    int32_t target;
    if (track_given) {
        track = from_bcd(p[0]);
        if (track > tracks) track = tracks;
        target = iso_cdda_track_start_lba(iso, track);
        if (target < 0) target = 0;
    } else {
        target = c.setloc_pending ? (c.s_setloc_lba < 0 ? 0 : c.s_setloc_lba) : from;
        track = 0;
        for (int t = 1; t <= tracks; ++t)
            if (iso_cdda_track_pregap_lba(iso, t) <= target) track = t;
        if (track == 0) unqualified();
    }
    SourceSeek s;
    s.from = from < 0 ? 0 : from;
    s.to = target;
    s.motor = (c.stat_reg & 0x02) != 0;
    s.paused = c.s_source_seek_paused != 0;
    s.double_speed = false;
    s.drive = c.s_ref.drive;
    const uint32_t base = source_seek_base_cycles(s);
    const uint32_t jitter = source_clock_random(25000);
    const uint64_t total = uint64_t(base) + jitter;
    // Capped because cdda_delay is a signed 32-bit count.
    const uint32_t delay = uint32_t(total > 0x7FFFFFFF ? 0x7FFFFFFF : total);
    c.src.head_valid = 0;
    g.new_seek = 1;
    g.origin_lba = from;
    g.target_lba = target;
    g.lower_bound_cycles = int32_t(base);
    g.jitter_cycles = jitter;
    g.delay_cycles = delay;
    g.computed_due_cycle = g.cycle + delay;
    g.random_cursor_after = source_clock_tape().cursor;
    g.random_calls_after = source_clock_calls();
    stop_read();
    spu_cd_audio_reset();
    c.cdda_delay = int32_t(delay);
    c.cdda_track = track;
    c.cdda_lba = target;
    c.cdda_playing = 1;
    c.cdda_data_end_pending = 0;
    reset_playback();
    // Must follow reset_playback, which clears this flag.
    d.first_step_pending = 1;
    d.play_track = track_given ? p[0] : -1;
    d.last_report_tens = 255;
    // Looks ahead from the target so that step has a record to fall back on if the first sectors
    // lack a valid one.
    search_subq(target, 1, 32);
    c.setloc_pending = 0;
    c.s_source_seek_paused = 0;
    set_read_position(target);
    c.stat_reg = uint8_t((c.stat_reg & 0x1D) | 0x42);
}

void source_cdda_motor_on() {
    CdromController& c = cdrom_ctl();
    // A motor that is already running is answered with an error response of type 5 and code 0x20,
    // and nothing is scheduled.
    if (c.stat_reg & 0x02) {
        resp_push(c.stat_reg | 1);
        resp_push(0x20);
        return set_response(5);
    }
    respond_stat(3);
    c.stat_reg |= 0x02;
    c.s_source_seek_paused = 0;
    spu_cd_audio_reset();
    rec().async_type = 0;
    rec().async_count = 0;
    schedule_pending(0x07, 3386880);
    probe_add(cdrom_stats().s_cd_probe_motor, 3386880);
}

void source_cdda_stop_command() {
    CdromController& c = cdrom_ctl();
    // Taken first because the response and the choice of delay both need the status from before
    // the stop, while the calls below may change it.
    const uint8_t before = c.stat_reg;
    stop_read();
    stop_cdda();
    source_cdda_stop();
    c.s_source_seek_paused = 0;
    reset_xa();
    spu_cd_audio_reset();
    resp_push(before);
    set_response(3);
    c.stat_reg &= 0x1D;
    const uint32_t t = (before & 0x02) ? 33868 : 5000;
    schedule_pending(0x08, t);
    probe_add(cdrom_stats().s_cd_probe_stop, t);
}

void source_cdda_setmode(const uint8_t* p, int n) {
    CdromController& c = cdrom_ctl();
    // Without a parameter the mode stays as it was and the command is still acknowledged. The
    // double-speed bit ends the process, since this model plays at single speed.
    if (n >= 1) {
        if (p[0] & 0x80) {
            std::fputs("[CDROM] Source CDDA double speed unqualified\n", stderr);
            std::fflush(stderr);
            std::exit(2);
        }
        c.mode_reg = p[0];
    }
    respond_stat(3);
}

void source_cdda_getlocp() {
    const CdromController& c = cdrom_ctl();
    // Leaves out byte 0 (control and ADR) and byte 6 (zero in the record), sending track, index,
    // track time and absolute time.
    for (int k : {1, 2, 3, 4, 5, 7, 8, 9}) resp_push(c.s_last_subq[k]);
    set_response(3);
}

void source_cdda_seek_complete() {
    // Searches backwards from the sector before the next read position, so a position query after
    // a seek has a record from just ahead of the target.
    if (cdrom_ctl().s_ref.cdda) search_subq(next_read_lba() - 1, -1, 16);
}

int32_t source_cdda_pause_position() {
    CdromController& c = cdrom_ctl();
    // Pausing steps back by up to four sectors but not past the start of this Play: at LBA 110
    // after ten sectors it gives 106, at LBA 102 after two it gives 100.
    const uint32_t back = rec().sectors_since_play < 4 ? rec().sectors_since_play : 4;
    c.cdda_lba -= int32_t(back);
    set_read_position(c.cdda_lba);
    return c.cdda_lba;
}

const SourceCddaPlayDebug& source_cdda_play_debug() { return s_source_cdda_play_debug; }
void source_cdda_clear_play_debug() { s_source_cdda_play_debug = SourceCddaPlayDebug{}; }

}  // namespace cdrom
