// The cycle-paced reference model: 32-word FIFOs, a small state machine against a cycle
// budget, a fixed cost per block and per-word RAM placement for DMA channel 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mdec_internal.h"
#include "psx/mdec.h"

namespace {

[[noreturn]] void fail_fatal() {
    std::fprintf(stderr, "[mdec-source] unqualified operation or decode\n");
    std::fflush(stderr);
    std::exit(2);
}

void check_error() {
    SourceMdec& S = mdec_device().source_mdec;
    if (S.error) fail_fatal();
}

void clamp_clock() {
    SourceMdec& S = mdec_device().source_mdec;
    if (S.clock > 128) S.clock = 128;
}

uint32_t source_decode_block(void*, uint32_t command, uint32_t block_index, const uint16_t* coefficients,
                             uint32_t count, uint32_t* staging) {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = mdec_device().mdec;
    const bool colour = (command >> 28) & 1;
    const uint8_t* q = colour && block_index < 2 ? mdec.quant_chroma : mdec.quant_luma;
    int16_t natural[64];
    uint32_t pos = 0;
    if (!mdec_dequantise_block(coefficients, &pos, count, q, kZigzagNatural, natural, nullptr)) return 0;
    // Same transform as the standard model: transpose the block and the raw table on the way in.
    int16_t coef[64], scale[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            coef[8 * c + r] = natural[8 * r + c];
            scale[8 * c + r] = int16_t(mdec.scale_table[8 * r + c] >> 3);
        }
    int8_t px[64];
    mdec_idct_fast(coef, scale, px);
    const bool is_signed = (command >> 26) & 1, bit15 = (command >> 25) & 1;
    const uint32_t depth = (command >> 27) & 3;
    uint8_t bytes[192];
    uint32_t nbytes = 0;
    if (colour) {
        if (block_index < 2) {
            int16_t* dst = block_index == 0 ? dev.source_cr : dev.source_cb;
            for (int i = 0; i < 64; ++i) dst[i] = px[i];
            return 0;
        }
        if (block_index == 2) {
            ++dev.mdec_decode_count;
            dev.mdec_last_color_decode_cycle = int64_t(mdec_now());
        }
        const int col = (block_index & 1) ? 8 : 0, row = block_index >= 4 ? 8 : 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int c = ((row + y) / 2) * 8 + (col + x) / 2;
                if (depth == 2) {
                    mdec_put_pixel24(bytes + nbytes, px[8 * y + x], dev.source_cr[c], dev.source_cb[c], is_signed,
                                     true);
                    nbytes += 3;
                } else {
                    const uint16_t v =
                        mdec_pixel15(px[8 * y + x], dev.source_cr[c], dev.source_cb[c], is_signed, bit15, true);
                    bytes[nbytes++] = uint8_t(v);
                    bytes[nbytes++] = uint8_t(v >> 8);
                }
            }
    } else if (depth == 1) {
        for (int i = 0; i < 64; ++i) bytes[nbytes++] = mdec_mono8(px[i], is_signed);
    } else {
        for (int i = 0; i < 32; ++i) bytes[nbytes++] = mdec_mono4(px[2 * i], px[2 * i + 1], is_signed);
    }
    const uint32_t words = nbytes / 4;
    for (uint32_t w = 0; w < words; ++w)
        staging[w] = uint32_t(bytes[4 * w]) | uint32_t(bytes[4 * w + 1]) << 8 | uint32_t(bytes[4 * w + 2]) << 16 |
                     uint32_t(bytes[4 * w + 3]) << 24;
    return words;
}

void source_table_word(void*, uint32_t command_number, uint32_t* position, uint32_t w) {
    MdecState& mdec = mdec_device().mdec;
    if (command_number == 2) {
        for (int i = 0; i < 4; ++i) {
            const uint32_t p = (*position + uint32_t(i)) % 128;
            (p >= 64 ? mdec.quant_chroma : mdec.quant_luma)[p % 64] = uint8_t(w >> (8 * i));
        }
        *position = (*position + 4) % 128;
    } else {
        mdec.scale_table[*position % 64] = int16_t(w & 0xFFFF);
        mdec.scale_table[(*position + 1) % 64] = int16_t(w >> 16);
        *position = (*position + 2) % 64;
    }
}

void complete_block() {
    SourceMdec& S = mdec_device().source_mdec;
    S.coef_pos = 0;
    uint32_t words = S.decode_block(S.context, S.command, S.block_index, S.coeff_buf, S.coeff_count, S.staging);
    if (S.decode_block != source_decode_block && words > 48) S.error = 1;
    S.coeff_count = 0;
    if (S.block_index > 1) S.staged_words = words;
    const bool colour = (S.command >> 28) & 1;
    S.block_index = colour ? (S.block_index + 1) % 6 : 2;
    S.clock -= int32_t(S.block_cost);
}

void take_halfword(uint16_t h) {
    SourceMdec& S = mdec_device().source_mdec;
    if (h == 0xFE00 && S.coef_pos == 0) return;  // fill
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
    S.coef_pos += (h >> 10) + 1u;
    if (S.coef_pos > 63) complete_block();
}

