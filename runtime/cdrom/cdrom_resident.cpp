// Resident packs: a mod that already holds a file's sectors completes a whole read at once, or
// feeds the stream one sector at a time, when the drive is in the plain state both expect. Both go
// through the data FIFO the guest reads from, the reference one under its model.
#include <cstring>

#include "psx/cdrom.h"
#include "psx/debug_hooks.h"
#include "psx/device_table.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

// The stream state both resident entry points need: a plain double-speed ReadN at lba, nothing owed.
bool resident_stream_ready(int32_t lba) {
    const CdromController& c = cdrom_ctl();
    if (!has_disc() || lba < 0 || !c.reading || c.read_cmd != 0x06 || (c.mode_reg & 0xDF) != 0x80) return false;
    if (cdrom_xa_active() || c.cdda_playing || c.setloc_pending || next_read_lba() != lba) return false;
    if (c.irq_flag || c.pending_dataready || c.pending_present_due || c.pending.active || c.queued_cmd.busy)
        return false;
    return c.param_count == 0 && c.response_read >= c.response_count && !g_psx_devices.dma_cdrom_transfer_active();
}

// Whether the data FIFO the guest reads from holds unread bytes: the reference FIFO under its model.
bool data_fifo_unread() { return source_fifo_on() ? source_fifo_has_data() : slot_has_data(cdrom_ctl().s_data_fifo); }

// Reads raw sector lba and checks that it is a plain Mode 2 data sector holding data.
bool resident_sector_matches(int32_t lba, const uint8_t* data, uint8_t* raw) {
    if (!iso_read_raw_sector(cdrom_state().iso_handle, uint32_t(lba), raw, 2352) || raw[15] != 2) return false;
    if (std::memcmp(raw + 16, raw + 20, 4) != 0 || (raw[18] & 0x6E) != 0x08) return false;
    return std::memcmp(raw + 24, data, 2048) == 0;
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

int cdrom_resident_complete_read(int32_t lba, int32_t count, const uint8_t* last_data, CdResidentCallback callback,
                                 void* context) {
    if (!last_data || count <= 0 || !callback || !has_disc()) return 0;
    if (lba < 0 || lba > 0x7FFFFF00 || count > 0x7FFFFF00 - lba) return 0;
    if (lba + count > iso_sector_count(cdrom_state().iso_handle)) return 0;
    CdromController& c = cdrom_ctl();
    if (!resident_stream_ready(lba) || lba != c.s_setloc_lba || data_fifo_unread()) return 0;
    const int32_t last = lba + count - 1;
    uint8_t raw[2352];
    if (!resident_sector_matches(last, last_data, raw)) return 0;
    if (!callback(context)) return 0;

    stop_read();
    c.pending = PendingResponse{};
    c.stat_reg &= 0x1F;
    empty_fifo_and_ring();
    c.s_ring_read = c.s_ring_write = count & 7;
    CdSectorSlot& slot = c.s_sector_ring[count & 7];
    const bool whole = (c.mode_reg & 0x20) != 0;
    slot.size = whole ? 2340 : 2048;
    std::memcpy(slot.data, whole ? raw + 12 : raw + 24, size_t(slot.size));
    slot.pos = slot.size;
    if (source_fifo_on()) {
        SourceFifo& f = c.src_fifo;
        std::memcpy(f.bytes, slot.data, size_t(slot.size));
        f.rd = f.end = uint32_t(slot.size);
    } else {
        c.s_data_fifo = slot;
    }
    c.request_reg |= 0x80;
    std::memcpy(c.last_sector_buffer, slot.data, size_t(slot.size));
    c.last_sector_lba = last;
    c.last_sector_size = slot.size;
    c.last_sector_frame = uint32_t(debug_frame_count());
    c.last_sector_mode = c.mode_reg;
    c.last_sector_have_raw = 1;
    c.header_seen = 1;
    c.last_sector_raw_mode = 2;
    c.last_sector_xa_file = raw[16];
    c.last_sector_xa_channel = raw[17];
    c.last_sector_xa_submode = raw[18];
    c.last_sector_xa_coding = raw[19];
    c.s_source_seek_paused = 0;
    c.read_has_sector = 1;
    set_read_position(lba + count);
    c.setloc_pending = 0;
    CdromSectorInfo info{2, raw[16], raw[17], raw[18], raw[19], 1, 0, 0};
    record_sector_history(last, slot.size, c.mode_reg, 1, c.last_sector_buffer, &info);
    trace_cdrom('H', uint32_t(lba), uint32_t(count), 0);
    return 1;
}

int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data) {
    if (!data || !has_disc() || lba < 0 || lba > 0x7FFFFF00 || lba >= iso_sector_count(cdrom_state().iso_handle))
        return 0;
    CdromController& c = cdrom_ctl();
    if (c.xa_data_end_pending || c.cdda_data_end_pending || !resident_stream_ready(lba)) return 0;
    const bool reference = source_fifo_on();
    if (reference ? source_fifo_has_data() : c.s_data_fifo.size > 0) {
        // Only the error-correction tail of the previous whole sector may remain.
        const uint32_t size = reference ? c.src_fifo.end : uint32_t(c.s_data_fifo.size);
        const uint32_t pos = reference ? c.src_fifo.rd : uint32_t(c.s_data_fifo.pos);
        const bool tail = c.mode_reg == 0xA0 && c.last_sector_mode == 0xA0 && size == 2340 && pos == 2060 &&
                          c.last_sector_have_raw == 1 && lba == c.last_sector_lba + 1;
        if (!tail) return 0;
    }
    uint8_t raw[2352];
    if (!resident_sector_matches(lba, data, raw)) return 0;
    const int32_t a = lba + 150;
    if (raw[12] != bcd(a / 4500) || raw[13] != bcd((a / 75) % 60) || raw[14] != bcd(a % 75)) return 0;
    slot_clear(c.s_data_fifo);
    c.src_fifo.rd = c.src_fifo.end = 0;
    timing_open(lba);
    deliver_read_sector_with_raw(raw);
    c.s_accel_block_accum = 0;
    if (c.reading) {
        c.read_delay = int32_t(read_pace((c.mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle));
        c.s_cd_timing_next_due = now() + uint64_t(c.read_delay);
    }
    trace_cdrom('H', uint32_t(lba), 1, 0);
    return 1;
}
