// The CD-ROM controller's state record and what its files share. The record lives in one place
// (cdrom_registers.cpp) and is reached through cdrom_state(); everything here stays in namespace
// cdrom so that its short names meet no other device's.
#pragma once

#include <cstdint>
#include <vector>

#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/iso_handle.h"

namespace cdrom {

// ---- drive timing ----
constexpr uint64_t kConsoleSpinUp = 50803200;  // a closed lid: 1.5 s until the motor reports on
constexpr uint32_t kPeriodSingle = 451584;
constexpr uint32_t kPeriodDouble = 225792;
constexpr uint32_t kIrqDelay = 5000;
constexpr uint64_t kExceptionGrace = 564480;  // one NTSC frame
constexpr uint32_t kScaleFloor = 500;
constexpr uint64_t kLidOpenCycles = 67737600;
constexpr uint64_t kLidNever = ~0ull;
constexpr uint64_t kReferenceSpinUp = 33868800;  // a reference lid model: one second after the lid closes
constexpr int kCddaFrames = 588;

struct QueuedCommand {
    uint8_t command = 0;
    uint8_t params[16]{};
    int32_t param_count = 0;
    int32_t busy = 0;
    uint64_t due = 0;  // console timing: the cycle the controller's firmware takes the command up
};

struct PendingResponse {
    uint8_t command = 0;
    int32_t active = 0;
    int32_t scheduled = 0;
    uint64_t due = 0;
};

struct LidRecord {
    uint64_t due = 0;  // when an open lid closes; kLidNever: only a tray-close event closes it
    uint8_t open = 0;
    uint8_t report = 0;  // GetStat still owes the shell-opened bit
    uint64_t spin_up_due = 0;  // a closed lid's motor reports on from this cycle
};

// Reference-model switches: parsed and validated; the firmware, XA end-of-file and cold-status models act.
struct ReferenceFlags {
    bool firmware = false, xa_eof = false, cold_status = false, toc_seek = false, explicit_seek = false,
         read_pipeline = false;
    bool source_clock = false, drive = false, cdda = false, dma = false, tray = false;
    bool jitter_first = false;
    // The lid models of the reference drives "octoshock-2.6.2", "octoshock-2.4.2" and "octoshock-2.7".
    bool lid_262 = false, lid_242 = false, lid_27 = false;
    bool console = false;  // PSX_CONSOLE_TIMING: the console's measured latencies
};

// The reference model's sequencer, ready gate, drive reset and drive head.
struct SourceModel {
    uint64_t command_due = 0;
    int32_t command_phase = 0;  // -1 just written, 0 taking parameters, 1 ready to execute
    int32_t args_remaining = 0;
    uint64_t ready_due = 0;  // 0: the gate is open
    uint64_t reset_due = 0;
    int32_t reset_phase = 0;
    int32_t read_start_lba = 0;
    int32_t head_valid = 0;
    int32_t head_lba = 0;
    int32_t head_target = 0;
    uint64_t head_due = ~0ull;
    int32_t hold_logical = 0;
    int32_t subq_lba = -1;
    uint8_t lid_notice_pending = 0;
    uint8_t lid_response = 0;
};

// The reference CD-DA model's delay line and report state.
struct SourceCdda {
    uint32_t first_step_pending = 0;
    uint32_t subq_valid = 0;
    int32_t play_track = -1;
    uint32_t sectors_since_play = 0;
    uint32_t delay_fill = 0;
    uint32_t slot = 0;
    uint32_t last_report_tens = 255;
    uint8_t delay_line[2][2352]{};
    uint8_t async_bytes[8]{};
    uint32_t async_type = 0;
    uint32_t async_count = 0;
};

// The reference data FIFO: what the CPU and DMA channel 3 read under PSX_CD_DMA_MODEL, filled
// from the last delivered sector at a request write.
struct SourceFifo {
    uint8_t bytes[4096]{};
    uint32_t rd = 0;
    uint32_t end = 0;
    uint8_t sector[2340]{};
    uint32_t sector_unloaded = 0;  // bytes of a delivered sector not yet moved into the FIFO
};

struct CdWarmRoute {
    int32_t arm_lba = 0;
    int32_t lbas[64]{};
    int32_t entry_count = 0;
    int32_t rate = 0;
};

struct Probe {
    uint64_t count = 0, cycles = 0;
};

// The controller proper: cdrom_init starts it afresh, keeping only the CD volumes, the host's
// speed settings and the subchannel record; a state restore stages a copy of it and commits it whole.
struct CdromController {
    // ---- registers and FIFOs ----
    uint8_t index_reg = 0;
    uint8_t stat_reg = 0;
    uint8_t request_reg = 0;
    uint8_t irq_enable = 0x1F;
    uint8_t irq_flag = 0;
    uint8_t param_fifo[16]{};
    int32_t param_count = 0;
    uint8_t response_fifo[16]{};
    int32_t response_count = 0;
    int32_t response_read = 0;
    CdSectorSlot s_data_fifo{};
    CdSectorSlot s_sector_ring[8]{};
    int32_t s_ring_write = 0;
    int32_t s_ring_read = 0;
    uint8_t cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
    uint8_t cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};
    QueuedCommand queued_cmd;
    QueuedCommand queued_next;  // a second command written while the first still waits
    PendingResponse pending;

