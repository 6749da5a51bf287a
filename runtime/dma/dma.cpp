// DMA controller: its registers, channel starts and completions, and the reference model's way in.
#include "psx/dma.h"

#include <cstdio>

#include "dma_internal.h"
#include "psx/cdrom.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/dma_gpu_ll.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/source_gpu_runtime.h"
#include "psx/spu.h"
#include "psx/switches.h"

// The sizes of these trace records are fixed; a change of fields that alters one stops the build
// here.
static_assert(sizeof(DmaTraceEntry) == 88);
static_assert(sizeof(DmaGpuHoldEntry) == 48);

namespace dma {

DmaState g_state;
bool g_console = false;
// The cycle at which the GPU block is due to end under console timing; 0 when that timing is off.
uint64_t g_gpu_block_console_due = 0;

// Returns the length in words that BCR asks for. In block mode that is size times count:
// 0x00100020 gives 0x20 * 0x10 = 0x200 words. A size of 0 stands for 0x10000, except on channel 3,
// where the CD-ROM supplies the length of its sector.
uint32_t transfer_words(int n) {
    const uint32_t bs = g_state.channels[n][BCR] & 0xFFFF;
    const uint32_t ba = g_state.channels[n][BCR] >> 16;
    if (n == 3 && bs == 0) return cdrom_dma_sector_word_count();
    if (sync_mode(n) == 1) return (bs ? bs : 0x10000u) * (ba ? ba : 1u);
    return bs ? bs : 0x10000u;
}

// Raises line 3 only on a rising edge of the computed bit 31.
void raise_on_rising(uint32_t before) {
    // The caller must take before from dicr_read ahead of its change. If bit 31 was already set, a
    // further flag raises nothing.
    const uint32_t after = dicr_read();
    if (!(before >> 31) && (after >> 31)) psx_irq_raise(3, (g_state.dicr >> 24) & 0x7F);
}

// Publishes the running channel, its registers and the store that started it in globals for the
// duration of a transfer. Each call needs a matching exec_leave to bring the depth back.
void exec_enter(int n, uint32_t address) {
    g_dma_cur_ch = n;
    g_dma_cur_bcr = g_state.channels[n][BCR];
    g_dma_cur_madr = address;
    g_dma_initiator_pc = g_state.dma_ch_initiator_pc[n];
    ++g_dma_exec_depth;
}
void exec_leave() {
    --g_dma_exec_depth;
    g_dma_cur_ch = -1;
}

// ---- completion, bus error, cancel ----

void complete_transfer(int n) {
    if (n == 2) {
        // The chopping and FIFO state belong to the GPU transfer that just ended and must not
        // carry over into the next one.
        g_dma_chop_bus = DmaChopBus{};
        g_gpu_fifo = DmaGpuFifo{};
    }
    const uint32_t before = dicr_read();
    const uint32_t istat = interrupts_get_i_stat();
    // Clears bits 24 and 28, busy and trigger, which is how a program polling the register sees
    // the end.
    g_state.channels[n][CHCR] &= 0xEEFFFFFF;
    // Block mode counts the blocks down to none.
    if (sync_mode(n) == 1) g_state.channels[n][BCR] &= 0xFFFF;
    // Channel n has its enable at bit 16 + n and its flag at bit 24 + n: for channel 2 these are
    // bits 18 and 26.
    const bool enabled = (g_state.dicr >> (16 + n)) & 1;
    // The reference model sets the flag on the channel's own enable alone; otherwise the master
    // enable, bit 23, must be on too.
    const bool flag = ref_model_selected() ? enabled : (enabled && (g_state.dicr & 0x800000));
    if (flag) {
        g_state.dicr |= 1u << (24 + n);
        raise_on_rising(before);
    }
    trace('C', n, 0, g_state.channels[n][MADR], 0, 0, before, istat);
    g_debug_hooks.event_ring_record_aux(kEvDmaDone, static_cast<uint32_t>(n), g_state.channels[n][CHCR]);
    g_debug_hooks.event_ring_record_aux(kEvDeq, static_cast<uint32_t>(n + 1), g_state.channels[n][CHCR]);
}

// Ends the channel with the bus error bit, bit 15, instead of its completion flag. The line still
// rises only if bit 31 was clear before.
void bus_error(int n) {
    const uint32_t before = dicr_read();
    g_state.channels[n][CHCR] &= 0xEEFFFFFF;
    g_state.dicr |= 0x8000;
    raise_on_rising(before);
}

// Drops the work a channel still has pending. Nothing is completed: no flag is set and no
// interrupt is raised. The delayed completion is cleared last for every channel, so a stopped
// transfer cannot finish later.
void cancel_async_transfer(int n) {
    if (n == 0 || n == 1) g_state.mdec_async[n] = DmaAsyncJob{};
    if (n == 2) {
        g_state.gpu_block = DmaAsyncJob{};
        g_dma_chop_bus = DmaChopBus{};
        g_gpu_fifo = DmaGpuFifo{};
        if (g_state.gpu_linked_list.active) {
            walk_stats_close();
            DmaGpuOtStats& s = g_logs.gpu_ot_stats;
            // The last eight cancelled walks are kept in a ring, so the ninth overwrites the
            // first.
            DmaGpuOtCancelRecord& r = s.cancelled[s.cancel_next & 7];
            s.cancel_next = (s.cancel_next + 1) & 7;
            r.store_pc = g_debug_last_store_pc;
            r.chcr = g_state.channels[2][CHCR];
            r.nodes = s.last_nodes;
            r.words = s.last_words;
            r.cycles = s.last_cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(s.last_cycles);
            r.polls = g_logs.gpu_ot_polls_this_walk;
            ++s.walks_cancelled;
            g_gpu_ws.gpu_ws_end_linked_list();
            dma_gpu_ll_cancel(&g_state.gpu_linked_list);
        }
    }
    if (n == 3 && g_state.cdrom_async.active) {
        // The history entry is closed while the job still counts as active, with MADR as the
        // address reached.
        history_close(false, ram_addr(g_state.channels[3][MADR]));
        g_state.cdrom_async = DmaAsyncJob{};
    }
    clear_delayed_complete(n);
}

void schedule_completion(int n, uint32_t words, uint64_t cycles) {
    // No time is charged during a render pass, so the completion happens at once instead of
    // waiting for cycles.
    if (g_psx_render_pass_active) {
        complete_transfer(n);
        return;
    }
    g_state.delayed_complete[n].active = 1;
    // The mask repeats the active flags with one bit per channel, so the two have to change
    // together.
    g_state.delayed_mask |= static_cast<uint8_t>(1u << n);
    g_state.delayed_complete[n].words = words;
    g_state.delayed_complete[n].cycles_left = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
    g_debug_hooks.event_ring_record_aux(kEvDmaSched, static_cast<uint32_t>(n), g_state.channels[n][CHCR]);
}

// ---- channel start ----

void try_execute(int n) {
    // A reference, not a copy: the changes below go straight into the register.
    uint32_t& chcr = g_state.channels[n][CHCR];
    if (!(chcr & kBusy)) return;
    if (n == 5 && ref_model_selected()) return;
    // Busy stays set while the channel is disabled, so the DPCR store that enables it can start it
    // later.
    if (!dpcr_enabled(n)) return;
    // Channel 6 needs the trigger bit as well as busy; the others start on busy alone.
    if (n == 6 && !(chcr & kTrigger)) return;
    // The trigger is used up by the start, except under the reference model, which finds it still
    // set.
    if (!ref_model_selected()) chcr &= ~kTrigger;
    // A transfer the reference model runs already goes on; a store only changed the register.
    if (dsm_channel_running(n)) return;

    const uint32_t words = transfer_words(n);
    g_state.dma_ch_initiator_pc[n] = g_debug_last_store_pc;
    trace('S', n, words, g_state.channels[n][MADR], 0, 0, dicr_read(), interrupts_get_i_stat());
    g_debug_hooks.event_ring_record_aux(kEvDmaKick, static_cast<uint32_t>(n), chcr);
    g_debug_hooks.event_ring_record_aux(kEvEnq, static_cast<uint32_t>(n + 1), words);

    const uint32_t bs = g_state.channels[n][BCR] & 0xFFFF;
    // Only a size times count product or a length from the CD-ROM can exceed 0x10000 words. The
    // largest product, 0x10000 * 0xFFFF, still fits in 32 bits, so the comparison sees the true
    // value.
    if ((sync_mode(n) == 1 || (n == 3 && bs == 0)) && words > kMaxWords) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", n, words,
                      g_state.channels[n][MADR], g_state.channels[n][BCR], chcr);
        psx_debug_fatal(msg);
    }

    // A row of 0 or more means the reference model takes over this transfer, and none of the
    // direct code below runs.
    if (const int row = dsm_kick_machine(n); row >= 0) {
        dsm_start(row);
        g_dma_cur_ch = -1;
        return;
    }

    uint32_t addr = ram_addr(g_state.channels[n][MADR]);
    exec_enter(n, addr);
    // Bit 0 gives the direction: set is RAM to device, clear is device to RAM.
    const bool from_ram = chcr & 1;
    switch (n) {
        case 0:
        case 1:
            // A job already under way keeps its counts; a second start does not begin it anew.
            if (!g_state.mdec_async[n].active) {
                g_state.mdec_async[n] = DmaAsyncJob{1, 0, words, words, 0, 0};
                if (n == 0) {
                    mdec_debug_dma_in_start(addr);
                } else {
                    mdec_debug_dma_out_start(addr);
                }
                g_state.mdec_async[n].started = 1;
            }
            break;
        case 2:
            if (sync_mode(2) == 2) {
                // A linked list can only be read from RAM, so the other direction completes
                // without moving a word.
                if (!from_ram) {
                    complete_transfer(2);
                } else {
                    start_gpu_linked_list();
                    if (g_console && !g_psx_render_pass_active) ll_advance_budget(kConsoleStartBurst);
                }
            } else if (from_ram) {
                // Only the job is set up here; its words move later, apart from an opening burst
                // under console timing.
                g_state.gpu_block = DmaAsyncJob{1, 0, words, words, 0, 0};
                gpu_fifo_start();
                // The due cycle depends on the timing mode. With chopping, the two 3-bit fields of
                // CHCR are powers of two, so a field of 3 means 8.
                const uint64_t now = psx_get_cycle_count();
                if (!g_console)
                    g_gpu_block_console_due = 0;
                else if (chopped_burst(chcr))
                    g_gpu_block_console_due =
                        dma_chop_bus_start(now, words, 1u << ((chcr >> 16) & 7), 1u << ((chcr >> 20) & 7));
                else
                    g_gpu_block_console_due = now + console_gpu_block_cycles(words, chcr, g_state.channels[2][BCR]);
                if (g_console) gpu_block_move(std::min(words, kConsoleStartBurst));
                // Taken after the opening burst, so only the words still to move are spread over
                // the remaining time.
                g_state.gpu_block.spread_words = g_state.gpu_block.remaining;
                // A deadline of 0 has already passed, so the new job is serviced without waiting
                // for the one computed before it existed.
                psx_next_service_cycle = 0;
                if (g_console && sync_mode(2) == 0 && !(chcr & 0x100)) gpu_burst_hold();
            } else if (sync_mode(2) == 1) {
                const uint32_t count = bs * (g_state.channels[2][BCR] >> 16);
                for (uint32_t i = 0; i < count; ++i) {
                    g_dma_cur_madr = addr;
                    psx_write_word(addr, gpu_read_gpuread());
                    addr = ram_step(addr, chcr);
                }
                g_state.channels[2][MADR] = addr & 0x00FFFFFF;
                if (count == 0) {
                    complete_transfer(2);
                } else {
                    // The words are already in RAM at this point and only the completion waits,
                    // one cycle a word unless console timing gives another figure.
                    schedule_completion(
                        2, count, g_console ? console_gpu_read_cycles(count, chcr, g_state.channels[2][BCR]) : count);
                }
            } else {
                complete_transfer(2);
            }
            break;
        case 3:
            if (!from_ram) {
                start_async_cdrom_transfer();
            } else {
                // The CD-ROM channel only writes to RAM. The other direction just drops busy and
                // trigger, with no flag and no interrupt.
                chcr &= ~(kBusy | kTrigger);
            }
            break;
        case 4: {
            const uint32_t start = addr;
            // All words are copied at once, so RAM or the SPU has the data before the channel
            // reports its end.
            for (uint32_t i = 0; i < words; ++i) {
                g_dma_cur_madr = addr;
                if (from_ram) {
                    spu_dma_write(psx_read_word(addr));
                } else {
                    psx_write_word(addr, spu_dma_read());
                }
                addr = ram_step(addr, chcr);
            }
            audio_trace_event(from_ram ? 8 : 11, static_cast<int>(words), start);
            g_state.channels[4][MADR] = addr & 0x00FFFFFF;
            // The end is reported after 48 cycles a word: 16 words take 768 cycles.
            schedule_completion(4, words, 48ull * words);
            break;
        }
        case 5:
            // No device is behind this channel here: words read from RAM are discarded, words
            // written to RAM are zero, and the end comes at once.
            for (uint32_t i = 0; i < words; ++i) {
                g_dma_cur_madr = addr;
                if (from_ram) {
                    (void)psx_read_word(addr);
                } else {
                    psx_write_word(addr, 0);
                }
                addr = ram_step(addr, chcr);
            }
            g_state.channels[5][MADR] = addr & 0x00FFFFFF;
            complete_transfer(5);
            break;
        case 6: {
            // Builds an empty ordering table from the top down, with each entry pointing to the
            // word below and the last holding the end mark. Three words from 0x1000 store 0x0FFC
            // at 0x1000, 0x0FF8 at 0x0FFC and the end mark at 0x0FF8. MADR keeps its starting
            // value.
            const uint32_t count = bs ? bs : 0x10000u;
            for (uint32_t i = 0; i < count; ++i) {
                g_dma_cur_madr = addr;
                psx_write_word(addr, i + 1 == count ? kEndOfList : ((addr - 4) & 0x00FFFFFF));
                addr = (addr - 4) & g_psx_ram_mask & 0x7FFFFF;
            }
            complete_transfer(6);
            break;
        }
        default: break;
    }
    exec_leave();
}

}  // namespace dma

