// CD-ROM controller behind 0x1F801800..0x1F801803: registers, FIFOs, two-stage interrupts,
// commands with drive timing, read streams, data FIFO for DMA channel 3, diagnostic rings.
#pragma once

#include <cstdint>

#include "psx/iso_handle.h"

struct CdSectorSlot {
    uint8_t data[2340];
    int32_t size;  // bytes held, 0 = empty
    int32_t pos;   // bytes already consumed
};

// The description of one sector read, in this order.
struct CdromSectorInfo {
    uint8_t raw_mode;
    uint8_t xa_file;
    uint8_t xa_channel;
    uint8_t xa_submode;
    uint8_t xa_coding;
    uint8_t data_delivered;
    uint8_t xa_audio_delivered;
    uint8_t skip_reason;
};

// ---- registers and service ----
void cdrom_init(const char* image_path);
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t mask);
void cdrom_advance(uint32_t elapsed);
void cdrom_tick();
// Nonzero while the guest runs its exception handler (start-up installs psx_get_in_exception).
typedef uint32_t (*CdromExceptionProbe)();
void cdrom_set_exception_probe(CdromExceptionProbe probe);

// ---- audio ----
// Decodes an XA-ADPCM sector of the read stream and hands it to the sound processor; 1 when taken.
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const CdromSectorInfo* info);
void cdrom_xa_reset_stream();
// Applies the CD volume matrix in force to one CD-DA sector (588 stereo frames) in place.
void cd_apply_decode_volume(int16_t* frames);

// ---- lid, disc roster and disc swaps ----
int cdrom_has_disc();
int cdrom_mounted_sector_count();
int cdrom_mounted_track_count();
int cdrom_lid_open();
// selected: 1-based roster index of the disc being mounted, 0 or less when none.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count();
int cdrom_disc_selected();
const char* cdrom_disc_roster_path(int index);
void cdrom_disc_scope_tokens_set(const uint32_t* tokens, int count);
int cdrom_disc_select(int index);
void debug_force_cd_reinsert();
int cdrom_replace_disc(const char* path);

// Input-route console events: 2 tray open, 3 tray close, 4 disc select (disc text = image path).
struct CdRouteObservation {
    uint8_t lid_open;
    int32_t media_ready;
    int32_t sector_count;
    int32_t track_count;
};
int cdrom_route_apply_event(int event_type, const char* disc, char* message, uint32_t message_size);
void cdrom_route_observe(CdRouteObservation* out);
IsoHandle cdrom_route_media_handle();

// Save-state disc staging.
int cdrom_restore_mount_begin(const char* path);
void cdrom_restore_mount_end(int commit);
// After a committed staging of roster disc `index` (1-based): the roster reports it as selected.
// Nothing is opened or closed; an index outside the roster is ignored.
void cdrom_disc_note_selected(int index);

// ---- DMA channel 3 ----
int cdrom_dma_ready();
uint32_t cdrom_dma_read();
uint32_t cdrom_dma_read_padded();
uint32_t cdrom_dma_sector_word_count();

// ---- read-state accessors ----
int32_t cdrom_get_setloc_lba();
int32_t cdrom_get_stream_start_lba();
int32_t cdrom_get_delivered_lba();
uint64_t cdrom_get_stream_generation();
int cdrom_xa_stream_active();
int cdrom_fmv_stream_pending();

// ---- drive speed (load acceleration) ----
void cdrom_set_speed(int32_t divisor);  // in force: 1 stock, N faster, 0 instant
int32_t cdrom_get_speed();
void cdrom_set_game_speed(int32_t divisor);  // takes over once the game has started
int32_t cdrom_get_game_speed();
void cdrom_notify_game_started();
int cdrom_set_instant_rate(int32_t sectors_per_frame);  // per NTSC frame in instant mode, clamped to 1..4096
int32_t cdrom_get_instant_rate();

void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, int32_t entry_count, int32_t rate);
int cdrom_warm_route_set_enabled(int on);
int cdrom_warm_route_stats_json(char* buffer, int size);

