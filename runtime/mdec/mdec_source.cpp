// The cycle-paced reference model: 32-word FIFOs, a small state machine against a cycle
// budget, a fixed cost per block and per-word RAM placement for DMA channel 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mdec_internal.h"
#include "psx/mdec.h"
#include "psx/switches.h"

namespace {

// Never returns, so callers need no recovery path after it; the process ends with exit code 2.
[[noreturn]] void fail_fatal() {
    std::fprintf(stderr, "[mdec-source] unqualified operation or decode\n");
    std::fflush(stderr);
    std::exit(2);
}

// Errors are latched in S.error where they are found and turned into an exit here, once the state
// machine is at a point where it can stop. A reset through mdec_source_control clears the latch,
// and so does the memset in mdec_source_select.
void check_error() {
    SourceMdec& S = mdec_device().source_mdec;
    if (S.error) fail_fatal();
}

// Caps the cycle budget so idle time cannot be saved up and spent on later blocks. Only the upper
// end is cut: a negative clock is debt from a decoded block and has to stay.
void clamp_clock() {
    SourceMdec& S = mdec_device().source_mdec;
    if (S.clock > 128) S.clock = 128;
}

// Returns the number of words written to staging: 0 for the two chroma blocks, 48 for colour at
// depth 2, 32 for other colour depths, 16 for monochrome at depth 1 and 8 for other monochrome.
// Chroma is parked in source_cr and source_cb, so blocks 0 and 1 must be decoded before the luma
// blocks that read them.
uint32_t source_decode_block(void*, uint32_t command, uint32_t block_index, const uint16_t* coefficients,
                             uint32_t count, uint32_t* staging) {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = dev.mdec;
    SourceMdec& S = dev.source_mdec;
    const bool colour = (command >> 28) & 1;
    const uint8_t* q = colour && block_index < 2 ? mdec.quant_chroma : mdec.quant_luma;
    int16_t natural[64];
    uint32_t pos = 0;
    // A failed dequantise stages nothing and is not latched as an error; for a chroma block the
    // parked plane keeps its earlier contents.
    if (!mdec_dequantise_block(coefficients, &pos, count, q, kZigzagNatural, natural, nullptr)) return 0;
    // Same transform as the standard model: transpose the block and the raw table on the way in.
    int16_t coef[64], scale[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // Row 1, column 0 of the input (index 8) lands at index 1. Both arrays must be
            // transposed together to match what mdec_idct_fast is given elsewhere in this
            // function.
            coef[8 * c + r] = natural[8 * r + c];
            scale[8 * c + r] = int16_t(mdec.scale_table[8 * r + c] >> 3);
        }
    int8_t px[64];
    mdec_idct_fast(coef, scale, px);
    const bool is_signed = (command >> 26) & 1, bit15 = (command >> 25) & 1;
    const uint32_t depth = (command >> 27) & 3;
    // Sized for the largest case, 64 pixels of 3 bytes, which is also where the 48-word limit on
    // staged data comes from.
    uint8_t bytes[192];
    uint32_t nbytes = 0;
    if (colour) {
        if (block_index < 2) {
            int16_t* dst = block_index == 0 ? S.source_cr : S.source_cb;
            for (int i = 0; i < 64; ++i) dst[i] = px[i];
            return 0;
        }
        // Block 2 is the first luma block of a colour macroblock, so the counter and the timestamp
        // move once per six blocks.
        if (block_index == 2) {
            ++dev.mdec_decode_count;
            dev.mdec_last_color_decode_cycle = int64_t(mdec_now());
        }
        // Places the 8x8 luma block inside the 16x16 macroblock: 2 is top left, 3 top right, 4
        // bottom left, 5 bottom right.
        const int col = (block_index & 1) ? 8 : 0, row = block_index >= 4 ? 8 : 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // One chroma sample covers 2x2 pixels. In block 5, y = 3 and x = 6 give ((8 + 3) /
                // 2) * 8 + (8 + 6) / 2 = 47.
                const int c = ((row + y) / 2) * 8 + (col + x) / 2;
                if (depth == 2) {
                    mdec_put_pixel24(bytes + nbytes, px[8 * y + x], S.source_cr[c], S.source_cb[c], is_signed);
                    nbytes += 3;
                } else {
                    const uint16_t v =
                        mdec_pixel15(px[8 * y + x], S.source_cr[c], S.source_cb[c], is_signed, bit15);
                    bytes[nbytes++] = uint8_t(v);
                    bytes[nbytes++] = uint8_t(v >> 8);
                }
            }
    } else if (depth == 1) {
        for (int i = 0; i < 64; ++i) bytes[nbytes++] = mdec_mono8(px[i], is_signed);
    } else {
        for (int i = 0; i < 32; ++i) bytes[nbytes++] = mdec_mono4(px[2 * i], px[2 * i + 1], is_signed);
    }
    // Divides without remainder, since nbytes is 192, 128, 64 or 32 here.
    const uint32_t words = nbytes / 4;
    for (uint32_t w = 0; w < words; ++w)
        staging[w] = uint32_t(bytes[4 * w]) | uint32_t(bytes[4 * w + 1]) << 8 | uint32_t(bytes[4 * w + 2]) << 16 |
                     uint32_t(bytes[4 * w + 3]) << 24;
    return words;
}

