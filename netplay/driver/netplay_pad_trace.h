// The driver's pad diagnostics (PSX_RB_PAD_LOG, PSX_RB_PAD_TRACE): Start edges and the stages a sample
// passes through, with verdicts for Start presses that come back too soon. Emulation thread only.
#pragma once

#include <cstdint>

// Either pad switch on.
bool np_pad_diag_enabled();
bool np_pad_trace_enabled();
// The first sample of a tick (latched) or a later one of a latched tick.
void np_pad_trace_stage(uint32_t sim, uint16_t buttons, bool first_of_tick);
// A seat's pad put on its port for a tick.
void np_pad_trace_sio(int seat, int port, uint32_t sim, uint16_t buttons);
// A frame the rollback history made up for a seat.
void np_pad_trace_invent(int seat, uint32_t sim, uint16_t buttons);

// The Start-release clock behind the verdicts: a release records its tick; a later press reports the gap.
enum class PadVerdict { none, pulse, multipress };
struct StartReleaseClock {
    bool up_valid = false;
    uint32_t up_tick = 0;
    // Buttons are active low (bit 3 is Start); gap is written for a verdict.
    PadVerdict note(uint16_t before, uint16_t after, uint32_t tick, uint32_t* gap);
};
