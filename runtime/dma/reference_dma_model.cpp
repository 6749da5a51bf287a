// The reference-timing DMA model: selected channels move on a grid of 128 guest cycles, each
// running transfer earning the elapsed cycles as credit and spending it on words and block
// overheads at fixed costs; a transfer that holds the bus halts the CPU.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dma_internal.h"
#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/dma_context.h"
#include "psx/gpu.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/source_gpu_runtime.h"
#include "psx/spu.h"
#include "psx/switches.h"

// Whether the model takes part at all. dsm_select sets it from the chosen switches; apply_rows and
// dma_src_perturb can only raise it, so state brought in from outside counts even where no switch
// asked for the model.
bool g_dsm_live = false;

namespace {

constexpr uint32_t kTrigger = 1u << 28;
constexpr uint32_t kEndOfList = 0x00FFFFFF;
constexpr int32_t kCreditMax = 1 << 30;
// Used by row_valid alone, as the lowest debt a restored row may carry. Running rows stay far
// above it: steps begin with at least 1 credit and the dearest word costs 48, which leaves -47.
constexpr int32_t kCreditMin = -2048;
constexpr uint32_t kWaitMax = 200;
// The limit on what dsm_stop_channel still moves: counted in words for a linked list, in cycles of
// cost for a block row.
constexpr uint32_t kStopBudget = 2048;

// The order is part of the saved layout, since write_rows stores the rows by index. kMdecIn and
// kMdecOut must stay adjacent because row - kMdecIn indexes s_mdec_row_begin.
enum Row { kOtc, kUpload, kLl, kCd, kSpu, kMdecIn, kMdecOut, kRows };
// Channel 2 has two rows, so a search by channel has to look at every row and not stop at the
// first match that is idle.
constexpr int dsm_channel[kRows] = {6, 2, 2, 3, 4, 0, 1};
const char* const kRowNames[kRows] = {"otc", "upload", "ll", "cd", "spu", "mdec_in", "mdec_out"};

// One transfer's progress. A row with stage 0 must start a block or node next; with stage 1 it is
// inside one and has words_left to move from cursor. All zero, apart from served_until, means
// idle.
struct DmaSourceRow {
    uint8_t running;
    // Derived by eval_halt_stall from the row and its CHCR; it is stale until that runs after a
    // change to either.
    uint8_t halts_cpu;
    uint8_t stage;
    // Set when a block or node could not start, for want of the trigger or a ready device. The row
    // stays running and asks again at its next service.
    uint8_t held;
    uint32_t cursor;
    uint32_t words_left;
    uint32_t blk_words;
    uint32_t blk_pos;
    uint32_t node_count;
    // The address of the last node read by a linked list, or the start of the current block in
    // sync mode 1.
    uint32_t link;
    // Cycles the row may still spend. Steps run while it is above zero, so the last one can
    // overdraw it; the debt is paid from the next cycles earned.
    int32_t credit;
    // The guest cycle up to which credit has been earned. Idle rows are moved along too, so a
    // later start earns nothing for the idle time.
    uint64_t served_until;
};

// The model, reset whole by dsm_select at every dma_init.
struct DsmState {
    DmaSourceRow rows[kRows];
    // The wait as last computed. g_dma_cpu_read_wait is the published copy, which may lag behind
    // it while the reference GPU runtime is on.
    uint32_t dsm_wait_live;
    uint64_t dsm_mdec_clock;
    // Set between dsm_before_store and dsm_after_store, so that a store brings the model up to
    // date once.
    uint32_t dsm_write_serviced;
    uint32_t gpu_upload_source_model, gpu_ll_source_model, gpu_ll_quad, cd_source_model, otc_source_model,
        dsm_spu_model;
};
DsmState s_dsm;

// Ends the process with status 2. Callers rely on it not returning and carry no error path of
// their own.
[[noreturn]] void model_fail(const char* message) {
    std::fprintf(stderr, "[dma-model] %s\n", message);
    std::fflush(stderr);
    std::exit(2);
}

uint32_t& reg(int ch, int r) { return dma_channel_reg(ch, r); }
uint64_t now() { return psx_get_cycle_count(); }
uint32_t ram_addr(uint32_t a) { return a & g_psx_ram_mask & 0x7FFFFC; }

bool any_running() {
    for (const DmaSourceRow& r : s_dsm.rows)
        if (r.running) return true;
    return false;
}

// The latest time base among all rows, running or not; the next grid edge is counted from it.
uint64_t last_served() {
    uint64_t last = 0;
    for (const DmaSourceRow& r : s_dsm.rows)
        if (r.served_until > last) last = r.served_until;
    return last;
}

// Clears a row at the end of its transfer; its time base stays.
void clear_row(DmaSourceRow& r) {
    const uint64_t served = r.served_until;
    r = DmaSourceRow{};
    r.served_until = served;
}

// Recomputes both ways the model slows the CPU: a full halt, and a wait on reads. It must run
// after anything that changes a row or a channel register, since the other functions read its
// stored results.
void eval_halt_stall() {
    bool halted = false;
    for (int i = 0; i < kRows; ++i) {
        DmaSourceRow& r = s_dsm.rows[i];
        // A halt needs a block under way in sync mode 0 without chopping (CHCR bits 8 to 10
        // clear). Linked lists are left out whatever their CHCR says.
        r.halts_cpu = i != kLl && r.running && r.stage && r.words_left && !(reg(dsm_channel[i], DMA_CHCR) & 0x700);
        halted = halted || r.halts_cpu;
    }
    uint32_t wait = 0;
    const uint32_t chcr = reg(2, DMA_CHCR);
    // The wait applies only when nothing halts the CPU, to channel 2 in sync mode 1 without
    // chopping, and from RAM only if the GPU reports itself ready.
    if (!halted && s_dsm.rows[kUpload].running && (chcr & 0x700) == 0x200 &&
        (!(chcr & 1) || gpu_dma_source_ll_ready() > 0)) {
        const uint32_t bs = reg(2, DMA_BCR) & 0xFFFF;
        // One less than the block size, capped: 16 words give 15, 512 words give 200, and a size
        // field of 0 gives no wait.
        wait = bs ? (bs - 1 < kWaitMax ? bs - 1 : kWaitMax) : 0;
    }
    s_dsm.dsm_wait_live = wait;
    if (!source_gpu_runtime_active()) g_dma_cpu_read_wait = wait;
}

// Ends the row without a normal completion. cursor and the counters keep their values for
// inspection, and the CD-ROM job is dropped before the error is raised. The caller must stop
// stepping the row afterwards.
void bus_error_row(int row) {
    DmaSourceRow& r = s_dsm.rows[row];
    r.running = r.halts_cpu = r.stage = r.held = 0;
    r.words_left = 0;
    r.credit = 0;
    if (row == kCd) dma_cdrom_job_drop();
    dma_bus_error(dsm_channel[row]);
}

// ---- steps ----

void otc_steps() {
    // Writes an ordering table downwards, one cycle a word, each word pointing to the one below.
    // With MADR 0x1000 and 3 words, 0x1000 receives 0xFFC, 0xFFC receives 0xFF8, and 0xFF8
    // receives the end marker.
    DmaSourceRow& r = s_dsm.rows[kOtc];
    while (r.running && r.credit > 0) {
        if (!r.stage) {
            if (!(reg(6, DMA_CHCR) & kTrigger)) {
                r.held = 1;
                return;
            }
            const uint32_t bs = reg(6, DMA_BCR) & 0xFFFF;
            r.held = 0;
            ++r.node_count;
            r.stage = 1;
            r.words_left = r.blk_words = bs ? bs : 0x10000u;
            r.cursor = reg(6, DMA_MADR) & 0x00FFFFFF;
            continue;
        }
        // Checked at every word because the cursor moves: stepping down from address 0 wraps to
        // 0xFFFFFC, which has bit 23 set and ends the transfer in a bus error.
        if (r.cursor & 0x800000) {
            bus_error_row(kOtc);
            return;
        }
        const uint32_t address = ram_addr(r.cursor);
        g_dma_cur_madr = address;
        psx_write_word(address, r.words_left == 1 ? kEndOfList : ((r.cursor - 4) & 0x1FFFFF));
        r.cursor = (r.cursor - 4) & 0x00FFFFFF;
        --r.words_left;
        ++r.blk_pos;
        --r.credit;
        if (r.words_left == 0) {
            // The row is cleared first, so the completion already finds the channel idle.
            clear_row(r);
            dma_complete_transfer(6);
            return;
        }
    }
}

// The commands the bounded profile admits by their top byte: 0x00, 0x01 and the drawing settings
// 0xE1 to 0xE6. None of them draws.
bool bounded_command(uint32_t word) {
    const uint32_t top = word >> 24;
    return top == 0x00 || top == 0x01 || (top >= 0xE1 && top <= 0xE6);
}

// Sends one word of the current node to GP0; false after a bus error.
bool ll_word(DmaSourceRow& r, bool check) {
    if (r.cursor & 0x800000) {
        bus_error_row(kLl);
        return false;
    }
    const uint32_t address = r.cursor & 0x1FFFFC;
    const uint32_t word = psx_read_word(address);
    // Applied only without the reference GPU runtime. dsm_stop_channel passes check as false, so
    // finishing an open node does not end the process over a command.
    if (check && !source_gpu_runtime_active() && !bounded_command(word))
        model_fail("source GPU linked list: command outside the bounded profile");
    g_dma_cur_madr = address;
    gpu_set_gp0_source(address);
    gpu_write_gp0(word);
    r.cursor = (r.cursor + 4) & 0x00FFFFFF;
    --r.words_left;
    ++r.blk_pos;
    return true;
}

// Walks the list in MADR. A node with words costs 15 cycles plus 1 a word, an empty one 10. From
// the starting credit of 64, three nodes of 4 words leave 7; the fourth header takes that to -8,
// and its words wait for the next service.
void ll_steps() {
    DmaSourceRow& r = s_dsm.rows[kLl];
    while (r.running && r.credit > 0) {
        if (r.stage) {
            if (!ll_word(r, true)) return;
            --r.credit;
            if (r.words_left) continue;
            r.stage = 0;
        } else {
            if (reg(2, DMA_CHCR) & 1) {
                const int ready = gpu_dma_source_ll_ready();
                if (ready == 0) {
                    // Nothing of the node has been read yet, so the next service can ask again
                    // from the same MADR.
                    r.held = 1;
                    return;
                }
                if (ready < 0) model_fail("source GPU linked list: GPU state outside the profile");
            }
            r.held = 0;
            const uint32_t address = reg(2, DMA_MADR);
            if (address & 0x800000) {
                bus_error_row(kLl);
                return;
            }
            const uint32_t header = psx_read_word(address & 0x1FFFFC);
            // MADR moves to the next link before this node's words go out. The node's own place
            // lives on in cursor and link.
            reg(2, DMA_MADR) = header & 0x00FFFFFF;
            gpu_set_gp0_linked_list_node(address, static_cast<int>(header >> 24));
            ++r.node_count;
            r.link = address & 0x00FFFFFF;
            r.cursor = (address + 4) & 0x00FFFFFF;
            r.words_left = r.blk_words = header >> 24;
            r.blk_pos = 0;
            if (r.words_left) {
                r.credit -= 15;
                r.stage = 1;
                // Skips the end test below: MADR may already hold the end marker while the last
                // node's words are still to be sent.
                continue;
            }
            r.credit -= 10;
        }
        // Only the exact value 0xFFFFFF ends the list normally. Any other link with bit 23 set
        // becomes a bus error at the next header.
        if (reg(2, DMA_MADR) == kEndOfList) {
            clear_row(r);
            dma_complete_transfer(2);
            return;
        }
    }
}

// Asked once at the start of a block, not for each word. In sync mode 0 the whole transfer is one
// block, so it is asked once in all.
bool block_ready(int row, bool from_ram) {
    switch (row) {
        case kUpload:
            // A VRAM upload the GPU expects takes its words; otherwise the GPU must be between packets.
            return !from_ram || gpu_dma_vram_upload_words() > 0 || gpu_dma_source_ll_ready() > 0;
        case kMdecIn: return mdec_dma_write_ready() != 0;
        case kMdecOut: return mdec_dma_read_ready() != 0;
        default: return true;
    }
}

// Moves one word of a block row; the word's cost, or -1 after a bus error.
int block_word(int row) {
    DmaSourceRow& r = s_dsm.rows[row];
    const int ch = dsm_channel[row];
    const uint32_t chcr = reg(ch, DMA_CHCR);
    const bool from_ram = chcr & 1;
    // In this mode MADR and BCR are the live position. They are reloaded before each word and
    // written back after it, so the registers show the progress and a change to them takes effect
    // at the next word.
    const bool chopped_mode0 = ((chcr >> 9) & 3) == 0 && (chcr & 0x100);
    if (chopped_mode0) {
        const uint32_t bs = reg(ch, DMA_BCR) & 0xFFFF;
        r.cursor = reg(ch, DMA_MADR) & 0x00FFFFFF;
        r.words_left = bs ? bs : 0x10000u;
    }
    if (r.cursor & 0x800000) {
        bus_error_row(row);
        return -1;
    }
    const uint32_t address = ram_addr(r.cursor);
    g_dma_cur_madr = address;
    // A chopped word costs 8 cycles instead of 1. The CD-ROM and SPU cases below replace this with
    // their own cost.
    int cost = (chcr & 0x100) ? 8 : 1;
    switch (ch) {
        case 0:
            if (from_ram) {
                mdec_dma_write_word(psx_read_word(address));
            } else {
                psx_write_word(address, 0);
            }
            break;
        case 1:
            if (from_ram) {
                (void)psx_read_word(address);
            } else {
                int32_t offset = 0;
                const uint32_t word = mdec_source_dma_read(&offset);
                // The MDEC gives each word an offset in words from the cursor: 3 places it 12
                // bytes on, -2 places it 8 bytes back. The cursor itself still moves one word at a
                // time.
                const uint32_t placed = ram_addr(r.cursor + 4u * static_cast<uint32_t>(offset));
                g_dma_cur_madr = placed;
                psx_write_word(placed, word);
            }
            break;
        case 2:
            if (from_ram) {
                gpu_set_gp0_source(address);
                gpu_write_gp0(psx_read_word(address));
            } else {
                psx_write_word(address, gpu_read_gpuread());
            }
            break;
        case 3:
            if (from_ram) {
                (void)psx_read_word(address);
                cost = 1;
            } else {
                const uint32_t word = cdrom_dma_read_padded();
                psx_write_word(address, word);
                dma_cdrom_job_word(word);
                dirty_ram_mark_executable_range(address, 4);
                // At 9 cycles a word, 512 words cost 4,608 cycles, the credit of 36 grid steps.
                cost = 9;
            }
            break;
        default:
            if (from_ram) {
                spu_dma_write(psx_read_word(address));
            } else {
                psx_write_word(address, spu_dma_read());
            }
            // A grid step's 128 cycles buy 3 words and leave a debt of 16; the next buys 3 and
            // leaves 32, the third buys 2 and leaves none. That is 8 words in 384 cycles, so
            // carrying the debt keeps the average at 48.
            cost = 48;
            break;
    }
    // CHCR bit 1 selects downward steps. The address wraps at 24 bits, so a step below 0 is caught
    // by the bit 23 test at the next word.
    r.cursor = ((chcr & 2) ? r.cursor - 4 : r.cursor + 4) & 0x00FFFFFF;
    --r.words_left;
    ++r.blk_pos;
    if (chopped_mode0) {
        reg(ch, DMA_MADR) = r.cursor;
        // After the last word this writes 0, which would read back as 0x10000 words. block_steps
        // must therefore test words_left and finish before calling block_word again.
        reg(ch, DMA_BCR) = (reg(ch, DMA_BCR) & 0xFFFF0000u) | (r.words_left & 0xFFFF);
    }
    return cost;
}

// Where each MDEC row's transfer began, for the MDEC's event ring only (not part of the state).
uint32_t s_mdec_row_begin[2];

void finish_block_row(int row) {
    DmaSourceRow& r = s_dsm.rows[row];
    const int ch = dsm_channel[row];
    // Saved because clear_row wipes it, while the MDEC events and the CD-ROM job still need the
    // end address.
    const uint32_t cursor = r.cursor;
    if (row == kMdecIn || row == kMdecOut) {
        const uint32_t begin = s_mdec_row_begin[row - kMdecIn];
        // The distance works in either direction: from 0x1000 to 0x1080 is 32 words, and so is the
        // way back.
        const uint32_t words = ((cursor > begin ? cursor - begin : begin - cursor) & 0x00FFFFFF) / 4;
        if (row == kMdecIn)
            mdec_debug_dma_in_end(cursor, words);
        else
            mdec_debug_dma_out_end(cursor, words);
    }
    clear_row(r);
    // A CD-ROM transfer to RAM ends through its job, which is given the end address; the others,
    // and a CD-ROM channel run from RAM, complete directly.
    if (row == kCd && !(reg(3, DMA_CHCR) & 1)) {
        dma_cdrom_job_finish(cursor);
    } else {
        dma_complete_transfer(ch);
    }
}

// Alternates between starting a block and moving its words until credit runs out, the device is
// not ready or the transfer ends. Sync mode 1 repeats this for each block; sync mode 0 has a
// single one.
void block_steps(int row) {
    DmaSourceRow& r = s_dsm.rows[row];
    const int ch = dsm_channel[row];
    while (r.running && r.credit > 0) {
        const uint32_t chcr = reg(ch, DMA_CHCR);
        const bool mode1 = ((chcr >> 9) & 3) == 1;
        if (!r.stage) {
            if (!block_ready(row, chcr & 1)) {
                r.held = 1;
                return;
            }
            const uint32_t bs = reg(ch, DMA_BCR) & 0xFFFF;
            r.held = 0;
            r.stage = 1;
            ++r.node_count;
            r.blk_pos = 0;
            r.words_left = r.blk_words = bs ? bs : 0x10000u;
            r.cursor = reg(ch, DMA_MADR) & 0x00FFFFFF;
            if (mode1) {
                // The count drops when a block starts, so a count of 1 becomes 0 and marks the
                // last block. A count of 0 wraps to 0xFFFF, which makes 65,536 blocks in all.
                const uint32_t ba = (reg(ch, DMA_BCR) >> 16) - 1;
                reg(ch, DMA_BCR) = (reg(ch, DMA_BCR) & 0xFFFF) | (ba & 0xFFFF) << 16;
                r.link = r.cursor;
                if (row == kUpload) r.credit -= 7;
            }
            continue;
        }
        const int cost = block_word(row);
        // bus_error_row has already stopped the row, so nothing more may be charged or finished
        // here.
        if (cost < 0) return;
        r.credit -= cost;
        if (r.words_left) continue;
        if (mode1) {
            // In sync mode 1 MADR moves on a whole block at a time. The next block loads its
            // cursor from it, after a fresh readiness test.
            reg(ch, DMA_MADR) = r.cursor;
            r.stage = 0;
            if (reg(ch, DMA_BCR) >> 16) continue;
        }
        finish_block_row(row);
        return;
    }
}

void take_steps(int row) {
    DmaSourceRow& r = s_dsm.rows[row];
    dma_exec_enter(dsm_channel[row], r.cursor);
    if (row == kOtc) {
        otc_steps();
    } else if (row == kLl) {
        ll_steps();
    } else {
        block_steps(row);
    }
    dma_exec_leave();
}

// Runs the MDEC in steps of 128 cycles. After 4,096 of them (524,288 cycles) the rest goes in
// steps of up to 0x7FFFFFFF, which bounds the loop after a long gap.
void advance_mdec_to(uint64_t t) {
    uint32_t steps = 0;
    while (s_dsm.dsm_mdec_clock < t) {
        const uint64_t left = t - s_dsm.dsm_mdec_clock;
        uint64_t step = steps < 4096 ? 128 : 0x7FFFFFFF;
        if (step > left) step = left;
        mdec_source_advance(static_cast<uint32_t>(step));
        s_dsm.dsm_mdec_clock += step;
        ++steps;
    }
}

// Serves every row at time t. The MDEC is brought to t first, so its rows see what it can take or
// give at that moment; the halt and wait are computed last, from the final state.
void serve_at(uint64_t t) {
    if (mdec_source_active()) {
        advance_mdec_to(t);
    } else if (s_dsm.dsm_mdec_clock < t) {
        s_dsm.dsm_mdec_clock = t;
    }
    // A fixed order, with the MDEC's input first and the ordering table last. Rows served later
    // see the RAM and registers as the earlier ones left them, so changing the order can change
    // results.
    static const int kOrder[kRows] = {kMdecIn, kMdecOut, kUpload, kLl, kCd, kSpu, kOtc};
    for (int row : kOrder) {
        DmaSourceRow& r = s_dsm.rows[row];
        if (r.served_until < t) {
            if (r.running) {
                uint64_t earned = t - r.served_until;
                if (earned > uint64_t(kCreditMax)) earned = kCreditMax;
                const int64_t credit = int64_t(r.credit) + int64_t(earned);
                // Summed in 64 bits and capped, so a long gap cannot overflow the 32-bit credit.
                r.credit = credit > kCreditMax ? kCreditMax : static_cast<int32_t>(credit);
            }
            r.served_until = t;
        }
        if (!r.running) continue;
        take_steps(row);
        // Unspent credit is not carried; a debt is.
        if (r.running && r.credit > 0) r.credit = 0;
    }
    eval_halt_stall();
}

// Brings the model to now: the grid edges, then now itself unless a row was served there.
void bring_to(uint64_t t, bool grid) {
    if (grid) dsm_service_edges(t);
    // Time already served is not served again; only the halt and wait are refreshed, since
    // registers may have changed.
    if (last_served() < t) {
        serve_at(t);
    } else {
        eval_halt_stall();
    }
}

// The CPU waits while a row holds the bus, one grid step at a time.
void stall_cpu() {
    // The depth and current channel are set aside so that work done while the cycles pass runs as
    // if outside a DMA step. They are restored at the end for the dsm_start that called this.
    const int32_t depth = g_dma_exec_depth;
    const int32_t ch = g_dma_cur_ch;
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    while (dma_cpu_source_halted()) {
        const uint64_t before = now();
        // The next multiple of 128 after now: at cycle 1000 it is 1024, so 24 cycles are charged;
        // at 1024 it is 1152.
        const uint64_t edge = (before & ~uint64_t(127)) + 128;
        if (!dma_charge_and_service(static_cast<uint32_t>(edge - before))) break;
        dsm_service_edges(now());
        // A clock that did not move would keep the loop running for ever.
        if (now() == before) break;
    }
    g_dma_exec_depth = depth;
    g_dma_cur_ch = ch;
}

// ---- section tails ----

constexpr uint32_t kMdecTailBytes = 56;
// The tag, flags and RAM size take 12 bytes and write_rows 296. Like the MDEC tail (12 bytes and
// two rows of 22), it is a fixed number that must change with the writers.
constexpr uint32_t kModelTailBytes = 308;
constexpr uint32_t kRowBytes = 40;

void put(uint8_t*& p, const void* v, size_t n) {
    std::memcpy(p, v, n);
    p += n;
}
template <typename T>
T get(const uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

// Four bytes, six words, the credit and the 8-byte time base make kRowBytes. get_row must read the
// same fields in the same order.
void put_row(uint8_t*& p, const DmaSourceRow& r) {
    put(p, &r.running, 1);
    put(p, &r.halts_cpu, 1);
    put(p, &r.stage, 1);
    put(p, &r.held, 1);
    for (const uint32_t* v : {&r.cursor, &r.words_left, &r.blk_words, &r.blk_pos, &r.node_count, &r.link}) put(p, v, 4);
    put(p, &r.credit, 4);
    put(p, &r.served_until, 8);
}

DmaSourceRow get_row(const uint8_t*& p) {
    DmaSourceRow r{};
    r.running = get<uint8_t>(p);
    r.halts_cpu = get<uint8_t>(p);
    r.stage = get<uint8_t>(p);
    r.held = get<uint8_t>(p);
    for (uint32_t* v : {&r.cursor, &r.words_left, &r.blk_words, &r.blk_pos, &r.node_count, &r.link})
        *v = get<uint32_t>(p);
    r.credit = get<int32_t>(p);
    r.served_until = get<uint64_t>(p);
    return r;
}

// A shorter form of 22 bytes. dsm_tail_read rebuilds the block size, position, link and halt from
// the channel registers.
void put_mdec_row(uint8_t*& p, const DmaSourceRow& r) {
    put(p, &r.running, 1);
    put(p, &r.stage, 1);
    put(p, &r.cursor, 4);
    put(p, &r.words_left, 4);
    put(p, &r.credit, 4);
    put(p, &r.served_until, 8);
}

DmaSourceRow get_mdec_row(const uint8_t*& p) {
    DmaSourceRow r{};
    r.running = get<uint8_t>(p);
    r.stage = get<uint8_t>(p);
    r.cursor = get<uint32_t>(p);
    r.words_left = get<uint32_t>(p);
    r.credit = get<int32_t>(p);
    r.served_until = get<uint64_t>(p);
    return r;
}

// Refuses a row the steps could not have left behind: flags other than 0 or 1, an idle row inside
// a block, addresses over 24 bits, or a time base later than the MDEC clock, which serve_at
// advances first.
bool row_valid(const DmaSourceRow& r, uint64_t clock) {
    if (r.running > 1 || r.halts_cpu > 1 || r.stage > 1 || r.held > 1) return false;
    if (!r.running && (r.halts_cpu || r.stage)) return false;
    if (r.cursor > 0x00FFFFFF || r.link > 0x00FFFFFF) return false;
    if (r.words_left > 0x10000 || r.blk_words > 0x10000) return false;
    if (r.credit < kCreditMin || r.credit > kCreditMax) return false;
    return r.served_until <= clock;
}

// The 296 bytes of rows, waits and MDEC clock, as the model tail and the wire section carry them.
void write_rows(uint8_t* p) {
    for (const DmaSourceRow& r : s_dsm.rows) put_row(p, r);
    put(p, &s_dsm.dsm_wait_live, 4);
    put(p, &g_dma_cpu_read_wait, 4);
    put(p, &s_dsm.dsm_mdec_clock, 8);
}

// Holds a decoded image until all of it has been checked, so a refused one leaves the running
// model untouched.
struct RowsImage {
    DmaSourceRow rows[kRows];
    uint32_t wait_live, wait_published;
    uint64_t clock;
};

bool read_rows(const uint8_t* p, RowsImage& img) {
    for (DmaSourceRow& r : img.rows) r = get_row(p);
    img.wait_live = get<uint32_t>(p);
    img.wait_published = get<uint32_t>(p);
    img.clock = get<uint64_t>(p);
    if (img.wait_live > kWaitMax || img.wait_published > kWaitMax) return false;
    for (const DmaSourceRow& r : img.rows)
        if (!row_valid(r, img.clock)) return false;
    return true;
}

// Takes the halts and waits as stored instead of recomputing them, so they match the moment the
// image was written.
void apply_rows(const RowsImage& img) {
    for (int i = 0; i < kRows; ++i) {
        s_dsm.rows[i] = img.rows[i];
        if (img.rows[i].running) g_dsm_live = true;
    }
    s_dsm.dsm_wait_live = img.wait_live;
    g_dma_cpu_read_wait = img.wait_published;
    s_dsm.dsm_mdec_clock = img.clock;
}

bool same_mdec_fields(const DmaSourceRow& a, const DmaSourceRow& b) {
    return a.running == b.running && a.stage == b.stage && a.cursor == b.cursor && a.words_left == b.words_left &&
           a.credit == b.credit && a.served_until == b.served_until;
}

}  // namespace

// ---- inside the DMA module ----

void dsm_select() {
    const PsxSwitches& sw = psx_switches();
    const bool route = psx_reference_models_allowed(sw);
    s_dsm = DsmState{};
    if (const std::string& m = sw.gpu.dma_model; !m.empty()) {
        const bool ll = m == "octoshock-2.2.2-bounded-linked-list" || m == "octoshock-2.2.2-bounded-quad";
        if (!route || (!ll && m != "octoshock-2.2.2-vram-upload"))
            model_fail("invalid source GPU model or missing route");
        // Any of the GPU models also brings in the SPU row; there is no separate switch for it
        // here.
        s_dsm.gpu_upload_source_model = s_dsm.dsm_spu_model = 1;
        s_dsm.gpu_ll_source_model = ll ? 1 : 0;
        s_dsm.gpu_ll_quad = m == "octoshock-2.2.2-bounded-quad" ? 1 : 0;
    }
    if (const std::string& m = sw.cdrom.dma_model; !m.empty()) {
        if (!route || m != "octoshock-2.2.2") model_fail("invalid source CD model or missing route");
        s_dsm.cd_source_model = 1;
    }
    if (const std::string& m = sw.input_route.dma_model; !m.empty()) {
        if (!route || m != "octoshock-2.2.2-otc") model_fail("invalid source OTC model or missing route");
        s_dsm.otc_source_model = 1;
    }
    const uint64_t t = now();
    // Time bases start at the current cycle; from zero, the first service would count all the time
    // since then.
    for (DmaSourceRow& r : s_dsm.rows) r.served_until = t;
    s_dsm.dsm_mdec_clock = t;
    g_dma_cpu_read_wait = 0;
    // The MDEC is reset after the controller: its model counts by its switch.
    g_dsm_live = s_dsm.gpu_upload_source_model || s_dsm.gpu_ll_source_model || s_dsm.cd_source_model ||
                 s_dsm.otc_source_model || s_dsm.dsm_spu_model || !sw.mdec.source_model.empty() ||
                 mdec_source_active() || source_gpu_runtime_active();
}

// The row that will run a channel, or -1 where the model does not take it. Channel 2 gets the
// linked-list row only in sync mode 2 with that model on; otherwise it falls to the upload row,
// for which dsm_start refuses sync modes 2 and 3.
int dsm_kick_machine(int ch) {
    switch (ch) {
        case 0: return mdec_source_active() ? kMdecIn : -1;
        case 1: return mdec_source_active() ? kMdecOut : -1;
        case 2:
            if (((reg(2, DMA_CHCR) >> 9) & 3) == 2 && s_dsm.gpu_ll_source_model) return kLl;
            return s_dsm.gpu_upload_source_model ? kUpload : -1;
        case 3: return s_dsm.cd_source_model ? kCd : -1;
        case 4: return s_dsm.dsm_spu_model ? kSpu : -1;
        case 6: return s_dsm.otc_source_model ? kOtc : -1;
        default: return -1;
    }
}

int dsm_channel_running(int ch) {
    for (int i = 0; i < kRows; ++i)
        if (dsm_channel[i] == ch && s_dsm.rows[i].running) return 1;
    return 0;
}

void dsm_start(int row) {
    const int ch = dsm_channel[row];
    const uint32_t chcr = reg(ch, DMA_CHCR);
    const uint32_t mode = (chcr >> 9) & 3;
    const bool from_ram = chcr & 1;
    dma_exec_enter(ch, reg(ch, DMA_MADR));
    if (row == kLl && !from_ram) model_fail("source GPU linked list: direction to RAM");
    if (row != kOtc && row != kLl && mode >= 2) model_fail("source DMA: SyncMode 2/3 outside channel 2");
    if (row == kUpload && mode == 1 && from_ram) {
        const uint32_t bs = reg(2, DMA_BCR) & 0xFFFF, ba = reg(2, DMA_BCR) >> 16;
        // Zero counts as 0x10000 in either field, hence the 64-bit product. 16 words by 64 blocks
        // need 1,024 words expected by the GPU; both fields zero is refused outright.
        const uint64_t need = uint64_t(bs ? bs : 0x10000u) * (ba ? ba : 0x10000u);
        if ((bs == 0 && ba == 0) || gpu_dma_vram_upload_words() < need)
            model_fail("source GPU upload: the GPU is not expecting this many VRAM words");
    }
    if (row == kCd && !from_ram) dma_cdrom_job_open();
    if (row == kSpu) {
        const uint32_t bs = reg(4, DMA_BCR) & 0xFFFF, ba = reg(4, DMA_BCR) >> 16;
        const uint32_t words = mode == 1 ? (bs ? bs : 0x10000u) * (ba ? ba : 1u) : (bs ? bs : 0x10000u);
        audio_trace_event(from_ram ? 8 : 11, static_cast<int>(words), ram_addr(reg(4, DMA_MADR)));
    }
    if (row == kMdecIn || row == kMdecOut) {
        const uint32_t begin = reg(ch, DMA_MADR) & 0x00FFFFFF;
        s_mdec_row_begin[row - kMdecIn] = begin;
        if (row == kMdecIn)
            mdec_debug_dma_in_start(begin);
        else
            mdec_debug_dma_out_start(begin);
    }
    DmaSourceRow& r = s_dsm.rows[row];
    r = DmaSourceRow{};
    r.running = 1;
    // Enough to move words within the register write itself: an ordering table of up to 64 words
    // is finished before dsm_start returns.
    r.credit = 64;
    r.served_until = now();
    take_steps(row);
    if (r.running && r.credit > 0) r.credit = 0;
    eval_halt_stall();
    // A 1,024-word ordering table has 960 words left here, and the CPU waits through the grid
    // steps that pay for them. With the reference GPU runtime on, this wait is not taken here.
    if (dma_cpu_source_halted() && !source_gpu_runtime_active()) stall_cpu();
    dma_exec_leave();
}

void dsm_service_edges(uint64_t t) {
    // The first grid edge after the last service. With a last service at 300 and t at 700, the
    // edges served are 384, 512 and 640.
    const uint64_t edge = (last_served() & ~uint64_t(127)) + 128;
    if (t < edge) return;
    if (any_running() || mdec_source_active()) {
        for (uint64_t e = edge; e <= t; e += 128) serve_at(e);
        return;
    }
    // With nothing running, the time bases jump straight to the last edge instead of visiting each
    // one.
    const uint64_t floor = t & ~uint64_t(127);
    for (DmaSourceRow& r : s_dsm.rows) r.served_until = floor;
    if (s_dsm.dsm_mdec_clock < floor) s_dsm.dsm_mdec_clock = floor;
    eval_halt_stall();
}

void dsm_before_store() {
    if (s_dsm.dsm_write_serviced) return;
    // Set before the service, so a nested call during it returns at once.
    s_dsm.dsm_write_serviced = 1;
    // With the reference GPU runtime on, its own service brings the model along.
    if (source_gpu_runtime_active())
        source_gpu_runtime_dma_write();
    else
        bring_to(now(), true);
}

void dsm_after_store() {
    // The store may have changed a channel register, so the halt and wait are taken again before
    // the next store is let in.
    eval_halt_stall();
    s_dsm.dsm_write_serviced = 0;
}

// Stops a channel without completing it. An open node or block is first carried on within
// kStopBudget, and then the row is cleared. An ordering table stops where it is.
void dsm_stop_channel(int ch) {
    for (int row = 0; row < kRows; ++row) {
        DmaSourceRow& r = s_dsm.rows[row];
        if (dsm_channel[row] != ch || !r.running) continue;
        dma_exec_enter(ch, r.cursor);
        if (row == kLl && r.stage) {
            for (uint32_t sent = 0; r.words_left && sent < kStopBudget && !(r.cursor & 0x800000); ++sent)
                if (!ll_word(r, false)) break;
        } else if (row != kOtc && row != kLl && r.stage) {
            uint32_t spent = 0;
            while (r.running && r.words_left && spent < kStopBudget && !(r.cursor & 0x800000)) {
                const int cost = block_word(row);
                if (cost < 0) break;
                // Counted in cycles, so costly words reach the limit sooner: the SPU at 48 a word
                // moves at most 43.
                spent += static_cast<uint32_t>(cost);
            }
        }
        dma_exec_leave();
        // After a bus error the row no longer runs and its job is already dropped.
        if (row == kCd && r.running) dma_cdrom_job_drop();
        clear_row(r);
    }
    eval_halt_stall();
}

// With the last service at 900 and now at 1000, the next edge is 1024 and the answer 24. An edge
// already reached gives 1, not 0.
uint32_t dsm_cycles_to_service() {
    if (!any_running() && !mdec_source_active()) return 0xFFFFFFFFu;
    const uint64_t edge = (last_served() & ~uint64_t(127)) + 128;
    const uint64_t t = now();
    return edge > t ? static_cast<uint32_t>(edge - t) : 1;
}

uint32_t dsm_tail_bytes() { return (mdec_source_active() ? kMdecTailBytes : 0) + (dsm_flags() ? kModelTailBytes : 0); }

void dsm_tail_write(uint8_t* p) {
    if (mdec_source_active()) {
        put(p, "SMD1", 4);
        put(p, &s_dsm.dsm_mdec_clock, 8);
        put_mdec_row(p, s_dsm.rows[kMdecIn]);
        put_mdec_row(p, s_dsm.rows[kMdecOut]);
    }
    if (const uint32_t flags = dsm_flags()) {
        put(p, "SDB1", 4);
        const uint32_t f = flags & 0xFF;
        put(p, &f, 4);
        put(p, &g_psx_ram_size, 4);
        write_rows(p);
    }
}

// Decodes and checks the tail written by dsm_tail_write; with apply at 0 it checks only. The size,
// flags and RAM size must match the present setup, and nothing is stored before every test has
// passed.
int dsm_tail_read(const uint8_t* tail, uint32_t size, const uint32_t (*channels)[3], int apply) {
    if (size != dsm_tail_bytes()) return 0;
    const uint8_t* p = tail;
    const bool mdec = mdec_source_active() != 0;
    const uint32_t flags = dsm_flags();
    uint64_t mdec_clock = 0;
    DmaSourceRow mdec_rows[2]{};
    if (mdec) {
        if (std::memcmp(p, "SMD1", 4) != 0) return 0;
        p += 4;
        mdec_clock = get<uint64_t>(p);
        for (int i = 0; i < 2; ++i) {
            DmaSourceRow& r = mdec_rows[i];
            r = get_mdec_row(p);
            if (!row_valid(r, mdec_clock)) return 0;
            const uint32_t bs = channels[i][DMA_BCR] & 0xFFFF;
            r.blk_words = bs ? bs : 0x10000u;
            // A 32-word block with 20 words left stands at position 12.
            r.blk_pos = r.blk_words > r.words_left ? r.blk_words - r.words_left : 0;
            r.link = channels[i][DMA_MADR] & 0x00FFFFFF;
            r.halts_cpu = r.running && r.stage && r.words_left && !(channels[i][DMA_CHCR] & 0x700);
        }
    }
    RowsImage img{};
    if (flags) {
        if (std::memcmp(p, "SDB1", 4) != 0) return 0;
        p += 4;
        if (get<uint32_t>(p) != (flags & 0xFF)) return 0;
        if (get<uint32_t>(p) != g_psx_ram_size) return 0;
        if (!read_rows(p, img)) return 0;
        // With both sections present the MDEC rows are stored twice, and the two copies must
        // agree.
        if (mdec && (img.clock != mdec_clock || !same_mdec_fields(img.rows[kMdecIn], mdec_rows[0]) ||
                     !same_mdec_fields(img.rows[kMdecOut], mdec_rows[1])))
            return 0;
    } else {
        img.rows[kMdecIn] = mdec_rows[0];
        img.rows[kMdecOut] = mdec_rows[1];
        img.clock = mdec_clock;
    }
    if (apply) apply_rows(img);
    return 1;
}

// ---- public interface ----

uint32_t dsm_flags() {
    uint32_t f = 0;
    // The low two bits form one value: 1 for uploads alone, 2 with linked lists, 3 with the quad
    // profile. A quad setup with its SPU row gives 3 + 16 = 19.
    if (s_dsm.gpu_ll_source_model) {
        f |= s_dsm.gpu_ll_quad ? 3u : 2u;
    } else if (s_dsm.gpu_upload_source_model) {
        f |= 1u;
    }
    if (s_dsm.cd_source_model) f |= 4u;
    if (s_dsm.otc_source_model) f |= 8u;
    if (s_dsm.dsm_spu_model) f |= 16u;
    if (source_gpu_runtime_active()) f |= 32u;
    return f;
}

// The MDEC's model has no bit in dsm_flags, so it is asked for separately.
int dma_src_active() { return dsm_flags() != 0 || mdec_source_active() ? 1 : 0; }

int dma_source_transfer_active() { return any_running() ? 1 : 0; }

uint32_t dma_source_transfer_active_mask() {
    uint32_t m = 0;
    for (int i = 0; i < kRows; ++i)
        if (s_dsm.rows[i].running) m |= 1u << dsm_channel[i];
    return m;
}

int dma_cpu_source_halted() {
    for (const DmaSourceRow& r : s_dsm.rows)
        if (r.halts_cpu) return 1;
    return 0;
}

void dma_source_dma_live(int* upload, int* ll, int* spu) {
    if (upload) *upload = s_dsm.rows[kUpload].running;
    if (ll) *ll = s_dsm.rows[kLl].running;
    if (spu) *spu = s_dsm.rows[kSpu].running;
}

void dma_source_gpu_service_at(uint64_t t) {
    ++g_dma_exec_depth;
    bring_to(t, true);
    --g_dma_exec_depth;
}

void dma_source_gpu_service_at_exact(uint64_t t) {
    ++g_dma_exec_depth;
    bring_to(t, false);
    --g_dma_exec_depth;
}

void dma_source_mdec_service_at_exact(uint64_t t) { dma_source_gpu_service_at_exact(t); }

void dma_cpu_read_wait_boundary() {
    // Publishes the wait that eval_halt_stall held back while the reference GPU runtime was on.
    if (dma_src_active()) g_dma_cpu_read_wait = s_dsm.dsm_wait_live;
}

int dma_cpu_read_wait_settled() { return !dma_src_active() || g_dma_cpu_read_wait == s_dsm.dsm_wait_live ? 1 : 0; }

uint32_t dma_src_wire_bytes() { return kRows * kRowBytes + 16; }

void dma_src_wire_write(uint8_t* buffer) {
    if (buffer) write_rows(buffer);
}

int dma_src_wire_read(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size != dma_src_wire_bytes()) return 0;
    RowsImage img{};
    if (!read_rows(buffer, img)) return 0;
    apply_rows(img);
    return 1;
}