// Stores one input word at *position and moves the position on, wrapping at the table end. The
// state machine zeroes the position when a table command starts, so the words must arrive in
// order.
void source_table_word(void*, uint32_t command_number, uint32_t* position, uint32_t w) {
    MdecState& mdec = mdec_device().mdec;
    if (command_number == 2) {
        for (int i = 0; i < 4; ++i) {
            // Positions 0 to 63 are the luma table and 64 to 127 the chroma table; position 64
            // with i = 0 writes quant_chroma[0].
            const uint32_t p = (*position + uint32_t(i)) % 128;
            (p >= 64 ? mdec.quant_chroma : mdec.quant_luma)[p % 64] = uint8_t(w >> (8 * i));
        }
        *position = (*position + 4) % 128;
    } else {
        // Two signed entries per word, low half first, so 32 words fill the 64 entries.
        mdec.scale_table[*position % 64] = int16_t(w & 0xFFFF);
        mdec.scale_table[(*position + 1) % 64] = int16_t(w >> 16);
        *position = (*position + 2) % 64;
    }
}

// Closes the block that take_halfword has collected: decodes it, publishes the words, steps the
// block index and charges the cost. coeff_count is cleared after the decoder has been given it.
void complete_block() {
    SourceMdec& S = mdec_device().source_mdec;
    S.coef_pos = 0;
    uint32_t words = S.decode_block(S.context, S.command, S.block_index, S.coeff_buf, S.coeff_count, S.staging);
    // A different decoder in the hook is held to the 48 words that the built-in one reaches at
    // most.
    if (S.decode_block != source_decode_block && words > 48) S.error = 1;
    S.coeff_count = 0;
    // Blocks 0 and 1 only feed the chroma planes, so their count is not published. Monochrome
    // stays at index 2 and therefore publishes each block.
    if (S.block_index > 1) S.staged_words = words;
    const bool colour = (S.command >> 28) & 1;
    S.block_index = colour ? (S.block_index + 1) % 6 : 2;
    // Usually leaves the clock negative: 128 - 512 = -384, so state 3 then waits for 385 more
    // cycles.
    S.clock -= int32_t(S.block_cost);
}

// coef_pos 0 means the next halfword opens a block. The opening halfword sets the position to 1,
// and later ones skip ahead by the run in their top six bits. The end marker is buffered too, so
// the decoder sees it.
void take_halfword(uint16_t h) {
    SourceMdec& S = mdec_device().source_mdec;
    if (h == 0xFE00 && S.coef_pos == 0) return;  // fill
    // The position grows by at least one per halfword, so a block begun at position 0 closes by
    // its 64th halfword; this limit catches a state that does not follow that count.
    if (S.coeff_count >= 64) {
        S.error = 1;
        return;
    }
    S.coeff_buf[S.coeff_count++] = h;
    if (h == 0xFE00) {
        complete_block();
        return;
    }
    if (S.coef_pos == 0) {
        S.coef_pos = 1;
        return;
    }
    // 0x0C05 has a run of 3, so position 1 becomes 5.
    S.coef_pos += (h >> 10) + 1u;
    if (S.coef_pos > 63) complete_block();
}

// The caller must have checked in_count first, because the unsigned count would wrap below zero.
uint32_t pop_in() {
    SourceMdec& S = mdec_device().source_mdec;
    const uint32_t w = S.in_fifo[S.in_read];
    S.in_read = (S.in_read + 1) % 32;
    --S.in_count;
    return w;
}

