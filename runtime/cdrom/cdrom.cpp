// CD-ROM controller: register face, command set with drive timing, read streams and data FIFO.
#include "psx/cdrom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "netplay/bisect_traces.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/device_table.h"
#include "psx/dma.h"
#include "psx/interrupts.h"
#include "psx/iso_handle.h"
#include "psx/savestate.h"
#include "psx/spu.h"
#include "psx/video_timing.h"
#include "runtime/cdrom/cdrom_diag.h"

// Emulates the console's CD-ROM controller as a state machine driven by the CPU cycle counter.
// Guest writes reach commands, parameters, the data request and acknowledgement; a command fills
// the response FIFO and sets irq_flag, and slow commands schedule a second response in pending.
// Sectors go from the image into an eight-slot ring and on to the data FIFO, which the guest
// empties by byte reads or DMA, while XA audio sectors branch off to the SPU. As long as irq_flag
// is non-zero, commands, second responses and data-ready interrupts wait, so acknowledgement moves
// the machine on. cdrom_advance runs whatever is due, and the snapshot functions store deadlines
// as remaining cycles.
int32_t g_disc_speed_divisor = 1;
// Takes effect when cdrom_notify_game_started copies it into g_disc_speed_divisor. cdrom_init sets
// the active divisor back to 1 but leaves this one alone, so the choice survives an init.
int32_t g_game_divisor = 1;
// Sectors per frame when the divisor is 0. At 32, a sector takes 564480 / 32 = 17640 cycles. The
// setter keeps it within 1 to 4096, the same range that snapshot validation demands.
int32_t g_instant_max_per_frame = 32;

namespace {

// One sector at single speed: 33868800 CPU cycles per second divided by 75 sectors gives 451584.
// Double speed is exactly half of that.
constexpr uint32_t kPeriodSingle = 451584;
constexpr uint32_t kPeriodDouble = 225792;
// Cycles from set_response to the earliest moment the interrupt may be raised, for every response
// type but 1. cmd_pause also uses it as the completion delay when the drive is idle.
constexpr uint32_t kIrqDelay = 5000;
constexpr uint64_t kExceptionGrace = 564480;  // one NTSC frame
// Shortest accelerated time in cycles. A rate of 4096 sectors per frame would give 564480 / 4096 =
// 137 cycles, which this lifts to 500.
constexpr uint32_t kScaleFloor = 500;

// ---- registers and FIFOs ----
uint8_t index_reg = 0;
// Status byte sent as the first byte of most responses. Bits as used here: 0x02 motor on, 0x10
// shell opened, 0x20 reading, 0x40 seeking, 0x80 CD-DA playing. Command errors add 0x01 to the
// reply without storing it here.
uint8_t stat_reg = 0;
// Bit 7 is the one the code tests: it opens the data FIFO to the guest. Starting a read clears it,
// so the guest has to set it again before it can take data.
uint8_t request_reg = 0;
uint8_t irq_enable = 0x1F;
// Type of the response waiting for acknowledgement, 1 to 5, or 0 for none. This is the gate of the
// whole controller: a non-zero value holds back queued commands, second responses and pended
// sectors.
uint8_t irq_flag = 0;
uint8_t param_fifo[16];
int32_t param_count = 0;
uint8_t response_fifo[16];
int32_t response_count = 0;
// Next response byte to hand out. It stays between 0 and response_count, and a snapshot that
// breaks this is refused.
int32_t response_read = 0;
// The sector the guest is reading now. pos counts the bytes taken, so pos == size means that it is
// used up, even though size is still non-zero.
CdSectorSlot s_data_fifo;
CdSectorSlot s_sector_ring[8];
// Index of the slot filled last, not of the next free one: the writer steps first and then fills.
// After a reset to 0 the first sector therefore lands in slot 1.
int32_t s_ring_write = 0;
int32_t s_ring_read = 0;
// Volume matrix as the guest writes it, in the order left to left, left to right, right to left,
// right to right, with 0x80 as unity. Audio uses cd_decode_vol, which takes over these four bytes
// together when the guest writes the apply bit, so a half-written matrix is not heard.
uint8_t cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
uint8_t cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};

// Room for a single command written while irq_flag is set. A further write before it runs replaces
// it, parameters included.
struct QueuedCommand {
    uint8_t command;
    uint8_t params[16];
    int32_t param_count;
    int32_t busy;
};
QueuedCommand queued_cmd;

// The second response of a command, such as the completion of a seek. due is an absolute cycle
// count and has meaning while active is set; issuing another command cancels it.
struct PendingResponse {
    uint8_t command;
    int32_t active;
    int32_t scheduled;
    uint64_t due;
};
PendingResponse pending;

// ---- interrupt delivery ----
uint64_t cdrom_irq_present_due = 0;
int32_t cdrom_irq_generation = 0;
// Set once the current irq_flag has been passed to the interrupt controller, so that the repeated
// calls of present_cdrom_irq raise it once. A new response or a full acknowledgement clears it.
int32_t cdrom_intc_request_latched = 0;
int32_t cdrom_intc_latched_generation = 0;
// A data sector arrived while an earlier interrupt was unacknowledged. The status byte and ring
// slot of that sector are kept beside it and used when its interrupt is presented.
uint8_t pending_dataready = 0;
uint8_t pending_dataready_stat = 0;
int32_t pending_dataready_slot = 0;
// Absolute cycle for presenting the pended sector, with 0 for not scheduled. acknowledge sets it,
// so a pended sector has no deadline until the guest acknowledges something.
uint64_t pending_present_due = 0;
CdromExceptionProbe s_cd_exception_probe = nullptr;
uint64_t s_int1_pended = 0;
uint64_t s_int1_lost = 0;
uint64_t s_dataready_fires = 0;

// ---- drive state used by the commands ----
uint8_t mode_reg = 0;
uint8_t seek_min = 0, seek_sec = 0, seek_sect = 0;
// Target of the last Setloc as a sector number, or -1 if there has been none since init or a disc
// selection.
int32_t s_setloc_lba = -1;
// The Setloc target still has to be used. A read start or a finished seek clears this; without it
// a read goes on from read_min, read_sec and read_sect.
int32_t setloc_pending = 0;
// The last Setloc moved more than 16 sectors. It selects the long or the short time in cmd_seek.
int32_t setloc_seek_far = 0;
uint8_t filter_file = 0, filter_channel = 0;
uint8_t cd_muted = 0;
// Goes up on Setloc, on a seek and on a disc selection, so a caller can compare two values to see
// that the stream was redirected.
uint64_t s_stream_generation = 1;
// Set by init when a disc is present and cleared by the first read, seek or sector. While set, a
// short implicit seek costs extra time.
uint8_t s_source_seek_paused = 0;

// ---- read stream ----
int32_t read_min = 0, read_sec = 0, read_sect = 0;
int32_t reading = 0;
uint8_t read_has_sector = 0;
uint8_t read_cmd = 0;
// Countdown in cycles to the next sector, lowered by sector_pump. s_cd_timing_next_due is its
// absolute counterpart and feeds the timing records; code that changes one has to change the
// other.
int32_t read_delay = 0;
uint64_t s_cd_timing_next_due = 0;
uint64_t s_ring_starved = 0;
uint64_t s_ring_dropped = 0;
// An XA end-of-file sector was read and the type 4 response is still owed. It is sent with the
// sector or, if an interrupt was outstanding, by cdrom_advance after the acknowledgement.
int32_t xa_data_end_pending = 0;
// 2340 bytes are a raw sector of 2352 without its 12 sync bytes, the largest amount the guest can
// get per sector.
uint8_t last_sector_buffer[2340];
int32_t last_sector_lba = -1;
int32_t last_sector_size = 0;
uint32_t last_sector_frame = 0;
uint8_t last_sector_mode = 0;
// 0 or 1 tells whether the last sector was read raw. Two marker values sit above that: 0xFF for no
// sector since a reset or read start, 0xFE for a head placed by a seek. GetlocL refuses both.
uint8_t last_sector_have_raw = 0xFF;
uint8_t last_sector_raw_mode = 0;
uint8_t last_sector_xa_file = 0, last_sector_xa_channel = 0, last_sector_xa_submode = 0, last_sector_xa_coding = 0;

// ---- disc, lid and roster ----
constexpr uint64_t kLidOpenCycles = 67737600;
constexpr uint64_t kLidNever = ~0ull;
IsoHandle iso_handle = nullptr;
struct LidRecord {
    uint64_t due;  // when an open lid closes; kLidNever: only a tray-close event closes it
    uint8_t open;
    uint8_t report;  // GetStat still owes the shell-opened bit
};
LidRecord s_lid{};
int32_t s_lid_irq_pending = 0;
// Up to eight image paths of at most 1023 characters. The public functions number them from 1, and
// a selection of 0 means none.
char s_disc_roster[8][1024];
int32_t s_disc_roster_count = 0;
int32_t s_disc_selected = 0;
uint32_t s_disc_scope_tokens[8];
int32_t s_disc_scope_token_count = 0;
// Set between cdrom_restore_mount_begin and cdrom_restore_mount_end. During that time two images
// are open, and the earlier one waits in restore_mount_previous.
int32_t restore_mount_open = 0;
IsoHandle restore_mount_previous = nullptr;

// ---- CD-DA play state ----
int32_t cdda_playing = 0;
int32_t cdda_track = 0;
int32_t cdda_lba = 0;
// Cycles until the next audio sector. It may go negative when an advance step is longer than the
// wait, and process_cdda_stream catches up from there.
int32_t cdda_delay = 0;
int32_t cdda_data_end_pending = 0;
uint64_t cdda_sectors_played = 0;

// ---- XA-ADPCM decoder ----
int32_t xa_stream_active = 0;
uint8_t xa_stream_file = 0xFF, xa_stream_channel = 0xFF, xa_stream_coding = 0xFF;
// The last two decoded samples per channel, newest first. The ADPCM filters predict from them, so
// they have to carry over between sectors of one stream and be zeroed when the stream changes.
int32_t xa_hist_l[2] = {0, 0};
int32_t xa_hist_r[2] = {0, 0};

// ---- load acceleration ----
int32_t s_accel_block_accum = 0;
uint64_t s_accel_consumer_waits = 0;
uint64_t s_accel_consumer_wait_cycles = 0;

// A known sequence of Setloc targets that may be read at its own rate. A Setloc to arm_lba arms
// the route, and the following targets have to match lbas in order. rate is in sectors per frame.
struct CdWarmRoute {
    int32_t arm_lba;
    int32_t lbas[64];
    int32_t entry_count;
    int32_t rate;
};
CdWarmRoute s_warm_routes[16];
int32_t s_warm_routes_count = 0;
int32_t s_warm_route_configured = 0;
int32_t s_warm_route_enabled = 0;
// Armed means that arm_lba was seen and the first entry is awaited. Active means that the first
// entry matched and read_pace uses the rate of the route.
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

CdLoadBurst s_bursts[128];
uint64_t s_burst_count = 0;

// Records are stored at sequence modulo 4096, while the sequence numbers keep growing. timing_at
// uses that to tell a live record from one that has been overwritten.
constexpr uint64_t kTimingRing = 4096;
CdTimingRecord s_cd_timing[kTimingRing];
uint64_t s_cd_timing_total = 0;
// Record of the sector whose interrupt is pended, or -1. s_cd_timing_irq_seq is the record of the
// sector presented last, which receives the raise time.
int64_t s_cd_timing_pending_seq = -1;
int64_t s_cd_timing_irq_seq = -1;
int64_t s_cd_timing_cur_seq = -1;  // the record of the sector being read
uint64_t s_cd_timing_reset_seq = 0;
uint64_t s_cd_timing_reset_cycle = 0;
uint64_t s_cd_timing_stream_starts = 0;

struct Probe {
    uint64_t count, cycles;
};
Probe s_cd_probe_read_start{}, s_cd_probe_pause{}, s_cd_probe_seek{}, s_cd_probe_motor{}, s_cd_probe_stop{};

// Value of s_cd_timing_total when the current stream opened, or -1 with no stream open. If the
// total has not moved when the stream closes, the read ended without a sector.
int64_t s_cd_stream_open_seq = -1;
uint32_t s_cd_stream_starts = 0;
uint32_t s_cd_silent_reads = 0;
uint32_t s_cd_silent_run = 0;
uint32_t s_cd_silent_run_max = 0;

// Vblanks left in which waits are cut short after loading a savestate.
int32_t s_savestate_cd_boost_vblanks = 0;

void close_stream_window();
void open_stream_window();
void warm_route_drop();
void warm_route_on_setloc(int32_t t);
void warm_route_clear_matcher();
uint32_t read_pace(uint32_t period);
struct Probe;
void probe_add(Probe& p, uint64_t cycles);
int64_t timing_open(int32_t lba);
void timing_flag(int64_t seq, uint8_t flags);
void timing_presented(int64_t seq);
void timing_raised();
void note_delivered_sector();
bool accel_consumer_wait(uint32_t elapsed);
bool consumer_busy();

// ---- reference-model flags: parsed and validated; the firmware, XA end-of-file and cold-status models act ----
struct ReferenceFlags {
    bool firmware, xa_eof, cold_status, toc_seek, explicit_seek, read_pipeline;
    bool source_clock, drive, cdda, dma, tray;
    bool jitter_first;
};
ReferenceFlags s_ref;

uint64_t now() { return psx_cycle_count; }

// Cycles left until due, 0 when it has passed, capped at 0x7FFFFFFF so that the result fits the
// signed 32-bit countdowns.
int32_t until(uint64_t due) {
    const uint64_t t = now();
    if (due <= t) return 0;
    const uint64_t d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(d);
}

// An open lid hides a mounted image. Code that needs the image itself, such as the lid and swap
// functions, tests iso_handle instead.
bool has_disc() { return iso_handle != nullptr && !s_lid.open; }

// Keeps the last two decimal digits: 74 becomes 0x74 and 123 becomes 0x23.
uint8_t bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// Disc addresses start two seconds, or 150 sectors, before sector 0: 00:02:00 gives 150 - 150 = 0,
// and 00:00:00 gives -150.
int32_t msf_lba(int m, int s, int f) { return m * 4500 + s * 75 + f - 150; }
int32_t next_read_lba() { return msf_lba(read_min, read_sec, read_sect); }

// A consumed slot keeps its size and its bytes. That allows load_fifo_from_ring to hand out the
// same sector again.
bool slot_has_data(const CdSectorSlot& s) { return s.size > 0 && s.pos < s.size; }
void slot_clear(CdSectorSlot& s) { s.size = s.pos = 0; }

int cdrom_xa_active() { return xa_stream_active; }

// Drive times shrink with load acceleration, but never while an XA stream plays.
uint32_t scaled(uint64_t t) {
    // XA audio has to arrive in real time, so a running stream gets the full duration. Callers
    // that also reset the XA decoder compute their time first, while this still sees the old
    // stream.
    if (cdrom_xa_active()) return uint32_t(t);
    uint64_t r;
    if (g_disc_speed_divisor > 0) {
        r = t / uint64_t(g_disc_speed_divisor);
    } else {
        // With a divisor of 0 the nominal time t plays no part and the frame is shared out by
        // rate. With a divisor of 2, a sector of 451584 cycles takes 225792.
        const int32_t rate = g_instant_max_per_frame > 0 ? g_instant_max_per_frame : 1;
        r = 564480u / uint32_t(rate);
    }
    // The floor also applies at divisor 1, so no time from the two branches above is shorter than
    // 500 cycles.
    if (r < kScaleFloor) r = kScaleFloor;
    return r > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(r);
}

// ---- response FIFO ----
void resp_clear() { response_count = response_read = 0; }
// Bytes past the sixteenth are dropped, which keeps response_count within the FIFO.
void resp_push(uint8_t b) {
    if (response_count < 16) response_fifo[response_count++] = b;
}

// ---- interrupt delivery ----
void try_raise(bool immediate) {
    // Safe to call at any time: it leaves early with nothing to present, before the due time, or
    // when this response was raised already.
    if (!irq_flag || now() < cdrom_irq_present_due || cdrom_intc_request_latched) return;
    // A masked interrupt is not latched, so it stays outstanding and goes out on a later call if
    // the guest enables its type.
    if (!(irq_flag & irq_enable & 7)) {
        // Traced for the immediate attempt and not for the polling calls, which would otherwise
        // repeat the event on every advance while the interrupt stays masked.
        if (immediate) trace_cdrom('f', 0, irq_flag, 0);
        return;
    }
    // As long as the probe answers non-zero the interrupt is held, but for no more than 564480
    // cycles after its due time. Past that point it is raised whatever the probe says.
    if (s_cd_exception_probe && s_cd_exception_probe() && now() < cdrom_irq_present_due + kExceptionGrace) return;
    psx_irq_raise(PSX_IRQ_CDROM, irq_flag);
    // Type 1 is data ready, the type that the timing records measure from sector arrival to
    // interrupt.
    if (irq_flag == 1) timing_raised();
    cdrom_intc_request_latched = 1;
    cdrom_intc_latched_generation = cdrom_irq_generation;
    g_debug_hooks.event_ring_record(3, 2);
    trace_cdrom('F', 0, irq_flag, 0);
}
void fire_cdrom_irq() { try_raise(true); }
void present_cdrom_irq() { try_raise(false); }

// The FIFO already holds the response bytes.
void set_response(uint8_t type) {
    cdrom_irq_generation++;
    irq_flag = type;
    cdrom_intc_request_latched = 0;
    // Data ready is due at once, because the wait for the sector has already passed. Other types
    // get 5000 cycles, so the command write returns to the guest before its interrupt arrives.
    cdrom_irq_present_due = now() + (type == 1 ? 0 : kIrqDelay);
    trace_cdrom('I', 0, type, 0);
    g_debug_hooks.event_ring_record_aux(10, 19, type);
    // Raises a type 1 response right here if the mask and the probe allow it. For other types the
    // due time lies ahead, and present_cdrom_irq raises them from cdrom_advance.
    fire_cdrom_irq();
}

