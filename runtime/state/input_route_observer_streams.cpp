// The observer's optional streams: the video state and the controller-port bytes at every boundary,
// and at completion the CD-ROM histories, each walked oldest first with its sequence numbers checked.
#include <cstdio>
#include <string>
#include <vector>

#include "input_route_internal.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/input_route_observer.h"
#include "psx/sio.h"
#include "psx/video_timing.h"

namespace {

// Stays null until an exporter is set. In that state device-events.json is still created, but it
// is left empty.
InputRouteEventRingExporter s_event_ring = nullptr;

// Both helpers widen to 64 bits first, so a uint8_t field comes out as a number and not as a
// character. The signed twin is for fields that may be negative, such as an LBA.
std::string u(uint64_t v) { return std::to_string(v); }
std::string i(int64_t v) { return std::to_string(v); }

// Oldest kept sequence number of a ring of `size` entries that has recorded `total`.
uint64_t oldest(uint64_t total, uint64_t size) { return total > size ? total - size : 0; }

// The record with sequence number seq sits in slot seq modulo the ring size. With a ring of 8
// entries and a total of 10, the walk covers 2 to 9, starting at slot 2 and wrapping to slot 0 at
// seq 8. A total of zero yields an empty file.
void export_commands() {
    FILE* f = input_route_capture_create("cd-commands.jsonl");
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    for (uint64_t seq = oldest(total, kCdromCommandHistoryEntries); seq < total; ++seq) {
        const CdromCommandRecord& r = ring[seq % kCdromCommandHistoryEntries];
        // The slot has to hold the very number the walk expects. Without this check, a ring that
        // is out of step with its total would be exported as if it were in order.
        if (r.seq != seq) input_route_observer_fail("CD command history sequence mismatch");
        std::string line = "{\"seq\":" + u(r.seq) + ",\"frame\":" + u(r.frame) + ",\"cycle\":" + u(r.cycle) +
                           ",\"kind\":" + u(r.kind) + ",\"cmd\":" + u(r.cmd) + ",\"mode\":" + u(r.mode) +
                           ",\"pc\":" + u(r.pc) + ",\"func\":" + u(r.func) + ",\"stat\":" + u(r.stat) +
                           ",\"reading\":" + u(r.reading) + ",\"read_msf\":[" + u(r.read_msf[0]) + "," +
                           u(r.read_msf[1]) + "," + u(r.read_msf[2]) + "],\"params\":[";
        // The cap of 16 keeps the read within bounds should the recorded count be larger. The
        // comma goes before each element but the first, so an empty list stays valid JSON.
        for (unsigned k = 0; k < r.param_count && k < 16; ++k) line += (k ? "," : "") + u(r.params[k]);
        line += "]";
        // Optional keys are added only when the record carries them, so a reader has to treat them
        // as possibly absent. The object is still open at this point.
        if (r.source_clock)
            line += ",\"source_clock\":true,\"random_cursor\":" + u(r.random_cursor) +
                    ",\"random_calls\":" + u(r.random_calls);
        const SourceCddaPlayDebug& p = r.source_cdda_play;
        // The nested object closes its own brace; the outer one is closed when the line is
        // written.
        if (p.recorded)
            line += ",\"source_cdda_play\":{\"cycle\":" + u(p.cycle) + ",\"new_seek\":" + u(p.new_seek) +
                    ",\"requested_track\":" + u(p.requested_track) + ",\"motor\":" + u(p.motor) +
                    ",\"paused\":" + u(p.paused) + ",\"mode\":" + u(p.mode) + ",\"was_playing\":" + u(p.was_playing) +
                    ",\"was_seeking\":" + u(p.was_seeking) + ",\"setloc_pending\":" + u(p.setloc_pending) +
                    ",\"head_valid\":" + u(p.head_valid) + ",\"head_lba\":" + i(p.head_lba) +
                    ",\"head_target_lba\":" + i(p.head_target_lba) + ",\"head_due_cycle\":" + u(p.head_due_cycle) +
                    ",\"origin_lba\":" + i(p.origin_lba) + ",\"target_lba\":" + i(p.target_lba) +
                    ",\"lower_bound_cycles\":" + i(p.lower_bound_cycles) + ",\"jitter_cycles\":" + u(p.jitter_cycles) +
                    ",\"delay_cycles\":" + u(p.delay_cycles) + ",\"computed_due_cycle\":" + u(p.computed_due_cycle) +
                    ",\"random_cursor_before\":" + u(p.random_cursor_before) +
                    ",\"random_cursor_after\":" + u(p.random_cursor_after) +
                    ",\"random_calls_before\":" + u(p.random_calls_before) +
                    ",\"random_calls_after\":" + u(p.random_calls_after) + "}";
        input_route_capture_line(f, line + "}\n", "CD command metadata write");
    }
    input_route_capture_close(f, "CD command metadata write");
}

// Uses the same ring walk as the command export. The LBA and size go through the signed helper,
// the rest through the unsigned one.
void export_sectors() {
    FILE* f = input_route_capture_create("cd-sectors.jsonl");
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    for (uint64_t seq = oldest(total, kCdromSectorHistoryEntries); seq < total; ++seq) {
        const CdromSectorRecord& r = ring[seq % kCdromSectorHistoryEntries];
        if (r.seq != seq) input_route_observer_fail("CD sector history sequence mismatch");
        input_route_capture_line(f,
                                 "{\"seq\":" + u(r.seq) + ",\"frame\":" + u(r.frame) + ",\"lba\":" + i(r.lba) +
                                     ",\"size\":" + i(r.size) + ",\"mode\":" + u(r.mode) +
                                     ",\"data_delivered\":" + u(r.info.data_delivered) + "}\n",
                                 "CD sector metadata write");
    }
    input_route_capture_close(f, "CD sector metadata write");
}

// Bursts carry no sequence number, so unlike the ring exports there is nothing to check here. At
// most 128 of them are fetched.
void export_bursts() {
    FILE* f = input_route_capture_create("cd-bursts.jsonl");
    std::vector<CdLoadBurst> bursts(128);
    const int n = cdrom_get_bursts(bursts.data(), 128);
    // Walks the returned array from its last element down to the first, which is what puts the
    // oldest burst at the top of the file. A count of zero skips the loop.
    for (int k = n - 1; k >= 0; --k) {
        const CdLoadBurst& b = bursts[size_t(k)];
        input_route_capture_line(f,
                                 "{\"start_frame\":" + u(b.first_frame) + ",\"end_frame\":" + u(b.last_frame) +
                                     ",\"sectors\":" + u(b.sectors) + ",\"divisor\":" + u(b.divisor) + "}\n",
                                 "CD burst metadata write");
    }
    input_route_capture_close(f, "CD burst metadata write");
}

// The LBA and FIFO position are cast to int32_t before printing, so a stored 0xFFFFFFFF appears as
// -1 and not as 4294967295.
void export_dma() {
    FILE* f = input_route_capture_create("cd-dma.jsonl");
    const CdromDmaHistoryEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    for (uint64_t seq = oldest(total, kCdromDmaHistoryEntries); seq < total; ++seq) {
        const CdromDmaHistoryEntry& r = ring[seq % kCdromDmaHistoryEntries];
        if (r.seq != seq) input_route_observer_fail("CD DMA history sequence mismatch");
        input_route_capture_line(
            f,
            "{\"seq\":" + u(r.seq) + ",\"frame_start\":" + u(r.frame_start) + ",\"frame_end\":" + u(r.frame_end) +
                ",\"address\":" + u(r.addr_start) + ",\"requested_words\":" + u(r.words) +
                ",\"moved_words\":" + u(r.words_moved) + ",\"lba\":" + i(int32_t(r.cd_lba)) +
                ",\"sector_offset\":" + i(int32_t(r.cd_fifo_pos_start)) + ",\"completed\":" + u(r.completed) +
                ",\"pc\":" + u(r.store_pc) + "}\n",
            "CD DMA metadata write");
    }
    input_route_capture_close(f, "CD DMA metadata write");
}

// This history is read one record at a time through an accessor, not through a ring pointer. The
// 4096 here sets how far back the walk reaches: with a total of 5000 it begins at 904.
void export_timing() {
    FILE* f = input_route_capture_create("cd-timing.jsonl");
    const uint64_t total = cdrom_timing_total();
    for (uint64_t seq = oldest(total, 4096); seq < total; ++seq) {
        CdTimingRecord r{};
        // A refused lookup and a record with the wrong number are treated alike, since either one
        // means the wanted entry is not there.
        if (!cdrom_timing_record(seq, &r) || r.sequence != seq)
            input_route_observer_fail("CD timing history sequence mismatch");
        input_route_capture_line(f,
                                 "{\"seq\":" + u(r.sequence) + ",\"frame\":" + u(r.frame) + ",\"lba\":" + i(r.lba) +
                                     ",\"due_cycle\":" + u(r.scheduled_cycle) + ",\"buffer_cycle\":" +
                                     u(r.actual_cycle) + ",\"irq_arm_cycle\":" + u(r.presented_cycle) +
                                     ",\"intc_cycle\":" + u(r.raised_cycle) + ",\"flags\":" + u(r.flags) + "}\n",
                                 "CD timing metadata write");
    }
    input_route_capture_close(f, "CD timing metadata write");
}

// The exporter writes straight to the stream, so its output bypasses input_route_capture_line and
// its error checks have to be made here.
void export_device_events() {
    FILE* f = input_route_capture_create("device-events.json");
    // The tests run in order: the exporter's own negative result, then a stream error it may not
    // have reported, then the flush, which brings out errors still hidden in the buffer.
    if (s_event_ring && (s_event_ring(f) < 0 || std::ferror(f) || std::fflush(f) != 0))
        input_route_observer_fail("device event metadata write");
    input_route_capture_close(f, "device event metadata write");
}

// The exported sequence numbers can have gaps, because filtered entries keep their numbers. A gap
// in this file is therefore not a lost record.
void export_registers() {
    FILE* f = input_route_capture_create("cd-registers.jsonl");
    const CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    for (uint64_t seq = oldest(total, kCdromTraceEntries); seq < total; ++seq) {
        const CdromTraceEntry& r = ring[seq % kCdromTraceEntries];
        // Runs before the filter below, so skipped entries are verified as well.
        if (r.seq != seq) input_route_observer_fail("CD register history sequence mismatch");
        // Data-port reads come by the thousand per sector and DMA records have their own export.
        if (r.kind == 'D' || (r.kind == 'R' && (r.addr & 3) == 2)) continue;
        input_route_capture_line(
            f,
            "{\"seq\":" + u(r.seq) + ",\"cycle\":" + u(r.cycle) + ",\"frame\":" + u(r.frame) + ",\"kind\":" +
                u(r.kind) + ",\"addr\":" + u(r.addr) + ",\"val\":" + u(r.val) + ",\"pc\":" + u(r.pc) +
                ",\"guest_ra\":" + u(r.guest_ra) + ",\"index\":" + u(r.index) + ",\"istat\":" + u(r.i_stat) +
                ",\"irq_enable\":" + u(r.irq_enable) + ",\"irq_flag\":" + u(r.irq_flag) +
                ",\"response_read\":" + u(r.resp_read) + ",\"response_count\":" + u(r.resp_count) +
                ",\"sector_available\":" + u(r.sector_avail) + ",\"sector_pos\":" + i(r.sector_pos) + "}\n",
            "CD register metadata write");
    }
    input_route_capture_close(f, "CD register metadata write");
}

}  // namespace

