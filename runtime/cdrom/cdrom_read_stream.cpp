// CD-ROM read streams: the sector pump, the ring of delivered sectors, the data FIFO the CPU and
// DMA channel 3 read from, and the pended data-ready interrupt of a slow consumer.
#include <cstdio>
#include <cstring>

#include "psx/cdrom.h"
#include "psx/debug_hooks.h"
#include "psx/device_table.h"
#include "psx/spu.h"
#include "psx/switches.h"
#include "psx/video_timing.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

// Drops a waiting data-ready interrupt and its due time together. stop_read and start_read_stream
// both call it, so a sector pended by one stream cannot raise its interrupt in the next. A due
// time of 0 means that nothing is armed, which present_pended_dataready tests first.
void clear_dataready_pend() {
    CdromController& c = cdrom_ctl();
    c.pending_dataready = 0;
    c.pending_present_due = 0;
}

// Ends the stream but leaves the ring, the data FIFO and stat_reg as they are, so sectors
// delivered earlier stay readable. Callers that want those emptied or the status bits changed must
// do it themselves.
void stop_read() {
    CdromController& c = cdrom_ctl();
    close_stream_window();
    c.reading = 0;
    c.read_has_sector = 0;
    c.read_cmd = 0;
    c.read_delay = 0;
    c.s_cd_timing_next_due = 0;
    clear_dataready_pend();
}

// Sets the next position to read, as plain integers rather than BCD. Disc time runs 150 sectors
// ahead of the LBA: LBA 0 becomes 0:02:00, and LBA 4350 gives 4500, hence 1:00:00.
void set_read_position(int32_t lba) {
    CdromController& c = cdrom_ctl();
    const int32_t a = lba + 150;
    c.read_min = a / 4500;
    c.read_sec = (a / 75) % 60;
    c.read_sect = a % 75;
}

void advance_read_position() {
    CdromController& c = cdrom_ctl();
    // Carries through 75 sectors and 60 seconds, so 0:59:74 is followed by 1:00:00.
    if (++c.read_sect >= 75) {
        c.read_sect = 0;
        if (++c.read_sec >= 60) {
            c.read_sec = 0;
            ++c.read_min;
        }
    }
}

// Moves the ring slot at s_ring_read into the data FIFO; a consumed slot is reloaded as well.
void load_fifo_from_ring(bool only_unconsumed) {
    CdromController& c = cdrom_ctl();
    if (source_fifo_on()) return;
    CdSectorSlot& slot = c.s_sector_ring[c.s_ring_read & 7];
    // An empty slot leaves the FIFO untouched. With only_unconsumed set, a slot that was already
    // copied is refused too, which keeps a DMA poll from receiving the same sector twice.
    if (slot.size <= 0 || (only_unconsumed && slot.pos >= slot.size)) return;
    std::memcpy(c.s_data_fifo.data, slot.data, size_t(slot.size));
    c.s_data_fifo.size = slot.size;
    c.s_data_fifo.pos = 0;
    // Marks the slot as consumed without erasing its bytes, so a later call with only_unconsumed
    // false can serve the sector again from its first byte.
    slot.pos = slot.size;
}

void present_new_sector_to_fifo() {
    CdromController& c = cdrom_ctl();
    // Jumps straight to the newest slot, so older sectors not yet read are skipped. If the FIFO
    // still holds unread bytes they stay in front, and the new sector waits for a later load.
    c.s_ring_read = c.s_ring_write;
    if ((c.request_reg & 0x80) && !slot_has_data(c.s_data_fifo)) load_fifo_from_ring(false);
}

void empty_fifo_and_ring() {
    CdromController& c = cdrom_ctl();
    slot_clear(c.s_data_fifo);
    source_fifo_clear();
    for (CdSectorSlot& slot : c.s_sector_ring) slot_clear(slot);
    c.s_ring_write = c.s_ring_read = 0;
    // Clearing bit 0x80 means that the guest has to request data again before bytes flow from the
    // FIFO.
    c.request_reg &= 0x7F;
}

