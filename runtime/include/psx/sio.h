// SIO0: the controller and memory-card serial port, the controller devices and the SIO snapshot.
#pragma once

#include <cstdint>

// ---- port, timing and interrupts ----
int sio_init();
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
void sio_advance(uint32_t cycles);
void sio_tick(uint32_t cycles);
void sio_tick_quantum();
// An interrupt reaches the CPU only while its I_MASK bit is set, and the controller and card port
// owns bit 7 (0x80). The answer belongs to the mask passed in, so ask again after the mask
// changes.
uint32_t sio_cycles_to_irq(uint32_t i_mask);
void sio_process_byte(uint8_t byte);

uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
uint8_t sio_peek_rx_data();
uint32_t sio_peek_ack_visible_reads();

void sio_set_pads_swapped(int swapped);
int sio_get_pads_swapped();
void sio_set_multitap(int on);
int sio_get_multitap();
void sio_set_multitap_port(int port);
int sio_get_multitap_port();
int sio_pad_on_multitap(int slot);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog();

int sio_card_protocol_active();
bool sio_hold_present_for_card();

// ---- controller devices ----
enum SioPadMode : uint8_t { SIO_PAD_DIGITAL = 0, SIO_PAD_ANALOG = 1, SIO_PAD_JOGCON = 2, SIO_PAD_NEGCON = 3 };
// The numbers differ from SioPadMode: 3 is a neGcon as a pad mode but a GunCon as a port device,
// and 2 is a JogCon there but a neGcon here. The setters take a plain int, so the compiler does
// not catch a mix-up.
enum SioPortDevice : uint8_t { SIO_DEV_PAD = 0, SIO_DEV_MOUSE = 1, SIO_DEV_NEGCON = 2, SIO_DEV_GUNCON = 3 };

struct SioPadPressHistory {
    uint32_t pressed;  // active-high
    uint32_t generation;
    uint32_t counters[16];
};

