// CD-ROM command set: first responses, second responses with the drive's timing, and the
// netplay bisect log of every command.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "netplay/bisect_traces.h"
#include "netplay/netplay_session.h"
#include "psx/debug_hooks.h"
#include "psx/spu.h"
#include "psx/video_timing.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

void stop_reads_and_audio() {
    stop_read();
    stop_cdda();
    reset_xa();
    spu_cd_audio_reset();
}

// Drive times shrink with load acceleration, but never while an XA stream plays.
uint32_t scaled(uint64_t t) {
    if (cdrom_xa_active()) return uint32_t(t);
    const CdromController& c = cdrom_ctl();
    uint64_t r;
    // A positive divisor shortens the given time: 1806336 at divisor 4 becomes 451584. Otherwise
    // instant mode ignores the given time altogether, and rate 32 makes it 17640. Both results are
    // then held between kScaleFloor and the largest signed 32-bit value, because delays are also
    // kept in signed counters.
    if (c.g_disc_speed_divisor > 0) {
        r = t / uint64_t(c.g_disc_speed_divisor);
    } else {
        const int32_t rate = c.g_instant_max_per_frame > 0 ? c.g_instant_max_per_frame : 1;
        r = 564480u / uint32_t(rate);
    }
    if (r < kScaleFloor) r = kScaleFloor;
    return r > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(r);
}

// Time the head needs to reach a waiting Setloc target before the first sector of a read.
uint32_t implicit_read_seek_cycles() {
    const CdromController& c = cdrom_ctl();
    if (!c.setloc_pending) return 0;
    if (c.s_ref.source_clock) return source_implicit_seek_cycles();
    const int64_t target = c.s_setloc_lba;
    const bool motor = (c.stat_reg & 0x02) != 0;
    const bool dbl = (c.mode_reg & 0x80) != 0;
    int64_t d;
    uint64_t t;
    // With the motor on, the distance runs from the next sector to be read. With it off, it runs
    // from sector 0 and a large base time is charged for starting.
    if (motor) {
        const int64_t pos = next_read_lba() > 0 ? next_read_lba() : 0;
        d = pos > target ? pos - target : target - pos;
        t = 20000;
    } else {
        d = target < 0 ? -target : target;
        t = 33888800;
    }
    // Travel costs nothing extra below 192 sectors: 191 * 1568 = 299488 stays under the limit,
    // while 192 * 1568 = 301056 passes it and adds 20070 cycles.
    if (d * 1568 > 299999) t = uint64_t(d) * 1568 / 15 + (motor ? 0 : 33868800u);
    // From 2250 sectors, 30 seconds of disc, a fixed long-seek cost applies. Shorter moves pay a
    // smaller one only after a pause, and half as much at double speed.
    if (d >= 2250)
        t += 10160640;
    else if (c.s_source_seek_paused)
        t += dbl ? 1237952 : 2475904;
    if (t > 0x7FFFFFFF) t = 0x7FFFFFFF;
    return scaled(t);
}

namespace {

void hex_list(char* out, size_t size, const uint8_t* bytes, int n) {
    if (!bytes || n <= 0) {
        std::snprintf(out, size, "-");
        return;
    }
    size_t len = 0;
    out[0] = 0;
    // The bound leaves room for a comma, two digits and the terminator. Sixteen bytes take 47
    // characters, so the callers' 64-byte buffers hold a full list.
    for (int i = 0; i < n && len + 4 < size; ++i)
        len += size_t(std::snprintf(out + len, size - len, i ? ",%02x" : "%02x", bytes[i]));
}

}  // namespace

// exec_command logs ISSUE and process_pending logs DONE, both after the response was built, so the
// FIFO printed here is the answer to that command. It does nothing unless the bisect trace is on.
void cd_bisect_cmd_log(const char* tag, uint8_t command, const uint8_t* params, int count) {
    if (!psx_netplay_cd_bisect_active()) return;
    const CdromController& c = cdrom_ctl();
    const IsoHandle iso = cdrom_state().iso_handle;
    if (count < 0) count = 0;
    if (count > 16) count = 16;
    char ptxt[64], rtxt[64];
    hex_list(ptxt, sizeof ptxt, params, count);
    const int rn = c.response_count < 0 ? 0 : c.response_count > 16 ? 16 : c.response_count;
    hex_list(rtxt, sizeof rtxt, c.response_fifo, rn);
    int tracks = 0;
    int td_lba = -1;
    if (command == 0x13) tracks = iso ? iso_cdda_track_count(iso) : 0;
    // Repeats the lookup cmd_gettd makes, so that two peers' logs show whether their disc tables
    // agree: track 0 or 0xAA means the lead-out.
    if (command == 0x14 && count >= 1 && params) {
        const int t = from_bcd(params[0]);
        if (!iso)
            td_lba = 0;
        else if (params[0] == 0xAA || t == 0)
            td_lba = iso_cdda_sector_count(iso);
        else
            td_lba = iso_cdda_track_start_lba(iso, t);
    }
    std::fprintf(stderr,
                 "kestrivel: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 tag, psx_netplay_sim_tick(), (unsigned long long)now(), interrupts_get_cycles_since_vblank(), command,
                 count, ptxt, c.stat_reg, rn, rtxt, c.irq_flag, c.mode_reg, c.reading ? 1 : 0, c.pending.active ? 1 : 0,
                 c.pending.active ? until(c.pending.due) : 0, c.pending.active ? c.pending.command : 0, c.seek_min,
                 c.seek_sec, c.seek_sect, msf_lba(c.seek_min, c.seek_sec, c.seek_sect), c.read_min, c.read_sec,
                 c.read_sect, tracks, td_lba, psx_netplay_is_resimulating() ? 1 : 0);
    std::fflush(stderr);
}

