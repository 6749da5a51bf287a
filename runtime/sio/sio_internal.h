// State shared by the files of the SIO module: port, controller FSM, card protocol, traces.
#pragma once

#include <cstdint>

#include "psx/sio.h"

namespace sio {

constexpr uint32_t kByteCycles = 0x440;
constexpr uint32_t kAckDelay = 0xAA;
constexpr uint32_t kAckDelayTimedPad = 0x40;
constexpr uint32_t kAckDelayCard = 0x100;
constexpr uint32_t kAckDelaySync = 0x4EA;
constexpr uint32_t kAckPulse = 0x20;

// ---- controller slots and FSM ----
struct SioPadSlot {
    uint8_t analog;
    uint8_t analog_device;
    uint16_t buttons;
    uint8_t stick[4];
    uint8_t negcon_analog[3];
    bool in_config;
    bool mode_locked;
    bool supports_config;
    int8_t type_req;
    uint8_t rumble_map[6];
    uint8_t rumble_small, rumble_large;
    uint8_t jogcon_motor_command, jogcon_motor_strength;
    int8_t jogcon_last_steering;
    bool power_on_first;
    bool mode_button, mode_previous;
    SioPadPressHistory history;
};

void pad_power_on_all();
void pad_history_reset(int slot);
void pad_apply_mode_button_edge(int slot);

// ---- card protocol ----
struct McContext {
    uint32_t state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t msb, lsb;
    uint8_t data[128];
    uint32_t data_idx;
    uint8_t checksum;
    uint8_t flag;
};

void mc_reset_all_for_init();
void mc_save_to_slot(int slot);
// Transaction log.
void txn_open();
void txn_close(uint32_t reason);
void txn_append(uint8_t sent, uint8_t answer);
bool txn_is_open();

// ---- the port's state ----
struct ArmAudit {
    uint32_t decisions, armed, no_ack, disabled;
    uint16_t ctrl, stat_before, stat_after;
    int32_t countdown_after;
};

// The port, the controllers and the card protocol in one record. sio_init powers the port, the pads
// and the card contexts on; the options, the host's input and the counters stay.
struct SioState {
    // port registers and routing
    uint8_t tx_data, rx_data = 0xFF;
    uint16_t stat = 0x0005, mode, ctrl, baud;
    uint16_t sio1_mode, sio1_ctrl, sio1_misc, sio1_baud;
    uint32_t active_device;  // 0 none, 1 pad, 2 card
    uint32_t selected_slot;
    uint32_t bus_owner;  // 0 none, 1 card, 2 pad, 3 other
    uint32_t bus_byte_index;

    // pacing
    uint32_t timing_active, shift_active, shift_remaining, shift_byte, shift_ack_irq_en;
    uint32_t tx_buffered, tx_buffer, tx_buffer_ack_irq_en;
    uint32_t pending_ack, ack_remaining, pending_ack_irq_en, pending_ack_timed;
    uint32_t ack_pulse_remaining, ack_visible_reads;
    uint8_t irq_pending_source, irq_pending_slot, irq_pending_mc_state;
    uint16_t irq_pending_delay;
    uint32_t irq_pending_byte_seq, irq_seq;
    uint32_t irq_pending;
    int32_t irq_countdown;
    bool hold_armed;
    uint64_t hold_cycle;
    uint32_t hold_seq;

    // options and profiles (the environment's are read once)
    bool profiles_read;
    bool sync_rx;
    uint32_t pads_swapped, multitap_analog_hack, pin_f_commands, pad_mode_model, pad_mode_on_input;
    uint32_t source_card, source_pad_ack, source_pad_plain;
    uint8_t pad_dtr_session_first[2], pad_dtr_session_mute[2];
    int g_pad_legacy_cfg;

    // controllers
    SioPadSlot pads[2];
    uint8_t pad_connected;
    uint8_t pad_device_kind[2];
    uint32_t pad_state, pad_active_logical;
    uint8_t pad_current_cmd, pad_response[8], pad_response_len, pad_response_idx;
    bool port_data_init;
    uint8_t mouse_buttons[2];
    int16_t mouse_motion[2][2];
    uint8_t negcon_data[2][6];
    uint8_t guncon_data[2][6];

    // card protocol
    McContext mc;  // live state; its flag field is the card's FLAG byte
    uint32_t mc_slot;
    McContext mc_slots[2];

    // counters
    uint32_t trace_seq;
    uint32_t mc_probe_count, mc_ack_count, mc_cmd_count, mc_read_count, mc_read_done, mc_last_caller;
    uint32_t mc_abort_count, mc_abort_state, mc_abort_ctrl, mc_max_state;
    uint64_t pace_buffered, pace_dropped, pace_promotions, pace_promotions_card, pace_01_in_card_data;
    uint64_t access_count;
    uint32_t tx_writes, tx_gated, last_ctrl_on_tx;
    uint64_t advance_called, advance_with_work;
    uint32_t ack_count;
    ArmAudit audit[3];

    // The snapshot carries the profile extras under a pad ACK or the card profile.
    bool profile_extras() const { return source_pad_ack != 0 || source_card != 0; }
};
SioState& state();

// The long rings the debug server reads, kept apart from the state: they run for the whole run.
struct SioLogs {
    SioTraceRecord trace[kSioTraceRing];
    uint32_t trace_idx;
    SioIrqRecord irq[kSioIrqRing];
    uint32_t irq_idx;
    SioCardHandoff handoff[kSioHandoffRing];
    uint32_t handoff_idx, handoff_count;
    bool handoff_armed;
    SioCardTxn txn_cur;
    SioCardTxn txn_buf[kSioTxnRing];
    bool txn_open;
    uint32_t txn_seq, txn_idx;
};
SioLogs& logs();

void trace_byte(uint8_t sent, uint8_t answer, uint8_t card_before, uint8_t dev_before, uint8_t card_abort);
void trace_irq(uint32_t i_stat_before, uint32_t i_stat_after, uint8_t source, uint8_t slot, uint8_t delay);
void handoff_record(uint8_t kind, uint8_t value);
void handoff_arm();

}  // namespace sio