uint32_t pop_in() {
    SourceMdec& S = mdec_device().source_mdec;
    const uint32_t w = S.in_fifo[S.in_read];
    S.in_read = (S.in_read + 1) % 32;
    --S.in_count;
    return w;
}

void run() {
    SourceMdec& S = mdec_device().source_mdec;
    for (;;) {
        switch (S.state) {
            case 0:
                S.busy = 0;
                if (S.in_count == 0) return;
                S.command = pop_in();
                S.state = 1;
                S.busy = 1;
                S.clock -= 1;
                break;
            case 1: {
                if (S.clock <= 0) return;
                const uint32_t cmd = S.command >> 29;
                if (cmd == 1) {
                    S.out_read = S.out_count = 0;
                    S.coef_pos = S.coeff_count = S.staged_words = 0;
                    if ((S.command >> 28) & 1) {
                        S.block_index = 0;
                        S.out_row_words = ((S.command >> 27) & 3) == 2 ? 6 : 4;
                    } else {
                        S.block_index = 2;
                        S.out_row_words = 0;
                    }
                    S.out_row = 0;
                    S.out_row_left = S.out_row_words;
                    S.countdown = uint16_t((S.command & 0xFFFF) - 1);
                    S.state = 2;
                } else if (cmd == 2) {
                    S.quant_pos = 0;
                    S.countdown = (S.command & 1) ? 31 : 15;
                    S.state = 2;
                } else if (cmd == 3) {
                    S.scale_pos = 0;
                    S.countdown = 31;
                    S.state = 2;
                } else {
                    S.countdown = uint16_t(S.command & 0xFFFF);
                    S.state = 0;
                }
                break;
            }
            case 2: {
                if (S.in_count == 0) return;
                const uint32_t w = pop_in();
                S.countdown = uint16_t(S.countdown - 1);
                const uint32_t cmd = S.command >> 29;
                if (cmd == 1) {
                    S.staged_words = 0;
                    take_halfword(uint16_t(w & 0xFFFF));
                    take_halfword(uint16_t(w >> 16));
                    check_error();
                    S.state = 3;
                } else {
                    S.table_word(S.context, cmd, cmd == 2 ? &S.quant_pos : &S.scale_pos, w);
                    if (S.countdown == 0xFFFF) S.state = 0;
                }
                break;
            }
            case 3:
                if (S.clock <= 0) return;
                S.staged_pos = 0;
                S.state = 4;
                break;
            case 4:
                while (S.staged_pos < S.staged_words && S.out_count < 32) {
                    S.out_fifo[(S.out_read + S.out_count) % 32] = S.staging[S.staged_pos++];
                    ++S.out_count;
                }
                if (S.staged_pos < S.staged_words) return;
                S.state = S.countdown != 0xFFFF ? 2 : 0;
                break;
            default:
                S.error = 1;
                check_error();
                return;
        }
    }
}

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

void put32(uint8_t* d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* d) {
    return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
}

}  // namespace

void mdec_source_select() {
    MdecDevice& dev = mdec_device();
    MdecState& mdec = mdec_device().mdec;
    SourceMdec& S = mdec_device().source_mdec;
    const char* model = std::getenv("PSX_MDEC_SOURCE_MODEL");
    if (!model || !*model) return;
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
    std::memset(dev.source_cr, 0, sizeof dev.source_cr);
    std::memset(dev.source_cb, 0, sizeof dev.source_cb);
    std::memset(&S, 0, sizeof S);
    S.decode_block = source_decode_block;
    S.table_word = source_table_word;
    S.block_cost = cost;
    dev.source_mdec_enabled = true;
}

void mdec_source_advance(uint32_t cycles) {
    MdecDevice& dev = mdec_device();
    SourceMdec& S = mdec_device().source_mdec;
    if (!dev.source_mdec_enabled) return;
    check_error();
    if (cycles > 1000000) {
        S.error = 1;
        fail_fatal();
    }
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
    if (from_cpu && !S.busy && S.clock <= 0) S.clock = 1;
    run();
    check_error();
}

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
    s |= ((S.command >> 25) & 0xF) << 23;
    if (in29 && S.out_count == 32) s |= 1u << 27;
    if (S.busy && in30 && S.in_count == 0 && S.countdown != 0xFFFF) s |= 1u << 28;
    if (S.busy) s |= 1u << 29;
    if (S.in_count == 32) s |= 1u << 30;
    if (S.out_count == 0) s |= 1u << 31;
    return s;
}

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

int mdec_source_write_ready() {
    SourceMdec& S = mdec_device().source_mdec;
    return ((S.control >> 30) & 1) && S.busy && S.in_count == 0 && S.countdown != 0xFFFF ? 1 : 0;
}

int mdec_source_read_ready() {
    const SourceMdec& S = mdec_device().source_mdec;
    return ((S.control >> 29) & 1) && S.out_count == 32 ? 1 : 0;
}

