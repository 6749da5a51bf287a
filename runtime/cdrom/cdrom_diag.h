// What the diagnostic records copy from the controller's state at the moment of a record.
#pragma once

#include <cstdint>

struct CdromDiagState {
    uint8_t index, stat, irq_enable, irq_flag;
    int32_t param_count, response_read, response_count;
    const uint8_t* response;
    uint8_t sector_avail, request, mode, pending_cmd, pending;
    int32_t pending_delay;
    int32_t reading;
    uint8_t read_cmd;
    int32_t sector_pos, sector_size, read_delay;
    uint8_t seek_msf[3], read_msf[3];
    uint8_t queued_cmd, queued;
};

void cdrom_diag_fill_state(CdromDiagState* out);