    // ---- interrupt delivery ----
    uint64_t cdrom_irq_present_due = 0;
    int32_t cdrom_irq_generation = 0;
    int32_t cdrom_intc_request_latched = 0;
    int32_t cdrom_intc_latched_generation = 0;
    uint8_t pending_dataready = 0;
    uint8_t pending_dataready_stat = 0;
    int32_t pending_dataready_slot = 0;
    uint64_t pending_present_due = 0;
    uint64_t s_int1_pended = 0;
    uint64_t s_int1_lost = 0;
    uint64_t s_dataready_fires = 0;

    // ---- drive state used by the commands ----
    uint8_t mode_reg = 0;
    uint8_t seek_min = 0, seek_sec = 0, seek_sect = 0;
    int32_t s_setloc_lba = -1;
    int32_t setloc_pending = 0;
    int32_t setloc_seek_far = 0;
    uint8_t filter_file = 0, filter_channel = 0;
    uint8_t cd_muted = 0;
    uint8_t s_source_seek_paused = 0;
    // The console's drive: the cycle its idle head began holding at last_sector_lba, and whether
    // it has read a data sector's header since the disc spun up.
    uint64_t hold_since = 0;
    uint8_t header_seen = 0;
    // The cycle the console's spindle reaches the speed a Setmode asked for.
    uint64_t speed_change_due = 0;
    ReferenceFlags s_ref;
    SourceModel src;
    SourceCdda src_cdda;
    SourceFifo src_fifo;

    // ---- read stream ----
    int32_t read_min = 0, read_sec = 0, read_sect = 0;
    int32_t reading = 0;
    uint8_t read_has_sector = 0;
    uint8_t read_cmd = 0;
    int32_t read_delay = 0;
    uint64_t s_cd_timing_next_due = 0;
    int32_t xa_data_end_pending = 0;
    uint8_t last_sector_buffer[2340]{};
    int32_t last_sector_lba = -1;
    int32_t last_sector_size = 0;
    uint32_t last_sector_frame = 0;
    uint8_t last_sector_mode = 0;
    uint8_t last_sector_have_raw = 0xFF;
    uint8_t last_sector_raw_mode = 0;
    uint8_t last_sector_xa_file = 0, last_sector_xa_channel = 0, last_sector_xa_submode = 0, last_sector_xa_coding = 0;
    // The last valid subchannel Q record; only the reference CD-DA model fills it.
    uint8_t s_last_subq[12]{};
    uint32_t s_last_subq_valid = 0;

    // ---- lid ----
    LidRecord s_lid;
    int32_t s_lid_irq_pending = 0;