void respond_stat(uint8_t type) {
    resp_push(stat_reg);
    set_response(type);
}
// The error bit goes into the reply alone; stat_reg keeps its value, so a following GetStat does
// not repeat the error.
void respond_error(uint8_t code) {
    resp_push(stat_reg | 1);
    resp_push(code);
    set_response(5);
}

// ---- bisect log ----
void hex_list(char* out, size_t size, const uint8_t* bytes, int n) {
    if (!bytes || n <= 0) {
        std::snprintf(out, size, "-");
        return;
    }
    // An entry needs up to three characters plus the terminator, hence the margin of four. Sixteen
    // bytes take 2 + 15 * 3 = 47 characters and fit the 64-byte buffers of the caller.
    size_t len = 0;
    out[0] = 0;
    for (int i = 0; i < n && len + 4 < size; ++i)
        len += size_t(std::snprintf(out + len, size - len, i ? ",%02x" : "%02x", bytes[i]));
}

// Writes one line per command step when the netplay bisect is active. The track count and track
// start are looked up again in the image, so two runs can be compared without decoding the
// response bytes.
void cd_bisect_cmd_log(const char* tag, uint8_t command, const uint8_t* params, int count) {
    if (!psx_netplay_cd_bisect_active()) return;
    if (count < 0) count = 0;
    if (count > 16) count = 16;
    char ptxt[64], rtxt[64];
    hex_list(ptxt, sizeof ptxt, params, count);
    const int rn = response_count < 0 ? 0 : response_count > 16 ? 16 : response_count;
    hex_list(rtxt, sizeof rtxt, response_fifo, rn);
    int tracks = 0;
    int td_lba = -1;
    if (command == 0x13) tracks = iso_handle ? iso_cdda_track_count(iso_handle) : 0;
    if (command == 0x14 && count >= 1 && params) {
        const int t = from_bcd(params[0]);
        if (!iso_handle)
            td_lba = 0;
        else if (params[0] == 0xAA || t == 0)
            td_lba = iso_cdda_sector_count(iso_handle);
        else
            td_lba = iso_cdda_track_start_lba(iso_handle, t);
    }
    std::fprintf(stderr,
                 "kestrivel: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 tag, psx_netplay_sim_tick(), (unsigned long long)now(), interrupts_get_cycles_since_vblank(), command,
                 count, ptxt, stat_reg, rn, rtxt, irq_flag, mode_reg, reading ? 1 : 0, pending.active ? 1 : 0,
                 pending.active ? until(pending.due) : 0, pending.active ? pending.command : 0, seek_min, seek_sec,
                 seek_sect, msf_lba(seek_min, seek_sec, seek_sect), read_min, read_sec, read_sect, tracks, td_lba,
                 psx_netplay_is_resimulating() ? 1 : 0);
    std::fflush(stderr);
}

// Unset, empty, or anything that begins with 0 counts as off.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// ---- read stream helpers ----
void clear_dataready_pend() {
    pending_dataready = 0;
    pending_present_due = 0;
}

// Ends the stream but leaves stat_reg, the ring and the data FIFO alone. Sectors already delivered
// stay readable, and callers clear the status bits themselves.
void stop_read() {
    close_stream_window();
    reading = 0;
    read_has_sector = 0;
    read_cmd = 0;
    read_delay = 0;
    s_cd_timing_next_due = 0;
    clear_dataready_pend();
}

// Keeps cdda_lba and the playing bit in stat_reg; callers that end playback for the guest clear
// that bit.
void stop_cdda() {
    cdda_playing = 0;
    cdda_track = 0;
    cdda_delay = 0;
    cdda_data_end_pending = 0;
}

void reset_xa() { cdrom_xa_reset_stream(); }
void xa_reset_decoder();

// Counts in plain binary minutes, seconds and sectors. 00:59:74 steps to 01:00:00.
void advance_read_position() {
    if (++read_sect >= 75) {
        read_sect = 0;
        if (++read_sec >= 60) {
            read_sec = 0;
            ++read_min;
        }
    }
}

// Moves the ring slot at s_ring_read into the data FIFO; a consumed slot is reloaded as well.
void load_fifo_from_ring(bool only_unconsumed) {
    CdSectorSlot& slot = s_sector_ring[s_ring_read & 7];
    // With only_unconsumed false, a slot that was copied before is loaded again, which lets the
    // guest reread a sector by toggling the request bit. DMA passes true so that it does not send
    // the same sector twice.
    if (slot.size <= 0 || (only_unconsumed && slot.pos >= slot.size)) return;
    std::memcpy(s_data_fifo.data, slot.data, size_t(slot.size));
    s_data_fifo.size = slot.size;
    s_data_fifo.pos = 0;
    // Marks the slot as handed over. The bytes stay in place until the ring comes round to this
    // slot.
    slot.pos = slot.size;
}

void present_new_sector_to_fifo() {
    // The reader jumps to the newest slot, so older sectors that were not taken are passed over.
    s_ring_read = s_ring_write;
    // A FIFO that still holds unread bytes is left untouched, as replacing it would mix two
    // sectors in a single guest transfer. The new sector then waits in the ring.
    if ((request_reg & 0x80) && !slot_has_data(s_data_fifo)) load_fifo_from_ring(false);
}

// Remembers one sector. If another arrives before it was presented, the newer one takes its place
// and the older record is flagged as lost.
void pend_dataready() {
    if (pending_dataready) {
        timing_flag(s_cd_timing_pending_seq, 0x08);
        s_int1_lost++;
        trace_cdrom('P', 0, uint32_t(last_sector_lba), 0);
    }
    pending_dataready = 1;
    // The status is captured at arrival, because stat_reg may have changed by the time the
    // interrupt is presented.
    pending_dataready_stat = stat_reg;
    pending_dataready_slot = s_ring_write;
    s_int1_pended++;
    timing_flag(s_cd_timing_cur_seq, 0x04);
    s_cd_timing_pending_seq = s_cd_timing_cur_seq;
}

