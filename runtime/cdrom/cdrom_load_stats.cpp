// Load statistics for tuning the acceleration: bursts of delivered sectors, a timing record per
// sector read, command timing probes and stream starts that delivered nothing.
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "psx/cdrom.h"
#include "psx/debug_hooks.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

// Adds one measured command to a probe. Only the count and the sum are kept, so single durations
// cannot be recovered.
void probe_add(Probe& p, uint64_t cycles) {
    p.count++;
    p.cycles += cycles;
}

void close_stream_window() {
    CdromLoadStats& st = cdrom_stats();
    // A value of -1 means no window is open, so closing twice counts nothing twice.
    if (st.s_cd_stream_open_seq < 0) return;
    // Each sector record raises the total, so an unchanged total means the stream delivered
    // nothing. A window opened at 40 and closed at 40 is silent; closed at 43 it had three records
    // and ends the silent run.
    if (uint64_t(st.s_cd_stream_open_seq) == st.s_cd_timing_total) {
        st.s_cd_silent_reads++;
        if (++st.s_cd_silent_run > st.s_cd_silent_run_max) st.s_cd_silent_run_max = st.s_cd_silent_run;
    } else {
        st.s_cd_silent_run = 0;
    }
    st.s_cd_stream_open_seq = -1;
}

void open_stream_window() {
    // The previous window must be judged before its opening number is overwritten, or a silent
    // stream followed by a new start would go uncounted.
    close_stream_window();
    CdromLoadStats& st = cdrom_stats();
    st.s_cd_stream_open_seq = int64_t(st.s_cd_timing_total);
    st.s_cd_stream_starts++;
    // This second counter is cleared by cdrom_timing_reset, while the one above keeps running.
    st.s_cd_timing_stream_starts++;
}

namespace {

uint64_t host_ms() {
    timespec ts{};
    // The monotonic clock is used so that a change of the host's wall time cannot distort burst
    // durations.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

CdTimingRecord* timing_at(int64_t seq) {
    CdromLoadStats& st = cdrom_stats();
    // Accepts only the newest kTimingRing sequence numbers. Negative values, numbers not yet
    // issued and records already overwritten give null, so callers can pass an old number or -1.
    if (seq < 0 || uint64_t(seq) >= st.s_cd_timing_total || st.s_cd_timing_total - uint64_t(seq) > kTimingRing)
        return nullptr;
    CdTimingRecord* r = &st.s_cd_timing[uint64_t(seq) % kTimingRing];
    return r->sequence == uint64_t(seq) ? r : nullptr;
}

}  // namespace

void burst_note_sector() {
    CdromLoadStats& st = cdrom_stats();
    const CdromController& c = cdrom_ctl();
    const uint32_t frame = uint32_t(debug_frame_count());
    CdLoadBurst* b = st.s_burst_count ? &st.s_bursts[(st.s_burst_count - 1) % 128] : nullptr;
    // More than 30 frames without a sector ends a burst. After a sector in frame 100, one in frame
    // 130 still joins the burst and one in frame 131 starts a new one. The 64-bit sum keeps the
    // comparison from wrapping.
    if (!b || uint64_t(b->last_frame) + 30 < frame) {
        b = &st.s_bursts[st.s_burst_count % 128];
        st.s_burst_count++;
        *b = CdLoadBurst{};
        b->first_frame = frame;
        b->first_tick_ms = host_ms();
    }
    b->last_tick_ms = host_ms();
    b->last_frame = frame;
    b->sectors++;
    // Rate and divisor are rewritten for each sector, so a burst shows the settings of its last
    // sector. On the warm route the divisor is 0.
    if (c.s_warm_route_active) {
        b->rate = uint32_t(warm_route_rate());
        b->divisor = 0;
    } else {
        b->rate = uint32_t(c.g_instant_max_per_frame);
        b->divisor = uint32_t(c.g_disc_speed_divisor);
    }
}

// Starts the record for one sector and returns its number, which timing_flag and timing_presented
// take to add to it later. The slot is cleared first, because it may hold a record from an earlier
// turn of the ring.
int64_t timing_open(int32_t lba) {
    CdromLoadStats& st = cdrom_stats();
    const uint64_t next_due = cdrom_ctl().s_cd_timing_next_due;
    const uint64_t seq = st.s_cd_timing_total++;
    CdTimingRecord& r = st.s_cd_timing[seq % kTimingRing];
    r = CdTimingRecord{};
    r.sequence = seq;
    r.lba = lba;
    r.actual_cycle = now();
    // Without a scheduled time the current cycle stands in, so the sector is not measured against
    // cycle 0 and reported as hugely late.
    r.scheduled_cycle = next_due ? next_due : now();
    r.frame = uint32_t(debug_frame_count());
    st.s_cd_timing_cur_seq = int64_t(seq);
    return int64_t(seq);
}

// Flags accumulate. The statistics read 0x01 as a data sector, 0x02 as a DMA refill, 0x04 as
// pended and 0x08 as lost; a record without 0x01 is left out of them.
void timing_flag(int64_t seq, uint8_t flags) {
    if (CdTimingRecord* r = timing_at(seq)) r->flags |= flags;
}

void timing_presented(int64_t seq) {
    if (CdTimingRecord* r = timing_at(seq)) {
        r->flags |= 0x10;
        r->presented_cycle = now();
        // timing_raised takes no number, so the record it should complete is remembered here.
        cdrom_stats().s_cd_timing_irq_seq = seq;
    }
}

void timing_raised() {
    CdTimingRecord* r = timing_at(cdrom_stats().s_cd_timing_irq_seq);
    // Only the first raise after presentation is timed; later calls for the same record leave its
    // cycle unchanged.
    if (!r || (r->flags & 0x20)) return;
    r->flags |= 0x20;
    r->raised_cycle = now();
}

}  // namespace cdrom