struct CdLoadBurst {
    uint32_t first_frame;
    uint32_t last_frame;
    uint64_t first_tick_ms;
    uint64_t last_tick_ms;
    uint32_t sectors;
    uint32_t rate;
    uint32_t divisor;  // 0 while a warm route paces
};
int cdrom_get_bursts(CdLoadBurst* out, int max);  // newest first
uint64_t cdrom_get_burst_total();

struct CdTimingRecord {
    uint64_t sequence;
    uint64_t scheduled_cycle;
    uint64_t actual_cycle;
    uint64_t presented_cycle;
    uint64_t raised_cycle;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;  // 0x01 ring, 0x02 during DMA, 0x04 pended, 0x08 overwritten, 0x10 presented, 0x20 raised
};
void cdrom_timing_reset();
uint64_t cdrom_timing_total();
int cdrom_timing_record(uint64_t sequence, CdTimingRecord* out);
int cdrom_timing_stats_json(char* buffer, int size);
void cdrom_silent_read_stats(uint32_t* stream_starts, uint32_t* silent_reads, uint32_t* longest_silent_run);
uint64_t cdrom_get_dataready_fires();

int cdrom_load_in_progress();
int cdrom_data_load_read_now();
int cdrom_xa_mode_enabled();
int cdrom_data_read_active();

// Resident packs: the callback writes all n sectors into guest RAM and returns nonzero.
typedef int (*CdResidentCallback)(void* context);
int cdrom_resident_complete_read(int32_t lba, int32_t count, const uint8_t* last_data, CdResidentCallback callback,
                                 void* context);
int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data);

void cdrom_accelerate_after_savestate();
void cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int32_t cdrom_savestate_boost_vblanks_remaining();

// Per-frame gate telling the host when turbo may run during loads.
struct TurboLoadsGate {
    uint64_t history;  // the last 60 frames, bit 0 newest: a disc data read happened
    int32_t engaged;
    int32_t release;
};
void turbo_loads_gate_reset(TurboLoadsGate* gate);
int turbo_loads_gate_allowed(int wanted, int blocker1, int blocker2, int blocker3);
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate);
int turbo_loads_gate_step(TurboLoadsGate* gate, int read, int hold, int release_frames);

// ---- state section ----
uint32_t cdrom_snapshot_bytes();
int cdrom_snapshot_write(uint8_t* buffer);  // exactly cdrom_snapshot_bytes() bytes; null only sizes
int cdrom_snapshot_validate(const uint8_t* bytes, uint32_t size);
int cdrom_snapshot_read(const uint8_t* bytes, uint32_t size);  // 0 and nothing changed when refused
void cdrom_resync_deadlines_after_restore();

// ---- diagnostics ----
struct CdromTraceEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t guest_ra;
    uint32_t addr;
    uint32_t val;
    uint32_t func;
    uint32_t pc;
    uint32_t frame;
    uint32_t i_stat;
    uint8_t kind;
    uint8_t w;
    uint8_t index;
    uint8_t stat;
    uint8_t irq_enable;
    uint8_t irq_flag;
    uint8_t param;
    uint8_t resp_read;
    uint8_t resp_count;
    uint8_t sector_avail;
    uint8_t request;
    uint8_t mode;
    uint8_t pending_cmd;
    uint8_t pending;
    uint8_t reading;
    uint8_t read_cmd;
    int32_t sector_pos;
    int32_t sector_size;
    int32_t pending_delay;
    int32_t read_delay;
};

struct SourceCddaPlayDebug {
    uint64_t cycle;
    uint64_t computed_due_cycle;
    uint64_t head_due_cycle;
    int32_t origin_lba;
    int32_t target_lba;
    int32_t head_lba;
    int32_t head_target_lba;
    int32_t lower_bound_cycles;
    uint32_t jitter_cycles;
    uint32_t delay_cycles;
    uint32_t random_cursor_before, random_cursor_after;
    uint32_t random_calls_before, random_calls_after;
    uint8_t recorded;
    uint8_t new_seek;
    uint8_t requested_track;
    uint8_t motor;
    uint8_t paused;
    uint8_t mode;
    uint8_t was_playing;
    uint8_t was_seeking;
    uint8_t setloc_pending;
    uint8_t head_valid;
};

struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t func;
    uint32_t pc;
    uint32_t i_stat;
    uint8_t kind;  // 'C' executed, 'Q' queued
    uint8_t cmd;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat;
    uint8_t request;
    uint8_t irq_enable;
    uint8_t irq_flag;
    uint8_t mode;
    uint8_t seek_msf[3];
    uint8_t read_msf[3];
    uint8_t read_cmd;
    uint8_t reading;
    uint8_t pending_cmd;
    uint8_t pending;
    uint8_t queued_cmd;
    uint8_t queued;
    uint8_t source_clock;
    uint32_t random_cursor;
    uint32_t random_calls;
    SourceCddaPlayDebug source_cdda_play;
    uint8_t response_count;
    uint8_t response[16];
};

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t size;
    uint32_t frame;
    uint8_t mode;
    uint8_t have_raw;
    CdromSectorInfo info;  // raw_mode .. skip_reason
    uint16_t bytes_len;
    uint8_t bytes[128];
};

enum : uint32_t {
    kCdromTraceEntries = 65536,
    kCdromCommandHistoryEntries = 2048,
    kCdromSectorHistoryEntries = 2048,
};

void trace_cdrom(char kind, uint32_t addr, uint32_t val, uint8_t w);
void record_command_history(char kind, uint8_t command, const uint8_t* params, int count);
void record_sector_history(int32_t lba, int32_t size, uint8_t mode, uint8_t have_raw, const uint8_t* data,
                           const CdromSectorInfo* info);

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_trace();
void cdrom_debug_clear_command_history();
void cdrom_debug_clear_sector_history();

// Slow-consumer counters.
struct CdromDeliveryCounters {
    uint64_t int1_pended;
    uint64_t int1_lost;
    uint64_t dataready_fires;
    uint64_t ring_starved;
    uint64_t ring_dropped;
};
void cdrom_debug_get_delivery_counters(CdromDeliveryCounters* out);

// The controller as the debug server shows it.
struct CdromDebugSnapshot {
    uint64_t trace_count;
    int32_t has_disc;
    uint8_t index, stat, request, irq_enable, irq_flag, mode;
    int32_t param_count, response_read, response_count;
    int32_t sector_available, sector_read_pos, sector_size;
    int32_t reading;
    uint8_t read_msf[3];
    uint8_t read_cmd;
    int32_t read_delay;
    // The controller never holds a finished read back from the guest: both stay 0.
    uint64_t read_hold_cycles, read_hold_events;
    uint64_t int1_pended, int1_lost;
    int32_t int1_pending_now;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles, ring_starved, ring_dropped;
    uint8_t filter_file, filter_channel, muted;
    uint8_t seek_msf[3];
    uint8_t pending_cmd;
    int32_t pending_active, pending_delay, pending_phase;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
    uint32_t i_stat;
};
void cdrom_debug_snapshot(CdromDebugSnapshot* out);

struct CdromLastSectorInfo {
    int32_t available, read_pos, size;  // the sector buffer the guest reads now
    int32_t lba, last_size;             // the last delivered sector
    uint32_t frame;
    uint8_t mode, have_raw;
};
// Copies at most length bytes of the last delivered sector from offset; the bytes copied, 0 when
// offset is at or past its size or no sector was delivered.
int cdrom_debug_copy_last_sector(int32_t offset, int32_t length, uint8_t* dest, CdromLastSectorInfo* info);

// A new CD-ROM interrupt replacing one the guest had not acknowledged: count, then the interrupt
// code before and after and the frame, of the first and of the last time.
extern uint32_t g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame;
extern uint32_t g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame;