// Reads the sector at m:s:f into the ring when it belongs on the data path; true when it did.
bool read_sector_at_with_raw(int m, int s, int f, const uint8_t* raw_in) {
    const int32_t lba = msf_lba(m, s, f);
    uint8_t raw[2352];
    uint8_t cooked[2048];
    bool have_raw = false;
    const uint8_t* user = cooked;
    // raw_in, when given, has to hold a full 2352-byte sector and replaces the image read.
    // Otherwise a raw read is tried first and a 2048-byte read second.
    if (raw_in) {
        std::memcpy(raw, raw_in, sizeof raw);
        have_raw = true;
    } else if (iso_handle && lba >= 0 && iso_read_raw_sector(iso_handle, uint32_t(lba), raw, sizeof raw)) {
        have_raw = true;
    } else if (!iso_handle || lba < 0 || !iso_read_sector(iso_handle, uint32_t(lba), cooked, sizeof cooked)) {
        // An unreadable sector, or one without an image, becomes zeros and still counts as a
        // sector, so the stream keeps moving.
        std::memset(cooked, 0, sizeof cooked);
    }
    // In a Mode 2 sector the user data follows 12 sync bytes, a 4-byte header and 8 subheader
    // bytes: 12 + 4 + 8 = 24.
    if (have_raw) user = raw + 24;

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
    // The XA decoder gets the sector first. If it played the sector, the guest gets neither data
    // nor a data-ready interrupt for it.
    const bool took = have_raw && maybe_deliver_xa_audio(raw, lba, &info) != 0;
    info.xa_audio_delivered = took ? 1 : 0;

    const bool filter = (mode_reg & 0x08) != 0;
    // 0x80 marks end of file and 0x04 audio. Both bits are needed, so the end of a plain data file
    // does not trigger the end response.
    const bool eof_audio = info.raw_mode == 2 && (info.xa_submode & 0x84) == 0x84;
    // Some reference models switch this end rule off.
    const bool end_rule = !s_ref.xa_eof && !s_ref.drive;
    const bool filter_match = !filter || (info.xa_file == filter_file && info.xa_channel == filter_channel);
    // With the filter on, a real-time audio sector (0x40 and 0x04) stays off the data path even
    // when the decoder refused it, for example because it belongs to another channel.
    const bool rt_audio = filter && info.raw_mode == 2 && (info.xa_submode & 0x44) == 0x44;
    const bool deliver = !(took || rt_audio);
    bool stop_after = false;
    if (eof_audio && end_rule && filter_match) {
        xa_data_end_pending = 1;
        // Mode bit 0x02 asks for a pause at the end. The stop waits until the end of the function,
        // because stop_read clears reading and read_has_sector, which are still used below.
        if (mode_reg & 0x02) stop_after = true;
    }
    info.data_delivered = deliver ? 1 : 0;
    info.skip_reason = deliver ? 0 : 1;

    int32_t size = 2048;
    if (deliver) {
        timing_flag(s_cd_timing_cur_seq, 0x01);
        note_delivered_sector();
        // With s_ring_write at 7, (7 + 1) & 7 gives slot 0. The slot is overwritten even if it was
        // not read; that case is counted as a drop.
        const int32_t slot_index = (s_ring_write + 1) & 7;
        CdSectorSlot& slot = s_sector_ring[slot_index];
        if (slot_has_data(slot)) s_ring_dropped++;
        if (mode_reg & 0x20) {
            if (have_raw) {
                // Whole-sector mode gives everything after the sync bytes: 2352 - 12 = 2340.
                std::memcpy(slot.data, raw + 12, 2340);
                size = 2340;
            } else {
                // Without raw data a header is built: the address in BCD, mode 2 and 8 zero
                // subheader bytes. With 2048 data bytes that makes 4 + 8 + 2048 = 2060, so the
                // slot is shorter than a true raw sector.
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
        s_ring_write = slot_index;
        std::memcpy(last_sector_buffer, slot.data, size_t(size));
    } else {
        std::memcpy(last_sector_buffer, user, 2048);
        std::memset(last_sector_buffer + 2048, 0, 292);
    }

    last_sector_lba = lba;
    // Records that the current stream produced a sector. cmd_pause needs this to decide whether
    // the position should go back to it.
    if (reading) read_has_sector = 1;
    last_sector_size = size;
    last_sector_frame = uint32_t(debug_frame_count());
    last_sector_have_raw = have_raw ? 1 : 0;
    last_sector_mode = mode_reg;
    last_sector_raw_mode = info.raw_mode;
    last_sector_xa_file = info.xa_file;
    last_sector_xa_channel = info.xa_channel;
    last_sector_xa_submode = info.xa_submode;
    last_sector_xa_coding = info.xa_coding;
    record_sector_history(lba, size, mode_reg, have_raw ? 1 : 0, last_sector_buffer, &info);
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
    const bool went = read_sector_at_with_raw(read_min, read_sec, read_sect, raw);
    // The head moves on for audio sectors too, whatever path the sector took.
    advance_read_position();
    // The end of an XA file answers with type 4 in place of data ready, even if the sector itself
    // went into the ring.
    if (xa_data_end_pending) {
        xa_data_end_pending = 0;
        resp_clear();
        respond_stat(4);
        return 1;
    }
    // A sector kept off the data path raises nothing, and the response FIFO is left as it was.
    if (!went) return 0;
    resp_clear();
    resp_push(stat_reg);
    // The FIFO is filled before the interrupt is set, so a handler that runs at once finds the
    // sector there.
    present_new_sector_to_fifo();
    timing_presented(s_cd_timing_cur_seq);
    set_response(1);
    fire_cdrom_irq();
    s_dataready_fires++;
    return 1;
}

// There is one slot for a second response. exec_command cancels the old one before a command comes
// here.
void schedule_pending(uint8_t command, uint32_t delay) {
    pending.command = command;
    pending.active = 1;
    pending.scheduled = 1;
    pending.due = now() + delay;
}

// Time the head needs to reach a waiting Setloc target before the first sector of a read.
uint32_t implicit_read_seek_cycles() {
    // Without a waiting Setloc the read goes on from the current position and needs no head
    // movement.
    if (!setloc_pending) return 0;
    const int64_t target = s_setloc_lba;
    const bool motor = (stat_reg & 0x02) != 0;
    const bool dbl = (mode_reg & 0x80) != 0;
    int64_t d;
    uint64_t t;
    if (motor) {
        // Distance is measured from the next sector to read. A position before sector 0 counts as
        // 0.
        const int64_t pos = next_read_lba() > 0 ? next_read_lba() : 0;
        d = pos > target ? pos - target : target - pos;
        t = 20000;
    } else {
        d = target < 0 ? -target : target;
        // A stopped motor adds one second of spin-up, 33868800 cycles, to the base of 20000.
        t = 33888800;
    }
    // The distance term takes over from 192 sectors on: 192 * 1568 = 301056. For 4500 sectors with
    // the motor running it gives 4500 * 1568 / 15 = 470400 cycles.
    if (d * 1568 > 299999) t = uint64_t(d) * 1568 / 15 + (motor ? 0 : 33868800u);
    // From 2250 sectors, half a minute of disc, a long move adds 0.3 seconds, so the 4500-sector
    // example ends at 470400 + 10160640 = 10631040 before scaling.
    if (d >= 2250)
        t += 10160640;
    else if (s_source_seek_paused)
        t += dbl ? 1237952 : 2475904;
    if (t > 0x7FFFFFFF) t = 0x7FFFFFFF;
    return scaled(t);
}

void start_read_stream(uint8_t command) {
    // Has to come first: the seek time depends on setloc_pending, the old read position, the motor
    // bit and a still active XA stream, and the lines below change several of these.
    const uint32_t s = implicit_read_seek_cycles();
    last_sector_have_raw = 0xFF;
    read_has_sector = 0;
    stop_cdda();
    stat_reg &= 0x7F;
    slot_clear(s_data_fifo);
    for (CdSectorSlot& slot : s_sector_ring) slot_clear(slot);
    s_ring_write = s_ring_read = 0;
    // Closes the data FIFO. The guest opens it again with the request register once the first
    // data-ready interrupt has come.
    request_reg &= 0x7F;
    clear_dataready_pend();
    // In XA mode a new stream starts with clean filter history and an empty audio queue, so no
    // sound of the old stream carries over.
    if (mode_reg & 0x40) {
        reset_xa();
        spu_cd_audio_reset();
    }
    if (setloc_pending) {
        read_min = seek_min;
        read_sec = seek_sec;
        read_sect = seek_sect;
        // The target is used up here. Left set, it would make the next read seek to the same place
        // again.
        setloc_pending = 0;
    }
    read_cmd = command;
    // The first sector takes two sector periods plus the seek. At double speed and divisor 1
    // without a seek that is 2 * 225792 = 451584 cycles. The seek time was scaled before and is
    // not scaled again.
    uint64_t f = read_pace((mode_reg & 0x80) ? 2 * kPeriodDouble : 2 * kPeriodSingle);
    f += s;
    if (f > 0x7FFFFFFF) f = 0x7FFFFFFF;
    read_delay = int32_t(f);
    s_cd_timing_next_due = now() + f;
    s_source_seek_paused = 0;
    open_stream_window();
    probe_add(s_cd_probe_read_start, f);
    s_accel_block_accum = 0;
    reading = 1;
    // With a seek ahead the status shows seeking (0x42), otherwise reading (0x22). sector_pump
    // turns seeking into reading when the first sector arrives.
    stat_reg = uint8_t((stat_reg & 0x1F) | (s ? 0x42 : 0x22));
    g_debug_hooks.event_ring_record_aux(9, 18, uint32_t(f));
    static const bool bisect = env_on("PSX_RB_CD_BISECT");
    if (bisect) {
        std::fprintf(stderr,
                     "kestrivel: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                     "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                     (unsigned long long)now(), interrupts_get_cycles_since_vblank(), read_delay, mode_reg,
                     g_disc_speed_divisor, command, next_read_lba(), read_min, read_sec, read_sect, irq_flag,
                     until(cdrom_irq_present_due));
        std::fflush(stderr);
    }
}

// ---- load acceleration ----
void probe_add(Probe& p, uint64_t cycles) {
    p.count++;
    p.cycles += cycles;
}

void close_stream_window() {
    if (s_cd_stream_open_seq < 0) return;
    // No timing record was opened since the stream began, so the read delivered nothing.
    // Consecutive silent reads are counted as a run, and a stream with a sector ends the run.
    if (uint64_t(s_cd_stream_open_seq) == s_cd_timing_total) {
        s_cd_silent_reads++;
        if (++s_cd_silent_run > s_cd_silent_run_max) s_cd_silent_run_max = s_cd_silent_run;
    } else {
        s_cd_silent_run = 0;
    }
    s_cd_stream_open_seq = -1;
}

void open_stream_window() {
    // Closing the previous window first makes a read that is restarted before its first sector
    // count as silent.
    close_stream_window();
    s_cd_stream_open_seq = int64_t(s_cd_timing_total);
    s_cd_stream_starts++;
    s_cd_timing_stream_starts++;
}

void warm_route_clear_matcher() {
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
}
void warm_route_drop() { warm_route_clear_matcher(); }

// Matches each Setloc against the routes. With arm_lba 1000 and entries 2000 and 3000, a Setloc to
// 1000 arms, 2000 activates with the next entry at 1, 3000 moves it to 2, and then 4000 counts as
// a mismatch and drops the route.
void warm_route_on_setloc(int32_t t) {
    if (!s_warm_route_configured || !s_warm_route_enabled) return;
    for (int i = 0; i < s_warm_routes_count; ++i)
        if (s_warm_routes[i].arm_lba == t) {
            // An arm target starts matching afresh, even in the middle of an active route.
            warm_route_clear_matcher();
            s_warm_route_armed = 1;
            s_warm_route_armed_lba = t;
            s_warm_route_last_lba = t;
            return;
        }
    if (s_warm_route_active) {
        // Guests may send the same target twice; a repeat neither advances nor breaks the route.
        if (t == s_warm_route_last_lba) return;
        const CdWarmRoute* r = s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count
                                   ? &s_warm_routes[s_warm_route_active_index]
                                   : nullptr;
        if (r && s_warm_route_next < r->entry_count && r->lbas[s_warm_route_next] == t) {
            s_warm_route_last_lba = t;
            s_warm_route_next++;
            return;
        }
        s_warm_route_mismatches++;
        warm_route_clear_matcher();
        return;
    }
    if (!s_warm_route_armed) return;
    for (int i = 0; i < s_warm_routes_count; ++i)
        if (s_warm_routes[i].arm_lba == s_warm_route_armed_lba && s_warm_routes[i].lbas[0] == t) {
            // Routes can share an arm_lba. The first entry decides which of them becomes active,
            // and the lowest index wins if both agree.
            s_warm_route_active_index = i;
            s_warm_route_matches++;
            s_warm_route_armed = 0;
            s_warm_route_armed_lba = -1;
            s_warm_route_active = 1;
            s_warm_route_next = 1;
            s_warm_route_last_lba = t;
            return;
        }
    // One wrong target after arming is enough to disarm; the guest has to go through arm_lba
    // again.
    s_warm_route_mismatches++;
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
}

int32_t warm_route_rate() {
    if (s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count)
        return s_warm_routes[s_warm_route_active_index].rate;
    return 32;
}

// Sector pacing of a read: real time for XA and filtered streams, a warm route's own rate, else scaled.
uint32_t read_pace(uint32_t period) {
    if (cdrom_xa_active() || (mode_reg & 0x48)) return period;
    if (s_warm_route_active) {
        // A route of 64 sectors per frame gives 564480 / 64 = 8820 cycles. Registration limits the
        // rate to at least 1, so the division has a valid divisor.
        const uint32_t r = 564480u / uint32_t(warm_route_rate());
        return r < kScaleFloor ? kScaleFloor : r;
    }
    return scaled(period);
}

// Host time for the burst statistics. The emulated state does not depend on it, so runs stay
// reproducible.
uint64_t host_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void burst_note_sector() {
    const uint32_t frame = uint32_t(debug_frame_count());
    CdLoadBurst* b = s_burst_count ? &s_bursts[(s_burst_count - 1) % 128] : nullptr;
    // A gap of more than 30 frames starts a new burst: after a sector at frame 100, one at frame
    // 130 still joins and one at 131 does not. The 64-bit sum prevents a wrap of the frame number.
    if (!b || uint64_t(b->last_frame) + 30 < frame) {
        b = &s_bursts[s_burst_count % 128];
        s_burst_count++;
        *b = CdLoadBurst{};
        b->first_frame = frame;
        b->first_tick_ms = host_ms();
    }
    b->last_tick_ms = host_ms();
    b->last_frame = frame;
    b->sectors++;
    if (s_warm_route_active) {
        b->rate = uint32_t(warm_route_rate());
        // A divisor of 0 in the record shows that rate alone set the pace, here the rate of the
        // warm route.
        b->divisor = 0;
    } else {
        b->rate = uint32_t(g_instant_max_per_frame);
        b->divisor = uint32_t(g_disc_speed_divisor);
    }
}

// Returns null for a sequence that was not issued yet, is negative, or has been overwritten in the
// ring, so callers can pass -1 or an old number.
CdTimingRecord* timing_at(int64_t seq) {
    if (seq < 0 || uint64_t(seq) >= s_cd_timing_total || s_cd_timing_total - uint64_t(seq) > kTimingRing)
        return nullptr;
    CdTimingRecord* r = &s_cd_timing[uint64_t(seq) % kTimingRing];
    return r->sequence == uint64_t(seq) ? r : nullptr;
}

int64_t timing_open(int32_t lba) {
    const uint64_t seq = s_cd_timing_total++;
    CdTimingRecord& r = s_cd_timing[seq % kTimingRing];
    r = CdTimingRecord{};
    r.sequence = seq;
    r.lba = lba;
    r.actual_cycle = now();
    // Without a planned time the record counts as exactly on time instead of showing a huge delay.
    r.scheduled_cycle = s_cd_timing_next_due ? s_cd_timing_next_due : now();
    r.frame = uint32_t(debug_frame_count());
    // The record has to be opened before its sector is read, because the delivery code flags
    // whatever record is current.
    s_cd_timing_cur_seq = int64_t(seq);
    return int64_t(seq);
}

// Flags: 0x01 went to the data path, 0x02 handed over during DMA, 0x04 pended, 0x08 lost, 0x10
// presented, 0x20 interrupt raised. A sequence without a live record is ignored.
void timing_flag(int64_t seq, uint8_t flags) {
    if (CdTimingRecord* r = timing_at(seq)) r->flags |= flags;
}

void timing_presented(int64_t seq) {
    if (CdTimingRecord* r = timing_at(seq)) {
        r->flags |= 0x10;
        r->presented_cycle = now();
        s_cd_timing_irq_seq = seq;
    }
}

void timing_raised() {
    CdTimingRecord* r = timing_at(s_cd_timing_irq_seq);
    // Keeps the first raise time when another type 1 interrupt, such as a CD-DA report, comes
    // before the next sector is presented.
    if (!r || (r->flags & 0x20)) return;
    r->flags |= 0x20;
    r->raised_cycle = now();
}

// A delivered data sector: statistics of bursts and warm routes.
void note_delivered_sector() {
    burst_note_sector();
    if (s_warm_route_active) s_warm_route_sectors++;
}

// The guest is behind if a sector is pended or an interrupt is unacknowledged. A running CD DMA
// clears the second reason, as the guest is then taking data.
bool consumer_busy() { return pending_dataready || (irq_flag && !g_psx_devices.dma_cdrom_transfer_active()); }

// Holds the accelerated pump back while the guest has not taken the previous sector.
bool accel_consumer_wait(uint32_t elapsed) {
    if (cdrom_xa_active() || (mode_reg & 0x48)) return false;
    if (s_warm_route_active) {
        // On a warm route the pump waits for as long as the guest is busy. Returning true makes
        // cdrom_advance skip sector_pump, so read_delay stands still.
        if (!consumer_busy()) return false;
        s_warm_route_consumer_waits++;
        s_warm_route_consumer_wait_cycles += elapsed;
        return true;
    }
    // At normal speed the disc does not wait for the guest, and whole-sector reads are exempt as
    // well.
    if (g_disc_speed_divisor == 1 || (mode_reg & 0x20)) return false;
    const int32_t period = int32_t((mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle);
    // The wait is bounded by one unaccelerated sector time, 225792 cycles at double speed. After
    // that the sector comes anyway, as it would from a real drive. The sum restarts with the next
    // sector.
    if (!consumer_busy() || s_accel_block_accum >= period) return false;
    s_accel_block_accum += int32_t(elapsed);
    s_accel_consumer_waits++;
    s_accel_consumer_wait_cycles += elapsed;
    return true;
}

constexpr int32_t kBoostCap = 4096;

// Shortens the waits that a restored state brought along to at most 4096 cycles. Waits that are
// already shorter stay as they are.
void boost_clamps(bool verbose) {
    if (pending.active && pending.due > now() + kBoostCap) {
        if (verbose)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", pending.command,
                         until(pending.due), kBoostCap);
        pending.due = now() + kBoostCap;
    }
    // An XA stream keeps its pace, since early sectors would disturb the audio.
    if (reading && !cdrom_xa_active() && read_delay > kBoostCap) {
        if (verbose) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", read_delay, kBoostCap);
        read_delay = kBoostCap;
        s_cd_timing_next_due = now() + kBoostCap;
    }
    if (cdrom_irq_present_due > now() + kBoostCap) cdrom_irq_present_due = now() + kBoostCap;
}

// ---- lid ----

void present_lid_open_irq_if_ready() {
    // The lid interrupt waits for an unacknowledged response. It sends an error with status 0x11
    // and code 0x08, and acknowledge calls here so that it goes out ahead of other waiting work.
    if (!s_lid_irq_pending || irq_flag) return;
    stat_reg = 0x11;
    resp_clear();
    resp_push(stat_reg);
    resp_push(0x08);
    set_response(5);
    s_lid_irq_pending = 0;
}

void process_lid_state() {
    present_lid_open_irq_if_ready();
    // The lid does not close before its open interrupt has been delivered, so the guest sees the
    // opening first. A lid opened by a tray event stays open until the matching close event.
    if (!s_lid.open || s_lid_irq_pending || s_lid.due == kLidNever || now() < s_lid.due) return;
    s_lid.open = 0;
    s_lid.due = 0;
    // The shell bit 0x10 stays set after closing, and GetStat clears it once it has been reported.
    // The motor bit comes on if an image is mounted.
    stat_reg = iso_handle ? uint8_t((stat_reg & 0x0C) | 0x12) : uint8_t((stat_reg & 0x0E) | 0x10);
    trace_cdrom('w', 0, iso_handle ? 1 : 0, 0);
}

// Stops everything the drive was doing, the way opening the lid does.
void stop_for_lid() {
    close_stream_window();
    stop_read();
    stat_reg &= 0x7F;
    stop_cdda();
    reset_xa();
    spu_cd_audio_reset();
}

// Plays a full lid opening: the drive stops, an error interrupt is queued, and process_lid_state
// closes the lid when the time is up.
void lid_cycle() {
    stop_for_lid();
    stat_reg = 0x11;
    // 67737600 cycles are 120 frames of 564480. The last field makes the next GetStat after
    // closing report the opened shell.
    s_lid = LidRecord{now() + kLidOpenCycles, 1, 1};
    s_lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
    trace_cdrom('O', 0, uint32_t(kLidOpenCycles), 0);
}

// Drops the sectors of the old disc, and the guest has to set the request bit again before it can
// read new ones.
void empty_fifo_and_ring() {
    slot_clear(s_data_fifo);
    for (CdSectorSlot& slot : s_sector_ring) slot_clear(slot);
    s_ring_write = s_ring_read = 0;
    request_reg &= 0x7F;
}

void trace_mounted(char kind, uint8_t w) {
    const uint32_t sectors = iso_handle ? uint32_t(iso_sector_count(iso_handle)) : 0;
    const uint32_t tracks = iso_handle ? uint32_t(iso_track_count(iso_handle)) : 0;
    trace_cdrom(kind, sectors, tracks, w);
}

// ---- XA-ADPCM and CD-DA audio ----
constexpr int32_t kXaK0[5] = {0, 60, 115, 98, 122};
// The weights are in 1/64 units. Filter 2 predicts 115/64 of the last sample minus 52/64 of the
// one before it.
constexpr int32_t kXaK1[5] = {0, 0, -52, -55, -60};
// Frames in a mono sector: 18 groups * 8 units * 28 samples = 4032. Stereo shares the units
// between two channels and gives 2016 frames.
constexpr int kXaMaxDecoded = 4032;
// Longest resampled sector: 4032 mono frames at 18900 Hz become 4032 * 44100 / 18900 = 9408
// frames.
constexpr int kXaMaxOut = 9408;
// One CD-DA sector is 1/75 second: 44100 / 75 = 588 stereo frames, or 2352 bytes.
constexpr int kCddaFrames = 588;

int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Decodes one 4-bit sample. The low half of param is the range, which sets the shift, and bits 4
// and 5 select the prediction filter.
int16_t xa_sample(int nibble, uint8_t param, int32_t* hist) {
    const int r = param & 15;
    const int shift = r < 13 ? 12 - r : 0;
    const int f = (param >> 4) & 3;
    // Sign extension: nibble 15 becomes -1 and 7 stays 7.
    const int32_t n = int32_t(uint32_t(nibble) << 28) >> 28;
    // The 32 rounds before the division by 64. With nibble 1, range 8, filter 1 and a last sample
    // of 64, the result is (1 << 4) + ((64 * 60 + 32) >> 6) = 16 + 60 = 76.
    const int32_t s = (n << shift) + ((hist[0] * kXaK0[f] + hist[1] * kXaK1[f] + 32) >> 6);
    const int16_t c = clamp16(s);
    hist[1] = hist[0];
    // The clamped value goes into the history, so an overflow does not grow through the following
    // predictions.
    hist[0] = c;
    return c;
}

// Writes interleaved stereo frames to out, which needs room for 4032 of them, and returns the
// number written. The channel histories are updated for the next sector.
int xa_decode_sector(const uint8_t* raw, bool stereo, int16_t* out) {
    int frames = 0;
    int32_t chain[2] = {xa_hist_l[0], xa_hist_l[1]};
    for (int g = 0; g < 18; ++g) {
        const uint8_t* grp = raw + 24 + g * 128;
        if (stereo) {
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 28; ++j) {
                    // A group has 16 parameter bytes and then 28 rows of 4 bytes. In stereo, the
                    // low nibble of a byte is left and the high nibble right, each with its own
                    // parameter byte.
                    const uint8_t b = grp[16 + k + 4 * j];
                    out[2 * frames] = xa_sample(b & 15, grp[4 + 2 * k], xa_hist_l);
                    out[2 * frames + 1] = xa_sample(b >> 4, grp[5 + 2 * k], xa_hist_r);
                    ++frames;
                }
        } else {
            for (int u = 0; u < 8; ++u)
                for (int j = 0; j < 28; ++j) {
                    // In mono, two units share a byte column. Unit 5 at row 2 is the high nibble
                    // of grp[16 + 2 + 8] = grp[26], with its parameter in grp[9].
                    const uint8_t b = grp[16 + u / 2 + 4 * j];
                    const int16_t v = xa_sample((u & 1) ? b >> 4 : b & 15, grp[4 + u], chain);
                    out[2 * frames] = out[2 * frames + 1] = v;
                    ++frames;
                }
        }
    }
    if (!stereo) {
        // Mono runs on one chain that starts from the left history. Both channels receive its end
        // state.
        xa_hist_l[0] = xa_hist_r[0] = chain[0];
        xa_hist_l[1] = xa_hist_r[1] = chain[1];
    }
    return frames;
}

// Linear interpolation to 44100 Hz. phase is the position between two input frames in steps of
// 1/44100. It starts at 0 for each sector, so no state is kept between calls.
int xa_resample(const int16_t* in, int count, int rate, int16_t* out) {
    int produced = 0;
    int i = 0;
    int32_t phase = 0;
    while (i < count && produced < kXaMaxOut) {
        // The last frame has no successor in this sector and is interpolated against itself.
        const int nb = i + 1 < count ? i + 1 : i;
        for (int c = 0; c < 2; ++c) {
            const int32_t a = in[2 * i + c];
            const int32_t b = in[2 * nb + c];
            // At 37800 Hz the second output has phase 37800, so it lies 6/7 of the way from frame
            // 0 to frame 1. The 64-bit product avoids an overflow.
            out[2 * produced + c] = int16_t(a + int64_t(b - a) * phase / 44100);
        }
        ++produced;
        phase += rate;
        // The input rate is below 44100, so one output advances the input by at most one frame and
        // a single test is enough.
        if (phase >= 44100) {
            ++i;
            phase -= 44100;
        }
    }
    return produced;
}

// Mixes both inputs into both outputs. With v[0] = 0x40 and the cross terms 0, a left sample of
// 1000 becomes (64 * 1000) >> 7 = 500. The clamp is needed because two channels added together can
// exceed 16 bits.
void apply_volume(int16_t* frames, int count) {
    const uint8_t* v = cd_decode_vol;
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    for (int i = 0; i < count; ++i) {
        const int32_t l = frames[2 * i];
        const int32_t r = frames[2 * i + 1];
        frames[2 * i] = clamp16(((v[0] * l) >> 7) + ((v[2] * r) >> 7));
        frames[2 * i + 1] = clamp16(((v[1] * l) >> 7) + ((v[3] * r) >> 7));
    }
}

// Traces runs of more than 63 silent frames. The start is packed above bit 14 and the length,
// capped at 16383, below it: start 100 and length 200 give 100 * 16384 + 200 = 1638600, plus the
// tag.
void report_silence(const int16_t* frames, int count, int32_t lba, uint32_t tag) {
    int start = -1;
    // One step past the end closes a run that lasts until the last frame.
    for (int i = 0; i <= count; ++i) {
        const bool zero = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (zero && start < 0) start = i;
        if (!zero && start >= 0) {
            const int len = i - start;
            if (len > 63)
                audio_trace_event(9, lba, tag + uint32_t(len < 16383 ? len : 16383) + uint32_t(start) * 16384u);
            start = -1;
        }
    }
}

void xa_reset_decoder() {
    xa_stream_active = 0;
    xa_stream_file = xa_stream_channel = xa_stream_coding = 0xFF;
    xa_hist_l[0] = xa_hist_l[1] = xa_hist_r[0] = xa_hist_r[1] = 0;
}

void raise_data_end() {
    resp_clear();
    resp_push(stat_reg);
    set_response(4);
}

// Sends the play position to the guest as a type 1 interrupt with eight bytes: status, track,
// index, three address bytes and the peak.
void cdda_report(const uint8_t* sector) {
    const int32_t abs = cdda_lba + 150 > 0 ? cdda_lba + 150 : 0;
    const int f = abs % 75;
    // Reports come at frames 0, 10 and so on to 70, eight per second. A report is skipped, not
    // postponed, when an interrupt is outstanding.
    if (f % 10 != 0 || irq_flag) return;
    const int32_t start = iso_handle ? iso_cdda_track_start_lba(iso_handle, cdda_track) : 0;
    int peak = 0;
    for (int i = 0; i < kCddaFrames; ++i) {
        // Takes the left sample of each frame, the first two of its four bytes in little-endian
        // order. A peak of 32768, from -32768, is cut to 32767 below.
        const int32_t l = int16_t(sector[4 * i] | sector[4 * i + 1] << 8);
        const int a = l < 0 ? -l : l;
        if (a > peak) peak = a;
    }
    if (peak > 32767) peak = 32767;
    resp_clear();
    resp_push(stat_reg);
    resp_push(bcd(cdda_track));
    resp_push(cdda_lba >= start ? 1 : 0);
    // Even tens of frames send the disc position, odd tens the position within the track. 0x80 in
    // the seconds byte tells the guest that it is the track position.
    if ((f / 10) % 2 == 0) {
        resp_push(bcd(abs / 4500));
        resp_push(bcd((abs / 75) % 60));
        resp_push(bcd(abs % 75));
    } else {
        const int32_t d = cdda_lba > start ? cdda_lba - start : start - cdda_lba;
        resp_push(bcd(d / 4500));
        resp_push(uint8_t(bcd((d / 75) % 60) | 0x80));
        resp_push(bcd(d % 75));
    }
    resp_push(uint8_t(peak));
    resp_push(uint8_t(peak >> 8));
    cdrom_irq_generation++;
    irq_flag = 1;
    cdrom_intc_request_latched = 0;
    cdrom_irq_present_due = now();
    trace_cdrom('I', 0, 1, 0);
    g_debug_hooks.event_ring_record_aux(10, 19, 1);
    fire_cdrom_irq();
}

// Ends playback and reports the end with type 4. If an interrupt is outstanding, the report waits
// for process_cdda_stream, since setting it here would overwrite the earlier response.
void cdda_stop_at_end() {
    stat_reg &= 0x7F;
    cdda_playing = 0;
    cdda_track = 0;
    cdda_delay = 0;
    if (irq_flag) {
        cdda_data_end_pending = 1;
    } else {
        raise_data_end();
    }
}

void cdda_play_sector() {
    uint8_t sector[2352];
    // An unreadable sector plays as silence and still takes its time.
    if (!iso_handle || cdda_lba < 0 || !iso_read_cdda_sector(iso_handle, uint32_t(cdda_lba), sector, sizeof sector))
        std::memset(sector, 0, sizeof sector);
    // The report runs before muting, so the peak it carries is that of the disc and not of the
    // muted output.
    if (mode_reg & 0x04) cdda_report(sector);
    if (cd_muted) std::memset(sector, 0, sizeof sector);
    int16_t frames[2 * kCddaFrames];
    for (int i = 0; i < 2 * kCddaFrames; ++i) frames[i] = int16_t(sector[2 * i] | sector[2 * i + 1] << 8);
    apply_volume(frames, kCddaFrames);
    spu_cd_audio_push(frames, kCddaFrames);
    cdda_sectors_played++;
    trace_cdrom('d', uint32_t(cdda_lba), uint32_t(cdda_track), 0);
    cdda_lba++;
    // Added to the remaining delay, not set, so that the overshoot of a long step is kept and
    // playback does not drift.
    cdda_delay += int32_t(kPeriodSingle);
    const int tracks = iso_handle ? iso_cdda_track_count(iso_handle) : 0;
    // A track ends where the pregap of the next one begins; the last track ends with the disc.
    const int32_t end = cdda_track > 0 && cdda_track < tracks ? iso_cdda_track_pregap_lba(iso_handle, cdda_track + 1)
                                                              : (iso_handle ? iso_cdda_sector_count(iso_handle) : 0);
    if (cdda_lba < end) return;
    const int next = cdda_track + 1;
    // Mode bit 0x02 stops at the track end. Without it, play runs on into the next track unless
    // that is missing or holds data.
    if ((mode_reg & 0x02) || next > tracks || !iso_cdda_track_is_audio(iso_handle, next))
        cdda_stop_at_end();
    else
        cdda_track = next;
}

void process_cdda_stream(uint32_t elapsed) {
    if (cdda_data_end_pending && !irq_flag) {
        cdda_data_end_pending = 0;
        raise_data_end();
    }
    if (!cdda_playing) return;
    int64_t d = int64_t(cdda_delay) - int64_t(elapsed);
    // Clamped so that a very long step fits the 32-bit countdown.
    cdda_delay = int32_t(d < -0x7FFFFFFFll ? -0x7FFFFFFFll : d);
    // Catches up with at most 16 sectors per call. What is still overdue after that is dropped by
    // the next line, which starts a fresh period.
    for (int n = 0; n < 16 && cdda_playing && cdda_delay <= 0; ++n) cdda_play_sector();
    if (cdda_playing && cdda_delay <= 0) cdda_delay = int32_t(kPeriodSingle);
}

// ---- commands ----
void cmd_getstat() {
    if (!iso_handle) {
        stat_reg |= 0x10;
        resp_push(stat_reg);
        // Without an image the shell bit is cleared here after one report, but the next GetStat
        // sets it again, so an empty drive keeps showing it.
        if (!s_lid.open && s_lid.report) {
            s_lid.report = 0;
            stat_reg &= uint8_t(~0x10);
        }
    } else if (s_lid.open) {
        stat_reg |= 0x10;
        resp_push(stat_reg);
    } else {
        stat_reg |= 0x02;
        resp_push(stat_reg);
        // The bit is cleared after it went into the reply, so the guest sees the opened shell once
        // after the lid has closed.
        if (s_lid.report) {
            s_lid.report = 0;
            stat_reg &= uint8_t(~0x10);
        }
    }
    set_response(3);
}

void cmd_setloc(const uint8_t* p, int n) {
    // With fewer than three parameters the command is acknowledged and the old target stays.
    if (n < 3) return respond_stat(3);
    // Largest BCD minute, second and frame. The loop also checks the low digit: 0x5A fails on its
    // digit, and frame 0x75 fails on the limit.
    static const uint8_t limit[3] = {0x99, 0x59, 0x74};
    for (int i = 0; i < 3; ++i)
        if ((p[i] & 15) > 9 || p[i] > limit[i]) return respond_error(0x10);
    // Distance counts from the last sector read or, if there was none, from the previous target.
    // The old target has to be read before it is overwritten below.
    const int32_t origin = last_sector_lba >= 0 ? last_sector_lba : s_setloc_lba;
    s_stream_generation++;
    setloc_pending = 1;
    seek_min = uint8_t(from_bcd(p[0]));
    seek_sec = uint8_t(from_bcd(p[1]));
    seek_sect = uint8_t(from_bcd(p[2]));
    s_setloc_lba = msf_lba(seek_min, seek_sec, seek_sect);
    const int32_t dist = s_setloc_lba > origin ? s_setloc_lba - origin : origin - s_setloc_lba;
    setloc_seek_far = dist > 16;
    warm_route_on_setloc(s_setloc_lba);
    respond_stat(3);
}

// Reading and playing exclude each other, so the read stops first. The first audio sector comes
// one period later.
void start_cdda(int track, int32_t lba) {
    stop_read();
    spu_cd_audio_reset();
    cdda_playing = 1;
    cdda_data_end_pending = 0;
    cdda_track = track;
    cdda_lba = lba;
    cdda_delay = int32_t(kPeriodSingle);
}

void cmd_play(const uint8_t* p, int n) {
    if (last_sector_have_raw == 0xFE) last_sector_have_raw = 0xFF;
    if (!has_disc()) {
        resp_push(stat_reg | 1);
        return set_response(5);
    }
    const int tracks = iso_cdda_track_count(iso_handle);
    const int requested = n >= 1 ? from_bcd(p[0]) : 0;
    if (requested != 0) {
        // A track beyond the disc or one holding data is refused before playback or reading is
        // changed.
        if (requested > tracks || !iso_cdda_track_is_audio(iso_handle, requested)) return respond_error(0x10);
        start_cdda(requested, iso_cdda_track_start_lba(iso_handle, requested));
    } else {
        // Play without a track number starts at the Setloc target. A target before sector 0 starts
        // at 0.
        int32_t pos = s_setloc_lba != -1 ? s_setloc_lba : msf_lba(seek_min, seek_sec, seek_sect);
        if (pos < 0) pos = 0;
        int track = 0;
        // The last track whose pregap starts at or before the position wins, so a position inside
        // a pregap belongs to the track that follows it.
        for (int t = 1; t <= tracks; ++t)
            if (iso_cdda_track_pregap_lba(iso_handle, t) <= pos) track = t;
        if (track > 0 && iso_cdda_track_is_audio(iso_handle, track))
            start_cdda(track, pos);
        else
            stop_read();
    }
    stat_reg = uint8_t((stat_reg & 0x1D) | 0x82);
    respond_stat(3);
}

// A disc reporting no tracks is still checked as having track 1.
bool disc_all_audio() {
    int tracks = iso_cdda_track_count(iso_handle);
    if (tracks < 1) tracks = 1;
    for (int t = 1; t <= tracks; ++t)
        if (!iso_cdda_track_is_audio(iso_handle, t)) return false;
    return true;
}

void cmd_read(uint8_t command) {
    if (!has_disc()) {
        resp_push(stat_reg | 1);
        return set_response(5);
    }
    if (disc_all_audio()) return respond_error(0x40);
    // A read command during a read does not restart the stream if no new target waits or if the
    // target is just the next sector. Restarting would empty the ring and cost the start-up time
    // again.
    if (reading && (!setloc_pending || s_setloc_lba == next_read_lba())) {
        setloc_pending = 0;
        return respond_stat(3);
    }
    // The reply is built before the stream starts, so it shows the status from before the read
    // with the motor bit added.
    resp_push(stat_reg | 2);
    start_read_stream(command);
    set_response(3);
}

void cmd_seek(uint8_t command) {
    if (!has_disc()) {
        // Both the error bit and the seek error bit are set in the reply.
        resp_push(stat_reg | 5);
        return set_response(5);
    }
    // A far seek takes 1806336 cycles, four single-speed sector times, and a near one 2048. It is
    // computed before reset_xa, so a playing XA stream keeps the full time.
    const uint32_t t = scaled(setloc_seek_far ? 1806336u : 2048u);
    resp_push(stat_reg);
    set_response(3);
    s_stream_generation++;
    stop_read();
    reset_xa();
    spu_cd_audio_reset();
    stop_cdda();
    // The read position moves at once, while the guest learns of the end of the seek through the
    // scheduled second response.
    read_min = seek_min;
    read_sec = seek_sec;
    read_sect = seek_sect;
    if (last_sector_have_raw == 0xFE) last_sector_have_raw = 0xFF;
    stat_reg = uint8_t((stat_reg & 0x1D) | 0x42);
    s_source_seek_paused = 0;
    schedule_pending(command, t);
    probe_add(s_cd_probe_seek, t);
}

void cmd_pause() {
    const bool dbl = (mode_reg & 0x80) != 0;
    // An idle drive completes the pause after 5000 cycles. The longer time below applies when a
    // read or playback has to be stopped.
    uint64_t delay = kIrqDelay;
    int64_t lba = -1;
    if (reading)
        lba = next_read_lba();
    else if (cdda_playing)
        lba = last_sector_lba;
    if (reading || cdda_playing) {
        if (lba < 0) lba = 0;
        // The time grows with the position on the disc: sector 4500 gives 42596 + 1124584 =
        // 1167180 cycles at double speed and twice that at single speed. Load acceleration does
        // not shorten it.
        delay = uint64_t(lba) * 42596 / 4500 + 1124584;
        if (!dbl) delay *= 2;
    }
    // Sets the position back to the sector read last, so a read resumed without Setloc begins with
    // that sector again. A stream paused before its first sector keeps its position.
    if (reading && !cdda_playing && read_has_sector && last_sector_lba >= 0) {
        const int32_t a = last_sector_lba + 150;
        read_min = a / 4500;
        read_sec = (a / 75) % 60;
        read_sect = a % 75;
    }
    // Has to follow the lines above, as it clears reading and read_has_sector.
    stop_read();
    stop_cdda();
    stat_reg &= 0x7F;
    reset_xa();
    spu_cd_audio_reset();
    stat_reg &= 0x1F;
    respond_stat(3);
    // The status bits are already cleared for the first response, and the guest waits for the
    // second one to know that the drive has stopped.
    schedule_pending(0x09, delay > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(delay));
    probe_add(s_cd_probe_pause, delay > 0x7FFFFFFF ? 0x7FFFFFFF : delay);
}

void cmd_getlocl() {
    // Refused while seeking or playing and while no sector header is known, which both marker
    // values of last_sector_have_raw stand for.
    if ((stat_reg & 0xC0) || last_sector_have_raw >= 0xFE) return respond_error(0x80);
    const int32_t lba = last_sector_lba >= 0 ? last_sector_lba : next_read_lba();
    const int32_t a = lba + 150 > 0 ? lba + 150 : 0;
    resp_push(bcd(a / 4500));
    resp_push(bcd((a / 75) % 60));
    resp_push(bcd(a % 75));
    // An unknown mode is reported as 2.
    resp_push(last_sector_raw_mode ? last_sector_raw_mode : 2);
    resp_push(last_sector_xa_file);
    resp_push(last_sector_xa_channel);
    resp_push(last_sector_xa_submode);
    resp_push(last_sector_xa_coding);
    set_response(3);
}

void cmd_getlocp() {
    int track = 1;
    int32_t start = 0;
    int32_t pos;
    if (cdda_playing) {
        track = cdda_track;
        start = iso_handle ? iso_cdda_track_start_lba(iso_handle, cdda_track) : 0;
        // The position comes from playback if it runs, otherwise from the read position or the
        // last sector, depending on how the head got there.
        pos = cdda_lba;
    } else if (reading || (last_sector_lba >= 0 && !s_source_seek_paused) || last_sector_have_raw == 0xFE) {
        pos = next_read_lba();
    } else {
        pos = last_sector_lba;
    }
    // Inside a pregap the track position would be negative and is shown as 0.
    const int32_t rel = pos - start > 0 ? pos - start : 0;
    const int32_t abs = pos + 150 > 0 ? pos + 150 : 0;
    resp_push(bcd(track));
    resp_push(0x01);
    resp_push(bcd(rel / 4500));
    resp_push(bcd((rel / 75) % 60));
    resp_push(bcd(rel % 75));
    resp_push(bcd(abs / 4500));
    resp_push(bcd((abs / 75) % 60));
    resp_push(bcd(abs % 75));
    set_response(3);
}

void cmd_gettd(const uint8_t* p, int n) {
    if (!has_disc()) return respond_error(0x80);
    const int track = n >= 1 ? from_bcd(p[0]) : 0;
    int32_t lba;
    // 0xAA and track 0 ask for the end of the disc. The raw byte is tested because 0xAA is not
    // valid BCD and from_bcd would turn it into 110.
    if (n < 1 || p[0] == 0xAA || track == 0)
        lba = iso_cdda_sector_count(iso_handle);
    else
        lba = iso_cdda_track_start_lba(iso_handle, track);
    const int32_t a = lba + 150 > 0 ? lba + 150 : 0;
    resp_push(stat_reg);
    // Minute and second only, the frame is cut off: sector 0 gives 150 frames, sent as 00 and 02.
    resp_push(bcd(a / 4500));
    resp_push(bcd((a / 75) % 60));
    set_response(3);
}

void cmd_test(const uint8_t* p, int n) {
    const int sub = n >= 1 ? p[0] : -1;
    if (sub == 0x20) {
        static const uint8_t stock[4] = {0x94, 0x09, 0x19, 0xC0};
        static const uint8_t reference[4] = {0x97, 0x01, 0x10, 0xC2};
        for (uint8_t b : s_ref.firmware ? reference : stock) resp_push(b);
    } else if (sub == 0x05) {
        resp_push(0x00);
        resp_push(0x00);
    } else {
        resp_push(stat_reg);
    }
    set_response(3);
}

void exec_command(uint8_t command) {
    trace_cdrom('C', 0, command, 0);
    g_debug_hooks.event_ring_record_aux(9, 17, command);
    // A new command cancels the second response still owed by the previous one, so the guest does
    // not receive it any more.
    if (pending.active) {
        pending.active = 0;
        trace_cdrom('X', 0, pending.command, 0);
    }
    uint8_t p[16];
    const int n = param_count < 0 ? 0 : param_count > 16 ? 16 : param_count;
    // The handlers work on this copy, and the same bytes go into the history and log after
    // param_count has been cleared.
    std::memcpy(p, param_fifo, size_t(n));
    resp_clear();

    switch (command) {
        case 0x01: cmd_getstat(); break;
        case 0x02: cmd_setloc(p, n); break;
        case 0x03: cmd_play(p, n); break;
        case 0x06:
        case 0x1B: cmd_read(command); break;
        case 0x07:
            // Starting a motor that already runs is an error with code 0x20.
            if (stat_reg & 0x02) {
                respond_error(0x20);
            } else {
                respond_stat(3);
                schedule_pending(0x07, scaled(30000));
                probe_add(s_cd_probe_motor, scaled(30000));
            }
            break;
        case 0x08:
            stop_read();
            stop_cdda();
            reset_xa();
            spu_cd_audio_reset();
            stat_reg &= 0x1F;
            respond_stat(3);
            schedule_pending(0x08, scaled(30000));
            probe_add(s_cd_probe_stop, scaled(30000));
            break;
        case 0x09: cmd_pause(); break;
        case 0x0A:
            stop_read();
            stop_cdda();
            reset_xa();
            spu_cd_audio_reset();
            // Init leaves the motor on if a disc can be read, and otherwise only the shell bit.
            stat_reg = has_disc() ? 0x02 : 0x10;
            respond_stat(3);
            schedule_pending(0x0A, 131072);
            break;
        case 0x0B:
            cd_muted = 1;
            respond_stat(3);
            break;
        case 0x0C:
            cd_muted = 0;
            respond_stat(3);
            break;
        case 0x0D:
            // With too few parameters the old filter stays. A new filter resets the decoder,
            // because its history belongs to the former channel.
            if (n >= 2) {
                filter_file = p[0];
                filter_channel = p[1];
                reset_xa();
            }
            respond_stat(3);
            break;
        case 0x0E:
            if (n >= 1) {
                mode_reg = p[0];
                // Leaving XA mode drops the decoder state and the queued audio. Otherwise an
                // active stream would keep the load acceleration off.
                if (!(mode_reg & 0x40)) {
                    reset_xa();
                    spu_cd_audio_reset();
                }
            }
            respond_stat(3);
            break;
        case 0x0F:
            resp_push(stat_reg);
            resp_push(mode_reg);
            resp_push(0x00);
            resp_push(filter_file);
            resp_push(filter_channel);
            set_response(3);
            break;
        case 0x10: cmd_getlocl(); break;
        case 0x11: cmd_getlocp(); break;
        case 0x13: {
            int last = iso_handle ? iso_cdda_track_count(iso_handle) : 1;
            if (last < 1) last = 1;
            resp_push(stat_reg);
            resp_push(0x01);
            resp_push(bcd(last));
            set_response(3);
            break;
        }
        case 0x14: cmd_gettd(p, n); break;
        case 0x15:
        case 0x16: cmd_seek(command); break;
        case 0x19: cmd_test(p, n); break;
        case 0x1A:
            respond_stat(3);
            // 33868 cycles are about one millisecond.
            schedule_pending(0x1A, 33868);
            break;
        case 0x1E:
            respond_stat(3);
            schedule_pending(0x1E, 30000000);
            break;
        default:
            resp_push(stat_reg | 1);
            set_response(5);
            break;
    }

    // Parameters belong to one command, so they are dropped whether or not the command used them.
    param_count = 0;
    fire_cdrom_irq();
    record_command_history('C', command, p, n);
    cd_bisect_cmd_log("ISSUE", command, p, n);
}

void process_pending() {
    if (!pending.active || now() < pending.due) return;
    // The first response has to be acknowledged before the second appears. A due response stays
    // active, and acknowledge calls here again.
    if (irq_flag) return;
    const uint8_t command = pending.command;
    // Cleared before the response is built, so it is sent once.
    pending.active = 0;
    pending.due = 0;
    resp_clear();
    switch (command) {
        case 0x06:
        case 0x1B:
            if (reading) {
                const bool went = read_sector_at_with_raw(read_min, read_sec, read_sect, nullptr);
                advance_read_position();
                if (went) {
                    resp_push(stat_reg);
                    present_new_sector_to_fifo();
                    set_response(1);
                }
            }
            break;
        case 0x07:
            stat_reg |= 0x02;
            respond_stat(2);
            break;
        case 0x08:
            stat_reg &= 0x1D;
            respond_stat(2);
            break;
        case 0x09:
            // Clears the reading bit when the pause is complete.
            stat_reg &= 0xDF;
            respond_stat(2);
            break;
        case 0x0A:
            last_sector_have_raw = 0xFF;
            respond_stat(2);
            break;
        case 0x15:
        case 0x16:
            stat_reg &= 0x1F;
            // Marks that the head was placed by a seek. GetlocP then reports the read position,
            // and GetlocL is refused until a sector is read.
            last_sector_have_raw = 0xFE;
            setloc_seek_far = 0;
            // The seek has used up the Setloc target, so the next read starts without another
            // implicit seek.
            setloc_pending = 0;
            respond_stat(2);
            break;
        case 0x1A:
            if (has_disc()) {
                static const uint8_t id[7] = {0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
                resp_push(stat_reg);
                for (uint8_t b : id) resp_push(b);
                set_response(2);
            } else {
                // Without a readable disc the answer is an error that carries bit 0x08 and then
                // 0x80.
                resp_push(stat_reg | 8);
                resp_push(0x80);
                set_response(5);
            }
            break;
        default: respond_stat(2); break;
    }
    cd_bisect_cmd_log("DONE", command, nullptr, 0);
}

void try_execute_queued_command() {
    if (!queued_cmd.busy || irq_flag) return;
    const int n = queued_cmd.param_count < 0 ? 0 : queued_cmd.param_count > 16 ? 16 : queued_cmd.param_count;
    // exec_command takes its parameters from param_fifo, so the queued ones replace whatever the
    // guest has written there since.
    std::memcpy(param_fifo, queued_cmd.params, size_t(n));
    param_count = n;
    const uint8_t command = queued_cmd.command;
    queued_cmd.command = 0;
    queued_cmd.params[0] = 0;
    queued_cmd.param_count = 0;
    queued_cmd.busy = 0;
    exec_command(command);
}

// Runs the command at once if no interrupt is outstanding. Otherwise the command and its
// parameters are set aside and the parameter FIFO is emptied, and the status register shows busy
// until it runs.
void write_command(uint8_t command) {
    if (!irq_flag) return exec_command(command);
    const int n = param_count < 0 ? 0 : param_count > 16 ? 16 : param_count;
    queued_cmd.command = command;
    std::memcpy(queued_cmd.params, param_fifo, size_t(n));
    queued_cmd.param_count = n;
    queued_cmd.busy = 1;
    param_count = 0;
    trace_cdrom('Q', 0, command, 0);
    record_command_history('Q', command, queued_cmd.params, n);
    cd_bisect_cmd_log("QUEUE", command, queued_cmd.params, n);
}

void acknowledge(uint8_t value) {
    const uint8_t before = irq_flag & 0x1F;
    // Acknowledges bit by bit. With type 3 outstanding, writing 1 leaves 2, and the controller
    // still counts as unacknowledged until the rest is cleared.
    irq_flag = uint8_t(irq_flag & ~(value & 0x1F));
    if (before && !(irq_flag & 0x1F)) cdrom_intc_request_latched = 0;
    // Bit 6 empties the parameter FIFO and is independent of the acknowledgement.
    if (value & 0x40) param_count = 0;
    // Gives the guest 2000 cycles to leave its handler before the pended sector interrupts it. An
    // already running wait is not extended by further acknowledgements.
    if (pending_dataready && pending_present_due == 0) pending_present_due = now() + 2000;
    // The order is a priority: the lid interrupt, the owed second response, then the queued
    // command. Whichever answers sets irq_flag again and so holds back those after it.
    if (before && !irq_flag) present_lid_open_irq_if_ready();
    process_pending();
    try_execute_queued_command();
}

void write_request(uint8_t value) {
    request_reg = value;
    if (value & 0x80) {
        // Setting the bit fills an empty FIFO from the ring, also from a slot that was already
        // used. Clearing the bit and setting it again therefore starts the same sector from its
        // first byte.
        if (!slot_has_data(s_data_fifo)) load_fifo_from_ring(false);
    } else {
        slot_clear(s_data_fifo);
    }
}

uint8_t read_data_byte() {
    if ((request_reg & 0x80) && slot_has_data(s_data_fifo)) return s_data_fifo.data[s_data_fifo.pos++];
    // Counts reads that found no data in the FIFO although a newer sector lies in the ring.
    // read_status and cdrom_dma_ready add to the same counter.
    if (s_ring_read != s_ring_write) s_ring_starved++;
    return 0;
}

uint8_t read_status() {
    uint8_t v = index_reg & 3;
    // Status bits above the index: 0x08 parameters empty, 0x10 room for parameters, 0x20 response
    // waiting, 0x40 data waiting, 0x80 command queued.
    if (param_count == 0) v |= 0x08;
    if (param_count < 16) v |= 0x10;
    if (response_read < response_count) v |= 0x20;
    if ((request_reg & 0x80) && slot_has_data(s_data_fifo))
        v |= 0x40;
    else if (s_ring_read != s_ring_write)
        s_ring_starved++;
    if (queued_cmd.busy) v |= 0x80;
    return v;
}

void present_pended_dataready() {
    if (!pending_present_due || now() < pending_present_due) return;
    // Cleared even if the sector cannot be presented now. When another interrupt took the place,
    // its acknowledgement sets a new time.
    pending_present_due = 0;
    if (!pending_dataready || irq_flag) return;
    resp_clear();
    resp_push(pending_dataready_stat);
    // Points to the slot noted at arrival.
    s_ring_read = pending_dataready_slot;
    if ((request_reg & 0x80) && !slot_has_data(s_data_fifo)) load_fifo_from_ring(false);
    // Cleared before set_response, so the guest's acknowledgement of this interrupt does not
    // schedule the same sector again.
    pending_dataready = 0;
    s_dataready_fires++;
    timing_presented(s_cd_timing_pending_seq);
    s_cd_timing_pending_seq = -1;
    set_response(1);
}

void sector_pump(uint32_t elapsed) {
    int64_t d = int64_t(read_delay) - int64_t(elapsed);
    if (d < -0x7FFFFFFFll) d = -0x7FFFFFFFll;
    read_delay = int32_t(d);
    if (read_delay > 0) return;
    // The head has arrived: seeking goes off and reading comes on.
    stat_reg = uint8_t((stat_reg & 0x9F) | 0x20);
    s_source_seek_paused = 0;
    timing_open(next_read_lba());
    if (!irq_flag) {
        if (slot_has_data(s_data_fifo)) trace_cdrom('O', 0, uint32_t(s_data_fifo.pos), 0);
        deliver_read_sector_with_raw(nullptr);
    } else {
        // An interrupt is still outstanding, but the disc turns on and the sector is read
        // regardless. During a CD DMA it goes straight on without an interrupt; otherwise its
        // interrupt is pended.
        const bool dma = g_psx_devices.dma_cdrom_transfer_active() != 0;
        const bool went = read_sector_at_with_raw(read_min, read_sec, read_sect, nullptr);
        advance_read_position();
        if (went) {
            if (dma) {
                timing_flag(s_cd_timing_cur_seq, 0x02);
                present_new_sector_to_fifo();
            } else {
                pend_dataready();
            }
        }
    }
    // Reading the sector may have ended the stream, as the automatic pause at an XA file end does.
    // Then no further sector is scheduled.
    if (!reading) return;
    s_accel_block_accum = 0;
    const uint32_t step = read_pace((mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle);
    // The delay is zero or negative here, so adding the step keeps the overshoot: -792 + 225792
    // gives 225000. If the step was late by a full period or more, the backlog is dropped and a
    // whole period starts.
    int64_t next = int64_t(read_delay) + step;
    if (next <= 0) next = step;
    read_delay = int32_t(next);
    s_cd_timing_next_due = now() + uint64_t(read_delay);
}

// ---- environment ----
[[noreturn]] void refuse(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::exit(2);
}

const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Unset, empty or default means off and one exact name means on. Any other value ends the program
// with exit code 2, so a typing error is not run as the default.
bool two_value_model(const char* name) {
    const char* v = env_value(name);
    if (!v || !std::strcmp(v, "default")) return false;
    if (!std::strcmp(v, "octoshock-2.2.2")) return true;
    char line[512];
    std::snprintf(line, sizeof line, "[CDROM] Unsupported %s=%s", name, v);
    refuse(line);
}

// Reports a model that was asked for but cannot run, and clears its flag so that the rest of the
// code and the snapshot flags see it as off.
void model_not_available(bool& flag, const char* name, const char* what) {
    if (!flag) return;
    flag = false;
    platform::log_error("%s=%s asks for %s, which is not available in this build; the controller's own model runs", name,
                        env_value(name), what);
}

// The reference random tape is not built: a named tape never loads.
bool load_source_clock_tape(const char*) { return false; }

void read_environment() {
    s_ref = ReferenceFlags{};
    s_ref.firmware = two_value_model("PSX_CD_FIRMWARE_MODEL");
    s_ref.xa_eof = two_value_model("PSX_CD_XA_EOF_MODEL");
    s_ref.cold_status = two_value_model("PSX_CD_COLD_STATUS_MODEL");
    s_ref.toc_seek = two_value_model("PSX_CD_TOC_SEEK_MODEL");
    s_ref.explicit_seek = two_value_model("PSX_CD_EXPLICIT_SEEK_MODEL");
    const char* rs = env_value("PSX_CD_READ_START_MODEL");
    s_ref.read_pipeline = rs && !std::strcmp(rs, "octoshock-2.2.2-pipeline");
    if (const char* tape = env_value("PSX_CD_SOURCE_CLOCK_TAPE")) {
        // The models needed are tested while their flags still hold what was asked for;
        // model_not_available clears some of them further down. As no tape loads, naming one ends
        // the run here.
        if (!s_ref.explicit_seek || !s_ref.toc_seek || !s_ref.read_pipeline || !load_source_clock_tape(tape))
            refuse("[CDROM] Source clock needs a valid tape, source seek models and source pipeline");
        s_ref.source_clock = true;
    }
    if (const char* ext = env_value("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION")) {
        if (!s_ref.source_clock || !load_source_clock_tape(ext))
            refuse("[CDROM] Source clock extension must preserve the entire original tape prefix");
    }
    const char* drive = env_value("PSX_CD_DRIVE_MODEL");
    if (drive) {
        static const char* const models[] = {"octoshock-2.7", "octoshock-2.4.2", "octoshock-2.6.2", "nymashock-1.29.0",
                                             "nymashock-1.32.1"};
        bool known = false;
        for (const char* m : models) known = known || !std::strcmp(drive, m);
        if (!known) {
            char line[512];
            std::snprintf(line, sizeof line, "[CDROM] Unsupported PSX_CD_DRIVE_MODEL=%s", drive);
            refuse(line);
        }
        if (!s_ref.source_clock) refuse("[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape");
        s_ref.drive = true;
        s_ref.jitter_first = !std::strncmp(drive, "octoshock", 9);
    }
    if (const char* order = env_value("PSX_CD_INIT_DRAW_ORDER")) {
        if (!s_ref.drive) refuse("[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL");
        if (!std::strcmp(order, "jitter-first")) {
            s_ref.jitter_first = true;
        } else if (!std::strcmp(order, "floor-first")) {
            s_ref.jitter_first = false;
        } else {
            char line[512];
            std::snprintf(line, sizeof line, "[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=%s", order);
            refuse(line);
        }
    }
    if (const char* cdda = env_value("PSX_CD_CDDA_MODEL")) {
        if (std::strcmp(cdda, "octoshock-2.3") || !s_ref.source_clock)
            refuse("[CDROM] Invalid source CDDA model or missing clock");
        s_ref.cdda = true;
    }
    const char* dma = env_value("PSX_CD_DMA_MODEL");
    s_ref.dma = dma && !std::strcmp(dma, "octoshock-2.2.2");
    // These reference models are not part of this build: a run that asks for one is told so and
    // keeps the controller's own timing (after the checks above, whose refusals still apply).
    model_not_available(s_ref.toc_seek, "PSX_CD_TOC_SEEK_MODEL", "the reference ReadTOC seek timing");
    model_not_available(s_ref.explicit_seek, "PSX_CD_EXPLICIT_SEEK_MODEL", "the reference SeekL/SeekP timing");
    model_not_available(s_ref.read_pipeline, "PSX_CD_READ_START_MODEL", "the reference read-start pipeline");
    model_not_available(s_ref.dma, "PSX_CD_DMA_MODEL", "the reference data FIFO");
}

}  // namespace

// ---- public interface ----

void cdrom_init(const char* image_path) {
    // Comes first, because the start status below depends on the flags it reads.
    read_environment();
    param_count = 0;
    resp_clear();
    for (CdSectorSlot& slot : s_sector_ring) slot_clear(slot);
    s_ring_write = s_ring_read = 0;
    slot_clear(s_data_fifo);
    std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
    // Init returns to real speed. The speed chosen for the game comes back with
    // cdrom_notify_game_started.
    g_disc_speed_divisor = 1;
    index_reg = 0;
    request_reg = 0;
    irq_enable = 0x1F;
    irq_flag = 0;
    s_lid = LidRecord{};
    s_lid_irq_pending = 0;
    cdrom_irq_present_due = 0;
    cdrom_irq_generation = 0;
    cdrom_intc_request_latched = 0;
    cdrom_intc_latched_generation = 0;
    pending_dataready_stat = 0;
    pending_dataready_slot = 0;
    s_int1_pended = s_int1_lost = s_dataready_fires = 0;
    last_sector_lba = -1;
    last_sector_size = 0;
    last_sector_frame = 0;
    last_sector_have_raw = 0xFF;
    last_sector_mode = last_sector_raw_mode = 0;
    last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode = last_sector_xa_coding = 0;
    stop_read();
    stat_reg &= 0x7F;
    stop_cdda();
    cdda_lba = 0;
    cdda_sectors_played = 0;
    mode_reg = 0;
    filter_file = filter_channel = 0;
    cd_muted = 0;
    xa_data_end_pending = 0;
    reset_xa();
    spu_cd_audio_reset();
    queued_cmd = QueuedCommand{};
    pending = PendingResponse{};
    read_min = read_sec = read_sect = 0;
    seek_min = seek_sec = seek_sect = 0;
    s_setloc_lba = -1;
    setloc_pending = 0;
    setloc_seek_far = 0;
    // Registered warm routes are forgotten, so they have to be registered after init.
    s_warm_routes_count = 0;
    s_warm_route_configured = s_warm_route_enabled = 0;
    warm_route_clear_matcher();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
    cdrom_debug_clear_sector_history();
    // A null path keeps the image that is already mounted. A path that cannot be opened leaves the
    // drive without a disc.
    if (image_path) {
        if (iso_handle) iso_close(iso_handle);
        iso_handle = iso_open(image_path);
    }
    if (has_disc())
        stat_reg = s_ref.cold_status ? 0x12 : 0x02;
    else
        stat_reg = 0x10;
    s_source_seek_paused = has_disc() ? 1 : 0;
    const char* tray = env_value("PSX_CD_TRAY_MODEL");
    const char* drive = env_value("PSX_CD_DRIVE_MODEL");
    s_ref.tray = tray && !std::strcmp(tray, "octoshock-2.10") && drive && !std::strcmp(drive, "octoshock-2.7");
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    trace_cdrom('N', 0, has_disc() ? 1 : 0, 0);
}

// Reads have side effects: the response port and the data port hand out one byte per access.
// Addresses outside the four registers return 0 and are not traced.
uint32_t cdrom_read(uint32_t address) {
    uint8_t v = 0;
    switch (address) {
        case 0x1F801800: v = read_status(); break;
        case 0x1F801801:
            // Index 2 and 3 show the first two volume bytes here and the last two at the next
            // register, as written and not as applied.
            if (index_reg >= 2)
                v = cd_pending_vol[index_reg - 2];
            else if (response_read < response_count)
                v = response_fifo[response_read++];
            break;
        case 0x1F801802:
            if (index_reg >= 2)
                v = cd_pending_vol[index_reg];
            else
                v = read_data_byte();
            break;
        // With an odd index the upper three bits read as ones above the five interrupt bits.
        case 0x1F801803: v = (index_reg & 1) ? uint8_t(irq_flag | 0xE0) : irq_enable; break;
        default: return 0;
    }
    trace_cdrom('R', address, v, 1);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
    const uint8_t v = uint8_t(value);
    if (address < 0x1F801800u || address > 0x1F801803u) return;
    trace_cdrom('W', address, v, 1);
    const int port = int(address & 3);
    if (port == 0) {
        index_reg = v & 3;
        return;
    }
    // Combines register and index in one number. Register 2 with index 1 gives 2 * 4 + 1 = 9, the
    // interrupt enable mask.
    switch (port * 4 + index_reg) {
        case 4: write_command(v); break;
        case 7: cd_pending_vol[3] = v; break;
        case 8:
            // A seventeenth parameter is dropped.
            if (param_count < 16) param_fifo[param_count++] = v;
            break;
        case 9: irq_enable = v & 0x1F; break;
        case 10: cd_pending_vol[0] = v; break;
        case 11: cd_pending_vol[2] = v; break;
        case 12: write_request(v); break;
        case 13: acknowledge(v); break;
        case 14: cd_pending_vol[1] = v; break;
        case 15:
            if (v & 0x20) std::memcpy(cd_decode_vol, cd_pending_vol, sizeof cd_decode_vol);
            break;
        default: break;
    }
}

// Estimates how long the CPU can run before the controller may need attention. 0xFFFFFFFF means
// that nothing is scheduled or that mask bit 2, the CD-ROM line, is not set.
uint32_t cdrom_cycles_to_irq(uint32_t mask) {
    if (!(mask & 4)) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t c) {
        if (c < best) best = c;
    };
    if (irq_flag & irq_enable & 7) {
        take(uint32_t(until(cdrom_irq_present_due)));
        if (pending.active && pending.due > now()) take(uint32_t(until(pending.due)));
    } else if (pending.active) {
        if (pending.due > now())
            take(uint32_t(until(pending.due)));
        else if (!irq_flag)
            take(0);
    }
    if (pending_present_due) take(uint32_t(until(pending_present_due)));
    // With a warm route waiting for the guest, read_delay stands still, so it is no event to wake
    // up for.
    if (reading && read_delay > 0 && !(s_warm_route_active && consumer_busy())) take(uint32_t(read_delay));
    return best;
}

// Work that is already owed comes first, in the order lid, interrupt, second response, queued
// command and pended sector. New sectors follow, so they see whether irq_flag is taken again. The
// lid and the interrupt are looked at once more at the end, for anything that became ready in this
// call.
void cdrom_advance(uint32_t elapsed) {
    process_lid_state();
    present_cdrom_irq();
    process_pending();
    try_execute_queued_command();
    present_pended_dataready();
    if (reading && !accel_consumer_wait(elapsed)) sector_pump(elapsed);
    process_cdda_stream(elapsed);
    // The file end was met while another interrupt was outstanding, so its type 4 response goes
    // out now.
    if (xa_data_end_pending && !irq_flag) {
        xa_data_end_pending = 0;
        resp_clear();
        respond_stat(4);
    }
    process_lid_state();
    present_cdrom_irq();
}

void cdrom_xa_reset_stream() { xa_reset_decoder(); }

void cd_apply_decode_volume(int16_t* frames) { apply_volume(frames, kCddaFrames); }

// Returns 1 if the sector was played, which takes it off the data path. Every refusal returns 0
// and leaves the choice to the caller.
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const CdromSectorInfo* info) {
    if (!raw || !info) return 0;
    // Needs XA mode, sound not muted, a Mode 2 sector, and both the real-time and the audio bit.
    if (!(mode_reg & 0x40) || cd_muted || info->raw_mode != 2 || (info->xa_submode & 0x44) != 0x44) return 0;
    const uint8_t file = info->xa_file, channel = info->xa_channel, coding = info->xa_coding;
    const uint32_t arg = uint32_t(file) * 65536u + uint32_t(channel) * 256u + coding;
    if ((mode_reg & 0x08) && (file != filter_file || channel != filter_channel)) {
        trace_cdrom('a', 0, arg, 0);
        return 0;
    }
    const int rate_bits = (coding >> 2) & 3;
    // Rate 0 is 37800 Hz and rate 1 is 18900 Hz. Other rates and any coding with the 0x30 bits,
    // where samples are not 4 bits wide, are refused.
    if (rate_bits > 1 || (coding & 0x30)) {
        trace_cdrom('X', 0, arg, 0);
        return 0;
    }
    const int rate = rate_bits ? 18900 : 37800;
    const bool stereo = (coding & 1) != 0;
    // A change of file, channel or coding starts a new stream. Old history would distort its first
    // samples.
    if (!(xa_stream_active && file == xa_stream_file && channel == xa_stream_channel && coding == xa_stream_coding)) {
        xa_hist_l[0] = xa_hist_l[1] = xa_hist_r[0] = xa_hist_r[1] = 0;
        xa_stream_file = file;
        xa_stream_channel = channel;
        xa_stream_coding = coding;
        xa_stream_active = 1;
    }
    int16_t decoded[2 * kXaMaxDecoded];
    int16_t out[2 * kXaMaxOut];
    const int n = xa_decode_sector(raw, stereo, decoded);
    // Silence is checked both before and after resampling. The tag tells the two apart in the
    // trace.
    report_silence(decoded, n, lba, 0);
    const int count = xa_resample(decoded, n, rate, out);
    apply_volume(out, count);
    report_silence(out, count, lba, 0x10000000u);
    spu_cd_audio_push(out, count);
    trace_cdrom('A', 0,
                uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | (uint32_t(count >> 5) & 255),
                0);
    return 1;
}