uint32_t mdec_source_block_cost() { return mdec_device().source_mdec.block_cost; }

bool mdec_source_tail_write(uint8_t* d) {
    MdecDevice& dev = mdec_device();
    SourceMdec& S = mdec_device().source_mdec;
    put32(d, 0x31464D53);
    put32(d + 4, S.block_cost);
    for (int i = 0; i < 32; ++i) put32(d + 8 + 4 * i, S.in_fifo[i]);
    for (int i = 0; i < 32; ++i) put32(d + 136 + 4 * i, S.out_fifo[i]);
    for (int i = 0; i < 48; ++i) put32(d + 264 + 4 * i, S.staging[i]);
    const uint32_t a[] = {S.in_read,     S.in_count,     S.out_read,   S.out_count, S.command,
                          S.control,     S.state,        S.busy,       S.coef_pos,  S.coeff_count,
                          S.block_index, S.staged_words, S.staged_pos, S.quant_pos, S.scale_pos};
    for (int i = 0; i < 15; ++i) put32(d + 456 + 4 * i, a[i]);
    put32(d + 516, uint32_t(S.clock));
    d[520] = uint8_t(S.countdown);
    d[521] = uint8_t(S.countdown >> 8);
    for (int i = 0; i < 64; ++i) {
        d[522 + 2 * i] = uint8_t(S.coeff_buf[i]);
        d[523 + 2 * i] = uint8_t(S.coeff_buf[i] >> 8);
    }
    d[650] = S.out_row;
    d[651] = S.out_row_left;
    d[652] = S.out_row_words;
    put32(d + 653, S.error);
    for (int i = 0; i < 64; ++i) {
        d[657 + 2 * i] = uint8_t(uint16_t(dev.source_cr[i]));
        d[658 + 2 * i] = uint8_t(uint16_t(dev.source_cr[i]) >> 8);
        d[785 + 2 * i] = uint8_t(uint16_t(dev.source_cb[i]));
        d[786 + 2 * i] = uint8_t(uint16_t(dev.source_cb[i]) >> 8);
    }
    return true;
}

bool mdec_source_tail_valid(const uint8_t* d) {
    SourceMdec& S = mdec_device().source_mdec;
    if (get32(d) != 0x31464D53 || get32(d + 4) != S.block_cost) return false;
    const uint32_t in_read = get32(d + 456), in_count = get32(d + 460), out_read = get32(d + 464),
                   out_count = get32(d + 468);
    const uint32_t state = get32(d + 480), busy = get32(d + 484), coef_pos = get32(d + 488),
                   coeff_count = get32(d + 492), block_index = get32(d + 496), staged_words = get32(d + 500),
                   staged_pos = get32(d + 504), quant_pos = get32(d + 508), scale_pos = get32(d + 512);
    const int32_t clock = int32_t(get32(d + 516));
    return in_read <= 31 && out_read <= 31 && in_count <= 32 && out_count <= 32 && state <= 4 && busy <= 1 &&
           coef_pos <= 64 && coeff_count <= 64 && clock >= -int32_t(S.block_cost) && clock <= 128 && block_index <= 5 &&
           staged_words <= 48 && staged_pos <= 48 && quant_pos <= 127 && scale_pos <= 63 && get32(d + 653) == 0;
}

bool mdec_source_tail_read(const uint8_t* d) {
    MdecDevice& dev = mdec_device();
    SourceMdec& S = mdec_device().source_mdec;
    if (!mdec_source_tail_valid(d)) return false;
    for (int i = 0; i < 32; ++i) S.in_fifo[i] = get32(d + 8 + 4 * i);
    for (int i = 0; i < 32; ++i) S.out_fifo[i] = get32(d + 136 + 4 * i);
    for (int i = 0; i < 48; ++i) S.staging[i] = get32(d + 264 + 4 * i);
    uint32_t* a[] = {&S.in_read,     &S.in_count,     &S.out_read,   &S.out_count, &S.command,
                     &S.control,     &S.state,        &S.busy,       &S.coef_pos,  &S.coeff_count,
                     &S.block_index, &S.staged_words, &S.staged_pos, &S.quant_pos, &S.scale_pos};
    for (int i = 0; i < 15; ++i) *a[i] = get32(d + 456 + 4 * i);
    S.clock = int32_t(get32(d + 516));
    S.countdown = uint16_t(d[520] | d[521] << 8);
    for (int i = 0; i < 64; ++i) S.coeff_buf[i] = uint16_t(d[522 + 2 * i] | d[523 + 2 * i] << 8);
    S.out_row = d[650];
    S.out_row_left = d[651];
    S.out_row_words = d[652];
    S.error = 0;
    for (int i = 0; i < 64; ++i) {
        dev.source_cr[i] = int16_t(uint16_t(d[657 + 2 * i] | d[658 + 2 * i] << 8));
        dev.source_cb[i] = int16_t(uint16_t(d[785 + 2 * i] | d[786 + 2 * i] << 8));
    }
    return true;
}