using namespace cdrom;

int cdrom_get_bursts(CdLoadBurst* out, int max) {
    if (!out || max <= 0) return 0;
    const CdromLoadStats& st = cdrom_stats();
    uint64_t n = st.s_burst_count < 128 ? st.s_burst_count : 128;
    if (uint64_t(max) < n) n = uint64_t(max);
    // Copies the newest burst first. With 130 bursts recorded, out[0] comes from slot 129 % 128 =
    // 1, and out[127] from slot 2, the oldest still held.
    for (uint64_t i = 0; i < n; ++i) out[i] = st.s_bursts[(st.s_burst_count - 1 - i) % 128];
    return int(n);
}
uint64_t cdrom_get_burst_total() { return cdrom_stats().s_burst_count; }

void cdrom_timing_reset() {
    CdromLoadStats& st = cdrom_stats();
    st.s_cd_timing_stream_starts = 0;
    st.s_cd_probe_read_start = st.s_cd_probe_pause = st.s_cd_probe_seek = st.s_cd_probe_motor = st.s_cd_probe_stop =
        Probe{};
    // The records stay in the ring and sequence numbers keep rising. The reset only moves the
    // point from which the statistics count, so numbers handed out earlier remain usable.
    st.s_cd_timing_reset_seq = st.s_cd_timing_total;
    st.s_cd_timing_reset_cycle = now();
}
uint64_t cdrom_timing_total() { return cdrom_stats().s_cd_timing_total; }
int cdrom_timing_record(uint64_t sequence, CdTimingRecord* out) {
    // timing_at takes a signed number, so larger values are turned away before the conversion.
    if (sequence > uint64_t(INT64_MAX)) return 0;
    const CdTimingRecord* r = timing_at(int64_t(sequence));
    if (!r) return 0;
    // The output may be null, which lets a caller ask only whether the record still exists.
    if (out) *out = *r;
    return 1;
}