    // ---- CD-DA play state ----
    int32_t cdda_playing = 0;
    int32_t cdda_track = 0;
    int32_t cdda_lba = 0;
    int32_t cdda_delay = 0;
    int32_t cdda_data_end_pending = 0;
    uint64_t cdda_sectors_played = 0;

    // ---- XA-ADPCM decoder ----
    int32_t xa_stream_active = 0;
    uint8_t xa_stream_file = 0xFF, xa_stream_channel = 0xFF, xa_stream_coding = 0xFF;
    int32_t xa_hist_l[2] = {0, 0};
    int32_t xa_hist_r[2] = {0, 0};

    // ---- load acceleration ----
    int32_t g_disc_speed_divisor = 1;      // 1 stock, N faster, 0 instant
    int32_t g_game_divisor = 1;            // takes over once the game has started
    int32_t g_instant_max_per_frame = 32;  // sectors per NTSC frame in instant mode
    int32_t s_accel_block_accum = 0;
    CdWarmRoute s_warm_routes[16];
    int32_t s_warm_routes_count = 0;
    int32_t s_warm_route_configured = 0;
    int32_t s_warm_route_enabled = 0;
    int32_t s_warm_route_armed = 0;
    int32_t s_warm_route_armed_lba = -1;
    int32_t s_warm_route_active = 0;
    int32_t s_warm_route_active_index = -1;
    int32_t s_warm_route_next = 0;
    int32_t s_warm_route_last_lba = -1;
    uint64_t s_warm_route_matches = 0;
    uint64_t s_warm_route_mismatches = 0;
    uint64_t s_warm_route_sectors = 0;
    uint64_t s_warm_route_consumer_waits = 0;
    uint64_t s_warm_route_consumer_wait_cycles = 0;
};

constexpr uint64_t kTimingRing = 4096;

// Load statistics: bursts, per-sector timing records, command probes and silent reads.
struct CdromLoadStats {
    uint64_t s_ring_starved = 0;
    uint64_t s_ring_dropped = 0;
    uint64_t s_accel_consumer_waits = 0;
    uint64_t s_accel_consumer_wait_cycles = 0;

    CdLoadBurst s_bursts[128];
    uint64_t s_burst_count = 0;

    CdTimingRecord s_cd_timing[kTimingRing];
    uint64_t s_cd_timing_total = 0;
    int64_t s_cd_timing_pending_seq = -1;
    int64_t s_cd_timing_irq_seq = -1;
    int64_t s_cd_timing_cur_seq = -1;  // the record of the sector being read
    uint64_t s_cd_timing_reset_seq = 0;
    uint64_t s_cd_timing_reset_cycle = 0;
    uint64_t s_cd_timing_stream_starts = 0;

    Probe s_cd_probe_read_start, s_cd_probe_pause, s_cd_probe_seek, s_cd_probe_motor, s_cd_probe_stop;

    int64_t s_cd_stream_open_seq = -1;
    uint32_t s_cd_stream_starts = 0;
    uint32_t s_cd_silent_reads = 0;
    uint32_t s_cd_silent_run = 0;
    uint32_t s_cd_silent_run_max = 0;
};

// Register trace, command history and sector history; each record carries its sequence number
// so that readers can tell live slots from stale ones.
struct CdromDiagRings {
    CdromTraceEntry cdrom_trace[kCdromTraceEntries];
    uint64_t cdrom_trace_seq;
    CdromCommandRecord command_history[kCdromCommandHistoryEntries];
    uint64_t command_history_seq;
    CdromSectorRecord sector_history[kCdromSectorHistoryEntries];
    uint64_t sector_history_seq;
};

// Several megabytes: the constructor is defined out of line so that the one instance lies in
// zero-filled storage and is set up at start-up, instead of being stored whole in every program;
// the rings have no initializers and keep that zero fill.
struct CdromState {
    CdromState();

    CdromController ctl;