void cdrom_tick() { cdrom_advance(33868); }

void cdrom_set_exception_probe(CdromExceptionProbe probe) { s_cd_exception_probe = probe; }

int cdrom_dma_ready() {
    // During a transfer an empty FIFO takes the next sector by itself, provided that the slot at
    // the read index was not used before.
    if (g_psx_devices.dma_cdrom_transfer_active() && (request_reg & 0x80) && !slot_has_data(s_data_fifo)) load_fifo_from_ring(true);
    // A transfer moves 32-bit words, so fewer than four bytes do not count as ready.
    if (s_data_fifo.size - s_data_fifo.pos >= 4) return 1;
    if (s_ring_read != s_ring_write) s_ring_starved++;
    return 0;
}

namespace {
uint32_t dma_word(bool padded) {
    if (!(request_reg & 0x80)) return 0;
    const int32_t left = s_data_fifo.size - s_data_fifo.pos;
    // A rest of one to three bytes is handed out only by the padded variant; the other returns 0
    // and leaves the bytes in place.
    if (left <= 0 || (left < 4 && !padded)) return 0;
    const int32_t take = left < 4 ? left : 4;
    uint32_t w = 0;
    // Little-endian, with zeros above the rest: the bytes 0x11 and 0x22 alone give 0x00002211.
    for (int32_t i = 0; i < take; ++i) w |= uint32_t(s_data_fifo.data[s_data_fifo.pos + i]) << (8 * i);
    s_data_fifo.pos += take;
    static const bool trace = env_on("PSX_CD_DMA_TRACE");
    if (trace) trace_cdrom('D', 0, w, 4);
    return w;
}
}  // namespace