// Needs a mounted image, which cmd_read checks first. A track count below one is taken as one
// track.
bool disc_all_audio() {
    const IsoHandle iso = cdrom_state().iso_handle;
    int tracks = iso_cdda_track_count(iso);
    if (tracks < 1) tracks = 1;
    for (int t = 1; t <= tracks; ++t)
        if (!iso_cdda_track_is_audio(iso, t)) return false;
    return true;
}

// There is a single slot, so a new schedule replaces whatever was waiting. The due time is
// absolute; process_pending delivers the response at the first call after it when the interrupt
// flag is clear.
void schedule_pending(uint8_t command, uint32_t delay) {
    PendingResponse& p = cdrom_ctl().pending;
    p.command = command;
    p.active = 1;
    p.scheduled = 1;
    p.due = now() + delay;
}

namespace {

// After a seek past the disc's end the motor is off with the seek error kept; no position is known.
bool lost_after_failed_seek(const CdromController& c) { return console_drive() && (c.stat_reg & 0x06) == 0x04; }

}  // namespace

// A 74-minute disc's program area begins at a 25 mm radius and is read at 1.2 m/s along a 1.5 um
// track pitch.
namespace {
constexpr double kStartRadius = 0.025, kPitch = 1.5e-6, kSpeed = 1.2, kPi = 3.14159265358979323846;
}  // namespace

// Solves the spiral's area for its radius: the track read so far, speed times seconds, times the
// pitch equals the area between the start radius and this one. LBA -150 is zero seconds and gives
// 0.025; anything before it is clamped there.
double console_track_radius(int32_t lba) {
    const double seconds = double(lba + 150 > 0 ? lba + 150 : 0) / 75.0;
    return std::sqrt(kStartRadius * kStartRadius + kSpeed * kPitch * seconds / kPi);
}

// The circumference divided by the speed gives seconds per turn, times 75 sectors and rounded.
// That is 10 sectors at the 25 mm start and about 22 at the 74-minute edge.
int32_t console_sectors_per_turn(int32_t lba) {
    return int32_t(2.0 * kPi * console_track_radius(lba) / kSpeed * 75.0 + 0.5);
}

