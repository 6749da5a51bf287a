// MDEC registers, the command protocol, output buffering, DMA entry points and queries.
#include "psx/mdec.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mdec_internal.h"
#include "psx/cycle_clock.h"
#include "psx/switches.h"

bool g_mdec_source_enabled = false;

namespace {
MdecDevice s_mdec;
// The CPU reads a colour macroblock as the console hands it out, block by block (Y1, Y2, Y3, Y4,
// 8x8 each); DMA channel 1 gets whole macroblocks as 16x16 rows. A decode proceeds as its input
// arrives, whatever the timing: the input FIFO hands the decoder 32 words at a time (or what is
// left of the command), and only once the decoder has used up the words it had.
constexpr uint32_t kBatchHalfwords = 64;
// Words the output FIFO holds beside the latch the data register reads from: a 15-bit block goes
// in once at most 17 words of the one before wait; a colour-difference block, which adds none,
// once at most 41 do.
constexpr uint32_t kOutWords = 49;
constexpr uint32_t kChromaRoomWords = 8;
}  // namespace

MdecDevice& mdec_device() { return s_mdec; }

uint64_t mdec_now() { return psx_cycle_count; }

namespace {

constexpr uint32_t kDataReg = 0x1F801820;
constexpr uint32_t kControlReg = 0x1F801824;

bool output_waiting() {
    const MdecState& mdec = mdec_device().mdec;
    return mdec.output_pos < mdec.output_size;
}

bool collecting() {
    const MdecState& mdec = mdec_device().mdec;
    return mdec.busy && mdec.input_count < mdec.expected_halfwords;
}

uint32_t unit_bytes(const MdecState& mdec) {
    static constexpr uint32_t kUnit[4] = {32, 64, 768, 512};
    return kUnit[mdec.output_depth & 3];
}

// The output of whole units; beyond it, the blocks of the macroblock in progress.
uint32_t whole_output(const MdecState& mdec) { return mdec.output_size - mdec.output_size % unit_bytes(mdec); }

bool decoding() {
    const MdecState& mdec = mdec_device().mdec;
    return mdec.busy && (mdec.command >> 29) == 1;
}

bool colour(const MdecState& mdec) { return mdec.output_depth >= 2; }
uint32_t unit_blocks(const MdecState& mdec) { return colour(mdec) ? 6 : 1; }
uint32_t stage_block(const MdecState& mdec) { return (mdec.pipe >> 4) & 15; }

// The first stage's block ends within the input handed over: where it ends, else kMdecBlockIncomplete.
uint32_t stage_block_end(const MdecState& mdec) {
    if (mdec.pipe & kMdecPipeBlockDone) return mdec.decode_input_pos;
    const uint16_t* in = reinterpret_cast<const uint16_t*>(mdec.param_buf);
    return mdec_block_end(in, mdec.decode_input_pos, mdec.decode_input_end);
}

// The decoder has used up the words handed to it: its first stage waits for more.
bool batch_used_up(const MdecState& mdec) {
    if (mdec.pipe & kMdecPipeBlockDone) return mdec.decode_input_pos >= mdec.decode_input_end;
    return stage_block_end(mdec) == kMdecBlockIncomplete;
}

uint32_t out_words(const MdecState& mdec) { return (mdec.output_size - mdec.output_pos + 3) / 4; }

// The block whose turn it is to go out (status bits 16-18: 0-3 Y1-Y4, 4 Cr or mono, 5 Cb).
uint8_t block_number(const MdecState& mdec) {
    const uint32_t n = unit_blocks(mdec);
    const uint32_t b = (mdec.pipe & kMdecPipeHeld) ? (stage_block(mdec) + n - 1) % n : stage_block(mdec);
    if (n == 1) return 4;
    return uint8_t(b < 2 ? 4 + b : b - 2);
}

// The input FIFO reads full while the decoder has not used up its words or 32 wait behind them.
bool input_full(const MdecState& mdec) {
    if (!decoding()) return false;
    return !batch_used_up(mdec) || mdec.input_count - mdec.decode_input_end >= kBatchHalfwords;
}

// Where the unit starting at pos ends (all six blocks or the one mono block are in).
uint32_t unit_end(const MdecState& mdec, uint32_t pos) {
    const uint16_t* in = reinterpret_cast<const uint16_t*>(mdec.param_buf);
    for (uint32_t k = 0; k < unit_blocks(mdec) && pos != kMdecBlockIncomplete; ++k)
        pos = mdec_block_end(in, pos, mdec.decode_input_end);
    return pos;
}

// Moves the decode along as far as its input and the output FIFO allow. DMA channel 1 takes
// whole macroblocks in rows, so for it the FIFO's room does not hold a block back.
void stream(bool any_room = false) {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = dev.mdec;
    if (!decoding() && !(mdec.pipe & (kMdecPipeBlockDone | kMdecPipeHeld))) return;
    const uint32_t n = unit_blocks(mdec), unit = unit_bytes(mdec), block = colour(mdec) ? unit / 4 : unit;
    for (;;) {
        if (batch_used_up(mdec) && mdec.input_count > mdec.decode_input_end &&
            (mdec.input_count - mdec.decode_input_end >= kBatchHalfwords || mdec.input_count >= mdec.expected_halfwords))
            mdec.decode_input_end = mdec.input_count;
        if (!(mdec.pipe & kMdecPipeBlockDone)) {
            const uint32_t e = stage_block_end(mdec);
            if (e != kMdecBlockIncomplete) {
                mdec.decode_input_pos = e;
                mdec.pipe |= kMdecPipeBlockDone;
                ++mdec.decode_blocks;
            }
        }
        if ((mdec.pipe & kMdecPipeBlockDone) && !(mdec.pipe & kMdecPipeHeld)) {
            const uint32_t next = (stage_block(mdec) + 1) % n;
            mdec.pipe = (mdec.pipe & kMdecPipeUnitDecoded) | kMdecPipeHeld | (next << 4);
            continue;
        }
        if (!(mdec.pipe & kMdecPipeHeld)) break;
        const uint32_t held = (stage_block(mdec) + n - 1) % n;
        const bool luma = n == 1 || held >= 2;
        const uint32_t room = luma ? block / 4 : kChromaRoomWords;
        if (!any_room && out_words(mdec) + room > kOutWords) break;
        mdec.pipe &= ~kMdecPipeHeld;
        if (luma) {
            const uint32_t whole = whole_output(mdec);
            if (!(mdec.pipe & kMdecPipeUnitDecoded)) {
                if (!mdec_decode_unit(mdec.unit_start, mdec.decode_input_end, whole)) return;
                if (unit_end(mdec, mdec.unit_start) != kMdecBlockIncomplete) mdec.pipe |= kMdecPipeUnitDecoded;
            }
            mdec.output_size += block;
            if (colour(mdec)) dev.mdec_last_color_decode_cycle = int64_t(mdec_now());
        }
        if (held == n - 1) {
            mdec.unit_start = unit_end(mdec, mdec.unit_start);
            mdec.pipe &= ~kMdecPipeUnitDecoded;
            ++mdec.decode_macroblocks;
        }
    }
    mdec.current_block = block_number(mdec);
    // All input in and taken up, every block out: the command has ended.
    if (decoding() && mdec.input_count >= mdec.expected_halfwords && mdec.decode_input_end >= mdec.input_count &&
        batch_used_up(mdec) && !(mdec.pipe & (kMdecPipeBlockDone | kMdecPipeHeld))) {
        ++dev.mdec_decode_count;
        // 1: the input ended with a whole unit; else 2 + the block it ended in.
        const bool whole = stage_block(mdec) == 0 && mdec.unit_start >= mdec.input_count;
        mdec.decode_stop_reason = !colour(mdec) || whole ? 1 : stage_block(mdec) + 2;
        mdec_trace(kMdecEventDecodeDone, mdec.decode_macroblocks);
        mdec_trace(kMdecEventCmdDone, mdec.command);
        mdec.expected_halfwords = mdec.input_count = 0;
        mdec.busy = mdec.input_full = 0;
        mdec.current_block = 4;
    }
}

void end_command() {
    MdecState& mdec = mdec_device().mdec;
    mdec_trace(kMdecEventCmdDone, mdec.command);
    mdec.expected_halfwords = mdec.input_count = 0;
    mdec.busy = mdec.input_full = 0;
}

void execute_command() {
    MdecState& mdec = mdec_device().mdec;
    const uint32_t cmd = mdec.command >> 29;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(mdec.param_buf);
    if (cmd == 2) {
        std::memcpy(mdec.quant_luma, bytes, 64);
        if (mdec.command & 1)
            std::memcpy(mdec.quant_chroma, bytes + 64, 64);
        else
            std::memcpy(mdec.quant_chroma, mdec.quant_luma, 64);
    } else if (cmd == 3) {
        for (int i = 0; i < 64; ++i) mdec.scale_table[((i * 8) % 64) + i / 8] = int16_t(mdec.param_buf[i] >> 3);
    }
    end_command();
}

// Grows the parameter buffer to hold need halfwords; false when that fails.
bool grow_params(uint32_t need) {
    MdecState& mdec = mdec_device().mdec;
    if (mdec.param_capacity >= need) return true;
    uint64_t cap = mdec.param_buf ? mdec.param_capacity : 256;
    if (cap == 0) cap = 256;
    while (cap < need) cap *= 2;
    void* p = std::realloc(mdec.param_buf, size_t(cap) * sizeof(int16_t));
    if (!p) return false;
    mdec.param_buf = static_cast<int16_t*>(p);
    mdec.param_capacity = uint32_t(cap);
    return true;
}

void accept_command(uint32_t w) {
    MdecState& mdec = mdec_device().mdec;
    // A decode still under way gives out what its input allows before the new command takes over.
    if (mdec.pipe & (kMdecPipeBlockDone | kMdecPipeHeld)) stream(true);
    mdec.command = w;
    mdec.current_block = 4;
    mdec.busy = 1;
    mdec.input_full = 0;
    mdec.output_bit15 = (w >> 25) & 1;
    mdec.output_signed = (w >> 26) & 1;
    mdec.output_depth = (w >> 27) & 3;
    mdec.input_count = 0;
    switch (w >> 29) {
        case 1: mdec.expected_halfwords = 2 * (w & 0xFFFF); break;
        case 2: mdec.expected_halfwords = (w & 1) ? 64 : 32; break;
        case 3: mdec.expected_halfwords = 64; break;
        default: mdec.expected_halfwords = 0; break;
    }
    mdec_trace(kMdecEventCmdBegin, w);
    if (mdec.expected_halfwords == 0) {
        end_command();
        return;
    }
    if (!grow_params(mdec.expected_halfwords)) {
        end_command();
        return;
    }
    if ((w >> 29) == 1) {
        // The new decode's output starts afresh.
        mdec.output_size = mdec.output_pos = 0;
        mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = mdec.decode_input_pos = 0;
        mdec.decode_input_end = mdec.unit_start = mdec.pipe = 0;
        mdec.dma_out_words = mdec.dma_read_underflows = 0;
    }
}

// Takes a parameter halfword pair; returns true when the command completed.
void take_pair(uint32_t w) {
    MdecState& mdec = mdec_device().mdec;
    mdec.param_buf[mdec.input_count++] = int16_t(w & 0xFFFF);
    if (mdec.input_count < mdec.expected_halfwords) mdec.param_buf[mdec.input_count++] = int16_t(w >> 16);
    if (decoding())
        stream();
    else if (mdec.input_count >= mdec.expected_halfwords)
        execute_command();
}

void data_write(uint32_t w) {
    if (collecting()) {
        // A word the full FIFO cannot take is lost.
        if (!decoding() || mdec_device().mdec.input_count - mdec_device().mdec.decode_input_end < kBatchHalfwords)
            take_pair(w);
    } else if (!decoding()) {
        accept_command(w);
    }
}

// The byte of the 16x16 output that the console hands out at block-order position q.
uint32_t block_order_byte(const MdecState& mdec, uint32_t q) {
    const uint32_t bpp = mdec.output_depth == 2 ? 3 : 2;
    const uint32_t unit = 256 * bpp;
    const uint32_t off = q % unit, j = off / bpp, b = j / 64;
    const uint32_t x = (b & 1) * 8 + j % 8, y = (b >> 1) * 8 + (j % 64) / 8;
    return q - off + (y * 16 + x) * bpp + off % bpp;
}

uint32_t read_output_word(bool cpu = false) {
    MdecState& mdec = mdec_device().mdec;
    ++mdec.dma_out_words;
    // The blocks of a macroblock in progress go to the CPU only.
    if (!cpu && mdec.output_pos >= whole_output(mdec)) stream(true);
    const uint32_t limit = !cpu ? whole_output(mdec) : mdec.output_size;
    const bool partial = mdec.output_size != whole_output(mdec);
    if (mdec.output_pos >= limit) {
        ++mdec.dma_read_underflows;
        mdec_trace(kMdecEventReadUnderflow, mdec.output_pos);
        if (!partial) mdec.output_size = mdec.output_pos = 0;
        return 0;
    }
    const uint32_t left = mdec.output_size - mdec.output_pos;
    const uint32_t take = left >= 4 ? 4 : left;
    uint32_t v = 0;
    // The CPU reads a colour macroblock block by block, whatever the timing; DMA takes rows of 16.
    const bool blocks = cpu && mdec.output_depth >= 2;
    for (uint32_t i = 0; i < take; ++i) {
        const uint32_t q = mdec.output_pos + i;
        v |= uint32_t(mdec.out_buf[blocks ? block_order_byte(mdec, q) : q]) << (8 * i);
    }
    mdec.output_pos += take;
    if (mdec.output_pos >= mdec.output_size && !partial) {
        mdec_trace(kMdecEventOutputDrained, mdec.output_pos);
        mdec.output_size = mdec.output_pos = 0;
    }
    // A CPU read makes room in the output FIFO; DMA takes up more when it has read what there is.
    if (cpu) stream();
    return v;
}

uint32_t status_word() {
    MdecState& mdec = mdec_device().mdec;
    const bool p = collecting();
    const bool o = output_waiting();
    // The parameter countdown reads 0 from a reset until a command has run, and has passed below 0
    // since.
    uint32_t s = p ? ((mdec.expected_halfwords + 1 - mdec.input_count) / 2) - 1 : (mdec.command ? 0xFFFF : 0);
    s |= uint32_t(mdec.current_block & 7) << 16;
    // Bits 23-26 show the last command's output bits 25-28: 0 after a reset.
    s |= ((mdec.command >> 25) & 0xFu) << 23;
    constexpr uint32_t b27 = 1u << 27, b28 = 1u << 28, b29 = 1u << 29, b30 = 1u << 30, b31 = 1u << 31;
    // Bit 31 output empty, 30 input FIFO full, 29 busy (or output left to read), 28 data-in request
    // (while parameters are wanted, or after a reset), 27 data-out request: that drops with 25 words
    // or fewer left when nothing more can follow them before more input comes, and for the last word.
    const bool full = input_full(mdec);
    const uint32_t words = out_words(mdec);
    const bool starved = decoding() && !(mdec.pipe & (kMdecPipeBlockDone | kMdecPipeHeld)) && batch_used_up(mdec) &&
                         mdec.decode_input_end < mdec.expected_halfwords;
    if (!o) s |= b31;
    if (full) s |= b30;
    if (mdec.busy || o) s |= b29;
    if (mdec.enable_dma_in && !full && (p || (!mdec.busy && !o && !mdec.command))) s |= b28;
    if (mdec.enable_dma_out && words > 1 && (words > 25 || !starved)) s |= b27;
    mdec.last_status = s;
    return s;
}

void control_write(uint32_t v) {
    MdecState& mdec = mdec_device().mdec;
    if (v & 0x80000000u) {
        MdecState keep = mdec;
        std::memset(&mdec, 0, sizeof mdec);
        mdec.param_buf = keep.param_buf;
        mdec.param_capacity = keep.param_capacity;
        mdec.out_buf = keep.out_buf;
        mdec.out_capacity = keep.out_capacity;
        std::memcpy(mdec.quant_luma, keep.quant_luma, 64);
        std::memcpy(mdec.quant_chroma, keep.quant_chroma, 64);
        std::memcpy(mdec.scale_table, keep.scale_table, sizeof mdec.scale_table);
        mdec.output_depth = 3;
        mdec.current_block = 4;
    }
    mdec.enable_dma_out = (v >> 29) & 1;
    mdec.enable_dma_in = (v >> 30) & 1;
}

}  // namespace

