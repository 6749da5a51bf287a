// The reference data FIFO (PSX_CD_DMA_MODEL): a request write with bit 7 on an empty FIFO loads
// the waiting delivered sector, or the last sector padded with zeros to 4,096 bytes, and the ring
// slot just written counts as consumed.
#include <cstring>

#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

void source_fifo_deposit(const uint8_t* bytes, int32_t size) {
    SourceFifo& f = cdrom_ctl().src_fifo;
    const uint32_t n = size < 0 ? 0u : (uint32_t(size) > sizeof f.sector ? uint32_t(sizeof f.sector) : uint32_t(size));
    std::memcpy(f.sector, bytes, n);
    f.sector_unloaded = n;
}

void source_fifo_clear() {
    SourceFifo& f = cdrom_ctl().src_fifo;
    f.rd = f.end = 0;
    f.sector_unloaded = 0;
}

void source_fifo_write_request(uint8_t value) {
    CdromController& c = cdrom_ctl();
    SourceFifo& f = c.src_fifo;
    if (value & 0x80) {
        if (f.rd < f.end) return;
        if (f.sector_unloaded > 0) {
            std::memcpy(f.bytes, f.sector, f.sector_unloaded);
            f.end = f.sector_unloaded;
        } else {
            std::memcpy(f.bytes, c.last_sector_buffer, sizeof c.last_sector_buffer);
            std::memset(f.bytes + sizeof c.last_sector_buffer, 0, sizeof f.bytes - sizeof c.last_sector_buffer);
            f.end = sizeof f.bytes;
        }
        CdSectorSlot& slot = c.s_sector_ring[c.s_ring_write & 7];
        slot.pos = slot.size;
        f.rd = 0;
        f.sector_unloaded = 0;
    } else if (value & 0x40) {
        f.rd = f.end - f.rd < 4 ? f.end : f.rd + 4;
    } else {
        f.rd = f.end = 0;
    }
}

uint8_t source_fifo_read_byte() {
    SourceFifo& f = cdrom_ctl().src_fifo;
    return f.rd < f.end ? f.bytes[f.rd++] : 0;
}

uint32_t source_fifo_read_word() {
    SourceFifo& f = cdrom_ctl().src_fifo;
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4 && f.rd < f.end; ++i) w |= uint32_t(f.bytes[f.rd++]) << (8 * i);
    return w;
}

}  // namespace cdrom