void sio_connect_pad(int slot);
void sio_set_pad_connected(int slot, int on);
int sio_get_pad_connected(int slot);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_state_slot(int slot, uint16_t buttons);
uint16_t sio_get_pad_buttons();
uint32_t sio_get_pad_buttons_slot(int slot);
void sio_set_pad_type(int slot, int mode, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
// The on/off flag cannot name the JogCon and neGcon modes (2 and 3); those need the mode argument
// of sio_set_pad_type.
void sio_set_pad_analog(int slot, int on, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
void sio_set_pad_sticks(int slot, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
void sio_get_pad_sticks(int slot, uint8_t out[4]);
void sio_set_pad_negcon(int slot, uint8_t a, uint8_t b, uint8_t c);
void sio_get_pad_negcon(int slot, uint8_t out[3]);
int sio_get_pad_analog(int slot);
void sio_request_pad_type(int slot, int mode);
int sio_toggle_pad_mode(int slot);
void sio_set_pad_mode_button(int slot, int down);
bool sio_get_pad_mode_button(int slot);
void sio_reset_dualshock(int slot);
bool sio_get_pad_config_capable(int slot);
void sio_set_pad_config_capable(int slot, int on);
bool sio_get_pad_config_mode(int slot);
// On a DualShock the game can lock the mode from within configuration mode, after which the
// player's Analog button no longer changes it.
bool sio_get_pad_mode_locked(int slot);
void sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor);
void sio_get_pad_jogcon_motor(int slot, uint8_t* command, uint8_t* strength);
int sio_get_resolved_digital_pad(int slot, SioPadPressHistory* out);
void sio_set_port_device(int port, int kind);
int sio_get_port_device(int port);
// The console's mouse reports each axis as one signed byte per poll, -128 to 127, so a larger
// movement does not fit into a single report.
void sio_mouse_add_motion(int port, int dx, int dy);
void sio_set_mouse_buttons(int port, int left, int right);
void sio_mouse_clear_motion(int port);
void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y);
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg();
void sio_netplay_canonicalize_session_pads();

void pad_process_byte(uint8_t byte);
void pad_commit_type(int slot, int mode);

// ---- memory-card protocol ----
void mc_process_byte(uint8_t byte);
void mc_load_slot(int slot);

// ---- snapshots ----
uint32_t sio_snapshot_bytes();
// No length is passed, so the caller must provide at least sio_snapshot_bytes() bytes. On the way
// back, the shape check sees only the length; judging the contents takes the validate call, which
// gets the buffer as well.
void sio_snapshot_write(uint8_t* buf);
bool sio_snapshot_shape_ok(uint32_t len);
int sio_snapshot_validate(const uint8_t* buf, uint32_t len);
int sio_snapshot_read(const uint8_t* buf, uint32_t len);
// The replay form has its own size, checks and reader; do not pass its bytes to the plain snapshot
// functions or the other way round.
uint32_t sio_replay_snapshot_bytes();
void sio_replay_snapshot_write(uint8_t* buf);
bool sio_replay_snapshot_shape_ok(uint32_t len);
int sio_replay_snapshot_validate(const uint8_t* buf, uint32_t len);
int sio_replay_snapshot_read(const uint8_t* buf, uint32_t len);
// An array parameter is only a pointer in C++, so the compiler accepts a shorter array. The caller
// must reserve all five words.
void sio_snapshot_section_ends(uint32_t out[5]);
void sio_source_survey_sizes(uint32_t out[5]);
int sio_source_fsm_live(uint32_t* pad, uint32_t* card);

// ---- diagnostics ----
#pragma pack(push, 1)
struct SioTraceRecord {
    // Packed, a record takes 26 bytes (4 + 6 + 2 + 4 + 4 + 4 + 2), so every second record starts
    // off a four-byte boundary. Read fields through the struct, not through a uint32_t pointer to
    // them.
    uint32_t seq;
    uint8_t byte_sent, answer, card_state_before, card_state_after, device_before, device_after;
    uint16_t ctrl;
    uint32_t func_addr;
    uint8_t card_abort, cdrom_irq, in_exception, guest_7514;  // cdrom_irq: I_STAT bit 2 at the byte
    uint32_t cop0_sr;
    uint8_t slot0_saved_state, slot1_saved_state;
};
struct SioIrqRecord {
    // The bits newly raised are i_stat_after & ~i_stat_before: 0x01 before and 0x81 after give
    // 0x80. When the bit was already pending, both values show it and the difference is zero.
    uint32_t irq_seq, byte_seq, i_stat_before, i_stat_after, card_state, active_device, ctrl, func_addr, guest_7514;
    uint8_t source, slot, ack_delay;
};
struct SioCardTxn {
    uint32_t txn_seq, trace_seq_open, trace_seq_last, func_open, func_close;
    uint8_t slot, first_cmd;
    // A card has 1024 sectors of 128 bytes (131,072 in all), so real sector numbers run from 0 to
    // 1023 and the signed type leaves negative values free.
    int16_t sector;
    uint16_t probe_acks;
    uint8_t state_at_close, close_reason;
    // This count can exceed the 256 bytes that each array below holds, so limit a loop over them
    // to 256. A complete sector read takes 140 bytes on the wire and fits.
    uint16_t bytes_logged;
    uint8_t sent[256];
    uint8_t answers[256];
};
struct SioCardHandoff {
    uint8_t kind, value;
    uint16_t i_mask;
    uint32_t last_store_pc, func_addr, ctrl, stat, card_state;
    uint64_t cycle;
};
#pragma pack(pop)

// Every pad poll and card byte is recorded, so each ring is resident in full once it has wrapped.
// The readers ask for the last few dozen records or for one frame's bytes; these depths (about a
// minute of pad polling, a whole card's sectors) keep the three under two megabytes.
constexpr uint32_t kSioTraceRing = 1u << 14;
constexpr uint32_t kSioIrqRing = 1u << 14;
// The three rings take 16,384 x 26 + 16,384 x 39 + 1024 x 542 = 1,619,968 bytes. Enlarging a
// record counts once per entry: four more bytes in a trace record cost 64 KiB.
constexpr uint32_t kSioTxnRing = 1024;
constexpr uint32_t kSioHandoffRing = 256;

// The ring comes back untyped; cast it to SioTraceRecord, whose packed size is the step between
// entries.
uint32_t sio_get_trace(const void** ring, uint32_t* index);
uint32_t sio_get_seq();
uint32_t sio_get_irq_ring(const void** ring, uint32_t* index);
uint32_t sio_get_card_txns(const void** ring, uint32_t* index, uint32_t* open);
const SioCardTxn* sio_get_card_txn_live();
const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint32_t* count);
uint32_t sio_card_handoff_cap();
bool sio_card_handoff_armed();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_get_card_arm_audit(uint32_t out[21]);
int32_t sio_get_card_arm_countdown_after();
void sio_card_arm_audit_record(int device, int armed, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after,
                               int32_t countdown);
uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_last_caller();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_abort_state();
uint32_t sio_get_mc_abort_ctrl();
uint32_t sio_get_mc_max_state();
uint32_t sio_get_tx_writes();
uint32_t sio_get_tx_gated();
uint32_t sio_get_last_ctrl_on_tx();
uint64_t sio_get_advance_called();
uint64_t sio_get_advance_with_work();
void sio_get_pace_state(uint64_t out[16]);
// 1 while the port paces a byte or an acknowledge on the cycle clock.
int sio_timing_active();
void sio_get_burst_stats(uint64_t out[10]);
void sio_get_freeze_diag(uint32_t* irq_pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl,
                         uint32_t* card_active);
