// CD-DA playback: audio sectors at single speed through the CD volume matrix to the sound
// processor, position reports, and the data end of the last track.
#include <cstring>

#include "psx/cdrom.h"
#include "psx/spu.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

void stop_cdda() {
    CdromController& c = cdrom_ctl();
    c.cdda_playing = 0;
    c.cdda_track = 0;
    c.cdda_delay = 0;
    c.cdda_data_end_pending = 0;
    if (c.s_ref.cdda) source_cdda_stop();
}

// Ends a data read first. The first sector is played one full single-speed period later, not at
// once.
void start_cdda(int track, int32_t lba) {
    stop_read();
    spu_cd_audio_reset();
    CdromController& c = cdrom_ctl();
    c.cdda_playing = 1;
    c.cdda_data_end_pending = 0;
    c.cdda_track = track;
    c.cdda_lba = lba;
    c.cdda_delay = int32_t(kPeriodSingle);
}

namespace {

void raise_data_end() {
    resp_clear();
    respond_stat(4);
}

void cdda_report(const uint8_t* sector) {
    CdromController& c = cdrom_ctl();
    const IsoHandle iso = cdrom_state().iso_handle;
    const int32_t abs = c.cdda_lba + 150 > 0 ? c.cdda_lba + 150 : 0;
    const int f = abs % 75;
    // Reports come on every tenth frame and are dropped, not queued, while an interrupt is
    // unacknowledged. Frames 0, 20, 40 and 60 give disc time; 10, 30, 50 and 70 give track time,
    // marked by 0x80 in the seconds.
    if (f % 10 != 0 || c.irq_flag) return;
    const int32_t start = iso ? iso_cdda_track_start_lba(iso, c.cdda_track) : 0;
    int peak = 0;
    for (int i = 0; i < kCddaFrames; ++i) {
        // Only the first sample of each stereo pair is measured. Its magnitude can be 32768, hence
        // the cap below.
        const int32_t l = int16_t(sector[4 * i] | sector[4 * i + 1] << 8);
        const int a = l < 0 ? -l : l;
        if (a > peak) peak = a;
    }
    if (peak > 32767) peak = 32767;
    resp_clear();
    resp_push(c.stat_reg);
    resp_push(bcd(c.cdda_track));
    resp_push(c.cdda_lba >= start ? 1 : 0);
    if ((f / 10) % 2 == 0) {
        resp_push(bcd(abs / 4500));
        resp_push(bcd((abs / 75) % 60));
        resp_push(bcd(abs % 75));
    } else {
        const int32_t d = c.cdda_lba > start ? c.cdda_lba - start : start - c.cdda_lba;
        resp_push(bcd(d / 4500));
        resp_push(uint8_t(bcd((d / 75) % 60) | 0x80));
        resp_push(bcd(d % 75));
    }
    resp_push(uint8_t(peak));
    resp_push(uint8_t(peak >> 8));
    set_response(1);
}

void cdda_stop_at_end() {
    CdromController& c = cdrom_ctl();
    c.stat_reg &= 0x7F;
    c.cdda_playing = 0;
    c.cdda_track = 0;
    c.cdda_delay = 0;
    // The data end must not overwrite an unacknowledged response, so it is parked and
    // process_cdda_stream raises it once the flag clears.
    if (c.irq_flag) {
        c.cdda_data_end_pending = 1;
    } else {
        raise_data_end();
    }
}

void cdda_play_sector() {
    CdromController& c = cdrom_ctl();
    const IsoHandle iso = cdrom_state().iso_handle;
    uint8_t sector[2352];
    // An unreadable sector plays as silence, so position and timing still advance.
    if (!iso || c.cdda_lba < 0 || !iso_read_cdda_sector(iso, uint32_t(c.cdda_lba), sector, sizeof sector))
        std::memset(sector, 0, sizeof sector);
    if (c.mode_reg & 0x04) cdda_report(sector);
    // Muting follows the report, so the reported peak is still that of the disc.
    if (c.cd_muted) std::memset(sector, 0, sizeof sector);
    int16_t frames[2 * kCddaFrames];
    for (int i = 0; i < 2 * kCddaFrames; ++i) frames[i] = int16_t(sector[2 * i] | sector[2 * i + 1] << 8);
    apply_volume(frames, kCddaFrames);
    spu_cd_audio_push(frames, kCddaFrames);
    c.cdda_sectors_played++;
    trace_cdrom('d', uint32_t(c.cdda_lba), uint32_t(c.cdda_track), 0);
    c.cdda_lba++;
    c.cdda_delay += int32_t(kPeriodSingle);
    const int tracks = iso ? iso_cdda_track_count(iso) : 0;
    // A track ends where the next one's pregap begins, so the pregap already counts as the next
    // track; the last track ends with the image.
    const int32_t end = c.cdda_track > 0 && c.cdda_track < tracks ? iso_cdda_track_pregap_lba(iso, c.cdda_track + 1)
                                                                  : (iso ? iso_cdda_sector_count(iso) : 0);
    if (c.cdda_lba < end) return;
    const int next = c.cdda_track + 1;
    if ((c.mode_reg & 0x02) || next > tracks || !iso_cdda_track_is_audio(iso, next))
        cdda_stop_at_end();
    else
        c.cdda_track = next;
}

}  // namespace

void process_cdda_stream(uint32_t elapsed) {
    CdromController& c = cdrom_ctl();
    if (c.s_ref.cdda) return source_cdda_stream(elapsed);
    if (c.cdda_data_end_pending && !c.irq_flag) {
        c.cdda_data_end_pending = 0;
        raise_data_end();
    }
    if (!c.cdda_playing) return;
    // The overshoot is kept as debt: with one period left and 2.5 elapsed, two sectors play and
    // half a period remains.
    int64_t d = int64_t(c.cdda_delay) - int64_t(elapsed);
    c.cdda_delay = int32_t(d < -0x7FFFFFFFll ? -0x7FFFFFFFll : d);
    for (int n = 0; n < 16 && c.cdda_playing && c.cdda_delay <= 0; ++n) cdda_play_sector();
    // After 16 sectors in one call any remaining debt is dropped, so a long stall does not cause
    // an endless catch-up.
    if (c.cdda_playing && c.cdda_delay <= 0) c.cdda_delay = int32_t(kPeriodSingle);
}

}  // namespace cdrom