    // ---- what outlives cdrom_init ----
    IsoHandle iso_handle = nullptr;
    CdromExceptionProbe s_cd_exception_probe = nullptr;
    uint64_t s_stream_generation = 1;
    char s_disc_roster[8][1024]{};
    int32_t s_disc_roster_count = 0;
    int32_t s_disc_selected = 0;
    uint32_t s_disc_scope_tokens[8]{};
    int32_t s_disc_scope_token_count = 0;
    int32_t restore_mount_open = 0;
    IsoHandle restore_mount_previous = nullptr;
    int32_t s_savestate_cd_boost_vblanks = 0;
    CdromLoadStats stats;
    CdromDiagRings diag;
};

CdromState& cdrom_state();
inline CdromController& cdrom_ctl() { return cdrom_state().ctl; }
inline CdromLoadStats& cdrom_stats() { return cdrom_state().stats; }

// ---- small shared rules ----
inline uint64_t now() { return psx_cycle_count; }

// Cycles until `due`, 0 once passed, at most 0x7FFFFFFF.
inline int32_t until(uint64_t due) {
    const uint64_t t = now();
    if (due <= t) return 0;
    const uint64_t d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(d);
}

inline bool console_timing() { return cdrom_ctl().s_ref.console; }
inline bool reference_lid_model() {
    const ReferenceFlags& r = cdrom_ctl().s_ref;
    return r.lid_262 || r.lid_242 || r.lid_27;
}
// The console's own answers, whatever the timing: the lid's statuses (the motor stopping and
// spinning up again) and where the head is reported, unless a reference model of the drive answers.
inline bool console_drive() {
    const ReferenceFlags& r = cdrom_ctl().s_ref;
    return !(r.firmware || r.cold_status || r.toc_seek || r.explicit_seek || r.read_pipeline || r.source_clock ||
             r.drive || r.tray);
}
inline bool has_disc() { return cdrom_state().iso_handle != nullptr && !cdrom_ctl().s_lid.open; }

inline uint8_t bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
inline int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
inline int32_t msf_lba(int m, int s, int f) { return m * 4500 + s * 75 + f - 150; }
inline int32_t next_read_lba() {
    const CdromController& c = cdrom_ctl();
    return msf_lba(c.read_min, c.read_sec, c.read_sect);
}

inline bool slot_has_data(const CdSectorSlot& s) { return s.size > 0 && s.pos < s.size; }
inline void slot_clear(CdSectorSlot& s) { s.size = s.pos = 0; }

inline int cdrom_xa_active() { return cdrom_ctl().xa_stream_active; }

// ---- registers, interrupts and the command queue (cdrom_registers.cpp) ----
void resp_clear();
void resp_push(uint8_t b);
void fire_cdrom_irq();
void present_cdrom_irq();
void set_response(uint8_t type);  // the FIFO already holds the response bytes
// GetlocL's INT3 answer, position and header bytes, from the controller's last sector.
void respond_getlocl_position(const CdromController& c);
void respond_stat(uint8_t type);
void respond_error(uint8_t code);

// ---- the console's drive timing (cdrom_console_timing.cpp) ----
// From a command's write to its first response, with `params` parameter bytes.
uint32_t console_ack_cycles(uint8_t command, int params);
// From a command's first response to its second; the drive's state before the command ran.
uint32_t console_second_response_cycles(uint8_t command, bool was_streaming, bool was_spinning);
// Moving the head from one sector's place to another's.
uint32_t console_move_cycles(int32_t from, int32_t to);
// From the move's end until the target sector has been read: the head lands up to half a sector before it.
uint32_t console_landing_cycles(int32_t from, int32_t to, uint32_t period);
// A change of disc speed with the head at a sector.
uint32_t console_speed_change_cycles(int32_t lba);
// How late a read sector's interrupt comes after the sector's place on the disc's clock.
uint32_t console_sector_lag(int32_t lba, bool double_speed);

// ---- the PSX_CD_* switches (cdrom_switches.cpp) ----
ReferenceFlags read_reference_switches();