// The pointer is kept until the next call; passing null goes back to an empty device event file.
void input_route_observer_set_event_ring_exporter(InputRouteEventRingExporter exporter) { s_event_ring = exporter; }

// Appends one line for the boundary to a stream the caller owns. The state is sampled at the
// moment of the call, so it has to be called before the guest runs on.
void input_route_video_state_line(FILE* f, uint32_t frame, uint64_t runtime) {
    GpuObserverVideoState v{};
    gpu_observer_video_state(&v);
    // The native field clock: the VBlank period, and no field number.
    const uint32_t field[3] = {interrupts_get_cycles_since_vblank(), g_psx_vblank_cycles, 0xFFFFFFFFu};
    // The missing field number is printed as 4294967295, so the key is present in each line.
    input_route_capture_line(f,
                             "{\"frame\":" + u(frame) + ",\"runtime_frame\":" + u(runtime) +
                                 ",\"boundary\":\"before_next_input\",\"cycle\":" + u(psx_get_cycle_count()) +
                                 ",\"display_mode\":" + u(v.display_mode) + ",\"vertical_start\":" +
                                 u(v.vertical_start) + ",\"vertical_end\":" + u(v.vertical_end) +
                                 ",\"gpu_field\":" + u(v.gpu_field) + ",\"lcf\":" + u(v.lcf) +
                                 ",\"cycles_since_vblank\":" + u(field[0]) + ",\"next_period\":" + u(field[1]) +
                                 ",\"profile_field\":" + u(field[2]) + "}\n",
                             "video state write");
}