using namespace dma;

// ---- what the reference model uses ----

uint32_t& dma_channel_reg(int ch, int reg) { return g_state.channels[ch][reg]; }
void dma_exec_enter(int ch, uint32_t address) { exec_enter(ch, address); }
void dma_exec_leave() { exec_leave(); }
void dma_complete_transfer(int ch) { complete_transfer(ch); }
void dma_bus_error(int ch) { bus_error(ch); }
void dma_cdrom_job_open() { start_async_cdrom_transfer(); }
void dma_cdrom_job_finish(uint32_t end_address) { finish_async_cdrom_transfer(end_address); }

// Abandons the sector job without completing the channel: CHCR and the interrupt flags stay as
// they are, and a pending completion is cleared.
void dma_cdrom_job_drop() {
    if (g_state.cdrom_async.active) history_close(false, ram_addr(g_state.channels[3][MADR]));
    g_state.cdrom_async = DmaAsyncJob{};
    clear_delayed_complete(3);
}

void dma_cdrom_job_word(uint32_t word) {
    history_note_word(word);
    // The count stops at 0, so extra words cannot wrap it around.
    if (g_state.cdrom_async.remaining) --g_state.cdrom_async.remaining;
}

// Returns false when no time may pass; in that case no cycles were charged and no device was
// serviced.
bool dma_charge_and_service(uint32_t cycles) {
    if (time_cannot_pass() || g_psx_render_pass_active) return false;
    charge_and_service(cycles);
    return true;
}