// Steps the state machine until it lacks input, budget or output room. The states are 0 fetch a
// command, 1 start it, 2 take a data word, 3 wait for the budget, 4 move staged words to the
// output FIFO. All progress is kept in S, so the next call resumes where this one stopped.
void run() {
    SourceMdec& S = mdec_device().source_mdec;
    for (;;) {
        switch (S.state) {
            case 0:
                // A finished command comes back here within the same call, so busy drops before
                // run returns unless another command is already queued.
                S.busy = 0;
                if (S.in_count == 0) return;
                S.command = pop_in();
                S.state = 1;
                S.busy = 1;
                S.clock -= 1;
                mdec_trace(kMdecEventCmdBegin, S.command);
                break;
            case 1: {
                if (S.clock <= 0) return;
                const uint32_t cmd = S.command >> 29;
                if (cmd == 1) {
                    // A decode command throws away output that has not been read yet.
                    S.out_read = S.out_count = 0;
                    S.coef_pos = S.coeff_count = S.staged_words = 0;
                    if ((S.command >> 28) & 1) {
                        S.block_index = 0;
                        // Words in a row of eight pixels: 24 bytes at depth 2, otherwise 16 bytes.
                        S.out_row_words = ((S.command >> 27) & 3) == 2 ? 6 : 4;
                    } else {
                        S.block_index = 2;
                        // A row size of 0 makes the offsets in mdec_source_dma_read come out as 0
                        // for monochrome.
                        S.out_row_words = 0;
                    }
                    S.out_row = 0;
                    S.out_row_left = S.out_row_words;
                    // The countdown holds the words left minus one, so 0xFFFF means none are left:
                    // a count of 32 starts at 31 and wraps after the 32nd word. Status and the
                    // ready test rely on this encoding.
                    S.countdown = uint16_t((S.command & 0xFFFF) - 1);
                    S.state = 2;
                } else if (cmd == 2) {
                    S.quant_pos = 0;
                    // 32 words fill both quantiser tables (128 bytes), 16 words only the luma
                    // table.
                    S.countdown = (S.command & 1) ? 31 : 15;
                    S.state = 2;
                } else if (cmd == 3) {
                    S.scale_pos = 0;
                    S.countdown = 31;
                    S.state = 2;
                } else {
                    // These commands take no data; the countdown just shows the raw low half in
                    // the status word.
                    S.countdown = uint16_t(S.command & 0xFFFF);
                    S.state = 0;
                    mdec_trace(kMdecEventCmdDone, S.command);
                }
                break;
            }
            case 2: {
                if (S.in_count == 0) return;
                const uint32_t w = pop_in();
                S.countdown = uint16_t(S.countdown - 1);
                const uint32_t cmd = S.command >> 29;
                if (cmd == 1) {
                    // A word that completes no block must not send the previous block again from
                    // state 4.
                    S.staged_words = 0;
                    // At most one of the two halfwords can close a block: after a close, the next
                    // one is fill or opens a new block. Staged words are therefore not overwritten
                    // before state 4 drains them.
                    take_halfword(uint16_t(w & 0xFFFF));
                    take_halfword(uint16_t(w >> 16));
                    check_error();
                    S.state = 3;
                } else {
                    S.table_word(S.context, cmd, cmd == 2 ? &S.quant_pos : &S.scale_pos, w);
                    if (S.countdown == 0xFFFF) {
                        S.state = 0;
                        mdec_trace(kMdecEventCmdDone, S.command);
                    }
                }
                break;
            }
            case 3:
                if (S.clock <= 0) return;
                S.staged_pos = 0;
                S.state = 4;
                break;
            case 4:
                // A 48-word block does not fit the 32-word FIFO: 32 words move, and staged_pos
                // remembers the remaining 16 until reads make room.
                while (S.staged_pos < S.staged_words && S.out_count < 32) {
                    S.out_fifo[(S.out_read + S.out_count) % 32] = S.staging[S.staged_pos++];
                    ++S.out_count;
                }
                if (S.staged_pos < S.staged_words) return;
                S.state = S.countdown != 0xFFFF ? 2 : 0;
                if (S.state == 0) {
                    mdec_trace(kMdecEventDecodeDone, S.command);
                    mdec_trace(kMdecEventCmdDone, S.command);
                }
                break;
            default:
                S.error = 1;
                check_error();
                return;
        }
    }
}