void mdec_init() {
    std::free(s_mdec.mdec.param_buf);
    std::free(s_mdec.mdec.out_buf);
    std::construct_at(&s_mdec);
    g_mdec_source_enabled = false;
    MdecState& mdec = s_mdec.mdec;
    std::memset(mdec.quant_luma, 1, 64);
    std::memset(mdec.quant_chroma, 1, 64);
    mdec.output_depth = 3;
    mdec.current_block = 4;
    mdec_source_select();
    if (!g_mdec_source_enabled) mdec_self_test();
}

void mdec_write(uint32_t addr, uint32_t value) {
    if (addr == kDataReg) {
        if (g_mdec_source_enabled)
            mdec_source_data_write(value, true);
        else
            data_write(value);
    } else if (addr == kControlReg) {
        if (g_mdec_source_enabled)
            mdec_source_control(value);
        else
            control_write(value);
        if (value & 0x80000000u) mdec_trace(kMdecEventReset, value);
        mdec_trace(kMdecEventCtrlWrite, value);
    }
}

uint32_t mdec_read(uint32_t addr) {
    if (addr == kDataReg) return g_mdec_source_enabled ? mdec_source_register_read() : read_output_word(true);
    if (addr == kControlReg) return g_mdec_source_enabled ? mdec_source_status() : status_word();
    return 0;
}