// ---- public interface ----

void dma_init() {
    g_state = DmaState{};
    g_console = psx_switches().core.console_timing;
    g_gpu_block_console_due = 0;
    g_dma_chop_bus = DmaChopBus{};
    g_gpu_fifo = DmaGpuFifo{};
    // The model must be selected before dsm_flags is asked below, because the reset value of DPCR
    // depends on it.
    dsm_select();
    // The machine resets the MDEC after the DMA controller, so its reference model counts as
    // selected by its switch (a name the MDEC does not know ends the run there).
    const bool mdec_model = !psx_switches().mdec.source_model.empty();
    // In 0x07654321 every digit is below 8, so the enable bit at the top of each channel's four
    // bits is clear and all channels start disabled, as they do with 0.
    g_state.dpcr = dsm_flags() != 0 || mdec_model ? 0 : 0x07654321;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    g_dma_cur_madr = g_dma_cur_bcr = g_dma_initiator_pc = 0;
    g_dma_cpu_read_wait = 0;
}

uint32_t dma_read(uint32_t addr) {
    if (addr == kDpcrAddr) return g_state.dpcr;
    if (addr == kDicrAddr) return dicr_read();
    if (addr >= kBase && addr < kBase + 0x70 && !(addr & 3)) {
        // Each channel takes 16 bytes, so offset 0x28 from kBase is channel 2, register 8.
        const int n = static_cast<int>((addr - kBase) >> 4);
        switch (addr & 0xF) {
            case 0: return g_state.channels[n][MADR];
            case 4: return g_state.channels[n][BCR];
            case 8:
                if (n == 2) {
                    // Counts how often a program polls the GPU channel, and separately how often
                    // while a walk is running; a cancelled walk records the latter.
                    ++g_logs.gpu_ot_stats.chcr_reads;
                    if (g_state.gpu_linked_list.active) {
                        ++g_logs.gpu_ot_stats.chcr_reads_in_walk;
                        ++g_logs.gpu_ot_polls_this_walk;
                    }
                }
                return dma_control_word(addr);
            // Offset 12 mirrors the control register under the reference model and reads 0
            // otherwise.
            default: return ref_model_selected() ? g_state.channels[n][CHCR] : 0;
        }
    }
    ++g_io_openbus_reads;
    return 0;
}