uint32_t cdrom_dma_read() { return dma_word(false); }
uint32_t cdrom_dma_read_padded() { return dma_word(true); }

uint32_t cdrom_dma_sector_word_count() {
    // Uses the full size and not what is left: 2340 bytes make 585 words and 2048 make 512. An
    // empty FIFO answers with the size that the mode will bring.
    if (s_data_fifo.size > 0) return uint32_t(s_data_fifo.size + 3) / 4;
    return (mode_reg & 0x20) ? 585 : 512;
}

int32_t cdrom_get_setloc_lba() { return s_setloc_lba; }
int32_t cdrom_get_stream_start_lba() { return s_setloc_lba; }
int32_t cdrom_get_delivered_lba() { return last_sector_lba; }
uint64_t cdrom_get_stream_generation() { return s_stream_generation; }
int cdrom_xa_stream_active() { return cdrom_xa_active(); }
int cdrom_fmv_stream_pending() { return cdrom_xa_active() || (reading && (mode_reg & 0x68)) ? 1 : 0; }

void cdrom_debug_get_delivery_counters(CdromDeliveryCounters* out) {
    if (!out) return;
    out->int1_pended = s_int1_pended;
    out->int1_lost = s_int1_lost;
    out->dataready_fires = s_dataready_fires;
    out->ring_starved = s_ring_starved;
    out->ring_dropped = s_ring_dropped;
}