// Flips the lowest bit of one piece of state, named as "wait.live" or as row and field, such as
// "cd.cursor". Returns 1 if the name was found, else 0.
int dma_src_perturb(const char* name) {
    if (!name) return 0;
    g_dsm_live = true;
    const std::string n(name);
    if (n == "wait.live") {
        s_dsm.dsm_wait_live ^= 1u;
        return 1;
    }
    if (n == "wait.published") {
        g_dma_cpu_read_wait ^= 1u;
        return 1;
    }
    if (n == "mdec.clock") {
        s_dsm.dsm_mdec_clock ^= 1u;
        return 1;
    }
    const size_t dot = n.find('.');
    if (dot == std::string::npos) return 0;
    const std::string row = n.substr(0, dot), field = n.substr(dot + 1);
    for (int i = 0; i < kRows; ++i) {
        if (row != kRowNames[i]) continue;
        DmaSourceRow& r = s_dsm.rows[i];
        struct Field {
            const char* name;
            uint8_t* u8;
            uint32_t* u32;
        } const fields[] = {
            {"running", &r.running, nullptr},       {"halts_cpu", &r.halts_cpu, nullptr},
            {"stage", &r.stage, nullptr},           {"held", &r.held, nullptr},
            {"cursor", nullptr, &r.cursor},         {"words_left", nullptr, &r.words_left},
            {"blk_words", nullptr, &r.blk_words},   {"blk_pos", nullptr, &r.blk_pos},
            {"node_count", nullptr, &r.node_count}, {"link", nullptr, &r.link},
        };
        for (const Field& f : fields) {
            if (field != f.name) continue;
            if (f.u8) *f.u8 ^= 1u;
            if (f.u32) *f.u32 ^= 1u;
            return 1;
        }
        // credit is signed and served_until has 64 bits, so neither fits the table's two pointer
        // types.
        if (field == "credit") {
            r.credit ^= 1;
            return 1;
        }
        if (field == "served_until") {
            r.served_until ^= 1u;
            return 1;
        }
        return 0;
    }
    return 0;
}