// Gives the control word without touching the poll counters that dma_read keeps. Bit 1 of channel
// 6 reads as set because that channel counts down.
uint32_t dma_control_word(uint32_t addr) {
    if (addr < kBase || addr >= kBase + 0x70 || (addr & 0xF) != 8) return 0;
    const int n = static_cast<int>((addr - kBase) >> 4);
    return g_state.channels[n][CHCR] | (n == 6 ? 2u : 0u);
}

// Answers a control register read early if stepping the devices cannot change the word. A result
// of 0 means that this is not known, and *value is left alone. With a null value only the question
// is answered and no poll is counted.
int dma_read_ahead(uint32_t addr, uint32_t* value) {
    // ref_model_selected() || rows_may_run(), the model's question asked once.
    if (addr < kBase || addr >= kBase + 0x70 || (addr & 0xF) != 8 || g_dsm_live || dma_src_active()) return 0;
    const int n = static_cast<int>((addr - kBase) >> 4);
    const uint32_t chcr = g_state.channels[n][CHCR];
    // Stepping ends a transfer only by clearing bits 24 and 28; with both clear only a store changes
    // the word. A started channel ends at a delayed completion, an event of the DMA's own that no
    // stepping short of the deadline reaches, unless a job moves its words as the devices step. The
    // GPU's block and walk move theirs only at their next step or when the GPU takes words again,
    // both events of the DMA's own.
    if (chcr & 0x11000000u) {
        if (n < 2 && g_state.mdec_async[n].active) return 0;
        if (n == 3 && g_state.cdrom_async.active) return 0;
    }
    if (value) *value = dma_read(addr);
    return 1;
}