// ---- the reference model's random tape (cdrom_reference_tape.cpp) ----
constexpr uint32_t kTapeMaxWords = 1048576;
struct CdTape {
    std::vector<uint32_t> words;
    uint32_t count = 0;
    uint32_t cursor = 0;  // the next word
    uint8_t identity[32]{};
};
// 1 when path holds a valid tape, which then replaces the record's words with the cursor at 0.
int cd_tape_load(CdTape& tape, const char* path);
int cd_tape_identity_matches(const CdTape& tape, const uint8_t identity[32], uint32_t n, uint32_t minimum);
CdTape& source_clock_tape();
uint32_t source_clock_calls();
void source_clock_set_calls(uint32_t calls);
bool source_clock_load(const char* path);
// A longer recording that begins with the loaded tape's words takes its place; the cursor stays.
bool source_clock_extend(const char* path);
// The next value in 0..max; an exhausted tape ends the program.
uint32_t source_clock_random(uint32_t max);

// ---- the reference model's drive timing (cdrom_reference_seek.cpp) ----
struct SourceSeek {
    int32_t from = 0, to = 0;
    bool motor = false, paused = false, double_speed = false, drive = false;
};
// Cycles of a seek, before the random term.
uint32_t source_seek_base_cycles(const SourceSeek& s);
// With the clock on, the random term drawn and added.
uint32_t source_seek_cycles(const SourceSeek& s);

// ---- the reference model's sequencer and ready gate (cdrom_reference_sequencer.cpp) ----
inline bool source_clock_on() { return cdrom_ctl().s_ref.source_clock; }
// A command byte written with the clock on: it waits for the sequencer.
void source_write_command(uint8_t command);
// A parameter byte written with the clock on.
void source_write_param(uint8_t value);
// Takes the sequencer's next step when it is due.
void source_try_release();
// The interrupt was acknowledged down to no flag bit.
void source_close_gate();
bool source_gate_open();
// Cycles until the sequencer or the gate next needs service.
uint32_t source_cycles_to_service();

// ---- the reference model's own commands (cdrom_reference_commands.cpp) ----
// True when one of the read-start, seek or clock models is on.
bool source_read_models();
// 1 when the reference model executed the command.
int source_exec_command(uint8_t command, const uint8_t* p, int n);
void source_start_read_stream(uint8_t command);
uint32_t source_pause_complete_delay_cycles();
// Seek time of a read start's implicit seek under the clock, with its random term.
uint32_t source_implicit_seek_cycles();
// The drive reset of a reference Init, advanced in the service step.
void source_process_reset();
// A reference Init's second response waits for the drive reset.
bool source_reset_holds_init();
// The second response of a reference SeekL or SeekP places the drive head.
void source_seek_complete(uint8_t command);
void source_walk_head();
// A reference lid model's spin-up has ended: the head position is no longer known.
void source_reset_head();
// The reference tray's lid notice, once the drive takes it up.
void process_source_lid_notice();

// ---- the reference CD-DA model (cdrom_reference_cdda.cpp) ----
void source_cdda_present();
// Ends this model's playback state and empties its response slot.
void source_cdda_stop();
void source_cdda_stream(uint32_t elapsed);
void source_cdda_play(const uint8_t* p, int n);
void source_cdda_motor_on();
void source_cdda_stop_command();
void source_cdda_setmode(const uint8_t* p, int n);
void source_cdda_getlocp();
void source_cdda_seek_complete();
// Pause backs the play position up over the sectors still in the pipeline; the new position.
int32_t source_cdda_pause_position();
const SourceCddaPlayDebug& source_cdda_play_debug();
void source_cdda_clear_play_debug();

// ---- the reference model's state tail (cdrom_reference_state.cpp) ----
uint32_t source_snapshot_flags();
// Bytes of the tail under the current switches; 0 when there is none.
uint32_t source_snapshot_size();
// Writes the tail (none when absent); false when it does not fit.
bool source_snapshot_emit(uint8_t* out, uint32_t capacity);
// 1 when the tail of exactly size bytes is valid; with apply, it is then stored into `staged` and
// the tape's cursor.
int source_snapshot_parse(const uint8_t* bytes, uint32_t size, CdromController* staged);
void source_snapshot_commit_tape();

