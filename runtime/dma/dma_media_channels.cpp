// The CD-ROM and MDEC channels: their jobs, moving words as their credit grows, the CD-ROM
// transfer history and the log of sectors read into RAM.
#include <cstring>

#include "codegen/overlay_capture.h"
#include "dma_internal.h"
#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/source_gpu_runtime.h"

namespace dma {

namespace {

// Reads the CD-ROM job's address and word count, so the job must be filled in first. The entry
// stays in the active slot until history_close copies it to the ring.
void history_open() {
    CdromDmaHistoryEntry& e = g_logs.cdrom_dma_active_entry;
    e = CdromDmaHistoryEntry{};
    e.seq = g_logs.cdrom_dma_history_next_seq++;
    e.frame_start = static_cast<uint32_t>(debug_frame_count());
    e.addr_start = g_state.cdrom_async.address;
    e.words = g_state.cdrom_async.words;
    e.bcr = g_state.channels[3][BCR];
    e.chcr = g_state.channels[3][CHCR];
    e.dpcr = g_state.dpcr;
    e.dicr_start = dicr_read();
    e.istat_start = interrupts_get_i_stat();
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    g_logs.cdrom_dma_history_open = true;
}

void cd_log_append(int32_t lba, uint32_t addr, uint32_t length) {
    // A negative lba leaves the log and both counters untouched.
    if (lba < 0) return;
    g_logs.cd_dma_log[g_logs.cd_dma_log_next] = {static_cast<uint32_t>(lba), addr, length};
    ++g_logs.cd_dma_log_next;  // wraps at 65536 with the u16
    ++g_logs.cd_dma_log_total;
}

void mdec_finish(int ch, uint32_t addr) {
    DmaAsyncJob& j = g_state.mdec_async[ch];
    if (ch == 0) {
        mdec_debug_dma_in_end(addr, j.words);
    } else {
        mdec_debug_dma_out_end(addr, j.words);
    }
    // j refers to the live job, so its word count goes to the debug hook before this line clears
    // it.
    j = DmaAsyncJob{};
    clear_delayed_complete(ch);
    complete_transfer(ch);
}

}  // namespace

void history_note_word(uint32_t word) {
    if (!g_logs.cdrom_dma_history_open) return;
    CdromDmaHistoryEntry& e = g_logs.cdrom_dma_active_entry;
    // first takes the opening 16 words and last slides along with the newest 16. After 20 words,
    // first holds words 0 to 15 and last holds words 4 to 19; a transfer of 16 words or fewer
    // appears whole in both.
    if (e.first_kept < 16) e.first[e.first_kept++] = word;
    if (e.last_kept < 16) {
        e.last[e.last_kept++] = word;
    } else {
        std::memmove(e.last, e.last + 1, 15 * sizeof(uint32_t));
        e.last[15] = word;
    }
    ++e.words_moved;
}

void history_close(bool completed, uint32_t end_addr) {
    if (!g_logs.cdrom_dma_history_open) return;
    CdromDmaHistoryEntry& e = g_logs.cdrom_dma_active_entry;
    e.frame_end = static_cast<uint32_t>(debug_frame_count());
    e.addr_end = end_addr;
    e.dicr_end = dicr_read();
    e.istat_end = interrupts_get_i_stat();
    e.completed = completed;
    // The mask picks the ring slot from the sequence number, which works only while
    // kCdromDmaHistoryEntries is a power of two.
    g_logs.cdrom_dma_history[e.seq & (kCdromDmaHistoryEntries - 1)] = e;
    g_logs.cdrom_dma_history_open = false;
}

void finish_async_cdrom_transfer(uint32_t end_addr) {
    const uint32_t start = g_state.cdrom_async.address;
    const uint32_t words = g_state.cdrom_async.words;
    // A backward transfer (CHCR bit 1) writes below its start, so start and length would not
    // describe the bytes it filled; it is neither logged nor captured.
    if (!(g_state.channels[3][CHCR] & 2) && words != 0 && !in_overlay_window(start)) {
        const uint64_t want = 4ull * words;
        // Clips the range at the end of RAM. With a RAM size of 0x800000, 8 words from 0x7FFFF0
        // want 32 bytes but have room for 16; the words that wrapped to address 0 are left out of
        // the record.
        const uint32_t room = g_psx_ram_size > start ? g_psx_ram_size - start : 0;
        const uint32_t length = want < room ? static_cast<uint32_t>(want) : room;
        cd_log_append(cdrom_get_setloc_lba(), start, length);
        overlay_capture_on_dma(start, length, memory_get_ram_ptr() + start);
    }
    g_state.channels[3][MADR] = end_addr & 0x00FFFFFF;
    // Closed before complete_transfer, so dicr_end and istat_end show the registers as they stood
    // before this transfer's own completion.
    history_close(true, end_addr);
    g_state.cdrom_async = DmaAsyncJob{};
    clear_delayed_complete(3);
    complete_transfer(3);  // clears bits 24 and 28, sets the flag, writes the records
}

void start_async_cdrom_transfer() {
    // A start while a job is active changes nothing: the running job keeps its count, credit and
    // history entry.
    if (g_state.cdrom_async.active) return;
    g_state.cdrom_async.active = 1;
    g_state.cdrom_async.started = 0;
    g_state.cdrom_async.words = transfer_words(3);
    g_state.cdrom_async.remaining = g_state.cdrom_async.words;
    g_state.cdrom_async.credit = 0;
    g_state.cdrom_async.address = ram_addr(g_state.channels[3][MADR]);
    history_open();
    // A job of no words ends here at once; otherwise it would stay busy until advance_cdrom next
    // found the drive ready.
    if (g_state.cdrom_async.words == 0) finish_async_cdrom_transfer(g_state.cdrom_async.address);
}

// Adds n to the job's credit and moves a word for each unit while the drive has data. When the
// channel is stopped, disabled or without data, the call returns before adding credit, so waiting
// time does not build up into a later burst.
void advance_cdrom(uint32_t n) {
    DmaAsyncJob& j = g_state.cdrom_async;
    const uint32_t chcr = g_state.channels[3][CHCR];
    if (!j.active || !(chcr & kBusy) || (chcr & 1) || !dpcr_enabled(3) || !cdrom_dma_ready()) return;
    const uint64_t credit = static_cast<uint64_t>(j.credit) + n;
    j.credit = credit > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(credit);
    // MADR carries the progress from call to call, while j.address keeps the start that
    // finish_async_cdrom_transfer needs for its log.
    uint32_t addr = ram_addr(g_state.channels[3][MADR]);
    // remaining equals words until the first word has moved, so the capture is told of the range
    // while RAM still has its old contents.
    if (j.remaining == j.words && !in_overlay_window(j.address)) {
        const uint64_t want = 4ull * j.words;
        const uint32_t room = g_psx_ram_size > j.address ? g_psx_ram_size - j.address : 0;
        overlay_capture_before_dma(j.address, want < room ? static_cast<uint32_t>(want) : room);
    }
    uint32_t moved = 0;
    exec_enter(3, addr);
    while (moved < j.credit && j.remaining > 0 && cdrom_dma_ready()) {
        const uint32_t word = cdrom_dma_read();
        g_dma_cur_madr = addr;
        psx_write_word(addr, word);
        history_note_word(word);
        dirty_ram_mark_executable_range(addr, 4);
        addr = ram_step(addr, chcr);
        --j.remaining;
        ++moved;
    }
    exec_leave();
    // Unspent credit carries over: with 10 units and a drive that runs dry after 4 words, 6
    // remain. moved cannot exceed the credit, so this does not wrap.
    j.credit -= moved;
    g_state.channels[3][MADR] = addr & 0x00FFFFFF;
    if (j.remaining == 0) finish_async_cdrom_transfer(addr);
}

namespace {
// The output channel can take its next word, moved words past the job's progress.
bool mdec_out_word_ready(const DmaAsyncJob& j, uint32_t moved) {
    if (mdec_dma_read_ready()) return true;
    // A block once begun is read whole: past the end of the output when its size asks for more
    // than the decode gave.
    const uint32_t bcr = g_state.channels[1][BCR] & 0xFFFF;
    // The words read so far, modulo the block size, tell whether a block is open; a size of 0
    // counts as 0x10000. With 64 words, 40 remaining and blocks of 32, moved = 4 gives 28, inside
    // a block, and moved = 8 gives 32, a boundary where a drained output stops the channel.
    return (j.words - j.remaining + moved) % (bcr ? bcr : 0x10000u) != 0 && mdec_dma_read_drained();
}
}  // namespace

bool mdec_channel_ready(int ch) {
    return ch == 0 ? mdec_dma_write_ready() : mdec_out_word_ready(g_state.mdec_async[1], 0);
}

void advance_mdec_channel(int ch, uint32_t n) {
    DmaAsyncJob& j = g_state.mdec_async[ch];
    const uint32_t chcr = g_state.channels[ch][CHCR];
    if (!(chcr & kBusy) || !dpcr_enabled(ch)) return;
    const bool to_device = chcr & 1;
    // Channel 0 must carry words to the MDEC and channel 1 from it. A job set the other way
    // completes at once without moving a word.
    if ((ch == 0) != to_device) {
        mdec_finish(ch, g_state.channels[ch][MADR]);
        return;
    }
    if (!mdec_channel_ready(ch)) return;
    // A word into the MDEC costs 1 unit of credit and a word out costs 14.
    const uint32_t cost = ch == 0 ? 1 : 14;
    const uint64_t sum = static_cast<uint64_t>(j.credit) + n;
    // A sum past 32 bits pins the credit at its maximum, lifts the limit for this call and is not
    // charged for the words moved below.
    const bool unlimited = sum > 0xFFFFFFFFull;
    j.credit = unlimited ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
    const uint32_t batch = j.remaining < 32 ? j.remaining : 32;
    uint32_t affordable = unlimited ? 0xFFFFFFFFu : j.credit / cost;
    // Waits until 32 words, or all that are left, can be paid for together. On channel 1 a full
    // batch needs 32 x 14 = 448 units; until then the credit just grows.
    if (affordable < batch) return;
    if (affordable > j.remaining) affordable = j.remaining;
    uint32_t addr = ram_addr(g_state.channels[ch][MADR]);
    uint32_t moved = 0;
    // Forward input is handed over as whole runs straight from RAM. A backward transfer cannot be
    // passed as a run, so it takes the word loop below.
    if (ch == 0 && !(chcr & 2)) {
        uint8_t* ram = memory_get_ram_ptr();
        while (moved < affordable && mdec_dma_write_ready()) {
            const uint32_t left_in_ram = (g_psx_ram_size - addr) / 4;
            if (left_in_ram == 0) break;
            uint32_t count = affordable - moved;
            if (count > left_in_ram) count = left_in_ram;
            const uint32_t took = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(ram + addr), count);
            if (took == 0) break;
            moved += took;
            const uint32_t next = addr + 4 * took;
            addr = next & g_psx_ram_mask & 0x7FFFFF;
            // A run never wraps past the end of RAM.
            if (moved >= j.remaining || next >= g_psx_ram_size) break;
        }
    } else if (ch == 0) {
        while (moved < affordable && mdec_dma_write_ready()) {
            mdec_dma_write_word(psx_read_word(addr));
            addr = ram_step(addr, chcr);
            ++moved;
        }
    } else {
        exec_enter(1, addr);
        // remaining is not updated until the loop ends, so moved is passed along to keep the block
        // position right.
        while (moved < affordable && mdec_out_word_ready(j, moved)) {
            g_dma_cur_madr = addr;
            psx_write_word(addr, mdec_dma_read_word());
            addr = ram_step(addr, chcr);
            ++moved;
        }
        exec_leave();
    }
    j.remaining -= moved;
    if (!unlimited) j.credit -= moved * cost;
    g_state.channels[ch][MADR] = addr & 0x00FFFFFF;
    if (j.remaining == 0) mdec_finish(ch, addr);
}

}  // namespace dma

