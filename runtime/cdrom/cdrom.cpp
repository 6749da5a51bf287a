// CD-ROM controller: register face, command set with drive timing, read streams and data FIFO.
#include "psx/cdrom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/iso_handle.h"
#include "psx/spu.h"
#include "psx/video_timing.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/stubs/cdrom_needs.h"

int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;

namespace {

constexpr uint32_t kPeriodSingle = 451584;
constexpr uint32_t kPeriodDouble = 225792;
constexpr uint32_t kIrqDelay = 5000;
constexpr uint64_t kExceptionGrace = 564480;  // one NTSC frame
constexpr uint32_t kScaleFloor = 500;

// ---- registers and FIFOs ----
uint8_t index_reg = 0;
uint8_t stat_reg = 0;
uint8_t request_reg = 0;
uint8_t irq_enable = 0x1F;
uint8_t irq_flag = 0;
uint8_t param_fifo[16];
int32_t param_count = 0;
uint8_t response_fifo[16];
int32_t response_count = 0;
int32_t response_read = 0;
CdSectorSlot s_data_fifo;
CdSectorSlot s_sector_ring[8];
int32_t s_ring_write = 0;
int32_t s_ring_read = 0;
uint8_t cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
uint8_t cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};

struct QueuedCommand {
    uint8_t command;
    uint8_t params[16];
    int32_t param_count;
    int32_t busy;
};
QueuedCommand queued_cmd;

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
int32_t cdrom_intc_request_latched = 0;
int32_t cdrom_intc_latched_generation = 0;
uint8_t pending_dataready = 0;
uint8_t pending_dataready_stat = 0;
int32_t pending_dataready_slot = 0;
uint64_t pending_present_due = 0;
CdromExceptionProbe s_cd_exception_probe = nullptr;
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
uint64_t s_stream_generation = 1;
uint8_t s_source_seek_paused = 0;

// ---- read stream ----
int32_t read_min = 0, read_sec = 0, read_sect = 0;
int32_t reading = 0;
uint8_t read_has_sector = 0;
uint8_t read_cmd = 0;
int32_t read_delay = 0;
uint64_t s_cd_timing_next_due = 0;
uint64_t s_ring_starved = 0;
uint64_t s_ring_dropped = 0;
int32_t xa_data_end_pending = 0;
uint8_t last_sector_buffer[2340];
int32_t last_sector_lba = -1;
int32_t last_sector_size = 0;
uint32_t last_sector_frame = 0;
uint8_t last_sector_mode = 0;
uint8_t last_sector_have_raw = 0xFF;
uint8_t last_sector_raw_mode = 0;
uint8_t last_sector_xa_file = 0, last_sector_xa_channel = 0, last_sector_xa_submode = 0, last_sector_xa_coding = 0;

// ---- disc and lid (the lid stays closed until disc swaps land) ----
IsoHandle iso_handle = nullptr;
uint8_t s_lid_open = 0;
uint8_t s_lid_report = 0;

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

// ---- reference-model flags: parsed and validated, never acted on here ----
struct ReferenceFlags {
    bool firmware, xa_eof, cold_status, toc_seek, explicit_seek, read_pipeline;
    bool source_clock, drive, cdda, dma, tray;
    bool jitter_first;
};
ReferenceFlags s_ref;

uint64_t now() { return psx_cycle_count; }

int32_t until(uint64_t due) {
    const uint64_t t = now();
    if (due <= t) return 0;
    const uint64_t d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(d);
}

bool has_disc() { return iso_handle != nullptr && !s_lid_open; }

uint8_t bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

int32_t msf_lba(int m, int s, int f) { return m * 4500 + s * 75 + f - 150; }
int32_t next_read_lba() { return msf_lba(read_min, read_sec, read_sect); }

bool slot_has_data(const CdSectorSlot& s) { return s.size > 0 && s.pos < s.size; }
void slot_clear(CdSectorSlot& s) { s.size = s.pos = 0; }