namespace {

// The console's idle drive holds its place by reading on to a few sectors past where it stopped
// and then jumping back one turn, so the sector under its head moves through that turn with time.
constexpr int32_t kHoldLead = 3;

// The motor must be on with neither the seek nor the play bit set. A drive that reads or plays has
// a position of its own, so the hold model does not apply to it.
bool head_holds(const CdromController& c) {
    return console_drive() && (c.stat_reg & 0xC2) == 0x02 && !c.reading && !c.cdda_playing;
}

int32_t held_head_lba(const CdromController& c) {
    const int32_t turn = console_sectors_per_turn(c.last_sector_lba);
    const uint64_t period = (c.mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle;
    // The comparison comes first because the times are unsigned, and a hold that starts at the
    // present moment or later must give zero.
    const uint64_t passed = now() > c.hold_since ? (now() - c.hold_since) / period : 0;
    // The phase is chosen so that a fresh hold starts on the last sector. With last sector 1000
    // and a turn of 10, the head goes 1000 to 1003, jumps to 994 and climbs again.
    const uint64_t step = (passed + uint64_t(turn - kHoldLead - 1)) % uint64_t(turn);
    return c.last_sector_lba + kHoldLead - turn + 1 + int32_t(step);
}

}  // namespace

// The starting point for the console's seek times. It depends on the reading flag, the status bits
// and the hold time, so callers must ask before they change any of these.
int32_t console_head_lba() {
    const CdromController& c = cdrom_ctl();
    if (head_holds(c)) return held_head_lba(c);
    if (c.reading) return next_read_lba();
    return c.last_sector_lba >= 0 ? c.last_sector_lba : next_read_lba();
}

// The head moves to the target (the spindle spinning up first if it stood, or ending a change of
// speed a Setmode began), lands and reads the target sector, whose interrupt comes late by its lag.
uint32_t console_read_start_cycles() {
    const CdromController& c = cdrom_ctl();
    const int32_t from = console_head_lba();
    const int32_t to = c.setloc_pending ? c.s_setloc_lba : next_read_lba();
    const uint32_t period = (c.mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle;
    uint64_t t = uint64_t(console_move_cycles(from, to)) + console_landing_cycles(from, to, period) +
                 console_sector_lag(to, period == kPeriodDouble);
    // Spin-up and the rest of a speed change exclude each other: a standing disc starts directly
    // at the new speed, and a spinning one pays only what is left of the change.
    if (!(c.stat_reg & 0x02))
        t += kConsoleSpinUp;
    else if (c.speed_change_due > now())
        t += c.speed_change_due - now();
    return t > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(t);
}

namespace {

// The defaults are what header_at returns when no sector can be read, so callers get a plausible
// header and look at the first field to tell the two apart.
struct SectorHeader {
    bool have = false;
    uint8_t mode = 2, file = 0, channel = 0, submode = 0x20, coding = 0;
};

// A sector's header and subheader as the drive reads them. A sector the image does not hold (the
// first track's pregap, the lead-out) is the mode 2 form 2 sector a pregap is mastered with.
SectorHeader header_at(int32_t lba) {
    const IsoHandle iso = cdrom_state().iso_handle;
    uint8_t raw[2352];
    SectorHeader h;
    if (!iso || lba < 0 || !iso_read_raw_sector(iso, uint32_t(lba), raw, sizeof raw)) return h;
    h.have = true;
    h.mode = raw[15];
    // Only mode 2 sectors carry a subheader at bytes 16 to 19. In a mode 1 sector these bytes are
    // already user data, so zeros are reported instead.
    const bool xa = h.mode == 2;
    h.file = xa ? raw[16] : 0;
    h.channel = xa ? raw[17] : 0;
    h.submode = xa ? raw[18] : 0;
    h.coding = xa ? raw[19] : 0;
    return h;
}

// The console's GetStat: the motor stops once an open lid was reported, and a closed lid reads
// 0x00 until the drive has spun up.
void cmd_getstat_console() {
    CdromController& c = cdrom_ctl();
    LidRecord& lid = c.s_lid;
    if (lid.open) {
        // The status is pushed before it is overwritten: the first GetStat after opening still
        // shows the previous flags, and the following ones show 0x10.
        resp_push(c.stat_reg);
        c.stat_reg = 0x10;
    } else {
        // Spin-up is completed lazily: a due time of zero means none is running, and the motor bit
        // appears with the first GetStat at or after that time.
        if (lid.spin_up_due && now() >= lid.spin_up_due) {
            lid.spin_up_due = 0;
            c.stat_reg |= 0x02;
        }
        if (!cdrom_state().iso_handle) c.stat_reg |= 0x10;
        resp_push(c.stat_reg);
    }
    set_response(3);
}

void cmd_getstat() {
    CdromController& c = cdrom_ctl();
    if (console_drive()) return cmd_getstat_console();
    if (!cdrom_state().iso_handle) {
        c.stat_reg |= 0x10;
        resp_push(c.stat_reg);
        // The open-lid bit is latched. It is pushed first and cleared afterwards, so a closed lid
        // reports it exactly once more.
        if (!c.s_lid.open && c.s_lid.report) {
            c.s_lid.report = 0;
            c.stat_reg &= uint8_t(~0x10);
        }
    } else if (c.s_lid.open) {
        c.stat_reg |= 0x10;
        resp_push(c.stat_reg);
    } else {
        // The reference drives report the motor as it is: off while spinning up.
        if (!c.s_ref.drive) c.stat_reg |= 0x02;
        resp_push(c.stat_reg);
        if (c.s_lid.report) {
            c.s_lid.report = 0;
            c.stat_reg &= uint8_t(~0x10);
        }
    }
    set_response(3);
}

void cmd_setloc(const uint8_t* p, int n) {
    CdromController& c = cdrom_ctl();
    if (n < 3) return respond_stat(3);
    // Upper bounds in BCD for minutes, seconds and frames. Comparing the raw bytes works because
    // the low digit is checked separately: 0x1A fails on its low digit, and 0x60 seconds fails on
    // the bound.
    static const uint8_t limit[3] = {0x99, 0x59, 0x74};
    for (int i = 0; i < 3; ++i)
        if ((p[i] & 15) > 9 || p[i] > limit[i]) return respond_error(0x10);
    // Must be taken before the target is replaced, since with no sector read yet the previous
    // target serves as the origin.
    const int32_t origin = c.last_sector_lba >= 0 ? c.last_sector_lba : c.s_setloc_lba;
    cdrom_state().s_stream_generation++;
    c.setloc_pending = 1;
    c.seek_min = uint8_t(from_bcd(p[0]));
    c.seek_sec = uint8_t(from_bcd(p[1]));
    c.seek_sect = uint8_t(from_bcd(p[2]));
    c.s_setloc_lba = msf_lba(c.seek_min, c.seek_sec, c.seek_sect);
    // Distances above 16 sectors count as far and give cmd_seek its longer time: from 1000, a
    // target of 1016 is near and 1017 is far.
    const int32_t dist = c.s_setloc_lba > origin ? c.s_setloc_lba - origin : origin - c.s_setloc_lba;
    c.setloc_seek_far = dist > 16;
    warm_route_on_setloc(c.s_setloc_lba);
    respond_stat(3);
}

void cmd_play(const uint8_t* p, int n) {
    CdromController& c = cdrom_ctl();
    const IsoHandle iso = cdrom_state().iso_handle;
    // 0xFE says that a seek has just placed the head. Playing makes that outdated, so it becomes
    // 0xFF, which means no usable header.
    if (c.last_sector_have_raw == 0xFE) c.last_sector_have_raw = 0xFF;
    if (!has_disc()) {
        resp_push(c.stat_reg | 1);
        return set_response(5);
    }
    const int tracks = iso_cdda_track_count(iso);
    const int requested = n >= 1 ? from_bcd(p[0]) : 0;
    if (requested != 0) {
        // The track number arrives in BCD, so 0x12 is track 12. A number past the last track or a
        // data track is refused before anything running is stopped.
        if (requested > tracks || !iso_cdda_track_is_audio(iso, requested)) return respond_error(0x10);
        start_cdda(requested, iso_cdda_track_start_lba(iso, requested));
    } else {
        int32_t pos = c.s_setloc_lba != -1 ? c.s_setloc_lba : msf_lba(c.seek_min, c.seek_sec, c.seek_sect);
        if (pos < 0) pos = 0;
        int track = 0;
        // The last track whose pregap starts at or before the position wins, so a position inside
        // a pregap belongs to the track that follows it.
        for (int t = 1; t <= tracks; ++t)
            if (iso_cdda_track_pregap_lba(iso, t) <= pos) track = t;
        if (track > 0 && iso_cdda_track_is_audio(iso, track))
            start_cdda(track, pos);
        else
            stop_read();
    }
    // The mask drops the play, seek, read and motor bits, and 0x82 then sets play and motor: 0x22
    // while reading becomes 0x82.
    c.stat_reg = uint8_t((c.stat_reg & 0x1D) | 0x82);
    respond_stat(3);
}


void cmd_read(uint8_t command) {
    CdromController& c = cdrom_ctl();
    if (!has_disc()) {
        resp_push(c.stat_reg | 1);
        return set_response(5);
    }
    if (disc_all_audio()) return respond_error(0x40);
    // A read is already running and no other target waits, or the target is the very next sector.
    // The stream goes on undisturbed, since starting it again would charge the seek time once
    // more.
    if (c.reading && (!c.setloc_pending || c.s_setloc_lba == next_read_lba())) {
        c.setloc_pending = 0;
        return respond_stat(3);
    }
    // The status is pushed before the stream starts, so the first response shows the motor on but
    // none of the changes the start makes.
    resp_push(c.stat_reg | 2);
    start_read_stream(command);
    set_response(3);
}

void cmd_seek(uint8_t command) {
    CdromController& c = cdrom_ctl();
    if (!has_disc()) {
        resp_push(c.stat_reg | 5);
        return set_response(5);
    }
    // The distance class comes from the last Setloc; cmd_setloc chose it when the target was set.
    uint32_t t = scaled(c.setloc_seek_far ? 1806336u : 2048u);
    // The console's mechanical timing applies only if a sector would be paced at its real period.
    // Under acceleration the scaled time above stands.
    if (c.s_ref.console && read_pace(kPeriodSingle) == kPeriodSingle) {
        // The seek ends once the target's header has been read.
        const int32_t from = console_head_lba(), to = msf_lba(c.seek_min, c.seek_sec, c.seek_sect);
        const uint32_t period = (c.mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle;
        t = console_move_cycles(from, to) + console_landing_cycles(from, to, period);
        if (!(c.stat_reg & 0x02)) t += uint32_t(kConsoleSpinUp);
    }
    resp_push(c.stat_reg);
    set_response(3);
    cdrom_state().s_stream_generation++;
    stop_reads_and_audio();
    // The target is copied into the read position, and process_pending takes it from there, so a
    // Setloc sent during the seek does not redirect it.
    c.read_min = c.seek_min;
    c.read_sec = c.seek_sec;
    c.read_sect = c.seek_sect;
    if (c.last_sector_have_raw == 0xFE) c.last_sector_have_raw = 0xFF;
    // The console's mask 0x19 also clears bit 0x04, so the error of an earlier failed seek ends
    // with a new one. Then 0x42 sets seek and motor.
    c.stat_reg = uint8_t((c.stat_reg & (console_drive() ? 0x19 : 0x1D)) | 0x42);
    c.s_source_seek_paused = 0;
    schedule_pending(command, t);
    probe_add(cdrom_stats().s_cd_probe_seek, t);
}

void cmd_pause() {
    CdromController& c = cdrom_ctl();
    const bool dbl = (c.mode_reg & 0x80) != 0;
    uint64_t delay = kIrqDelay;
    int64_t lba = -1;
    if (c.reading)
        lba = next_read_lba();
    else if (c.cdda_playing)
        lba = c.last_sector_lba;
    // Stopping a stream takes longer further out: at LBA 4500 it is 42596 + 1124584 = 1167180
    // cycles at double speed, and twice that at single speed. An idle drive needs only kIrqDelay.
    if (c.reading || c.cdda_playing) {
        if (lba < 0) lba = 0;
        delay = uint64_t(lba) * 42596 / 4500 + 1124584;
        if (!dbl) delay *= 2;
    }
    // All delays are worked out before the streams stop, because stop_cdda clears the flag that
    // tells an interrupted stream from an idle drive.
    if (c.s_ref.console) delay = console_second_response_cycles(0x09, c.reading || c.cdda_playing, true);
    // The read position goes back to the last sector actually read and the hold begins there,
    // which held_head_lba uses as its start.
    if (c.reading && !c.cdda_playing && c.read_has_sector && c.last_sector_lba >= 0) {
        set_read_position(c.last_sector_lba);
        c.hold_since = now();
    }
    stop_reads_and_audio();
    c.stat_reg &= 0x1F;
    respond_stat(3);
    schedule_pending(0x09, delay > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(delay));
    probe_add(cdrom_stats().s_cd_probe_pause, delay > 0x7FFFFFFF ? 0x7FFFFFFF : delay);
}

// Unlike the other refusals, the status goes out without the error bit added, since it already
// carries the seek error.
void respond_lost_position(const CdromController& c) {
    resp_push(c.stat_reg);
    resp_push(0x80);
    set_response(5);
}

void cmd_getlocl() {
    const CdromController& c = cdrom_ctl();
    if (lost_after_failed_seek(c)) return respond_lost_position(c);
    // Since its disc spun up the drive may have found its place by the subchannel alone: no header yet.
    if ((c.stat_reg & 0xC0) || c.last_sector_have_raw >= 0xFE || (console_drive() && !c.header_seen))
        return respond_error(0x80);
    respond_getlocl_position(c);
}

void cmd_getlocp() {
    const CdromController& c = cdrom_ctl();
    if (lost_after_failed_seek(c)) return respond_lost_position(c);
    const IsoHandle iso = cdrom_state().iso_handle;
    int track = 1;
    int32_t start = 0;
    int32_t pos;
    // The sources are tried in order: the playing audio position, the console's moving hold, the
    // next read while reading or after a seek, and last the sector read before a pause.
    if (c.cdda_playing) {
        track = c.cdda_track;
        start = iso ? iso_cdda_track_start_lba(iso, c.cdda_track) : 0;
        pos = c.cdda_lba;
    } else if (head_holds(c)) {
        pos = held_head_lba(c);
    } else if (c.reading || (c.last_sector_lba >= 0 && !c.s_source_seek_paused) || c.last_sector_have_raw == 0xFE) {
        pos = next_read_lba();
    } else {
        pos = c.last_sector_lba;
    }
    int32_t rel = pos - start > 0 ? pos - start : 0;
    uint8_t index = 0x01, track_code = bcd(track);
    if (console_drive()) {
        // In a pregap the console reports index 00 and the time left until the track starts, which
        // is 00:00:00 on the pregap's last sector; past the last track, the lead-out as track AA.
        if (!c.cdda_playing && iso) {
            // Outside audio playback no track number is kept, so it is found from the position by
            // the same pregap rule cmd_play uses.
            track = 1;
            for (int t = 1; t <= iso_cdda_track_count(iso); ++t)
                if (iso_cdda_track_pregap_lba(iso, t) <= pos) track = t;
            start = iso_cdda_track_start_lba(iso, track);
            track_code = bcd(track);
            if (pos >= iso_cdda_sector_count(iso)) {
                start = iso_cdda_sector_count(iso);
                track_code = 0xAA;
            }
        }
        index = pos < start ? 0x00 : 0x01;
        // With a track start of 1000, position 925 reports 74 frames left and 999 reports 0, then
        // 1000 starts the count upward from 0.
        rel = pos < start ? start - pos - 1 : pos - start;
    }
    // Absolute time includes the two seconds before LBA 0, so LBA 0 reads 00:02:00.
    const int32_t abs = pos + 150 > 0 ? pos + 150 : 0;
    resp_push(track_code);
    resp_push(index);
    resp_push(bcd(rel / 4500));
    resp_push(bcd((rel / 75) % 60));
    resp_push(bcd(rel % 75));
    resp_push(bcd(abs / 4500));
    resp_push(bcd((abs / 75) % 60));
    resp_push(bcd(abs % 75));
    set_response(3);
}

void cmd_gettd(const uint8_t* p, int n) {
    if (!has_disc()) return respond_error(0x80);
    const IsoHandle iso = cdrom_state().iso_handle;
    const int track = n >= 1 ? from_bcd(p[0]) : 0;
    int32_t lba;
    // Track 0, 0xAA or a missing parameter asks for the lead-out. The answer holds minutes and
    // seconds only; the frames are dropped, not rounded.
    if (n < 1 || p[0] == 0xAA || track == 0)
        lba = iso_cdda_sector_count(iso);
    else
        lba = iso_cdda_track_start_lba(iso, track);
    const int32_t a = lba + 150 > 0 ? lba + 150 : 0;
    resp_push(cdrom_ctl().stat_reg);
    resp_push(bcd(a / 4500));
    resp_push(bcd((a / 75) % 60));
    set_response(3);
}

void cmd_test(const uint8_t* p, int n) {
    // A missing parameter becomes -1, which matches no sub-function and so gets the plain status.
    const int sub = n >= 1 ? p[0] : -1;
    if (sub == 0x20) {
        static const uint8_t stock[4] = {0x94, 0x09, 0x19, 0xC0};
        static const uint8_t reference[4] = {0x97, 0x01, 0x10, 0xC2};
        for (uint8_t b : cdrom_ctl().s_ref.firmware ? reference : stock) resp_push(b);
    } else if (sub == 0x05) {
        resp_push(0x00);
        resp_push(0x00);
    } else {
        resp_push(cdrom_ctl().stat_reg);
    }
    set_response(3);
}

// The commands a missing disc or an open lid refuses with error 0x80. GetID only refuses an open
// lid at once: with the lid closed on no disc it answers and then fails in its second response.
bool needs_disc(uint8_t command) {
    if (command == 0x1A) return cdrom_ctl().s_lid.open != 0;
    return (command >= 0x02 && command <= 0x09) || (command >= 0x0B && command <= 0x0D) ||
           (command >= 0x10 && command <= 0x16) || command == 0x1B || command == 0x1D;
}

void run_command(uint8_t command, const uint8_t* p, int n) {
    CdromController& c = cdrom_ctl();
    // Only the console drive refuses here for all listed commands at once. For the other drives,
    // each command checks for the disc itself.
    if (console_drive() && !has_disc() && needs_disc(command)) return respond_error(0x80);
    switch (command) {
        case 0x01: cmd_getstat(); break;
        case 0x02: cmd_setloc(p, n); break;
        case 0x03: cmd_play(p, n); break;
        case 0x06:
        case 0x1B: cmd_read(command); break;
        case 0x07:
            // The motor command is an error on a spinning disc. On a standing one the motor bit is
            // set only with the second response.
            if (c.stat_reg & 0x02) {
                respond_error(0x20);
            } else {
                const uint32_t t = scaled(c.s_ref.console ? console_second_response_cycles(0x07, false, false) : 30000);
                respond_stat(3);
                schedule_pending(0x07, t);
                probe_add(cdrom_stats().s_cd_probe_motor, t);
            }
            break;
        case 0x08: {
            // The time depends on whether the motor runs, so it is taken before the status
            // changes. The first response still shows the motor bit; process_pending clears it
            // with the second.
            const uint32_t t =
                scaled(c.s_ref.console ? console_second_response_cycles(0x08, false, (c.stat_reg & 0x02) != 0) : 30000);
            stop_reads_and_audio();
            c.stat_reg &= 0x1F;
            respond_stat(3);
            schedule_pending(0x08, t);
            probe_add(cdrom_stats().s_cd_probe_stop, t);
            break;
        }
        case 0x09: cmd_pause(); break;
        case 0x0A:
            stop_reads_and_audio();
            // The status is rebuilt from nothing, which also drops old error bits.
            c.stat_reg = has_disc() ? 0x02 : 0x10;
            respond_stat(3);
            schedule_pending(0x0A, c.s_ref.console ? console_second_response_cycles(0x0A, false, true) : 131072);
            break;
        case 0x0B:
            c.cd_muted = 1;
            respond_stat(3);
            break;
        case 0x0C:
            c.cd_muted = 0;
            respond_stat(3);
            break;
        case 0x0D:
            // A new filter selects another stream, so the XA decoder must not carry its state
            // over. With fewer than two parameters the old filter stays.
            if (n >= 2) {
                c.filter_file = p[0];
                c.filter_channel = p[1];
                reset_xa();
            }
            respond_stat(3);
            break;
        case 0x0E:
            if (n >= 1) {
                // The spinning disc starts to change its speed at once.
                if (c.s_ref.console && (c.stat_reg & 0x02) && ((c.mode_reg ^ p[0]) & 0x80))
                    c.speed_change_due = now() + console_speed_change_cycles(console_head_lba());
                // Stored only after the comparison above, which needs the old speed bit to see a
                // change. console_read_start_cycles later charges what remains of it.
                c.mode_reg = p[0];
                if (!(c.mode_reg & 0x40)) {
                    reset_xa();
                    spu_cd_audio_reset();
                }
            }
            respond_stat(3);
            break;
        case 0x0F:
            resp_push(c.stat_reg);
            resp_push(c.mode_reg);
            resp_push(0x00);
            resp_push(c.filter_file);
            resp_push(c.filter_channel);
            set_response(3);
            break;
        case 0x10: cmd_getlocl(); break;
        case 0x11: cmd_getlocp(); break;
        case 0x13: {
            const IsoHandle iso = cdrom_state().iso_handle;
            // Without an image, or with an empty table, the last track is given as 1, so the range
            // never ends before its first track.
            int last = iso ? iso_cdda_track_count(iso) : 1;
            if (last < 1) last = 1;
            resp_push(c.stat_reg);
            resp_push(0x01);
            resp_push(bcd(last));
            set_response(3);
            break;
        }
        case 0x14: cmd_gettd(p, n); break;
        case 0x15:
        case 0x16: cmd_seek(command); break;
        case 0x19: cmd_test(p, n); break;
        case 0x1A:
            respond_stat(3);
            schedule_pending(0x1A, c.s_ref.console ? console_second_response_cycles(0x1A, false, true) : 33868);
            break;
        case 0x1E:
            respond_stat(3);
            schedule_pending(0x1E, 30000000);
            break;
        default:
            resp_push(c.stat_reg | 1);
            set_response(5);
            break;
    }
}

}  // namespace

void exec_command(uint8_t command) {
    CdromController& c = cdrom_ctl();
    trace_cdrom('C', 0, command, 0);
    g_debug_hooks.event_ring_record_aux(9, 17, command);
    // A new command cancels a second response that is still waiting. A Pause followed at once by
    // another command thus never sends its completion.
    if (c.pending.active) {
        c.pending.active = 0;
        trace_cdrom('X', 0, c.pending.command, 0);
    }
    uint8_t p[16];
    // The count is held to 0..16 because the copy below has room for 16 bytes.
    const int n = c.param_count < 0 ? 0 : c.param_count > 16 ? 16 : c.param_count;
    std::memcpy(p, c.param_fifo, size_t(n));
    resp_clear();

    if (command == 0x03) source_cdda_clear_play_debug();
    // The source drive model is asked first; run_command handles the command only if that returns
    // false.
    if (!source_exec_command(command, p, n)) run_command(command, p, n);
    c.param_count = 0;
    // Raised only now, when the response is complete, so the guest cannot be interrupted before
    // there is an answer to read.
    fire_cdrom_irq();
    record_command_history('C', command, p, n);
    cd_bisect_cmd_log("ISSUE", command, p, n);
}

namespace {

// The lead-out reads on past the image to the end of the disc's spiral: a whole 74-minute disc's,
// or the 90-second lead-out after a longer image.
int32_t spiral_end_lba(int32_t sectors) {
    const int32_t full_disc = msf_lba(74, 30, 0);
    // 6750 sectors are 90 seconds. An image of 300000 sectors plus its lead-out ends at 306750,
    // which is less than the full disc, so the full disc's end applies.
    return sectors + 6750 > full_disc ? sectors + 6750 : full_disc;
}

// The console's drive ends a seek having read the target's header, and holds its place there.
void console_seek_header(int32_t lba) {
    // Fills the same fields a read sector would, so that GetlocL can answer right after a seek.
    // The flag for a seen header is set even where the image holds no such sector.
    CdromController& c = cdrom_ctl();
    const SectorHeader h = header_at(lba);
    c.last_sector_lba = lba;
    c.last_sector_have_raw = h.have ? 1 : 0;
    c.last_sector_raw_mode = h.mode;
    c.last_sector_xa_file = h.file;
    c.last_sector_xa_channel = h.channel;
    c.last_sector_xa_submode = h.submode;
    c.last_sector_xa_coding = h.coding;
    c.header_seen = 1;
    c.hold_since = now();
}

}  // namespace

void process_pending() {
    CdromController& c = cdrom_ctl();
    if (!c.pending.active || now() < c.pending.due) return;
    // The response stays pending until the guest has acknowledged the previous interrupt, so its
    // due time is only the earliest moment.
    if (c.irq_flag || !source_gate_open()) return;
    if (c.pending.command == 0x0A && source_reset_holds_init()) return;
    const uint8_t command = c.pending.command;
    c.pending.active = 0;
    c.pending.due = 0;
    resp_clear();
    switch (command) {
        case 0x06:
        case 0x1B:
            if (c.reading) {
                const bool went = read_sector_at_with_raw(c.read_min, c.read_sec, c.read_sect, nullptr);
                // The position advances whether or not the sector is delivered, and only a
                // delivered one raises the data interrupt.
                advance_read_position();
                if (went) {
                    resp_push(c.stat_reg);
                    present_new_sector_to_fifo();
                    set_response(1);
                }
            }
            break;
        case 0x07:
            c.stat_reg |= 0x02;
            respond_stat(2);
            break;
        case 0x08:
            c.stat_reg &= 0x1D;
            respond_stat(2);
            break;
        case 0x09:
            // Clears the reading bit 0x20 alone and leaves the motor running.
            c.stat_reg &= 0xDF;
            respond_stat(2);
            break;
        case 0x0A:
            c.last_sector_have_raw = 0xFF;
            // The console's drive returns to just before the first track's data, at 00:01:72, by a
            // data seek that reads that sector's header; one that has read no header since its
            // disc spun up is there already, placed by the subchannel.
            if (console_drive()) {
                set_read_position(-3);
                if (c.header_seen) {
                    console_seek_header(-3);
                } else {
                    c.last_sector_lba = -3;
                    c.hold_since = now();
                }
            }
            respond_stat(2);
            break;
        case 0x15:
        case 0x16: {
            c.stat_reg &= 0x1F;
            // The head's place is known but no header is: GetlocL refuses and GetlocP answers from
            // the read position. On the console, console_seek_header replaces this mark below, so
            // it has to be set first.
            c.last_sector_have_raw = 0xFE;
            c.setloc_seek_far = 0;
            // The seek has used up the target, so the following read is not charged for an
            // implicit seek to it.
            c.setloc_pending = 0;
            const int32_t target = msf_lba(c.read_min, c.read_sec, c.read_sect);
            const IsoHandle iso = cdrom_state().iso_handle;
            if (console_drive() && iso && target >= spiral_end_lba(iso_cdda_sector_count(iso))) {
                // Past the end of the disc the seek fails and the motor stops.
                c.stat_reg = 0x04;
                // The motor bit is off and 0x04 is left, the state lost_after_failed_seek tests
                // for. Leaving here also skips the completion hooks of a successful seek.
                resp_push(c.stat_reg);
                resp_push(0x04);
                set_response(5);
                break;
            }
            if (console_drive()) console_seek_header(target);
            respond_stat(2);
            source_seek_complete(command);
            if (command == 0x16) source_cdda_seek_complete();
            break;
        }
        case 0x1A:
            if (has_disc()) {
                // The same identification is given for each mounted disc; its contents are not
                // examined.
                static const uint8_t id[7] = {0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
                resp_push(c.stat_reg);
                for (uint8_t b : id) resp_push(b);
                set_response(2);
            } else {
                resp_push(c.stat_reg | 8);
                resp_push(0x80);
                set_response(5);
            }
            break;
        default: respond_stat(2); break;
    }
    cd_bisect_cmd_log("DONE", command, nullptr, 0);
}

// GetlocL's answer: the last sector's (or the next read's) absolute position and its header bytes;
// an idle console drive's, those of the sector its head holds on.
void respond_getlocl_position(const CdromController& c) {
    int32_t lba = c.last_sector_lba >= 0 ? c.last_sector_lba : next_read_lba();
    SectorHeader h;
    // A stored mode of zero means none was recorded, and it is reported as mode 2.
    h.mode = c.last_sector_raw_mode ? c.last_sector_raw_mode : 2;
    h.file = c.last_sector_xa_file;
    h.channel = c.last_sector_xa_channel;
    h.submode = c.last_sector_xa_submode;
    h.coding = c.last_sector_xa_coding;
    // The held head moves on with time, so position and header are taken again for this moment and
    // replace the stored values together.
    if (head_holds(c)) {
        lba = held_head_lba(c);
        h = header_at(lba);
    }
    const int32_t a = lba + 150 > 0 ? lba + 150 : 0;
    resp_push(bcd(a / 4500));
    resp_push(bcd((a / 75) % 60));
    resp_push(bcd(a % 75));
    resp_push(h.mode);
    resp_push(h.file);
    resp_push(h.channel);
    resp_push(h.submode);
    resp_push(h.coding);
    set_response(3);
}

}  // namespace cdrom