// ---- state view for the diagnostic records ----
void cdrom_diag_fill_state(CdromDiagState* s) {
    s->index = index_reg;
    s->stat = stat_reg;
    s->irq_enable = irq_enable;
    s->irq_flag = irq_flag;
    s->param_count = param_count;
    s->response_read = response_read;
    s->response_count = response_count;
    // Points into the live FIFO, so its content changes with the next response.
    s->response = response_fifo;
    s->sector_avail = slot_has_data(s_data_fifo) ? 1 : 0;
    s->request = request_reg;
    s->mode = mode_reg;
    s->pending_cmd = pending.command;
    s->pending = pending.active ? 1 : 0;
    s->pending_delay = pending.active ? until(pending.due) : 0;
    s->reading = reading;
    s->read_cmd = read_cmd;
    s->sector_pos = s_data_fifo.pos;
    s->sector_size = s_data_fifo.size;
    s->read_delay = read_delay;
    s->seek_msf[0] = seek_min;
    s->seek_msf[1] = seek_sec;
    s->seek_msf[2] = seek_sect;
    s->read_msf[0] = uint8_t(read_min);
    s->read_msf[1] = uint8_t(read_sec);
    s->read_msf[2] = uint8_t(read_sect);
    s->queued_cmd = queued_cmd.command;
    s->queued = queued_cmd.busy ? 1 : 0;
}

// ---- lid, roster and disc swaps ----

int cdrom_has_disc() { return has_disc() ? 1 : 0; }
int cdrom_mounted_sector_count() { return iso_handle ? iso_sector_count(iso_handle) : 0; }
int cdrom_mounted_track_count() { return iso_handle ? iso_track_count(iso_handle) : 0; }
int cdrom_lid_open() { return s_lid.open; }

void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    if (!paths || count <= 0) return;
    for (int i = 0; i < count && s_disc_roster_count < 8; ++i) {
        const char* p = paths[i];
        // Null paths and paths too long to store are left out and later ones move up. selected
        // refers to the positions in the resulting list.
        if (!p) continue;
        const size_t len = std::strlen(p);
        if (len >= sizeof s_disc_roster[0]) continue;
        std::memcpy(s_disc_roster[s_disc_roster_count], p, len + 1);
        s_disc_roster_count++;
    }
    if (selected > 0 && selected <= s_disc_roster_count) s_disc_selected = selected;
}

int cdrom_disc_roster_count() { return s_disc_roster_count; }
int cdrom_disc_selected() { return s_disc_selected; }
const char* cdrom_disc_roster_path(int index) {
    return index >= 1 && index <= s_disc_roster_count ? s_disc_roster[index - 1] : nullptr;
}

void cdrom_disc_scope_tokens_set(const uint32_t* tokens, int count) {
    s_disc_scope_token_count = 0;
    if (!tokens || count <= 0) return;
    const int n = count < 8 ? count : 8;
    std::memcpy(s_disc_scope_tokens, tokens, sizeof(uint32_t) * size_t(n));
    s_disc_scope_token_count = n;
}

int cdrom_disc_select(int index) {
    if (index < 1 || index > s_disc_roster_count || !s_disc_roster[index - 1][0]) return 0;
    // The lid opens before the image changes, so the guest notices the swap. If the new image
    // cannot be opened, the drive stays empty.
    lid_cycle();
    if (iso_handle) iso_close(iso_handle);
    iso_handle = iso_open(s_disc_roster[index - 1]);
    if (!iso_handle) {
        s_disc_selected = 0;
        return 0;
    }
    empty_fifo_and_ring();
    s_stream_generation++;
    last_sector_lba = -1;
    last_sector_size = 0;
    s_setloc_lba = -1;
    warm_route_drop();
    s_disc_selected = index;
    int32_t scope = 0;
    // A token set for this disc decides the savestate scope. Without one, a roster of two or more
    // discs uses the index, and a single disc uses 0.
    if (s_disc_scope_token_count >= index && s_disc_scope_tokens[index - 1] >= 1)
        scope = int32_t(s_disc_scope_tokens[index - 1]);
    else if (s_disc_roster_count >= 2)
        scope = index;
    savestate_set_disc_scope(scope);
    trace_cdrom('M', 0, uint32_t(index), 0);
    return 1;
}

void debug_force_cd_reinsert() { lid_cycle(); }

int cdrom_replace_disc(const char* path) {
    if (!path || !*path || psx_netplay_active()) return 0;
    // The new image is opened before anything else is touched, so a failure leaves the running
    // disc as it was.
    IsoHandle h = iso_open(path);
    if (!h) return 0;
    close_stream_window();
    stop_read();
    stop_cdda();
    reset_xa();
    spu_cd_audio_reset();
    empty_fifo_and_ring();
    IsoHandle old = iso_handle;
    iso_handle = h;
    lid_cycle();
    if (old) iso_close(old);
    trace_mounted('W', 0);
    return 1;
}

namespace {

int route_tray_open() {
    if (psx_netplay_active() || s_lid.open) return 0;
    stop_for_lid();
    stat_reg = 0x11;
    // kLidNever replaces the timed closing: the lid stays open until route_tray_close, which
    // leaves room for a disc selection in between.
    s_lid = LidRecord{kLidNever, 1, 1};
    s_lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
    trace_cdrom('O', 0, 0, 0);
    return 1;
}

int route_tray_close() {
    if (psx_netplay_active() || !s_lid.open || !iso_handle) return 0;
    s_lid.open = 0;
    s_lid.due = 0;
    // The shell bit stays set with the motor bit, so the next GetStat reports the opening and then
    // clears it.
    stat_reg = uint8_t((stat_reg & 0x1E) | 0x12);
    trace_cdrom('C', 0, uint32_t(iso_sector_count(iso_handle)), 0);
    return 1;
}

int route_disc_select(const char* path) {
    // Accepted only with the lid open. The drive was stopped when the tray opened, so swapping the
    // handle is all that is left to do.
    if (!path || !*path || psx_netplay_active() || !s_lid.open) return 0;
    IsoHandle h = iso_open(path);
    if (!h) return 0;
    IsoHandle old = iso_handle;
    iso_handle = h;
    if (old) iso_close(old);
    trace_mounted('W', 0);
    return 1;
}

void route_message(char* buffer, uint32_t size, const char* text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

}  // namespace

int cdrom_route_apply_event(int event_type, const char* disc, char* message, uint32_t message_size) {
    switch (event_type) {
        case 2:
            if (route_tray_open()) return 1;
            route_message(message, message_size, "tray open failed");
            return 0;
        case 3:
            if (route_tray_close()) return 1;
            route_message(message, message_size, "tray close failed");
            return 0;
        case 4:
            // Selecting without a path falls through to the unsupported message.
            if (disc && *disc) {
                if (route_disc_select(disc)) return 1;
                route_message(message, message_size, "disc select failed");
                return 0;
            }
            break;
        default: break;
    }
    route_message(message, message_size, "unsupported route event");
    return 0;
}

void cdrom_route_observe(CdRouteObservation* out) {
    if (!out) return;
    out->lid_open = s_lid.open;
    out->media_ready = has_disc() ? 1 : 0;
    out->sector_count = iso_handle ? iso_sector_count(iso_handle) : 0;
    out->track_count = iso_handle ? iso_track_count(iso_handle) : 0;
}

// Lends the handle of the mounted image. It becomes invalid when a disc change closes that image.
IsoHandle cdrom_route_media_handle() { return iso_handle; }

// Mounts an image on trial while a state is restored. The earlier image stays open, so
// cdrom_restore_mount_end can go back to it. A second begin before the end is refused.
int cdrom_restore_mount_begin(const char* path) {
    if (!path || !*path || psx_netplay_active() || restore_mount_open) return 0;
    IsoHandle h = iso_open(path);
    if (!h) return 0;
    restore_mount_previous = iso_handle;
    iso_handle = h;
    restore_mount_open = 1;
    return 1;
}

void cdrom_restore_mount_end(int commit) {
    if (!restore_mount_open) return;
    restore_mount_open = 0;
    if (commit) {
        if (restore_mount_previous) iso_close(restore_mount_previous);
        trace_mounted('W', 1);
    } else {
        // Without commit the trial image is closed and the earlier one returns, which may be none.
        if (iso_handle) iso_close(iso_handle);
        iso_handle = restore_mount_previous;
    }
    restore_mount_previous = nullptr;
}

// ---- load acceleration ----

void cdrom_set_speed(int32_t divisor) { g_disc_speed_divisor = divisor; }
int32_t cdrom_get_speed() { return g_disc_speed_divisor; }
void cdrom_set_game_speed(int32_t divisor) { g_game_divisor = divisor; }
int32_t cdrom_get_game_speed() { return g_game_divisor; }
void cdrom_notify_game_started() { g_disc_speed_divisor = g_game_divisor; }
int cdrom_set_instant_rate(int32_t rate) {
    // The limits protect the division in scaled and keep snapshots within the range that their
    // validation accepts.
    g_instant_max_per_frame = rate < 1 ? 1 : rate > 4096 ? 4096 : rate;
    return 1;
}
int32_t cdrom_get_instant_rate() { return g_instant_max_per_frame; }

void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, int32_t entry_count, int32_t rate) {
    // A route with no entries, more than 64 entries, a negative start or no free place is ignored
    // without notice.
    if (entry_count < 1 || entry_count > 64 || !lbas || arm_lba < 0 || s_warm_routes_count >= 16) return;
    CdWarmRoute& r = s_warm_routes[s_warm_routes_count++];
    r = CdWarmRoute{};
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(int32_t) * size_t(entry_count));
    r.entry_count = entry_count;
    r.rate = rate < 1 ? 1 : rate > 4096 ? 4096 : rate;
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
    warm_route_clear_matcher();
}