void mdec_dma_write_word(uint32_t word) {
    if (g_mdec_source_enabled)
        mdec_source_data_write(word, false);
    else
        data_write(word);
}

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t n) {
    MdecState& mdec = mdec_device().mdec;
    if (g_mdec_source_enabled) return mdec_source_dma_write_words(words, n);
    uint32_t i = 0;
    while (i < n) {
        if (!collecting()) {
            if (output_waiting() || decoding()) break;
            data_write(words[i++]);
            continue;
        }
        uint32_t want = (mdec.expected_halfwords - mdec.input_count + 1) / 2;
        if (decoding()) {
            if (input_full(mdec)) break;
            // What the FIFO has room for, so that the decoder takes it up between.
            const uint32_t room = (kBatchHalfwords - (mdec.input_count - mdec.decode_input_end)) / 2;
            if (room < want) want = room;
        }
        const uint32_t t = want < n - i ? want : n - i;
        for (uint32_t k = 0; k < t; ++k) {
            const uint32_t w = words[i + k];
            mdec.param_buf[mdec.input_count++] = int16_t(w & 0xFFFF);
            if (mdec.input_count < mdec.expected_halfwords) mdec.param_buf[mdec.input_count++] = int16_t(w >> 16);
        }
        i += t;
        if (decoding())
            stream();
        else if (mdec.input_count >= mdec.expected_halfwords)
            execute_command();
    }
    return i;
}