int cdrom_xa_active() { return xa_stream_active; }

// Drive times shrink with load acceleration, but never while an XA stream plays.
uint32_t scaled(uint64_t t) {
    if (cdrom_xa_active()) return uint32_t(t);
    uint64_t r;
    if (g_disc_speed_divisor > 0) {
        r = t / uint64_t(g_disc_speed_divisor);
    } else {
        const int32_t rate = g_instant_max_per_frame > 0 ? g_instant_max_per_frame : 1;
        r = 564480u / uint32_t(rate);
    }
    if (r < kScaleFloor) r = kScaleFloor;
    return r > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(r);
}

// ---- response FIFO ----
void resp_clear() { response_count = response_read = 0; }
void resp_push(uint8_t b) {
    if (response_count < 16) response_fifo[response_count++] = b;
}

// ---- interrupt delivery ----
void try_raise(bool immediate) {
    if (!irq_flag || now() < cdrom_irq_present_due || cdrom_intc_request_latched) return;
    if (!(irq_flag & irq_enable & 7)) {
        if (immediate) trace_cdrom('f', 0, irq_flag, 0);
        return;
    }
    if (s_cd_exception_probe && s_cd_exception_probe() && now() < cdrom_irq_present_due + kExceptionGrace) return;
    psx_irq_raise(PSX_IRQ_CDROM, irq_flag);
    cdrom_intc_request_latched = 1;
    cdrom_intc_latched_generation = cdrom_irq_generation;
    event_ring_record(3, 2);
    trace_cdrom('F', 0, irq_flag, 0);
}
void fire_cdrom_irq() { try_raise(true); }
void present_cdrom_irq() { try_raise(false); }

// The FIFO already holds the response bytes.
void set_response(uint8_t type) {
    cdrom_irq_generation++;
    irq_flag = type;
    cdrom_intc_request_latched = 0;
    cdrom_irq_present_due = now() + (type == 1 ? 0 : kIrqDelay);
    trace_cdrom('I', 0, type, 0);
    event_ring_record_aux(10, 19, type);
    fire_cdrom_irq();
}

void respond_stat(uint8_t type) {
    resp_push(stat_reg);
    set_response(type);
}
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
    size_t len = 0;
    out[0] = 0;
    for (int i = 0; i < n && len + 4 < size; ++i)
        len += size_t(std::snprintf(out + len, size - len, i ? ",%02x" : "%02x", bytes[i]));
}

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

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// ---- read stream helpers ----
void clear_dataready_pend() {
    pending_dataready = 0;
    pending_present_due = 0;
}

void stop_read() {
    reading = 0;
    read_has_sector = 0;
    read_cmd = 0;
    read_delay = 0;
    s_cd_timing_next_due = 0;
    clear_dataready_pend();
}

void stop_cdda() {
    cdda_playing = 0;
    cdda_track = 0;
    cdda_delay = 0;
    cdda_data_end_pending = 0;
}

void reset_xa() { cdrom_xa_reset_stream(); }
void xa_reset_decoder();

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
    if (slot.size <= 0 || (only_unconsumed && slot.pos >= slot.size)) return;
    std::memcpy(s_data_fifo.data, slot.data, size_t(slot.size));
    s_data_fifo.size = slot.size;
    s_data_fifo.pos = 0;
    slot.pos = slot.size;
}

void present_new_sector_to_fifo() {
    s_ring_read = s_ring_write;
    if ((request_reg & 0x80) && !slot_has_data(s_data_fifo)) load_fifo_from_ring(false);
}

void pend_dataready() {
    if (pending_dataready) {
        s_int1_lost++;
        trace_cdrom('P', 0, uint32_t(last_sector_lba), 0);
    }
    pending_dataready = 1;
    pending_dataready_stat = stat_reg;
    pending_dataready_slot = s_ring_write;
    s_int1_pended++;
}