using namespace dma;

// Writes host bytes into RAM under channel 3's context, with the same capture and log steps as a
// real transfer. Returns 0, writing nothing, for a misaligned address or length, null bytes with a
// length, or a range that does not fit; an empty write returns 1.
int dma_host_cdrom_write(uint32_t addr, const uint8_t* bytes, uint32_t length, int32_t lba) {
    if ((addr & 3) || (length & 3) || (!bytes && length)) return 0;
    const uint32_t start = ram_addr(addr);
    // length is checked first so that the subtraction cannot wrap below zero.
    if (length > g_psx_ram_size || start > g_psx_ram_size - length) return 0;
    if (length == 0) return 1;
    // The context globals are saved and put back, so a transfer already in progress around this
    // call finds its own channel, count and address again.
    const int32_t saved_ch = g_dma_cur_ch;
    const uint32_t saved_bcr = g_dma_cur_bcr, saved_madr = g_dma_cur_madr;
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = length / 4;
    ++g_dma_exec_depth;
    if (!in_overlay_window(start)) overlay_capture_before_dma(start, length);
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        g_dma_cur_madr = start + i;
        psx_write_word(start + i, word);
    }
    dirty_ram_mark_executable_range(start, length);
    if (!in_overlay_window(start)) {
        cd_log_append(lba, start, length);
        overlay_capture_on_dma(start, length, memory_get_ram_ptr() + start);
    }
    --g_dma_exec_depth;
    g_dma_cur_ch = saved_ch;
    g_dma_cur_bcr = saved_bcr;
    g_dma_cur_madr = saved_madr;
    return 1;
}

uint32_t cd_dma_log_get_total() { return g_logs.cd_dma_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* addr, uint32_t* length) {
    // index counts from the first record ever logged, and the last 65536 survive. With a total of
    // 70000, indexes 0 to 4463 are overwritten and 4464 is the oldest that can still be read.
    const bool lost = g_logs.cd_dma_log_total > 65536 && index < g_logs.cd_dma_log_total - 65536;
    if (lost || index >= g_logs.cd_dma_log_total) {
        if (lba) *lba = -1;
        if (addr) *addr = 0;
        if (length) *length = 0;
        return;
    }
    const CdDmaLogRecord& r = g_logs.cd_dma_log[index & 0xFFFF];
    if (lba) *lba = static_cast<int32_t>(r.lba);
    if (addr) *addr = r.addr;
    if (length) *length = r.length;
}
