// MDEC registers, the command protocol, output buffering, DMA entry points and queries.
#include "psx/mdec.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mdec_internal.h"
#include "psx/cycle_clock.h"
#include "psx/switches.h"

namespace {
MdecDevice s_mdec;
// The CPU reads a colour macroblock as the console hands it out, block by block (Y1, Y2, Y3, Y4,
// 8x8 each); DMA channel 1 gets whole macroblocks as 16x16 rows. PSX_CONSOLE_TIMING: a decode
// proceeds as its input arrives, each block readable as soon as it is decoded. While a whole
// macroblock waits unread the decoder takes no more input, and the input FIFO (32 words) fills.
bool s_console = false;
constexpr uint32_t kFifoHalfwords = 64;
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

// The output of whole units; beyond it, the decoded blocks of the macroblock in progress.
uint32_t whole_output(const MdecState& mdec) { return mdec.output_size - mdec.output_size % unit_bytes(mdec); }

bool streaming() {
    const MdecState& mdec = mdec_device().mdec;
    return s_console && mdec.busy && (mdec.command >> 29) == 1;
}

// Input words the decoder has not taken: all that arrived after the unit it is held at.
uint32_t fifo_halfwords() {
    const MdecState& mdec = mdec_device().mdec;
    if (!streaming() || mdec.output_pos >= whole_output(mdec)) return 0;
    return mdec.input_count - mdec.decode_input_pos;
}

// Decodes every unit whose input has arrived unless a whole unit waits unread; then the blocks of
// the macroblock in progress that are complete.
void stream() {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = dev.mdec;
    const uint16_t* in = reinterpret_cast<const uint16_t*>(mdec.param_buf);
    const uint32_t unit = unit_bytes(mdec), end = mdec.input_count;
    const bool colour = mdec.output_depth >= 2;
    const uint32_t blocks = colour ? 6 : 1;
    for (;;) {
        const uint32_t whole = whole_output(mdec);
        if (mdec.output_pos < whole) {
            mdec.current_block = 4;
            return;
        }
        uint32_t pos = mdec.decode_input_pos, k = 0;
        for (; k < blocks; ++k) {
            const uint32_t e = mdec_block_end(in, pos, end);
            if (e == kMdecBlockIncomplete) break;
            pos = e;
        }
        if (k == blocks) {
            if (!mdec_decode_unit(mdec.decode_input_pos, end, whole)) return;
            mdec.output_size = whole + unit;
            mdec.decode_input_pos = pos;
            ++mdec.decode_macroblocks;
            if (colour) dev.mdec_last_color_decode_cycle = int64_t(mdec_now());
            continue;
        }
        mdec.current_block = uint8_t(!colour ? 4 : k < 2 ? 4 + k : k - 2);
        const uint32_t luma_done = colour && k > 2 ? k - 2 : 0;
        if (!luma_done) return;
        if (!mdec_decode_unit(mdec.decode_input_pos, end, whole)) return;
        const uint32_t shown = whole + luma_done * (unit / 4);
        if (shown > mdec.output_size) mdec.output_size = shown;
        return;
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
    } else if (cmd == 1) {
        if (s_console) {
            // The last input: what is not decoded yet is, whatever waits unread.
            ++mdec_device().mdec_decode_count;
            mdec.output_size = whole_output(mdec);
            mdec_decode_rest(mdec.decode_input_pos);
            mdec.current_block = 4;
        } else {
            mdec_run_decode();
        }
        mdec_trace(kMdecEventDecodeDone, mdec.decode_macroblocks);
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
    if (s_console && (w >> 29) == 1) {
        // The new decode's output starts afresh, as a decode without console timing leaves it.
        mdec.output_size = mdec.output_pos = 0;
        mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = mdec.decode_input_pos = 0;
        mdec.dma_out_words = mdec.dma_read_underflows = 0;
    }
}

// Takes a parameter halfword pair; returns true when the command completed.
void take_pair(uint32_t w) {
    MdecState& mdec = mdec_device().mdec;
    mdec.param_buf[mdec.input_count++] = int16_t(w & 0xFFFF);
    if (mdec.input_count < mdec.expected_halfwords) mdec.param_buf[mdec.input_count++] = int16_t(w >> 16);
    if (mdec.input_count >= mdec.expected_halfwords)
        execute_command();
    else if (streaming())
        stream();
}

void data_write(uint32_t w) {
    if (collecting())
        take_pair(w);
    else
        accept_command(w);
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
    // Under console timing the blocks of a macroblock in progress go to the CPU only.
    const uint32_t limit = s_console && !cpu ? whole_output(mdec) : mdec.output_size;
    const bool partial = s_console && mdec.output_size != whole_output(mdec);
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
        if (streaming()) stream();
    }
    return v;
}

uint32_t status_word() {
    MdecState& mdec = mdec_device().mdec;
    const bool p = collecting();
    const bool o = output_waiting();
    const uint32_t r = mdec.output_size - mdec.output_pos;
    // The parameter countdown reads 0 from a reset until a command has run, and has passed below 0
    // since.
    uint32_t s = p ? ((mdec.expected_halfwords + 1 - mdec.input_count) / 2) - 1 : (mdec.command ? 0xFFFF : 0);
    s |= uint32_t(mdec.current_block & 7) << 16;
    // Bits 23-26 show the last command's output bits 25-28: 0 after a reset.
    s |= ((mdec.command >> 25) & 0xFu) << 23;
    constexpr uint32_t b27 = 1u << 27, b28 = 1u << 28, b29 = 1u << 29, b30 = 1u << 30, b31 = 1u << 31;
    if (s_console) {
        // Bit 31 output empty, 30 input FIFO full, 29 busy (or more than 128 bytes to read), 28
        // data-in and 27 data-out requests.
        const bool full = fifo_halfwords() >= kFifoHalfwords;
        if (!o) s |= b31;
        if (full) s |= b30;
        if (mdec.busy || r > 128) s |= b29;
        if (mdec.enable_dma_in && !full && (p || !mdec.busy)) s |= b28;
        if (mdec.enable_dma_out && o) s |= b27;
    } else if (o) {
        if (mdec.enable_dma_out)
            s |= b30 | b27 | ((mdec.busy || r > 128) ? b29 : 0);
        else if (mdec.busy)
            s |= b30 | b29;
        else
            s |= b30 | (r > 128 ? b29 : 0);
    } else if (mdec.busy) {
        s |= p ? (b31 | b29 | (mdec.enable_dma_in ? b28 : 0)) : (b31 | b30 | b29);
    } else {
        s |= b31 | (mdec.enable_dma_in ? b28 : 0);
    }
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
    MdecState& mdec = s_mdec.mdec;
    std::memset(mdec.quant_luma, 1, 64);
    std::memset(mdec.quant_chroma, 1, 64);
    mdec.output_depth = 3;
    mdec.current_block = 4;
    s_console = psx_switches().core.console_timing;
    mdec_source_select();
    if (!s_mdec.source_mdec_enabled) mdec_self_test();
}

void mdec_write(uint32_t addr, uint32_t value) {
    MdecDevice& dev = mdec_device();
    if (addr == kDataReg) {
        if (dev.source_mdec_enabled)
            mdec_source_data_write(value, true);
        else
            data_write(value);
    } else if (addr == kControlReg) {
        if (dev.source_mdec_enabled)
            mdec_source_control(value);
        else
            control_write(value);
        if (value & 0x80000000u) mdec_trace(kMdecEventReset, value);
        mdec_trace(kMdecEventCtrlWrite, value);
    }
}

uint32_t mdec_read(uint32_t addr) {
    MdecDevice& dev = mdec_device();
    if (addr == kDataReg) return dev.source_mdec_enabled ? mdec_source_register_read() : read_output_word(true);
    if (addr == kControlReg) return dev.source_mdec_enabled ? mdec_source_status() : status_word();
    return 0;
}

void mdec_dma_write_word(uint32_t word) {
    MdecDevice& dev = mdec_device();
    if (dev.source_mdec_enabled)
        mdec_source_data_write(word, false);
    else
        data_write(word);
}

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t n) {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = mdec_device().mdec;
    if (dev.source_mdec_enabled) return mdec_source_dma_write_words(words, n);
    uint32_t i = 0;
    while (i < n) {
        const bool stream_in = streaming() && collecting();
        if (output_waiting() && !stream_in) break;
        if (!collecting()) {
            data_write(words[i++]);
            continue;
        }
        uint32_t want = (mdec.expected_halfwords - mdec.input_count + 1) / 2;
        if (stream_in) {
            const uint32_t room = (kFifoHalfwords - fifo_halfwords()) / 2;
            if (room == 0) break;
            // A FIFO's worth at a time, so that the decoder takes it up between.
            const uint32_t step = room < 32 ? room : 32;
            if (step < want) want = step;
        }
        const uint32_t t = want < n - i ? want : n - i;
        for (uint32_t k = 0; k < t; ++k) {
            const uint32_t w = words[i + k];
            mdec.param_buf[mdec.input_count++] = int16_t(w & 0xFFFF);
            if (mdec.input_count < mdec.expected_halfwords) mdec.param_buf[mdec.input_count++] = int16_t(w >> 16);
        }
        if (mdec.input_count >= mdec.expected_halfwords)
            execute_command();
        else if (stream_in)
            stream();
        i += t;
    }
    return i;
}