// Reads the sector at m:s:f into the ring when it belongs on the data path; true when it did.
bool read_sector_at_with_raw(int m, int s, int f, const uint8_t* raw_in) {
    const int32_t lba = msf_lba(m, s, f);
    uint8_t raw[2352];
    uint8_t cooked[2048];
    bool have_raw = false;
    const uint8_t* user = cooked;
    if (raw_in) {
        std::memcpy(raw, raw_in, sizeof raw);
        have_raw = true;
    } else if (iso_handle && lba >= 0 && iso_read_raw_sector(iso_handle, uint32_t(lba), raw, sizeof raw)) {
        have_raw = true;
    } else if (!iso_handle || lba < 0 || !iso_read_sector(iso_handle, uint32_t(lba), cooked, sizeof cooked)) {
        std::memset(cooked, 0, sizeof cooked);
    }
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
    const bool took = have_raw && maybe_deliver_xa_audio(raw, lba, &info) != 0;
    info.xa_audio_delivered = took ? 1 : 0;

    const bool filter = (mode_reg & 0x08) != 0;
    const bool eof_audio = info.raw_mode == 2 && (info.xa_submode & 0x84) == 0x84;
    const bool end_rule = !s_ref.xa_eof && !s_ref.drive;
    const bool filter_match = !filter || (info.xa_file == filter_file && info.xa_channel == filter_channel);
    const bool rt_audio = filter && info.raw_mode == 2 && (info.xa_submode & 0x44) == 0x44;
    const bool deliver = !(took || rt_audio);
    bool stop_after = false;
    if (eof_audio && end_rule && filter_match) {
        xa_data_end_pending = 1;
        if (mode_reg & 0x02) stop_after = true;
    }
    info.data_delivered = deliver ? 1 : 0;
    info.skip_reason = deliver ? 0 : 1;

    int32_t size = 2048;
    if (deliver) {
        const int32_t slot_index = (s_ring_write + 1) & 7;
        CdSectorSlot& slot = s_sector_ring[slot_index];
        if (slot_has_data(slot)) s_ring_dropped++;
        if (mode_reg & 0x20) {
            if (have_raw) {
                std::memcpy(slot.data, raw + 12, 2340);
                size = 2340;
            } else {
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
    if (reading) read_has_sector = 1;
    last_sector_size = size;
    last_sector_frame = uint32_t(s_frame_count);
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
    advance_read_position();
    if (xa_data_end_pending) {
        xa_data_end_pending = 0;
        resp_clear();
        respond_stat(4);
        return 1;
    }
    if (!went) return 0;
    resp_clear();
    resp_push(stat_reg);
    present_new_sector_to_fifo();
    set_response(1);
    fire_cdrom_irq();
    s_dataready_fires++;
    return 1;
}

void schedule_pending(uint8_t command, uint32_t delay) {
    pending.command = command;
    pending.active = 1;
    pending.scheduled = 1;
    pending.due = now() + delay;
}

// Time the head needs to reach a waiting Setloc target before the first sector of a read.
uint32_t implicit_read_seek_cycles() {
    if (!setloc_pending) return 0;
    const int64_t target = s_setloc_lba;
    const bool motor = (stat_reg & 0x02) != 0;
    const bool dbl = (mode_reg & 0x80) != 0;
    int64_t d;
    uint64_t t;
    if (motor) {
        const int64_t pos = next_read_lba() > 0 ? next_read_lba() : 0;
        d = pos > target ? pos - target : target - pos;
        t = 20000;
    } else {
        d = target < 0 ? -target : target;
        t = 33888800;
    }
    if (d * 1568 > 299999) t = uint64_t(d) * 1568 / 15 + (motor ? 0 : 33868800u);
    if (d >= 2250)
        t += 10160640;
    else if (s_source_seek_paused)
        t += dbl ? 1237952 : 2475904;
    if (t > 0x7FFFFFFF) t = 0x7FFFFFFF;
    return scaled(t);
}

void start_read_stream(uint8_t command) {
    const uint32_t s = implicit_read_seek_cycles();
    last_sector_have_raw = 0xFF;
    read_has_sector = 0;
    stop_cdda();
    stat_reg &= 0x7F;
    slot_clear(s_data_fifo);
    for (CdSectorSlot& slot : s_sector_ring) slot_clear(slot);
    s_ring_write = s_ring_read = 0;
    request_reg &= 0x7F;
    clear_dataready_pend();
    if (mode_reg & 0x40) {
        reset_xa();
        spu_cd_audio_reset();
    }
    if (setloc_pending) {
        read_min = seek_min;
        read_sec = seek_sec;
        read_sect = seek_sect;
        setloc_pending = 0;
    }
    read_cmd = command;
    uint64_t f = (mode_reg & 0x80) ? 2 * kPeriodDouble : 2 * kPeriodSingle;
    if (!cdrom_xa_active() && !(mode_reg & 0x48)) f = scaled(f);
    f += s;
    if (f > 0x7FFFFFFF) f = 0x7FFFFFFF;
    read_delay = int32_t(f);
    s_cd_timing_next_due = now() + f;
    s_source_seek_paused = 0;
    reading = 1;
    stat_reg = uint8_t((stat_reg & 0x1F) | (s ? 0x42 : 0x22));
    event_ring_record_aux(9, 18, uint32_t(f));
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

// ---- XA-ADPCM and CD-DA audio ----
constexpr int32_t kXaK0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kXaK1[5] = {0, 0, -52, -55, -60};
constexpr int kXaMaxDecoded = 4032;
constexpr int kXaMaxOut = 9408;
constexpr int kCddaFrames = 588;

int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

int16_t xa_sample(int nibble, uint8_t param, int32_t* hist) {
    const int r = param & 15;
    const int shift = r < 13 ? 12 - r : 0;
    const int f = (param >> 4) & 3;
    const int32_t n = int32_t(uint32_t(nibble) << 28) >> 28;
    const int32_t s = (n << shift) + ((hist[0] * kXaK0[f] + hist[1] * kXaK1[f] + 32) >> 6);
    const int16_t c = clamp16(s);
    hist[1] = hist[0];
    hist[0] = c;
    return c;
}

int xa_decode_sector(const uint8_t* raw, bool stereo, int16_t* out) {
    int frames = 0;
    int32_t chain[2] = {xa_hist_l[0], xa_hist_l[1]};
    for (int g = 0; g < 18; ++g) {
        const uint8_t* grp = raw + 24 + g * 128;
        if (stereo) {
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 28; ++j) {
                    const uint8_t b = grp[16 + k + 4 * j];
                    out[2 * frames] = xa_sample(b & 15, grp[4 + 2 * k], xa_hist_l);
                    out[2 * frames + 1] = xa_sample(b >> 4, grp[5 + 2 * k], xa_hist_r);
                    ++frames;
                }
        } else {
            for (int u = 0; u < 8; ++u)
                for (int j = 0; j < 28; ++j) {
                    const uint8_t b = grp[16 + u / 2 + 4 * j];
                    const int16_t v = xa_sample((u & 1) ? b >> 4 : b & 15, grp[4 + u], chain);
                    out[2 * frames] = out[2 * frames + 1] = v;
                    ++frames;
                }
        }
    }
    if (!stereo) {
        xa_hist_l[0] = xa_hist_r[0] = chain[0];
        xa_hist_l[1] = xa_hist_r[1] = chain[1];
    }
    return frames;
}

int xa_resample(const int16_t* in, int count, int rate, int16_t* out) {
    int produced = 0;
    int i = 0;
    int32_t phase = 0;
    while (i < count && produced < kXaMaxOut) {
        const int nb = i + 1 < count ? i + 1 : i;
        for (int c = 0; c < 2; ++c) {
            const int32_t a = in[2 * i + c];
            const int32_t b = in[2 * nb + c];
            out[2 * produced + c] = int16_t(a + int64_t(b - a) * phase / 44100);
        }
        ++produced;
        phase += rate;
        if (phase >= 44100) {
            ++i;
            phase -= 44100;
        }
    }
    return produced;
}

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

void report_silence(const int16_t* frames, int count, int32_t lba, uint32_t tag) {
    int start = -1;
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

void cdda_report(const uint8_t* sector) {
    const int32_t abs = cdda_lba + 150 > 0 ? cdda_lba + 150 : 0;
    const int f = abs % 75;
    if (f % 10 != 0 || irq_flag) return;
    const int32_t start = iso_handle ? iso_cdda_track_start_lba(iso_handle, cdda_track) : 0;
    int peak = 0;
    for (int i = 0; i < kCddaFrames; ++i) {
        const int32_t l = int16_t(sector[4 * i] | sector[4 * i + 1] << 8);
        const int a = l < 0 ? -l : l;
        if (a > peak) peak = a;
    }
    if (peak > 32767) peak = 32767;
    resp_clear();
    resp_push(stat_reg);
    resp_push(bcd(cdda_track));
    resp_push(cdda_lba >= start ? 1 : 0);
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
    event_ring_record_aux(10, 19, 1);
    fire_cdrom_irq();
}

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
    if (!iso_handle || cdda_lba < 0 || !iso_read_cdda_sector(iso_handle, uint32_t(cdda_lba), sector, sizeof sector))
        std::memset(sector, 0, sizeof sector);
    if (mode_reg & 0x04) cdda_report(sector);
    if (cd_muted) std::memset(sector, 0, sizeof sector);
    int16_t frames[2 * kCddaFrames];
    for (int i = 0; i < 2 * kCddaFrames; ++i) frames[i] = int16_t(sector[2 * i] | sector[2 * i + 1] << 8);
    apply_volume(frames, kCddaFrames);
    spu_cd_audio_push(frames, kCddaFrames);
    cdda_sectors_played++;
    trace_cdrom('d', uint32_t(cdda_lba), uint32_t(cdda_track), 0);
    cdda_lba++;
    cdda_delay += int32_t(kPeriodSingle);
    const int tracks = iso_handle ? iso_cdda_track_count(iso_handle) : 0;
    const int32_t end = cdda_track > 0 && cdda_track < tracks ? iso_cdda_track_pregap_lba(iso_handle, cdda_track + 1)
                                                              : (iso_handle ? iso_cdda_sector_count(iso_handle) : 0);
    if (cdda_lba < end) return;
    const int next = cdda_track + 1;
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
    cdda_delay = int32_t(d < -0x7FFFFFFFll ? -0x7FFFFFFFll : d);
    for (int n = 0; n < 16 && cdda_playing && cdda_delay <= 0; ++n) cdda_play_sector();
    if (cdda_playing && cdda_delay <= 0) cdda_delay = int32_t(kPeriodSingle);
}

// ---- commands ----
void cmd_getstat() {
    if (!iso_handle) {
        stat_reg |= 0x10;
        resp_push(stat_reg);
        if (!s_lid_open && s_lid_report) {
            s_lid_report = 0;
            stat_reg &= uint8_t(~0x10);
        }
    } else if (s_lid_open) {
        stat_reg |= 0x10;
        resp_push(stat_reg);
    } else {
        stat_reg |= 0x02;
        resp_push(stat_reg);
        if (s_lid_report) {
            s_lid_report = 0;
            stat_reg &= uint8_t(~0x10);
        }
    }
    set_response(3);
}

void cmd_setloc(const uint8_t* p, int n) {
    if (n < 3) return respond_stat(3);
    static const uint8_t limit[3] = {0x99, 0x59, 0x74};
    for (int i = 0; i < 3; ++i)
        if ((p[i] & 15) > 9 || p[i] > limit[i]) return respond_error(0x10);
    const int32_t origin = last_sector_lba >= 0 ? last_sector_lba : s_setloc_lba;
    s_stream_generation++;
    setloc_pending = 1;
    seek_min = uint8_t(from_bcd(p[0]));
    seek_sec = uint8_t(from_bcd(p[1]));
    seek_sect = uint8_t(from_bcd(p[2]));
    s_setloc_lba = msf_lba(seek_min, seek_sec, seek_sect);
    const int32_t dist = s_setloc_lba > origin ? s_setloc_lba - origin : origin - s_setloc_lba;
    setloc_seek_far = dist > 16;
    respond_stat(3);
}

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
        if (requested > tracks || !iso_cdda_track_is_audio(iso_handle, requested)) return respond_error(0x10);
        start_cdda(requested, iso_cdda_track_start_lba(iso_handle, requested));
    } else {
        int32_t pos = s_setloc_lba != -1 ? s_setloc_lba : msf_lba(seek_min, seek_sec, seek_sect);
        if (pos < 0) pos = 0;
        int track = 0;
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
    if (reading && (!setloc_pending || s_setloc_lba == next_read_lba())) {
        setloc_pending = 0;
        return respond_stat(3);
    }
    resp_push(stat_reg | 2);
    start_read_stream(command);
    set_response(3);
}

void cmd_seek(uint8_t command) {
    if (!has_disc()) {
        resp_push(stat_reg | 5);
        return set_response(5);
    }
    const uint32_t t = scaled(setloc_seek_far ? 1806336u : 2048u);
    resp_push(stat_reg);
    set_response(3);
    s_stream_generation++;
    stop_read();
    reset_xa();
    spu_cd_audio_reset();
    stop_cdda();
    read_min = seek_min;
    read_sec = seek_sec;
    read_sect = seek_sect;
    if (last_sector_have_raw == 0xFE) last_sector_have_raw = 0xFF;
    stat_reg = uint8_t((stat_reg & 0x1D) | 0x42);
    s_source_seek_paused = 0;
    schedule_pending(command, t);
}

void cmd_pause() {
    const bool dbl = (mode_reg & 0x80) != 0;
    uint64_t delay = kIrqDelay;
    int64_t lba = -1;
    if (reading)
        lba = next_read_lba();
    else if (cdda_playing)
        lba = last_sector_lba;
    if (reading || cdda_playing) {
        if (lba < 0) lba = 0;
        delay = uint64_t(lba) * 42596 / 4500 + 1124584;
        if (!dbl) delay *= 2;
    }
    if (reading && !cdda_playing && read_has_sector && last_sector_lba >= 0) {
        const int32_t a = last_sector_lba + 150;
        read_min = a / 4500;
        read_sec = (a / 75) % 60;
        read_sect = a % 75;
    }
    stop_read();
    stop_cdda();
    stat_reg &= 0x7F;
    reset_xa();
    spu_cd_audio_reset();
    stat_reg &= 0x1F;
    respond_stat(3);
    schedule_pending(0x09, delay > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(delay));
}

void cmd_getlocl() {
    if ((stat_reg & 0xC0) || last_sector_have_raw >= 0xFE) return respond_error(0x80);
    const int32_t lba = last_sector_lba >= 0 ? last_sector_lba : next_read_lba();
    const int32_t a = lba + 150 > 0 ? lba + 150 : 0;
    resp_push(bcd(a / 4500));
    resp_push(bcd((a / 75) % 60));
    resp_push(bcd(a % 75));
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
        pos = cdda_lba;
    } else if (reading || (last_sector_lba >= 0 && !s_source_seek_paused) || last_sector_have_raw == 0xFE) {
        pos = next_read_lba();
    } else {
        pos = last_sector_lba;
    }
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
    if (n < 1 || p[0] == 0xAA || track == 0)
        lba = iso_cdda_sector_count(iso_handle);
    else
        lba = iso_cdda_track_start_lba(iso_handle, track);
    const int32_t a = lba + 150 > 0 ? lba + 150 : 0;
    resp_push(stat_reg);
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
    event_ring_record_aux(9, 17, command);
    if (pending.active) {
        pending.active = 0;
        trace_cdrom('X', 0, pending.command, 0);
    }
    uint8_t p[16];
    const int n = param_count < 0 ? 0 : param_count > 16 ? 16 : param_count;
    std::memcpy(p, param_fifo, size_t(n));
    resp_clear();

    switch (command) {
        case 0x01: cmd_getstat(); break;
        case 0x02: cmd_setloc(p, n); break;
        case 0x03: cmd_play(p, n); break;
        case 0x06:
        case 0x1B: cmd_read(command); break;
        case 0x07:
            if (stat_reg & 0x02) {
                respond_error(0x20);
            } else {
                respond_stat(3);
                schedule_pending(0x07, scaled(30000));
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
            break;
        case 0x09: cmd_pause(); break;
        case 0x0A:
            stop_read();
            stop_cdda();
            reset_xa();
            spu_cd_audio_reset();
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

    param_count = 0;
    fire_cdrom_irq();
    record_command_history('C', command, p, n);
    cd_bisect_cmd_log("ISSUE", command, p, n);
}

void process_pending() {
    if (!pending.active || now() < pending.due) return;
    if (irq_flag) return;
    const uint8_t command = pending.command;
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
            last_sector_have_raw = 0xFE;
            setloc_seek_far = 0;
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
    std::memcpy(param_fifo, queued_cmd.params, size_t(n));
    param_count = n;
    const uint8_t command = queued_cmd.command;
    queued_cmd.command = 0;
    queued_cmd.params[0] = 0;
    queued_cmd.param_count = 0;
    queued_cmd.busy = 0;
    exec_command(command);
}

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
    irq_flag = uint8_t(irq_flag & ~(value & 0x1F));
    if (before && !(irq_flag & 0x1F)) cdrom_intc_request_latched = 0;
    if (value & 0x40) param_count = 0;
    if (pending_dataready && pending_present_due == 0) pending_present_due = now() + 2000;
    process_pending();
    try_execute_queued_command();
}

void write_request(uint8_t value) {
    request_reg = value;
    if (value & 0x80) {
        if (!slot_has_data(s_data_fifo)) load_fifo_from_ring(false);
    } else {
        slot_clear(s_data_fifo);
    }
}

uint8_t read_data_byte() {
    if ((request_reg & 0x80) && slot_has_data(s_data_fifo)) return s_data_fifo.data[s_data_fifo.pos++];
    if (s_ring_read != s_ring_write) s_ring_starved++;
    return 0;
}

uint8_t read_status() {
    uint8_t v = index_reg & 3;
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
    pending_present_due = 0;
    if (!pending_dataready || irq_flag) return;
    resp_clear();
    resp_push(pending_dataready_stat);
    s_ring_read = pending_dataready_slot;
    if ((request_reg & 0x80) && !slot_has_data(s_data_fifo)) load_fifo_from_ring(false);
    pending_dataready = 0;
    s_dataready_fires++;
    set_response(1);
}

void sector_pump(uint32_t elapsed) {
    int64_t d = int64_t(read_delay) - int64_t(elapsed);
    if (d < -0x7FFFFFFFll) d = -0x7FFFFFFFll;
    read_delay = int32_t(d);
    if (read_delay > 0) return;
    stat_reg = uint8_t((stat_reg & 0x9F) | 0x20);
    s_source_seek_paused = 0;
    if (!irq_flag) {
        if (slot_has_data(s_data_fifo)) trace_cdrom('O', 0, uint32_t(s_data_fifo.pos), 0);
        deliver_read_sector_with_raw(nullptr);
    } else {
        const bool dma = dma_cdrom_transfer_active() != 0;
        const bool went = read_sector_at_with_raw(read_min, read_sec, read_sect, nullptr);
        advance_read_position();
        if (went) {
            if (dma)
                present_new_sector_to_fifo();
            else
                pend_dataready();
        }
    }
    if (!reading) return;
    const uint32_t p = (mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle;
    const uint32_t step = (cdrom_xa_active() || (mode_reg & 0x48)) ? p : scaled(p);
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

bool two_value_model(const char* name) {
    const char* v = env_value(name);
    if (!v || !std::strcmp(v, "default")) return false;
    if (!std::strcmp(v, "octoshock-2.2.2")) return true;
    char line[512];
    std::snprintf(line, sizeof line, "[CDROM] Unsupported %s=%s", name, v);
    refuse(line);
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
}

}  // namespace

// ---- public interface ----

void cdrom_init(const char* image_path) {
    read_environment();
    param_count = 0;
    resp_clear();
    for (CdSectorSlot& slot : s_sector_ring) slot_clear(slot);
    s_ring_write = s_ring_read = 0;
    slot_clear(s_data_fifo);
    std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
    g_disc_speed_divisor = 1;
    index_reg = 0;
    request_reg = 0;
    irq_enable = 0x1F;
    irq_flag = 0;
    s_lid_open = 0;
    s_lid_report = 0;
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
    cdrom_debug_clear_sector_history();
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

uint32_t cdrom_read(uint32_t address) {
    uint8_t v = 0;
    switch (address) {
        case 0x1F801800: v = read_status(); break;
        case 0x1F801801:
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
    switch (port * 4 + index_reg) {
        case 4: write_command(v); break;
        case 7: cd_pending_vol[3] = v; break;
        case 8:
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
    if (reading && read_delay > 0) take(uint32_t(read_delay));
    return best;
}

void cdrom_advance(uint32_t elapsed) {
    present_cdrom_irq();
    process_pending();
    try_execute_queued_command();
    present_pended_dataready();
    if (reading) sector_pump(elapsed);
    process_cdda_stream(elapsed);
    if (xa_data_end_pending && !irq_flag) {
        xa_data_end_pending = 0;
        resp_clear();
        respond_stat(4);
    }
    present_cdrom_irq();
}

void cdrom_xa_reset_stream() { xa_reset_decoder(); }

void cd_apply_decode_volume(int16_t* frames) { apply_volume(frames, kCddaFrames); }

int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const CdromSectorInfo* info) {
    if (!raw || !info) return 0;
    if (!(mode_reg & 0x40) || cd_muted || info->raw_mode != 2 || (info->xa_submode & 0x44) != 0x44) return 0;
    const uint8_t file = info->xa_file, channel = info->xa_channel, coding = info->xa_coding;
    const uint32_t arg = uint32_t(file) * 65536u + uint32_t(channel) * 256u + coding;
    if ((mode_reg & 0x08) && (file != filter_file || channel != filter_channel)) {
        trace_cdrom('a', 0, arg, 0);
        return 0;
    }
    const int rate_bits = (coding >> 2) & 3;
    if (rate_bits > 1 || (coding & 0x30)) {
        trace_cdrom('X', 0, arg, 0);
        return 0;
    }
    const int rate = rate_bits ? 18900 : 37800;
    const bool stereo = (coding & 1) != 0;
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
    if (dma_cdrom_transfer_active() && (request_reg & 0x80) && !slot_has_data(s_data_fifo)) load_fifo_from_ring(true);
    if (s_data_fifo.size - s_data_fifo.pos >= 4) return 1;
    if (s_ring_read != s_ring_write) s_ring_starved++;
    return 0;
}

namespace {
uint32_t dma_word(bool padded) {
    if (!(request_reg & 0x80)) return 0;
    const int32_t left = s_data_fifo.size - s_data_fifo.pos;
    if (left <= 0 || (left < 4 && !padded)) return 0;
    const int32_t take = left < 4 ? left : 4;
    uint32_t w = 0;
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