namespace {

// Remembers the sector just written to the ring while an earlier interrupt is still
// unacknowledged. s_ring_read is not moved, so the guest keeps reading the older sector until
// present_pended_dataready switches slots.
void pend_dataready() {
    CdromController& c = cdrom_ctl();
    CdromLoadStats& st = cdrom_stats();
    // There is room for one pended interrupt. A second sector replaces the first, which is counted
    // as lost, and the old sequence number must be flagged before it is overwritten below.
    if (c.pending_dataready) {
        timing_flag(st.s_cd_timing_pending_seq, 0x08);
        c.s_int1_lost++;
        trace_cdrom('P', 0, uint32_t(c.last_sector_lba), 0);
    }
    c.pending_dataready = 1;
    // Status and slot are captured now because both may have changed by the time the interrupt is
    // presented.
    c.pending_dataready_stat = c.stat_reg;
    c.pending_dataready_slot = c.s_ring_write;
    c.s_int1_pended++;
    timing_flag(st.s_cd_timing_cur_seq, 0x04);
    st.s_cd_timing_pending_seq = st.s_cd_timing_cur_seq;
}

}  // namespace

// Reads the sector at m:s:f into the ring when it belongs on the data path; true when it did.
bool read_sector_at_with_raw(int m, int s, int f, const uint8_t* raw_in) {
    CdromController& c = cdrom_ctl();
    const IsoHandle iso = cdrom_state().iso_handle;
    const int32_t lba = msf_lba(m, s, f);
    uint8_t raw[2352];
    uint8_t cooked[2048];
    bool have_raw = false;
    const uint8_t* user = cooked;
    // Sources in order of preference: the caller's raw sector, a raw read from the image, then a
    // 2048-byte read. If all fail the user data is zeros, so the stream keeps its pace instead of
    // stalling on a bad sector.
    if (raw_in) {
        std::memcpy(raw, raw_in, sizeof raw);
        have_raw = true;
    } else if (iso && lba >= 0 && iso_read_raw_sector(iso, uint32_t(lba), raw, sizeof raw)) {
        have_raw = true;
    } else if (!iso || lba < 0 || !iso_read_sector(iso, uint32_t(lba), cooked, sizeof cooked)) {
        std::memset(cooked, 0, sizeof cooked);
    }
    // Skips 12 sync bytes, 4 header bytes and the 8 subheader bytes of a Mode 2 sector.
    if (have_raw) user = raw + 24;

    // Without raw data these fields stay zero, so such a sector can neither count as XA audio nor
    // end a file.
    CdromSectorInfo info{};
    if (have_raw) {
        info.raw_mode = raw[15];
        if (info.raw_mode == 2) {
            info.xa_file = raw[16];
            info.xa_channel = raw[17];
            info.xa_submode = raw[18];
            info.xa_coding = raw[19];
        }
    }
    const bool took = have_raw && maybe_deliver_xa_audio(raw, lba, &info) != 0;
    info.xa_audio_delivered = took ? 1 : 0;

    const bool filter = (c.mode_reg & 0x08) != 0;
    // Submode 0x80 marks end of file and 0x04 audio; both must be set. 0xE4 qualifies, while 0x64
    // is audio in the middle of a file.
    const bool eof_audio = info.raw_mode == 2 && (info.xa_submode & 0x84) == 0x84;
    const bool end_rule = !c.s_ref.xa_eof && !c.s_ref.drive;
    const bool filter_match = !filter || (info.xa_file == c.filter_file && info.xa_channel == c.filter_channel);
    // With the filter on, real-time audio (0x40 and 0x04) stays out of the ring even if the XA
    // decoder did not take it, as with a sector of another channel.
    const bool rt_audio = filter && info.raw_mode == 2 && (info.xa_submode & 0x44) == 0x44;
    const bool deliver = !(took || rt_audio);
    bool stop_after = false;
    // Only records the end; deliver_read_sector_with_raw turns the flag into a response. The stop
    // waits until the function's last step because stop_read clears c.reading and read_has_sector,
    // which the bookkeeping below still uses.
    if (eof_audio && end_rule && filter_match) {
        c.xa_data_end_pending = 1;
        if (c.mode_reg & 0x02) stop_after = true;
    }
    info.data_delivered = deliver ? 1 : 0;
    info.skip_reason = deliver ? 0 : 1;

    int32_t size = 2048;
    if (deliver) {
        timing_flag(cdrom_stats().s_cd_timing_cur_seq, 0x01);
        note_delivered_sector();
        // The write index moves on only after the slot is filled. The ring has eight slots, so 7
        // is followed by 0, and an unread sector found there is overwritten and counted as
        // dropped.
        const int32_t slot_index = (c.s_ring_write + 1) & 7;
        CdSectorSlot& slot = c.s_sector_ring[slot_index];
        if (slot_has_data(slot)) cdrom_stats().s_ring_dropped++;
        // Mode bit 0x20 asks for everything after the sync bytes: 2352 - 12 = 2340.
        if (c.mode_reg & 0x20) {
            if (have_raw) {
                std::memcpy(slot.data, raw + 12, 2340);
                size = 2340;
            } else {
                // With no raw sector a header is made up from the BCD position and mode 2,
                // followed by eight zero subheader bytes, giving 12 + 2048 = 2060 bytes.
                slot.data[0] = bcd(m);
                slot.data[1] = bcd(s);
                slot.data[2] = bcd(f);
                slot.data[3] = 2;
                std::memset(slot.data + 4, 0, 8);
                std::memcpy(slot.data + 12, user, 2048);
                size = 2060;
            }
        } else {
            std::memcpy(slot.data, user, 2048);
        }
        slot.size = size;
        slot.pos = 0;
        c.s_ring_write = slot_index;
        if (source_fifo_on()) source_fifo_deposit(slot.data, size);
        std::memcpy(c.last_sector_buffer, slot.data, size_t(size));
    } else {
        std::memcpy(c.last_sector_buffer, user, 2048);
        // Clears the rest up to 2340 bytes, so the tail of an earlier, longer sector does not
        // remain behind this one.
        std::memset(c.last_sector_buffer + 2048, 0, 292);
    }

    c.last_sector_lba = lba;
    if (c.reading) c.read_has_sector = 1;
    c.last_sector_size = size;
    c.last_sector_frame = uint32_t(debug_frame_count());
    c.last_sector_have_raw = have_raw ? 1 : 0;
    c.header_seen = 1;
    c.last_sector_mode = c.mode_reg;
    c.last_sector_raw_mode = info.raw_mode;
    c.last_sector_xa_file = info.xa_file;
    c.last_sector_xa_channel = info.xa_channel;
    c.last_sector_xa_submode = info.xa_submode;
    c.last_sector_xa_coding = info.xa_coding;
    record_sector_history(lba, size, c.mode_reg, have_raw ? 1 : 0, c.last_sector_buffer, &info);
    trace_cdrom('S', 0, uint32_t(lba), 0);
    if (!deliver)
        trace_cdrom('s', 0,
                    uint32_t(info.xa_file) << 24 | uint32_t(info.xa_channel) << 16 | uint32_t(info.xa_submode) << 8 |
                        info.xa_coding,
                    0);
    if (stop_after) stop_read();
    return deliver;
}