int cdrom_warm_route_set_enabled(int on) {
    s_warm_route_enabled = on ? 1 : 0;
    if (!on) warm_route_clear_matcher();
    return on ? 1 : 0;
}

int cdrom_warm_route_stats_json(char* buffer, int size) {
    const CdWarmRoute* r = nullptr;
    if (s_warm_route_active && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count)
        r = &s_warm_routes[s_warm_route_active_index];
    else if (s_warm_routes_count > 0)
        r = &s_warm_routes[0];
    char local[1];
    const bool write = buffer && size > 0;
    // Writes the members of a JSON object without the braces, so the caller can place them in a
    // larger one. The result is the length needed, which may exceed size if the text was cut.
    // Without a buffer, size itself comes back.
    const int n = std::snprintf(
        write ? buffer : local, write ? size_t(size) : 0,
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active, s_warm_routes_count,
        s_warm_route_active ? s_warm_route_active_index : -1, r ? r->arm_lba : -1, r ? r->entry_count : 0,
        s_warm_route_next, r ? r->rate : 0, (unsigned long long)s_warm_route_matches,
        (unsigned long long)s_warm_route_mismatches, (unsigned long long)s_warm_route_sectors,
        (unsigned long long)s_warm_route_consumer_waits, (unsigned long long)s_warm_route_consumer_wait_cycles);
    return write ? n : size;
}

int cdrom_get_bursts(CdLoadBurst* out, int max) {
    if (!out || max <= 0) return 0;
    uint64_t n = s_burst_count < 128 ? s_burst_count : 128;
    if (uint64_t(max) < n) n = uint64_t(max);
    // Newest burst first.
    for (uint64_t i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_count - 1 - i) % 128];
    return int(n);
}
uint64_t cdrom_get_burst_total() { return s_burst_count; }

void cdrom_timing_reset() {
    s_cd_timing_stream_starts = 0;
    s_cd_probe_read_start = s_cd_probe_pause = s_cd_probe_seek = s_cd_probe_motor = s_cd_probe_stop = Probe{};
    // The reset moves the starting point and keeps the records. Sequence numbers go on, so numbers
    // held by a caller stay unambiguous.
    s_cd_timing_reset_seq = s_cd_timing_total;
    s_cd_timing_reset_cycle = now();
}
uint64_t cdrom_timing_total() { return s_cd_timing_total; }
int cdrom_timing_record(uint64_t sequence, CdTimingRecord* out) {
    // timing_at takes a signed number, so larger values are refused before the conversion. A null
    // out just asks whether the record exists.
    if (sequence > uint64_t(INT64_MAX)) return 0;
    const CdTimingRecord* r = timing_at(int64_t(sequence));
    if (!r) return 0;
    if (out) *out = *r;
    return 1;
}

int cdrom_timing_stats_json(char* buffer, int size) {
    const uint64_t total = s_cd_timing_total;
    const uint64_t records = total - s_cd_timing_reset_seq;
    const uint64_t dropped = records > kTimingRing ? records - kTimingRing : 0;
    uint64_t from = s_cd_timing_reset_seq;
    // Goes back at most one ring length; older records since the reset are counted as dropped.
    if (total - from > kTimingRing) from = total - kTimingRing;
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {0, 0, 0, 0, 0};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
    uint64_t pended = 0, lost = 0, dma = 0, min_sched = UINT64_MAX, max_actual = 0;
    for (uint64_t q = from; q < total; ++q) {
        const CdTimingRecord* r = timing_at(int64_t(q));
        // Sectors that went to XA audio are left out of the figures.
        if (!r || !(r->flags & 0x01)) continue;
        data++;
        if (r->actual_cycle < r->scheduled_cycle) {
            early++;
        } else {
            const uint64_t d = r->actual_cycle - r->scheduled_cycle;
            late_sum += d;
            if (d > late_max) late_max = d;
            if (d == 0) {
                exact++;
                bins[0]++;
            } else {
                late++;
                // Bins of lateness in cycles: exact, up to 64, up to 1024, up to 5000, and above.
                // 300 cycles count in the third bin.
                bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
            }
        }
        if (r->flags & 0x10) {
            armed++;
            const uint64_t d = r->presented_cycle - r->actual_cycle;
            arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r->flags & 0x20) {
            exposed++;
            const uint64_t d = r->raised_cycle - r->actual_cycle;
            exp_sum += d;
            if (d > exp_max) exp_max = d;
            // The interrupt came more than one single-speed sector time after its sector.
            if (d > kPeriodSingle) over++;
        }
        if (r->flags & 0x04) pended++;
        if (r->flags & 0x08) lost++;
        if (r->flags & 0x02) dma++;
        if (r->scheduled_cycle < min_sched) min_sched = r->scheduled_cycle;
        if (r->actual_cycle > max_actual) max_actual = r->actual_cycle;
    }
    // Without data sectors min_sched still holds its start value, and the subtraction would give a
    // meaningless span.
    const uint64_t span = data ? max_actual - min_sched : 0;
    const Probe* p[5] = {&s_cd_probe_read_start, &s_cd_probe_pause, &s_cd_probe_seek, &s_cd_probe_motor,
                         &s_cd_probe_stop};
    const uint64_t upper = p[0]->cycles + p[1]->cycles + p[2]->cycles + p[3]->cycles + p[4]->cycles;
    auto avg = [](uint64_t sum, uint64_t n) { return n ? sum / n : 0; };
    char local[1];
    const bool write = buffer && size > 0;
    typedef unsigned long long U;
    const int n = std::snprintf(
        write ? buffer : local, write ? size_t(size) : 0,
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        U(s_cd_timing_stream_starts), U(records), U(dropped), U(data), U(exact), U(early), U(late),
        U(avg(late_sum, late)), U(late_max), U(bins[0]), U(bins[1]), U(bins[2]), U(bins[3]), U(bins[4]), U(armed),
        U(avg(arm_sum, armed)), U(arm_max), U(exposed), U(avg(exp_sum, exposed)), U(exp_max), U(over), U(pended),
        U(lost), U(dma), U(span), U(now() - s_cd_timing_reset_cycle), U(p[0]->count), U(p[0]->cycles), U(p[1]->count),
        U(p[1]->cycles), U(p[2]->count), U(p[2]->cycles), U(p[3]->count), U(p[3]->cycles), U(p[4]->count),
        U(p[4]->cycles), U(upper));
    return write ? n : size;
}

void cdrom_silent_read_stats(uint32_t* stream_starts, uint32_t* silent_reads, uint32_t* longest_silent_run) {
    if (stream_starts) *stream_starts = s_cd_stream_starts;
    if (silent_reads) *silent_reads = s_cd_silent_reads;
    if (longest_silent_run) *longest_silent_run = s_cd_silent_run_max;
}
uint64_t cdrom_get_dataready_fires() { return s_dataready_fires; }

int cdrom_load_in_progress() {
    if (cdrom_xa_active()) return 0;
    if (reading) return 1;
    if (!s_burst_count) return 0;
    // A load counts as running for 30 more frames after its last sector, the same gap that
    // separates two bursts. Short pauses between reads do not end it.
    return uint64_t(s_bursts[(s_burst_count - 1) % 128].last_frame) + 30 >= debug_frame_count() ? 1 : 0;
}
int cdrom_data_load_read_now() { return reading && !(mode_reg & 0x40) && !cdrom_xa_active() && !cdda_playing; }
int cdrom_xa_mode_enabled() { return (mode_reg & 0x40) ? 1 : 0; }
int cdrom_data_read_active() { return reading && !cdrom_xa_active(); }

void cdrom_accelerate_after_savestate() {
    static const bool verbose = [] {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        return v && v[0] == '1';
    }();
    // 180 vblanks, about three seconds at 60 Hz, during which cdrom_savestate_boost_vblank caps
    // the waits again on each call.
    s_savestate_cd_boost_vblanks = 180;
    boost_clamps(verbose);
    if (verbose) {
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", 180, kBoostCap);
        std::fflush(stderr);
    }
}
void cdrom_savestate_boost_vblank() {
    if (s_savestate_cd_boost_vblanks <= 0) return;
    boost_clamps(false);
    s_savestate_cd_boost_vblanks--;
}
int cdrom_savestate_cd_wait_active() {
    if (s_savestate_cd_boost_vblanks <= 0) return 0;
    return (pending.active && pending.due > now()) || (reading && !cdrom_xa_active()) ? 1 : 0;
}
int32_t cdrom_savestate_boost_vblanks_remaining() { return s_savestate_cd_boost_vblanks; }

void turbo_loads_gate_reset(TurboLoadsGate* gate) {
    if (gate) *gate = TurboLoadsGate{};
}
int turbo_loads_gate_allowed(int wanted, int b1, int b2, int b3) { return wanted && !b1 && !b2 && !b3 ? 1 : 0; }
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate) { return gate ? __builtin_popcountll(gate->history) : 0; }
int turbo_loads_gate_step(TurboLoadsGate* gate, int read, int hold, int release_frames) {
    if (!gate) return 0;
    // One bit per call, newest at the bottom, cut to the last 60 calls.
    gate->history = (gate->history << 1) & ((1ull << 60) - 1);
    if (read) gate->history |= 1;
    if (!gate->engaged) {
        if (!read && !gate->history) return 0;
        // Engages when at least 40 of the last 60 calls saw a read, so short loads do not switch
        // it on.
        if (turbo_loads_gate_window_reads(gate) < 40) return 0;
        gate->engaged = 1;
    }
    if (read || hold) {
        gate->release = release_frames;
        return 1;
    }
    // After the reads end, the gate stays on for release_frames more calls: with 3, three calls
    // return 1 and the fourth resets it. The reset also clears the history, so 40 reads are needed
    // again.
    if (gate->release-- > 0) return 1;
    turbo_loads_gate_reset(gate);
    return 0;
}

// ---- resident packs ----

namespace {

// The stream state both resident entry points need: a plain double-speed ReadN at lba, nothing owed.
bool resident_stream_ready(int32_t lba) {
    // The mask leaves out 0x20, so mode 0x80 and mode 0xA0 are accepted: double speed, with or
    // without whole sectors, and without XA, filter, report or automatic pause.
    if (!has_disc() || lba < 0 || !reading || read_cmd != 0x06 || (mode_reg & 0xDF) != 0x80) return false;
    if (cdrom_xa_active() || cdda_playing || setloc_pending || next_read_lba() != lba) return false;
    // Nothing may be outstanding, since a response, a queued command or a pended sector would be
    // lost or come in the wrong order.
    if (irq_flag || pending_dataready || pending_present_due || pending.active || queued_cmd.busy) return false;
    return param_count == 0 && response_read >= response_count && !g_psx_devices.dma_cdrom_transfer_active();
}

// Reads raw sector lba and checks that it is a plain Mode 2 data sector holding data.
bool resident_sector_matches(int32_t lba, const uint8_t* data, uint8_t* raw) {
    if (!iso_read_raw_sector(iso_handle, uint32_t(lba), raw, 2352) || raw[15] != 2) return false;
    // The subheader is stored twice and both copies have to agree. The submode needs the data bit
    // 0x08, with real-time, form 2, audio and video clear.
    if (std::memcmp(raw + 16, raw + 20, 4) != 0 || (raw[18] & 0x6E) != 0x08) return false;
    return std::memcmp(raw + 24, data, 2048) == 0;
}

void set_read_position(int32_t lba) {
    // Sector 0 becomes 00:02:00, the reverse of msf_lba.
    const int32_t a = lba + 150;
    read_min = a / 4500;
    read_sec = (a / 75) % 60;
    read_sect = a % 75;
}

}  // namespace

int cdrom_resident_complete_read(int32_t lba, int32_t count, const uint8_t* last_data, CdResidentCallback callback,
                                 void* context) {
    if (!last_data || count <= 0 || !callback || !has_disc()) return 0;
    // These limits keep lba + count and the later + 150 within 32 bits.
    if (lba < 0 || lba > 0x7FFFFF00 || count > 0x7FFFFF00 - lba) return 0;
    if (lba + count > iso_sector_count(iso_handle)) return 0;
    if (!resident_stream_ready(lba) || lba != s_setloc_lba || slot_has_data(s_data_fifo)) return 0;
    const int32_t last = lba + count - 1;
    uint8_t raw[2352];
    // The last sector stands for the whole range: it is the one that stays visible in the FIFO and
    // in GetlocL.
    if (!resident_sector_matches(last, last_data, raw)) return 0;
    // Called after all the checks. If it returns 0, the controller is unchanged; otherwise the
    // state below is set without another way to fail.
    if (!callback(context)) return 0;

    close_stream_window();
    stop_read();
    pending = PendingResponse{};
    stat_reg &= 0x1F;
    empty_fifo_and_ring();
    // The index the ring would have after count sectors written from slot 0: ten sectors end in
    // slot 10 & 7 = 2.
    s_ring_read = s_ring_write = count & 7;
    CdSectorSlot& slot = s_sector_ring[count & 7];
    const bool whole = (mode_reg & 0x20) != 0;
    slot.size = whole ? 2340 : 2048;
    std::memcpy(slot.data, whole ? raw + 12 : raw + 24, size_t(slot.size));
    // The sector is marked as read to the end, so the guest finds no data waiting but a correct
    // size and content.
    slot.pos = slot.size;
    s_data_fifo = slot;
    request_reg |= 0x80;
    std::memcpy(last_sector_buffer, slot.data, size_t(slot.size));
    last_sector_lba = last;
    last_sector_size = slot.size;
    last_sector_frame = uint32_t(debug_frame_count());
    last_sector_mode = mode_reg;
    last_sector_have_raw = 1;
    last_sector_raw_mode = 2;
    last_sector_xa_file = raw[16];
    last_sector_xa_channel = raw[17];
    last_sector_xa_submode = raw[18];
    last_sector_xa_coding = raw[19];
    s_source_seek_paused = 0;
    read_has_sector = 1;
    // Places the head behind the range, as if the sectors had been read one by one. No interrupt
    // is raised for them.
    set_read_position(lba + count);
    setloc_pending = 0;
    CdromSectorInfo info{2, raw[16], raw[17], raw[18], raw[19], 1, 0, 0};
    record_sector_history(last, slot.size, mode_reg, 1, last_sector_buffer, &info);
    trace_cdrom('H', uint32_t(lba), uint32_t(count), 0);
    return 1;
}