uint32_t mdec_dma_read_word() {
    MdecDevice& dev = mdec_device();
    if (dev.source_mdec_enabled) {
        int32_t offset = 0;
        return mdec_source_dma_read(&offset);
    }
    return read_output_word();
}

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count) {
    MdecDevice& dev = mdec_device();
    uint32_t n = 0;
    if (dev.source_mdec_enabled) {
        while (n < count && dev.source_mdec.out_count > 0) dst[n++] = mdec_dma_read_word();
        return n;
    }
    while (n < count && mdec_dma_read_ready()) dst[n++] = read_output_word();
    return n;
}

int mdec_dma_write_ready() {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = mdec_device().mdec;
    if (dev.source_mdec_enabled) return mdec_source_write_ready();
    if (streaming() && collecting()) return fifo_halfwords() < kFifoHalfwords ? 1 : 0;
    if (output_waiting()) return 0;
    if (!mdec.busy) return 1;
    return mdec.input_count < mdec.expected_halfwords ? 1 : 0;
}

int mdec_dma_read_ready() {
    MdecDevice& dev = mdec_device();
    if (dev.source_mdec_enabled) return mdec_source_read_ready();
    if (s_console) return mdec_device().mdec.output_pos < whole_output(mdec_device().mdec) ? 1 : 0;
    return output_waiting() ? 1 : 0;
}

void mdec_console_stream() {
    if (streaming()) stream();
}

int mdec_source_active() { return s_mdec.source_mdec_enabled ? 1 : 0; }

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