// The callers test for a full FIFO first, which is why they ignore the result.
bool append(uint32_t w) {
    SourceMdec& S = mdec_device().source_mdec;
    clamp_clock();
    if (S.in_count >= 32) return false;
    S.in_fifo[(S.in_read + S.in_count) % 32] = w;
    ++S.in_count;
    return true;
}

uint32_t pop_out() {
    SourceMdec& S = mdec_device().source_mdec;
    const uint32_t w = S.out_fifo[S.out_read];
    S.out_read = (S.out_read + 1) % 32;
    --S.out_count;
    return w;
}

}  // namespace

// Chooses the cost per block by exact model name. An empty name changes nothing, an unknown one
// ends the process.
void mdec_source_select() {
    MdecState& mdec = mdec_device().mdec;
    SourceMdec& S = mdec_device().source_mdec;
    const char* model = psx_switches().mdec.source_model.c_str();
    if (!*model) return;
    uint32_t cost = 0;
    if (std::strcmp(model, "octoshock-2.3") == 0)
        cost = 474;
    else if (std::strcmp(model, "nymashock-1.29.0") == 0 || std::strcmp(model, "nymashock-1.32.1") == 0 ||
             std::strcmp(model, "octoshock-2.4.2") == 0 || std::strcmp(model, "octoshock-2.6.2") == 0)
        cost = 512;
    if (!cost) {
        std::fprintf(stderr, "[mdec-source] unknown model\n");
        std::fflush(stderr);
        std::exit(2);
    }
    std::memset(mdec.quant_luma, 0, 64);
    std::memset(mdec.quant_chroma, 0, 64);
    std::memset(mdec.scale_table, 0, sizeof mdec.scale_table);
    // This also wipes the hooks, the context and the cost, so those must be set afterwards.
    std::memset(&S, 0, sizeof S);
    S.decode_block = source_decode_block;
    S.table_word = source_table_word;
    S.block_cost = cost;
    g_mdec_source_enabled = true;
}

// Adds cycles to the budget and runs. As the budget tops out at 128, one call can pay for starting
// one block at most, however many cycles it is given.
void mdec_source_advance(uint32_t cycles) {
    SourceMdec& S = mdec_device().source_mdec;
    if (!g_mdec_source_enabled) return;
    check_error();
    if (cycles > 1000000) {
        S.error = 1;
        fail_fatal();
    }
    // The sum is made in 64 bits before the cap: -384 + 600 = 216 becomes 128.
    int64_t c = int64_t(S.clock) + cycles;
    S.clock = int32_t(c > 128 ? 128 : c);
    run();
    check_error();
}

void mdec_source_data_write(uint32_t word, bool from_cpu) {
    SourceMdec& S = mdec_device().source_mdec;
    check_error();
    if (S.in_count >= 32) return;  // a full FIFO drops the word
    append(word);
    // The fetch in state 0 costs one cycle, so the clock is then 0 instead of in debt and the next
    // advance can start the command.
    if (from_cpu && !S.busy && S.clock <= 0) S.clock = 1;
    run();
    check_error();
}

// Returns how many words were taken; the caller keeps the rest. More than 32 can go in during one
// call, since run may empty the FIFO between words.
uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count) {
    SourceMdec& S = mdec_device().source_mdec;
    uint32_t taken = 0;
    while (taken < count && S.in_count < 32) {
        append(words[taken++]);
        run();
        check_error();
    }
    return taken;
}

// An empty FIFO reads as 0. This path does not call run, so a staged remainder moves up at the
// next advance, write or DMA read.
uint32_t mdec_source_register_read() {
    SourceMdec& S = mdec_device().source_mdec;
    clamp_clock();
    if (S.out_count == 0) return 0;
    return pop_out();
}

uint32_t mdec_source_dma_read(int32_t* offset_words) {
    SourceMdec& S = mdec_device().source_mdec;
    clamp_clock();
    if (S.out_count == 0) {
        if (offset_words) *offset_words = 0;
        return 0;
    }
    const uint32_t w = pop_out();
    // Words leave block by block but belong in 16-pixel lines, so each gets an offset from its
    // place in the stream. With 4-word rows, row 3 of a left block is word 12 and belongs at 24,
    // an offset of 12. Row 3 of the right block is word 44 and belongs at 28, an offset of 12 - 28
    // = -16.
    int32_t off = int32_t(S.out_row % 8) * S.out_row_words;
    if (S.out_row & 8) off -= 7 * int32_t(S.out_row_words);
    if (offset_words) *offset_words = off;
    S.out_row_left = uint8_t(S.out_row_left - 1);
    if (S.out_row_left == 0) {
        S.out_row_left = S.out_row_words;
        S.out_row = uint8_t(S.out_row + 1);
    }
    run();
    check_error();
    return w;
}