int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data) {
    if (!data || !has_disc() || lba < 0 || lba > 0x7FFFFF00 || lba >= iso_sector_count(iso_handle)) return 0;
    if (xa_data_end_pending || cdda_data_end_pending || !resident_stream_ready(lba)) return 0;
    if (s_data_fifo.size > 0) {
        // Only the error-correction tail of the previous whole sector may remain.
        const bool tail = mode_reg == 0xA0 && last_sector_mode == 0xA0 && s_data_fifo.size == 2340 &&
                          s_data_fifo.pos == 2060 && last_sector_have_raw == 1 && lba == last_sector_lba + 1;
        if (!tail) return 0;
    }
    uint8_t raw[2352];
    if (!resident_sector_matches(lba, data, raw)) return 0;
    const int32_t a = lba + 150;
    // The address in the sector header has to be that of lba, because the guest can read it in
    // whole-sector mode.
    if (raw[12] != bcd(a / 4500) || raw[13] != bcd((a / 75) % 60) || raw[14] != bcd(a % 75)) return 0;
    // Needed before delivery: present_new_sector_to_fifo does not replace a FIFO that still holds
    // bytes.
    slot_clear(s_data_fifo);
    timing_open(lba);
    deliver_read_sector_with_raw(raw);
    s_accel_block_accum = 0;
    if (reading) {
        // A full period starts from here; the rest of the old countdown is dropped because its
        // sector has just been delivered.
        read_delay = int32_t(read_pace((mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle));
        s_cd_timing_next_due = now() + uint64_t(read_delay);
    }
    trace_cdrom('H', uint32_t(lba), 1, 0);
    return 1;
}

// ---- state section ----

namespace {

// Bytes before the CDF2 tag. A change in cdrom_snap_emit has to be matched here, in the offsets of
// base_fields_in_range and in cdrom_snapshot_read.
constexpr uint32_t kSnapBase = 4935;
// The sum of the sections: 4935 + 20 + 8 * 2348 + 5 + 5 + 12 + 9 = 23770.
constexpr uint32_t kSnapFull = 23770;
// 2340 data bytes and two 32-bit fields, pos and size.
constexpr uint32_t kSlotBytes = 2348;

// The last valid subchannel Q record; only the reference CD-DA model fills it.
uint8_t s_last_subq[12];
uint32_t s_last_subq_valid = 0;

// The position of a flag in this list is its bit in the snapshot, so the order is part of the
// format and the false entries hold places.
uint32_t source_snapshot_flags() {
    const bool bits[] = {s_ref.firmware,      s_ref.cold_status, s_ref.toc_seek, s_ref.explicit_seek,
                         s_ref.read_pipeline, s_ref.source_clock, s_ref.drive,   s_ref.cdda,
                         s_ref.jitter_first,  s_ref.xa_eof,       s_ref.dma,     false,
                         false,               false,              s_ref.tray};
    uint32_t word = 0;
    for (uint32_t i = 0; i < sizeof bits; ++i) word |= uint32_t(bits[i]) << i;
    return word;
}

// A null cur only counts, which gives the size without a buffer.
struct PstWriter {
    uint8_t* cur;
    uint8_t* end;
    uint32_t count;
};
struct PstReader {
    const uint8_t* cur;
    const uint8_t* end;
};

void pw_bytes(PstWriter& w, const void* p, uint32_t n) {
    if (w.cur) {
        if (uint32_t(w.end - w.cur) < n) {
            // When the room runs out, nothing more is written but the count goes on, so the size
            // check in cdrom_snapshot_write fails.
            w.cur = w.end;
            w.count += n;
            return;
        }
        std::memcpy(w.cur, p, n);
        w.cur += n;
    }
    w.count += n;
}
void pw_u8(PstWriter& w, uint8_t v) { pw_bytes(w, &v, 1); }
void pw_u32(PstWriter& w, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    pw_bytes(w, b, 4);
}
void pw_u64(PstWriter& w, uint64_t v) {
    pw_u32(w, uint32_t(v));
    pw_u32(w, uint32_t(v >> 32));
}

// Reads never run past the end: validation has fixed the size before.
void pr_bytes(PstReader& r, void* p, uint32_t n) {
    // A short read gives zeros and moves to the end, so later reads give zeros too.
    if (uint32_t(r.end - r.cur) < n) {
        std::memset(p, 0, n);
        r.cur = r.end;
        return;
    }
    std::memcpy(p, r.cur, n);
    r.cur += n;
}
uint8_t pr_u8(PstReader& r) {
    uint8_t v;
    pr_bytes(r, &v, 1);
    return v;
}
uint32_t pr_u32(PstReader& r) {
    uint8_t b[4];
    pr_bytes(r, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
int32_t pr_i32(PstReader& r) { return int32_t(pr_u32(r)); }
uint64_t pr_u64(PstReader& r) {
    const uint64_t lo = pr_u32(r);
    return lo | uint64_t(pr_u32(r)) << 32;
}

// Turns an absolute deadline into cycles left. A deadline that is unset or has passed becomes 0.
uint32_t remaining(uint64_t due) {
    if (!due || due <= now()) return 0;
    const uint64_t d = due - now();
    return d > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(d);
}

void cdrom_snap_emit(PstWriter& w) {
    pw_u8(w, index_reg);
    pw_u8(w, stat_reg);
    pw_u8(w, request_reg);
    pw_u8(w, irq_enable);
    pw_u8(w, irq_flag);
    pw_u32(w, uint32_t(cdrom_intc_request_latched));
    pw_u32(w, uint32_t(cdrom_irq_generation));
    pw_u32(w, uint32_t(cdrom_intc_latched_generation));
    // Relative, because the cycle counter may have another value when the snapshot is loaded. The
    // other deadlines are stored in the same way.
    pw_u32(w, remaining(cdrom_irq_present_due));
    pw_bytes(w, param_fifo, 16);
    pw_u32(w, uint32_t(param_count));
    pw_bytes(w, response_fifo, 16);
    pw_u32(w, uint32_t(response_read));
    pw_u32(w, uint32_t(response_count));
    pw_bytes(w, s_data_fifo.data, 2340);
    pw_u32(w, uint32_t(s_data_fifo.pos));
    // Derived from pos and size; the reader skips it.
    pw_u32(w, slot_has_data(s_data_fifo) ? 1 : 0);
    pw_u32(w, uint32_t(s_data_fifo.size));
    pw_bytes(w, last_sector_buffer, 2340);
    pw_u32(w, uint32_t(last_sector_lba));
    pw_u32(w, uint32_t(last_sector_size));
    pw_bytes(w, s_last_subq, 12);
    pw_u32(w, s_last_subq_valid);
    pw_u32(w, 0);  // last_sector_frame: kept out so that the section does not depend on the frame count
    for (uint8_t b :
         {last_sector_mode, last_sector_have_raw, last_sector_raw_mode, last_sector_xa_file, last_sector_xa_channel,
          last_sector_xa_submode, last_sector_xa_coding, seek_min, seek_sec, seek_sect})
        pw_u8(w, b);
    pw_u32(w, uint32_t(s_setloc_lba));
    pw_u32(w, uint32_t(setloc_seek_far));
    pw_u32(w, uint32_t(reading));
    pw_u32(w, uint32_t(read_min));
    pw_u32(w, uint32_t(read_sec));
    pw_u32(w, uint32_t(read_sect));
    pw_u8(w, mode_reg);
    pw_u8(w, read_cmd);
    pw_u32(w, uint32_t(read_delay));
    pw_u8(w, filter_file);
    pw_u8(w, filter_channel);
    pw_u8(w, cd_muted);
    for (int32_t v : {cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending, xa_data_end_pending})
        pw_u32(w, uint32_t(v));
    pw_u64(w, cdda_sectors_played);
    for (int32_t v : {xa_hist_l[0], xa_hist_l[1], xa_hist_r[0], xa_hist_r[1]}) pw_u32(w, uint32_t(v));
    pw_u8(w, xa_stream_file);
    pw_u8(w, xa_stream_channel);
    pw_u8(w, xa_stream_coding);
    pw_u32(w, uint32_t(xa_stream_active));
    pw_u32(w, uint32_t(g_disc_speed_divisor));
    pw_u32(w, uint32_t(g_game_divisor));
    pw_u32(w, uint32_t(g_instant_max_per_frame));
    pw_u8(w, pending.command);
    pw_u32(w, uint32_t(pending.active));
    pw_u32(w, pending.active ? remaining(pending.due) : 0);
    pw_u32(w, uint32_t(pending.scheduled));
    pw_u8(w, queued_cmd.command);
    pw_bytes(w, queued_cmd.params, 16);
    pw_u32(w, uint32_t(queued_cmd.param_count));
    pw_u32(w, uint32_t(queued_cmd.busy));
    pw_u8(w, pending_dataready);
    pw_u8(w, pending_dataready_stat);

    // From here on, sections with a tag follow in a fixed order. A shorter snapshot may end before
    // any of them, and the reader then fills in defaults.
    pw_bytes(w, "CDF2", 4);
    pw_u32(w, uint32_t(s_ring_read));
    pw_u32(w, uint32_t(s_ring_write));
    pw_u32(w, uint32_t(pending_dataready_slot));
    // 0 means no deadline and 1 means due now, so cycles are stored plus one: 500 left becomes
    // 501. Plain remaining cycles could not tell due now from none.
    uint32_t present = 0;
    if (pending_present_due) {
        if (pending_present_due <= now()) {
            present = 1;
        } else {
            const uint64_t d = pending_present_due - now() + 1;
            present = d > 0x80000000u ? 0x80000000u : uint32_t(d);
        }
    }
    pw_u32(w, present);
    for (const CdSectorSlot& slot : s_sector_ring) {
        pw_bytes(w, slot.data, 2340);
        pw_u32(w, uint32_t(slot.pos));
        pw_u32(w, uint32_t(slot.size));
    }
    pw_bytes(w, "CDF3", 4);
    pw_u8(w, uint8_t(setloc_pending ? 1 : 0));
    pw_bytes(w, "CDF4", 4);
    pw_u8(w, read_has_sector ? 1 : 0);
    pw_bytes(w, "CDF5", 4);
    pw_bytes(w, cd_pending_vol, 4);
    pw_bytes(w, cd_decode_vol, 4);
    pw_bytes(w, "CDF6", 4);
    pw_u32(w, source_snapshot_flags());
    pw_u8(w, s_source_seek_paused ? 1 : 0);
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads straight from the bytes, before any state is changed. The values checked here later serve
// as array limits or as rates, where a bad number would reach beyond a FIFO or divide by zero.
bool base_fields_in_range(const uint8_t* b) {
    const int32_t params = int32_t(le32(b + 37));
    const int32_t rread = int32_t(le32(b + 57));
    const int32_t rcount = int32_t(le32(b + 61));
    const int32_t qcount = int32_t(le32(b + 4925));
    const int32_t divisor = int32_t(le32(b + 4883));
    const int32_t game = int32_t(le32(b + 4887));
    const int32_t rate = int32_t(le32(b + 4891));
    return params >= 0 && params <= 16 && rcount >= 0 && rcount <= 16 && rread >= 0 && rread <= rcount && qcount >= 0 &&
           qcount <= 16 && rate >= 1 && rate <= 4096 && divisor >= 0 && game >= 0;
}

}  // namespace

uint32_t cdrom_snapshot_bytes() { return kSnapFull; }

int cdrom_snapshot_write(uint8_t* buffer) {
    PstWriter w{buffer, buffer ? buffer + kSnapFull : nullptr, 0};
    cdrom_snap_emit(w);
    return w.count == kSnapFull ? 1 : 0;
}

int cdrom_snapshot_validate(const uint8_t* bytes, uint32_t size) {
    if (!bytes) return 0;
    // With a reference model on, only the full layout is accepted, since the shorter ones do not
    // say which models made them.
    if (source_snapshot_flags() != 0 && size != kSnapFull) return 0;
    if (size == kSnapBase) return base_fields_in_range(bytes) ? 1 : 0;
    // The full layout and the ones that end before CDF6, CDF5, CDF4 and CDF3.
    static const uint32_t layouts[] = {kSnapFull, kSnapFull - 9, kSnapFull - 21, kSnapFull - 26, kSnapFull - 31};
    bool known = false;
    for (uint32_t l : layouts) known = known || size == l;
    if (!known || !base_fields_in_range(bytes)) return 0;
    const uint8_t* p = bytes + kSnapBase;
    if (std::memcmp(p, "CDF2", 4) != 0) return 0;
    // Ring positions have to be slot numbers. 2001 is the largest deadline that acknowledge can
    // create: 2000 cycles plus the one that marks it as set.
    if (le32(p + 4) > 7 || le32(p + 8) > 7 || le32(p + 12) > 7 || le32(p + 16) > 2001) return 0;
    for (int i = 0; i < 8; ++i) {
        const uint8_t* slot = p + 20 + i * kSlotBytes;
        const int32_t pos = int32_t(le32(slot + 2340));
        const int32_t sz = int32_t(le32(slot + 2344));
        // A negative size fails as well, because a pos of at least 0 is greater than it.
        if (sz > 2340 || pos < 0 || pos > sz) return 0;
    }
    p += 20 + 8 * kSlotBytes;
    const uint8_t* end = bytes + size;
    for (const char* tag : {"CDF3", "CDF4"}) {
        // Ending exactly at a section border is valid for an older layout.
        if (p == end) return 1;
        if (std::memcmp(p, tag, 4) != 0 || p[4] > 1) return 0;
        p += 5;
    }
    if (p == end) return 1;
    if (std::memcmp(p, "CDF5", 4) != 0) return 0;
    p += 12;
    if (p == end) return 1;
    // A snapshot made with other model flags is refused, as its timing state would not fit this
    // run.
    if (std::memcmp(p, "CDF6", 4) != 0 || le32(p + 4) != source_snapshot_flags() || p[8] > 1) return 0;
    return p + 9 == end ? 1 : 0;
}

int cdrom_snapshot_read(const uint8_t* bytes, uint32_t size) {
    // Checked completely before the first assignment, so a refused snapshot leaves the controller
    // as it was.
    if (!cdrom_snapshot_validate(bytes, size)) return 0;
    const bool cdf2 = size >= kSnapFull - 31, cdf3 = size >= kSnapFull - 26, cdf4 = size >= kSnapFull - 21,
               cdf5 = size >= kSnapFull - 9, cdf6 = size == kSnapFull;
    PstReader r{bytes, bytes + size};
    // Without a stored matrix the volume is unity: left to left and right to right at 0x80.
    if (!cdf5) {
        static const uint8_t identity[4] = {0x80, 0x00, 0x00, 0x80};
        std::memcpy(cd_pending_vol, identity, 4);
        std::memcpy(cd_decode_vol, identity, 4);
    }
    read_has_sector = 0;
    setloc_pending = 0;
    index_reg = pr_u8(r) & 3;
    stat_reg = pr_u8(r);
    request_reg = pr_u8(r);
    irq_enable = pr_u8(r);
    irq_flag = pr_u8(r);
    cdrom_intc_request_latched = pr_i32(r);
    cdrom_irq_generation = pr_i32(r);
    cdrom_intc_latched_generation = pr_i32(r);
    const uint32_t present_rem = pr_u32(r);
    pr_bytes(r, param_fifo, 16);
    param_count = pr_i32(r);
    pr_bytes(r, response_fifo, 16);
    response_read = pr_i32(r);
    response_count = pr_i32(r);
    pr_bytes(r, s_data_fifo.data, 2340);
    s_data_fifo.pos = pr_i32(r);
    pr_u32(r);
    s_data_fifo.size = pr_i32(r);
    // The validation does not look at the data FIFO, so its size and position are brought into
    // range here.
    if (s_data_fifo.size > 2340 || s_data_fifo.size < 0) s_data_fifo.size = 0;
    if (s_data_fifo.pos < 0 || s_data_fifo.pos > s_data_fifo.size) s_data_fifo.pos = 0;
    pr_bytes(r, last_sector_buffer, 2340);
    last_sector_lba = pr_i32(r);
    last_sector_size = pr_i32(r);
    pr_bytes(r, s_last_subq, 12);
    s_last_subq_valid = pr_u32(r);
    last_sector_frame = pr_u32(r);
    last_sector_mode = pr_u8(r);
    last_sector_have_raw = pr_u8(r);
    last_sector_raw_mode = pr_u8(r);
    last_sector_xa_file = pr_u8(r);
    last_sector_xa_channel = pr_u8(r);
    last_sector_xa_submode = pr_u8(r);
    last_sector_xa_coding = pr_u8(r);
    seek_min = pr_u8(r);
    seek_sec = pr_u8(r);
    seek_sect = pr_u8(r);
    s_setloc_lba = pr_i32(r);
    setloc_seek_far = pr_i32(r);
    reading = pr_i32(r);
    read_min = pr_i32(r);
    read_sec = pr_i32(r);
    read_sect = pr_i32(r);
    mode_reg = pr_u8(r);
    read_cmd = pr_u8(r);
    read_delay = pr_i32(r);
    filter_file = pr_u8(r);
    filter_channel = pr_u8(r);
    cd_muted = pr_u8(r);
    cdda_playing = pr_i32(r);
    cdda_track = pr_i32(r);
    cdda_lba = pr_i32(r);
    cdda_delay = pr_i32(r);
    cdda_data_end_pending = pr_i32(r);
    xa_data_end_pending = pr_i32(r);
    cdda_sectors_played = pr_u64(r);
    xa_hist_l[0] = pr_i32(r);
    xa_hist_l[1] = pr_i32(r);
    xa_hist_r[0] = pr_i32(r);
    xa_hist_r[1] = pr_i32(r);
    xa_stream_file = pr_u8(r);
    xa_stream_channel = pr_u8(r);
    xa_stream_coding = pr_u8(r);
    xa_stream_active = pr_i32(r);
    g_disc_speed_divisor = pr_i32(r);
    g_game_divisor = pr_i32(r);
    g_instant_max_per_frame = pr_i32(r);
    pending.command = pr_u8(r);
    pending.active = pr_i32(r);
    const uint32_t pending_rem = pr_u32(r);
    pending.scheduled = pr_i32(r);
    queued_cmd.command = pr_u8(r);
    pr_bytes(r, queued_cmd.params, 16);
    queued_cmd.param_count = pr_i32(r);
    queued_cmd.busy = pr_i32(r);
    pending_dataready = pr_u8(r);
    pending_dataready_stat = pr_u8(r);

    if (cdf2) {
        pr_u32(r);  // tag
        s_ring_read = pr_i32(r);
        s_ring_write = pr_i32(r);
        pending_dataready_slot = pr_i32(r);
        const uint32_t present = pr_u32(r);
        // Takes off the one that the writer added: 501 becomes 500 cycles from now and 1 becomes
        // now.
        pending_present_due = present > 0 ? now() + present - 1 : 0;
        for (CdSectorSlot& slot : s_sector_ring) {
            pr_bytes(r, slot.data, 2340);
            slot.pos = pr_i32(r);
            slot.size = pr_i32(r);
        }
    } else {
        for (CdSectorSlot& slot : s_sector_ring) slot_clear(slot);
        // Without a stored ring, the FIFO content is put in slot 0 so that the guest can still
        // load the sector again.
        s_sector_ring[0] = s_data_fifo;
        s_ring_read = s_ring_write = pending_dataready_slot = 0;
        pending_present_due = 0;
    }
    if (cdf3) {
        pr_u32(r);
        setloc_pending = pr_u8(r);
    }
    if (cdf4) {
        pr_u32(r);
        read_has_sector = pr_u8(r);
    }
    if (cdf5) {
        pr_u32(r);
        pr_bytes(r, cd_pending_vol, 4);
        pr_bytes(r, cd_decode_vol, 4);
    }
    if (cdf6) {
        pr_u32(r);
        pr_u32(r);
        s_source_seek_paused = pr_u8(r);
    } else {
        // Without the stored value, a drive that is not reading counts as paused if its motor
        // runs.
        s_source_seek_paused = reading ? 0 : uint8_t((stat_reg >> 1) & 1);
    }

    // Rebuilt against the present cycle counter. 0 counts as already due.
    cdrom_irq_present_due = present_rem > 0 ? now() + present_rem : 0;
    pending.due = pending.active ? now() + pending_rem : 0;
    if (!reading)
        s_cd_timing_next_due = 0;
    else if (read_delay > 0)
        s_cd_timing_next_due = now() + uint64_t(read_delay);
    s_lid = LidRecord{};
    s_lid_irq_pending = 0;
    if (iso_handle) {
        // The lid is not stored and is inferred from the status. 0x11 is the value set on opening,
        // so the lid gets its full open time again; the shell bit without the error bit means a
        // closed lid that GetStat still has to report.
        if ((stat_reg & 0x11) == 0x11)
            s_lid = LidRecord{now() + kLidOpenCycles, 1, 1};
        else if (stat_reg & 0x10)
            s_lid.report = 1;
    }
    return 1;
}

void cdrom_resync_deadlines_after_restore() {
    // Recomputes the absolute due time from read_delay, for use when the cycle counter has changed
    // after a restore. The lid is treated as closed with nothing to report.
    if (!reading)
        s_cd_timing_next_due = 0;
    else if (read_delay > 0)
        s_cd_timing_next_due = now() + uint64_t(read_delay);
    s_lid = LidRecord{};
    s_lid_irq_pending = 0;
}