// Reads the next sector and raises what follows from it; bit 0 of the result: it went into the ring.
int deliver_read_sector_with_raw(const uint8_t* raw) {
    CdromController& c = cdrom_ctl();
    const bool went = read_sector_at_with_raw(c.read_min, c.read_sec, c.read_sect, raw);
    // The position advances even for a sector kept out of the ring, otherwise the same audio
    // sector would be read again forever.
    advance_read_position();
    // An end of file replaces the data-ready response with type 4, and the result is then 1
    // whether or not the sector entered the ring. The flag may also have been set by sector_pump's
    // other branch and have waited for this call.
    if (c.xa_data_end_pending) {
        c.xa_data_end_pending = 0;
        resp_clear();
        respond_stat(4);
        return 1;
    }
    if (!went) return 0;
    resp_clear();
    resp_push(c.stat_reg);
    // The sector is put in place before the interrupt is raised, so a handler that reads at once
    // finds its data.
    present_new_sector_to_fifo();
    timing_presented(cdrom_stats().s_cd_timing_cur_seq);
    set_response(1);
    fire_cdrom_irq();
    c.s_dataready_fires++;
    return 1;
}

void cd_bisect_read_arm(uint8_t command) {
    static const bool bisect = psx_switches().cdrom.bisect_trace;
    if (!bisect) return;
    const CdromController& c = cdrom_ctl();
    std::fprintf(stderr,
                 "kestrivel: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)now(), interrupts_get_cycles_since_vblank(), c.read_delay, c.mode_reg,
                 c.g_disc_speed_divisor, command, next_read_lba(), c.read_min, c.read_sec, c.read_sect, c.irq_flag,
                 until(c.cdrom_irq_present_due));
    std::fflush(stderr);
}