// Writes a list of JSON members without the enclosing braces, which the caller has to supply.
int cdrom_timing_stats_json(char* buffer, int size) {
    const CdromLoadStats& st = cdrom_stats();
    const uint64_t total = st.s_cd_timing_total;
    const uint64_t records = total - st.s_cd_timing_reset_seq;
    const uint64_t dropped = records > kTimingRing ? records - kTimingRing : 0;
    uint64_t from = st.s_cd_timing_reset_seq;
    // The scan covers only what the ring still holds. If 50 records more than kTimingRing have
    // arrived since the reset, dropped is 50 and the scan starts 50 past the reset point.
    if (total - from > kTimingRing) from = total - kTimingRing;
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {0, 0, 0, 0, 0};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
    uint64_t pended = 0, lost = 0, dma = 0, min_sched = UINT64_MAX, max_actual = 0;
    for (uint64_t q = from; q < total; ++q) {
        const CdTimingRecord* r = timing_at(int64_t(q));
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
                // The bins hold delays of 0, 1 to 64, 65 to 1024, 1025 to 5000, and above 5000
                // cycles; a delay of 300 goes to bin 2. Early sectors enter no bin.
                bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
            }
        }
        if (r->flags & 0x10) {
            armed++;
            // Both interrupt delays count from the sector's actual arrival, not from its scheduled
            // time, so lateness is not included in them.
            const uint64_t d = r->presented_cycle - r->actual_cycle;
            arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r->flags & 0x20) {
            exposed++;
            const uint64_t d = r->raised_cycle - r->actual_cycle;
            exp_sum += d;
            if (d > exp_max) exp_max = d;
            if (d > kPeriodSingle) over++;
        }
        if (r->flags & 0x04) pended++;
        if (r->flags & 0x08) lost++;
        if (r->flags & 0x02) dma++;
        if (r->scheduled_cycle < min_sched) min_sched = r->scheduled_cycle;
        if (r->actual_cycle > max_actual) max_actual = r->actual_cycle;
    }
    // Runs from the earliest scheduled cycle to the latest actual one. Without data sectors
    // min_sched is still UINT64_MAX, so the subtraction is skipped.
    const uint64_t span = data ? max_actual - min_sched : 0;
    const Probe* p[5] = {&st.s_cd_probe_read_start, &st.s_cd_probe_pause, &st.s_cd_probe_seek, &st.s_cd_probe_motor,
                         &st.s_cd_probe_stop};
    const uint64_t upper = p[0]->cycles + p[1]->cycles + p[2]->cycles + p[3]->cycles + p[4]->cycles;
    auto avg = [](uint64_t sum, uint64_t n) { return n ? sum / n : 0; };
    char local[1];
    const bool write = buffer && size > 0;
    typedef unsigned long long U;
    // The text is cut to the buffer size, but snprintf returns the length of the full text, so a
    // result of at least size means the output was truncated.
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
        U(st.s_cd_timing_stream_starts), U(records), U(dropped), U(data), U(exact), U(early), U(late),
        U(avg(late_sum, late)), U(late_max), U(bins[0]), U(bins[1]), U(bins[2]), U(bins[3]), U(bins[4]), U(armed),
        U(avg(arm_sum, armed)), U(arm_max), U(exposed), U(avg(exp_sum, exposed)), U(exp_max), U(over), U(pended),
        U(lost), U(dma), U(span), U(now() - st.s_cd_timing_reset_cycle), U(p[0]->count), U(p[0]->cycles),
        U(p[1]->count), U(p[1]->cycles), U(p[2]->count), U(p[2]->cycles), U(p[3]->count), U(p[3]->cycles),
        U(p[4]->count), U(p[4]->cycles), U(upper));
    return write ? n : size;
}

// Each output is optional. A silent read is counted only when its window closes, so a stream still
// open is not included, and cdrom_timing_reset does not clear these counters.
void cdrom_silent_read_stats(uint32_t* stream_starts, uint32_t* silent_reads, uint32_t* longest_silent_run) {
    const CdromLoadStats& st = cdrom_stats();
    if (stream_starts) *stream_starts = st.s_cd_stream_starts;
    if (silent_reads) *silent_reads = st.s_cd_silent_reads;
    if (longest_silent_run) *longest_silent_run = st.s_cd_silent_run_max;
}
uint64_t cdrom_get_dataready_fires() { return cdrom_ctl().s_dataready_fires; }