uint32_t mdec_dma_read_word() {
    if (g_mdec_source_enabled) {
        int32_t offset = 0;
        return mdec_source_dma_read(&offset);
    }
    return read_output_word();
}

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count) {
    MdecDevice& dev = mdec_device();
    uint32_t n = 0;
    if (g_mdec_source_enabled) {
        while (n < count && dev.source_mdec.out_count > 0) dst[n++] = mdec_dma_read_word();
        return n;
    }
    while (n < count && mdec_dma_read_ready()) dst[n++] = read_output_word();
    return n;
}

int mdec_dma_write_ready() {
    MdecState& mdec = mdec_device().mdec;
    if (g_mdec_source_enabled) return mdec_source_write_ready();
    if (decoding()) return collecting() && !input_full(mdec) ? 1 : 0;
    if (output_waiting()) return 0;
    if (!mdec.busy) return 1;
    return mdec.input_count < mdec.expected_halfwords ? 1 : 0;
}

int mdec_dma_read_ready() {
    if (g_mdec_source_enabled) return mdec_source_read_ready();
    MdecState& mdec = mdec_device().mdec;
    if (mdec.output_pos >= whole_output(mdec)) stream(true);
    return mdec.output_pos < whole_output(mdec) ? 1 : 0;
}

int mdec_dma_read_drained() {
    if (g_mdec_source_enabled) return 0;
    return !output_waiting() && !decoding() ? 1 : 0;
}

void mdec_console_stream() { stream(); }

uint32_t mdec_get_decode_count() { return s_mdec.mdec_decode_count; }

int mdec_recently_active(uint32_t n) {
    MdecDevice& dev = mdec_device();
    const int64_t now = int64_t(mdec_now());
    // -1000 is "never": early in a run it would otherwise look like a decode a moment ago.
    if (dev.mdec_last_color_decode_cycle == -1000 || now < dev.mdec_last_color_decode_cycle) return 0;
    return now - dev.mdec_last_color_decode_cycle <= int64_t(n) * 338688 + 169344 ? 1 : 0;
}

int64_t mdec_color_age_cycles() {
    MdecDevice& dev = mdec_device();
    const int64_t now = int64_t(mdec_now());
    if (dev.mdec_last_color_decode_cycle == -1000 || dev.mdec_last_color_decode_cycle > now) return -1;
    return now - dev.mdec_last_color_decode_cycle;
}