// The caller keeps the cursor in seen. It moves forward only after the new records are collected,
// so successive calls neither repeat nor skip a record.
void input_route_sio_byte_lines(FILE* f, uint32_t frame, uint32_t* seen) {
    const void* raw = nullptr;
    const uint32_t total = sio_get_trace(&raw, nullptr);
    const auto* ring = static_cast<const SioTraceRecord*>(raw);
    // Unsigned subtraction gives the number of new records even when the 32-bit counter wraps:
    // total 5 with seen 0xFFFFFFFE gives 7. Exactly one full ring of new records is still
    // complete; one more means the oldest is gone.
    if (total - *seen > kSioTraceRing) input_route_observer_fail("SIO trace overwritten");
    std::string lines;
    // Compares with != because after a wrap the end number can be smaller than the start.
    for (uint32_t seq = *seen; seq != total; ++seq) {
        const SioTraceRecord& r = ring[seq % kSioTraceRing];
        if (r.seq != seq) input_route_observer_fail("SIO trace sequence mismatch");
        lines += "{\"boundary\":" + u(frame) + ",\"seq\":" + u(r.seq) + ",\"tx\":" + u(r.byte_sent) +
                 ",\"rx\":" + u(r.answer) + ",\"ctrl\":" + u(r.ctrl) + ",\"dev_pre\":" + u(r.device_before) +
                 ",\"dev_post\":" + u(r.device_after) + "}\n";
    }
    *seen = total;
    // The batch goes out in a single write. With no new bytes nothing is written, so a boundary
    // may have no lines in the file.
    if (!lines.empty()) input_route_capture_line(f, lines, "SIO trace write", "SIO trace flush");
}

// Every export opens, fills and closes its own file, and none uses another's result.
void input_route_cd_exports() {
    export_commands();
    export_sectors();
    export_bursts();
    export_dma();
    export_timing();
    export_device_events();
    export_registers();
}