uint32_t mdec_source_status() {
    SourceMdec& S = mdec_device().source_mdec;
    const bool in30 = (S.control >> 30) & 1, in29 = (S.control >> 29) & 1;
    uint32_t s = S.countdown;
    // Command bits 25 to 28 appear as status bits 23 to 26.
    s |= ((S.command >> 25) & 0xF) << 23;
    if (in29 && S.out_count == 32) s |= 1u << 27;
    if (S.busy && in30 && S.in_count == 0 && S.countdown != 0xFFFF) s |= 1u << 28;
    if (S.busy) s |= 1u << 29;
    if (S.in_count == 32) s |= 1u << 30;
    if (S.out_count == 0) s |= 1u << 31;
    return s;
}

// Bit 31 is a reset request and is not stored. The reset empties the FIFOs by their counters and
// keeps the tables, hooks and block cost. It returns ahead of check_error because it is the way
// out of a latched error.
void mdec_source_control(uint32_t v) {
    SourceMdec& S = mdec_device().source_mdec;
    S.control = v & 0x7FFFFFFF;
    if (v & 0x80000000u) {
        S.command = 0;
        S.countdown = 0;
        S.clock = 0;
        S.quant_pos = S.scale_pos = S.block_index = S.staged_words = 0;
        S.error = 0;
        S.state = S.busy = S.coef_pos = S.coeff_count = 0;
        S.in_read = S.in_count = S.out_read = S.out_count = 0;
        return;
    }
    check_error();
}

// Same condition as status bit 28. It needs busy, so the command word itself has to arrive before
// input is requested.
int mdec_source_write_ready() {
    SourceMdec& S = mdec_device().source_mdec;
    return ((S.control >> 30) & 1) && S.busy && S.in_count == 0 && S.countdown != 0xFFFF ? 1 : 0;
}

// Requires a completely full FIFO; with 8-word monochrome blocks that takes four of them.
int mdec_source_read_ready() {
    const SourceMdec& S = mdec_device().source_mdec;
    return ((S.control >> 29) & 1) && S.out_count == 32 ? 1 : 0;
}

uint32_t mdec_source_block_cost() { return mdec_device().source_mdec.block_cost; }

// The order of the calls is the saved layout, so fields must not be reordered. Hooks and context
// are not among them.
void mdec_source_tail_fields(StateSection& io, SourceMdec& s) {
    io.tag("SMF1");
    io.field(s.block_cost);
    io.field(s.in_fifo);
    io.field(s.out_fifo);
    io.field(s.staging);
    for (uint32_t* v :
         {&s.in_read, &s.in_count, &s.out_read, &s.out_count, &s.command, &s.control, &s.state, &s.busy, &s.coef_pos,
          &s.coeff_count, &s.block_index, &s.staged_words, &s.staged_pos, &s.quant_pos, &s.scale_pos})
        io.field(*v);
    io.field(s.clock);
    io.field(s.countdown);
    io.field(s.coeff_buf);
    io.field(s.out_row);
    io.field(s.out_row_left);
    io.field(s.out_row_words);
    io.field(s.error);
    io.field(s.source_cr);
    io.field(s.source_cb);
}

// Checks loaded values before they are used as indices or states. The block cost must equal the
// selected model's, and the clock cannot be below minus that cost because a block starts with at
// least one cycle in hand.
bool mdec_source_tail_valid(const SourceMdec& t) {
    const uint32_t cost = mdec_device().source_mdec.block_cost;
    return t.block_cost == cost && t.in_read <= 31 && t.out_read <= 31 && t.in_count <= 32 && t.out_count <= 32 &&
           t.state <= 4 && t.busy <= 1 && t.coef_pos <= 64 && t.coeff_count <= 64 && t.clock >= -int32_t(cost) &&
           t.clock <= 128 && t.block_index <= 5 && t.staged_words <= 48 && t.staged_pos <= 48 && t.quant_pos <= 127 &&
           t.scale_pos <= 63 && t.error == 0;
}