// ---- commands and drive timing (cdrom_commands.cpp) ----
// Stops reading, CD-DA and the XA stream, and empties the sound processor's CD-audio input.
void stop_reads_and_audio();
uint32_t scaled(uint64_t t);
uint32_t implicit_read_seek_cycles();
// The sectors in one turn of the disc's spiral at a sector, as the console's drive holds its place.
int32_t console_sectors_per_turn(int32_t lba);
// The radius of the spiral at a sector, in metres.
double console_track_radius(int32_t lba);
// Where the console's drive head is: the sector it holds on, reads next or last read.
int32_t console_head_lba();
// From a read start to its first sector under the console's timing.
uint32_t console_read_start_cycles();
void exec_command(uint8_t command);
void schedule_pending(uint8_t command, uint32_t delay);
bool disc_all_audio();
void process_pending();
void cd_bisect_cmd_log(const char* tag, uint8_t command, const uint8_t* params, int count);

// ---- read stream, sector ring and data FIFO (cdrom_read_stream.cpp) ----
void clear_dataready_pend();
void stop_read();
void start_read_stream(uint8_t command);
// The netplay bisect line of a read start (PSX_RB_CD_BISECT).
void cd_bisect_read_arm(uint8_t command);
void set_read_position(int32_t lba);
void advance_read_position();
void load_fifo_from_ring(bool only_unconsumed);
void present_new_sector_to_fifo();
void empty_fifo_and_ring();
bool read_sector_at_with_raw(int m, int s, int f, const uint8_t* raw_in);
int deliver_read_sector_with_raw(const uint8_t* raw);
void present_pended_dataready();
void sector_pump(uint32_t elapsed);
void write_request(uint8_t value);
uint8_t read_data_byte();

// ---- the reference data FIFO (cdrom_reference_fifo.cpp) ----
inline bool source_fifo_on() { return cdrom_ctl().s_ref.dma; }
inline bool source_fifo_has_data() {
    const SourceFifo& f = cdrom_ctl().src_fifo;
    return f.rd < f.end;
}
// A delivered sector's bytes wait for the next request write.
void source_fifo_deposit(const uint8_t* bytes, int32_t size);
void source_fifo_clear();
void source_fifo_write_request(uint8_t value);
uint8_t source_fifo_read_byte();
// The next little-endian word, a short tail filled with zero bytes; 0 when empty.
uint32_t source_fifo_read_word();

// ---- XA-ADPCM (cdrom_xa.cpp) ----
void reset_xa();
int16_t clamp16(int32_t v);
void apply_volume(int16_t* frames, int count);

// ---- CD-DA (cdrom_cdda.cpp) ----
void stop_cdda();
void start_cdda(int track, int32_t lba);
void process_cdda_stream(uint32_t elapsed);

// ---- lid (cdrom_lid.cpp) ----
void present_lid_open_irq_if_ready();
void process_lid_state();
void console_lid_closed(bool disc);  // the motor is off until it spins up again

// ---- load acceleration (cdrom_accel.cpp) ----
void warm_route_clear_matcher();
void warm_route_on_setloc(int32_t t);
int32_t warm_route_rate();
uint32_t read_pace(uint32_t period);
bool consumer_busy();
bool accel_consumer_wait(uint32_t elapsed);
void note_delivered_sector();

// ---- load statistics (cdrom_load_stats.cpp) ----
void probe_add(Probe& p, uint64_t cycles);
void close_stream_window();
void open_stream_window();
void burst_note_sector();
int64_t timing_open(int32_t lba);
void timing_flag(int64_t seq, uint8_t flags);
void timing_presented(int64_t seq);
void timing_raised();

}  // namespace cdrom