namespace {

void store_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    // Only bits set in mask come from the store: value 0xAB00 with mask 0xFF00 replaces the second
    // byte and keeps the rest.
    auto merge = [&](uint32_t old) { return (value & mask) | (old & ~mask); };
    if (addr == kDpcrAddr) {
        const uint32_t before = g_state.dpcr;
        g_state.dpcr = merge(g_state.dpcr);
        // A channel started while its enable was off starts when the enable comes on.
        for (int n = 0; n < 7; ++n)
            if (!((before >> (4 * n + 3)) & 1) && dpcr_enabled(n) && (g_state.channels[n][CHCR] & kBusy))
                try_execute(n);
        return;
    }
    if (addr == kDicrAddr) {
        const uint32_t before = dicr_read();
        const uint32_t istat = interrupts_get_i_stat();
        if (ref_model_selected()) value &= ~0x40u;
        // Bits 24-30 are cleared by writing 1 to them, while the other writable bits take the
        // stored value. Writing 0x04000000 thus clears the flag of channel 2, and writing 0 there
        // leaves it set.
        const uint32_t old = g_state.dicr;
        // Bits 6-14 do not exist and read 0.
        g_state.dicr = (old ^ ((value ^ old) & mask & 0x00FF803F)) & ~(value & mask & 0x7F000000);
        raise_on_rising(before);
        trace('W', -1, 0, kDicrAddr, value, mask, before, istat);
        return;
    }
    if (addr < kBase || addr >= kBase + 0x70 || (addr & 3)) {
        ++g_io_openbus_writes;
        return;
    }
    const int n = static_cast<int>((addr - kBase) >> 4);
    switch (addr & 0xF) {
        case 0: g_state.channels[n][MADR] = merge(g_state.channels[n][MADR]) & 0x00FFFFFF; return;
        case 4: g_state.channels[n][BCR] = merge(g_state.channels[n][BCR]); return;
        // Under the reference model a store to offset 12 goes on as a store to the control
        // register; otherwise it is ignored.
        case 12:
            if (!ref_model_selected()) return;
            break;
        default: break;
    }
    uint32_t merged = merge(g_state.channels[n][CHCR]);
    // The order-table channel only has its start, trigger and pause bits; it always counts down.
    if (n == 6) merged = (merged & 0x51000000u) | 2u;
    // While a list is being walked the store is handled separately, so it cannot restart or cancel
    // the walk through the code below.
    if (n == 2 && g_state.gpu_linked_list.active) {
        chcr2_store_during_walk(merged, mask);
        return;
    }
    g_state.channels[n][CHCR] = merged;
    // A narrow store that does not reach the busy bit, such as one with mask 0x0000FFFF, changes
    // the register but neither starts nor stops the channel.
    if (!(mask & kBusy)) return;
    // A transfer the reference model is running reacts only to busy being cleared; setting it
    // again does not restart it.
    if (dsm_channel_running(n)) {
        if (!(merged & kBusy)) dsm_stop_channel(n);
        return;
    }
    if (merged & kBusy) {
        try_execute(n);
    } else {
        // Clearing busy abandons the transfer, so no completion or interrupt follows.
        cancel_async_transfer(n);
    }
}

}  // namespace

// While the reference model is active, each store is bracketed by its two hooks, which must stay
// paired around the change.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    if (!dma_src_active()) {
        store_masked(addr, value, mask);
        return;
    }
    dsm_before_store();
    store_masked(addr, value, mask);
    dsm_after_store();
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }
uint32_t dma_get_dpcr() { return g_state.dpcr; }
uint32_t dma_get_dicr() { return dicr_read(); }

// Bit n stands for channel n. A channel that is busy but still waiting for its DPCR enable is
// counted too.
uint32_t dma_channels_busy_mask() {
    uint32_t m = 0;
    for (int n = 0; n < 7; ++n)
        if (g_state.channels[n][CHCR] & kBusy) m |= 1u << n;
    return m;
}

uint32_t dma_cdrom_transfer_active() {
    const uint32_t chcr = g_state.channels[3][CHCR];
    // The job alone is not enough: the channel must also be busy, enabled and set to write to RAM.
    return (g_state.cdrom_async.active && (chcr & kBusy) && !(chcr & 1) && dpcr_enabled(3)) ? 1 : 0;
}

uint32_t dma_gpu_linked_list_active() { return g_state.gpu_linked_list.active ? 1 : 0; }