void start_read_stream(uint8_t command) {
    if (source_read_models()) return source_start_read_stream(command);
    CdromController& c = cdrom_ctl();
    const uint32_t period = (c.mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle;
    // Console timing applies only where read_pace leaves the period unchanged; an accelerated read
    // uses the simpler delay below.
    const bool console_pace = console_timing() && read_pace(period) == period;
    const uint32_t console_start = console_pace ? console_read_start_cycles() : 0;
    // Under the console's timing the start's cycles hold the seek; here only whether there is one.
    const uint32_t s = console_pace ? (c.setloc_pending ? 1 : 0) : implicit_read_seek_cycles();
    // Neither 0 nor 1, the two values a sector read stores here, so it marks that this stream has
    // read nothing yet.
    c.last_sector_have_raw = 0xFF;
    c.read_has_sector = 0;
    stop_cdda();
    c.stat_reg &= 0x7F;
    slot_clear(c.s_data_fifo);
    source_fifo_clear();
    for (CdSectorSlot& slot : c.s_sector_ring) slot_clear(slot);
    c.s_ring_write = c.s_ring_read = 0;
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
    c.read_cmd = command;
    // Outside console pace the first sector comes after two paced periods plus the seek. The
    // result is capped because read_delay is a signed 32-bit count.
    uint64_t f = console_pace ? console_start : uint64_t(read_pace(2 * period)) + s;
    if (f > 0x7FFFFFFF) f = 0x7FFFFFFF;
    c.read_delay = int32_t(f);
    c.s_cd_timing_next_due = now() + f;
    c.s_source_seek_paused = 0;
    open_stream_window();
    probe_add(cdrom_stats().s_cd_probe_read_start, f);
    c.s_accel_block_accum = 0;
    c.reading = 1;
    // Keeps the low five bits and sets the motor bit with either seek (0x42) or read (0x22).
    // sector_pump later turns 0x42 into 0x22 when the first sector falls due.
    c.stat_reg = uint8_t((c.stat_reg & 0x1F) | (s ? 0x42 : 0x22));
    g_debug_hooks.event_ring_record_aux(9, 18, uint32_t(f));
    cd_bisect_read_arm(command);
}

// Delivers what pend_dataready stored, once its due time has passed and the gate is open. The due
// time is used up even if the attempt is then refused.
void present_pended_dataready() {
    CdromController& c = cdrom_ctl();
    if (!c.pending_present_due || now() < c.pending_present_due || !source_gate_open()) return;
    c.pending_present_due = 0;
    // A command the guest wrote goes first; the next acknowledge arms the sector again.
    if (!c.pending_dataready || c.irq_flag || c.queued_cmd.busy) return;
    resp_clear();
    resp_push(c.pending_dataready_stat);
    // The reader moves to the pended sector only now, together with its interrupt. Unread FIFO
    // bytes are kept, as in present_new_sector_to_fifo.
    c.s_ring_read = c.pending_dataready_slot;
    if ((c.request_reg & 0x80) && !slot_has_data(c.s_data_fifo)) load_fifo_from_ring(false);
    c.pending_dataready = 0;
    c.s_dataready_fires++;
    CdromLoadStats& st = cdrom_stats();
    timing_presented(st.s_cd_timing_pending_seq);
    st.s_cd_timing_pending_seq = -1;
    set_response(1);
}

// Counts down to the next sector and reads at most one per call. The delay may go below zero, and
// that overshoot is carried into the next period.
void sector_pump(uint32_t elapsed) {
    CdromController& c = cdrom_ctl();
    int64_t d = int64_t(c.read_delay) - int64_t(elapsed);
    if (d < -0x7FFFFFFFll) d = -0x7FFFFFFFll;
    c.read_delay = int32_t(d);
    if (c.read_delay > 0) return;
    c.stat_reg = uint8_t((c.stat_reg & 0x9F) | 0x20);
    c.s_source_seek_paused = 0;
    timing_open(next_read_lba());
    if (!c.irq_flag) {
        if (slot_has_data(c.s_data_fifo)) trace_cdrom('O', 0, uint32_t(c.s_data_fifo.pos), 0);
        deliver_read_sector_with_raw(nullptr);
    } else {
        // With an interrupt still unacknowledged, a running DMA gets the new sector at once and
        // without an interrupt; otherwise the sector goes into the ring and its interrupt is
        // pended.
        const bool dma = g_psx_devices.dma_cdrom_transfer_active() != 0;
        const bool went = read_sector_at_with_raw(c.read_min, c.read_sec, c.read_sect, nullptr);
        advance_read_position();
        if (went) {
            if (dma) {
                timing_flag(cdrom_stats().s_cd_timing_cur_seq, 0x02);
                present_new_sector_to_fifo();
            } else {
                pend_dataready();
            }
        }
    }
    // The read itself can end the stream through stop_read; going on would schedule another sector
    // for it.
    if (!c.reading) return;
    c.s_accel_block_accum = 0;
    const uint32_t period = (c.mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle;
    int64_t step = read_pace(period);
    if (console_timing() && step == period) {
        // Each sector's interrupt keeps its own lag behind the disc's steady clock.
        const int32_t next_lba = next_read_lba();
        const bool dbl = period == kPeriodDouble;
        // Adds just the change in lag: with a lag of 300 for the next sector and 200 for the one
        // before, the step grows by 100. Lags therefore do not pile up over a long read.
        step += int64_t(console_sector_lag(next_lba, dbl)) - console_sector_lag(next_lba - 1, dbl);
    }
    int64_t next = int64_t(c.read_delay) + step;
    // An overshoot of 100 with a step of 1000 gives 900. An overshoot of 1500 would give -500, so
    // the backlog is dropped and a full step is used.
    if (next <= 0) next = step;
    c.read_delay = int32_t(next);
    c.s_cd_timing_next_due = now() + uint64_t(c.read_delay);
}

void write_request(uint8_t value) {
    CdromController& c = cdrom_ctl();
    c.request_reg = value;
    if (source_fifo_on()) return source_fifo_write_request(value);
    // Setting bit 0x80 again after the FIFO was read out or cleared reloads the current slot from
    // its first byte. Clearing the bit throws away whatever the FIFO still held.
    if (value & 0x80) {
        if (!slot_has_data(c.s_data_fifo)) load_fifo_from_ring(false);
    } else {
        slot_clear(c.s_data_fifo);
    }
}

namespace {

// A sector read to its end: further reads repeat one byte near its end until the next sector is
// asked for.
bool fifo_read_out(const CdSectorSlot& s) { return s.size > 0 && s.pos >= s.size; }
// Index 2040 for a 2048-byte sector, otherwise four bytes before the end, such as 2336 of 2340.
// Callers check fifo_read_out first, so size is not zero.
uint8_t fifo_pad_byte(const CdSectorSlot& s) { return s.data[s.size == 0x800 ? 0x7F8 : s.size - 4]; }

}  // namespace

uint8_t read_data_byte() {
    CdromController& c = cdrom_ctl();
    if (source_fifo_on()) return source_fifo_read_byte();
    if ((c.request_reg & 0x80) && slot_has_data(c.s_data_fifo)) return c.s_data_fifo.data[c.s_data_fifo.pos++];
    if ((c.request_reg & 0x80) && fifo_read_out(c.s_data_fifo)) return fifo_pad_byte(c.s_data_fifo);
    // Counts reads that came back empty although the ring holds a newer sector than the one being
    // read.
    if (c.s_ring_read != c.s_ring_write) cdrom_stats().s_ring_starved++;
    return 0;
}

namespace {

uint32_t dma_word(bool padded) {
    CdromController& c = cdrom_ctl();
    static const bool trace = psx_switches().cdrom.dma_trace;
    if (source_fifo_on()) {
        const uint32_t w = source_fifo_read_word();
        if (trace) trace_cdrom('D', 0, w, 4);
        return w;
    }
    if (!(c.request_reg & 0x80)) return 0;
    CdSectorSlot& fifo = c.s_data_fifo;
    if (fifo_read_out(fifo)) {
        const uint32_t pad = fifo_pad_byte(fifo);
        if (trace) trace_cdrom('D', 0, pad * 0x01010101u, 4);
        return pad * 0x01010101u;
    }
    const int32_t left = fifo.size - fifo.pos;
    // Delivered sizes are multiples of four, so a tail of one to three bytes arises when
    // single-byte reads come before the DMA. The unpadded form returns 0 and leaves the tail; the
    // padded form takes it with zero upper bytes.
    if (left <= 0 || (left < 4 && !padded)) return 0;
    const int32_t take = left < 4 ? left : 4;
    uint32_t w = 0;
    // The first byte lands lowest: 11 22 33 44 becomes 0x44332211.
    for (int32_t i = 0; i < take; ++i) w |= uint32_t(fifo.data[fifo.pos + i]) << (8 * i);
    fifo.pos += take;
    if (trace) trace_cdrom('D', 0, w, 4);
    return w;
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

int cdrom_dma_ready() {
    CdromController& c = cdrom_ctl();
    if (source_fifo_on()) return source_fifo_has_data() ? 1 : 0;
    // Loads only into a FIFO of size 0. One that was read to its end keeps its size, so it is not
    // refilled here and goes on to supply the repeated byte.
    if (g_psx_devices.dma_cdrom_transfer_active() && (c.request_reg & 0x80) && c.s_data_fifo.size == 0)
        load_fifo_from_ring(true);
    if (c.s_data_fifo.size - c.s_data_fifo.pos >= 4) return 1;
    if ((c.request_reg & 0x80) && fifo_read_out(c.s_data_fifo)) return 1;
    if (c.s_ring_read != c.s_ring_write) cdrom_stats().s_ring_starved++;
    return 0;
}

uint32_t cdrom_dma_read() { return dma_word(false); }
uint32_t cdrom_dma_read_padded() { return dma_word(true); }

uint32_t cdrom_dma_sector_word_count() {
    const CdromController& c = cdrom_ctl();
    // Rounds up to whole words: 2048 bytes give 512, 2060 give 515 and 2340 give 585. With an
    // empty FIFO the mode's sector size decides.
    if (c.s_data_fifo.size > 0) return uint32_t(c.s_data_fifo.size + 3) / 4;
    return (c.mode_reg & 0x20) ? 585 : 512;
}

int32_t cdrom_get_setloc_lba() { return cdrom_ctl().s_setloc_lba; }
int32_t cdrom_get_stream_start_lba() { return cdrom_ctl().s_setloc_lba; }
// Also moves for sectors kept out of the ring, since read_sector_at_with_raw stores the LBA in
// either case.
int32_t cdrom_get_delivered_lba() { return cdrom_ctl().last_sector_lba; }
uint64_t cdrom_get_stream_generation() { return cdrom_state().s_stream_generation; }
int cdrom_xa_stream_active() { return cdrom_xa_active(); }
int cdrom_fmv_stream_pending() {
    const CdromController& c = cdrom_ctl();
    // While reading, any one of mode bits 0x40, 0x20 or 0x08 is enough.
    return cdrom_xa_active() || (c.reading && (c.mode_reg & 0x68)) ? 1 : 0;
}
