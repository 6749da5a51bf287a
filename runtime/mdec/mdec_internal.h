// State shared by the MDEC's register, decode, reference-model and snapshot files.
#pragma once

#include <cstdint>

#include "psx/mdec.h"
#include "psx/state_section.h"

struct MdecState {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    int16_t* param_buf;
    uint32_t param_capacity;
    uint8_t* out_buf;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t out_capacity;
    uint8_t quant_luma[64];
    uint8_t quant_chroma[64];
    int16_t scale_table[64];
    uint8_t output_bit15;
    uint8_t output_signed;
    uint8_t output_depth;
    uint8_t current_block;
    uint8_t busy;
    uint8_t input_full;
    uint8_t enable_dma_in;
    uint8_t enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;  // the block the decoder's first stage is on (or has just ended)
    uint32_t decode_input_end;  // the input handed to the decoder, in halfwords
    uint32_t unit_start;        // where the unit now going out began
    uint32_t pipe;              // the decoder's stages: kMdecPipe* bits and the first stage's block
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
};

struct SourceMdec;
using SourceDecodeBlockFn = uint32_t (*)(void* context, uint32_t command, uint32_t block_index,
                                         const uint16_t* coefficients, uint32_t count, uint32_t* staging);
using SourceTableWordFn = void (*)(void* context, uint32_t command_number, uint32_t* position, uint32_t word);

struct SourceMdec {
    uint32_t in_fifo[32];
    uint32_t out_fifo[32];
    uint32_t staging[48];
    uint32_t in_read, in_count;
    uint32_t out_read, out_count;
    uint32_t command;
    uint32_t control;
    int32_t clock;
    uint16_t countdown;
    uint16_t coeff_buf[64];
    uint32_t state;
    uint32_t busy;
    uint32_t coef_pos;
    uint32_t coeff_count;
    uint32_t block_index;
    uint32_t staged_words, staged_pos;
    uint32_t quant_pos;
    uint32_t scale_pos;
    uint8_t out_row, out_row_left, out_row_words;
    SourceDecodeBlockFn decode_block;
    SourceTableWordFn table_word;
    void* context;
    uint32_t error;
    uint32_t block_cost;
    int16_t source_cr[64];  // the macroblock's chroma blocks
    int16_t source_cb[64];
};

// The MDEC's one record: both models, the counters beside them and the event ring. mdec_init
// resets all of it.
struct MdecDevice {
    MdecState mdec;
    SourceMdec source_mdec;
    uint32_t mdec_decode_count;
    int64_t mdec_last_color_decode_cycle = -1000;  // -1000: no colour decode yet
    MdecTraceRecord trace[4096];
    uint64_t trace_seq;
};
MdecDevice& mdec_device();

// Kinds of the event ring's records, in the order the debug server names them.
enum MdecEventKind : uint32_t {
    kMdecEventReset = 1,
    kMdecEventCtrlWrite,
    kMdecEventCmdBegin,
    kMdecEventCmdDone,
    kMdecEventDecodeDone,
    kMdecEventDmaInStart,
    kMdecEventDmaInEnd,
    kMdecEventDmaOutStart,
    kMdecEventDmaOutEnd,
    kMdecEventOutputDrained,
    kMdecEventReadUnderflow,
};
// Appends a record of the MDEC as it stands (the active model's counters) to the event ring.
void mdec_trace(uint32_t kind, uint32_t value);

uint64_t mdec_now();

// Where the block starting at pos (after fill halfwords) ends, or
// kMdecBlockIncomplete when its end has not arrived by end.
constexpr uint32_t kMdecBlockIncomplete = 0xFFFFFFFFu;
uint32_t mdec_block_end(const uint16_t* in, uint32_t pos, uint32_t end);
// Decodes one output unit (a colour macroblock or a mono block) from halfword pos, with the input
// that has arrived by end, to out_buf at byte at; false when the output cannot grow.
bool mdec_decode_unit(uint32_t pos, uint32_t end, uint32_t at);
// The decoder's stages: the first has ended its block, the second holds one waiting for room in
// the output FIFO; bits 4-7 give the first stage's block within the unit.
constexpr uint32_t kMdecPipeBlockDone = 1u, kMdecPipeHeld = 2u, kMdecPipeUnitDecoded = 4u;
// Takes up the input handed over as far as the output FIFO allows (a snapshot load calls it to
// rebuild the macroblock in progress).
void mdec_console_stream();
// Runs the start-up comparison of the vectorised and plain paths; aborts on a difference.
void mdec_self_test();

// Shared per-block arithmetic.
extern const uint8_t kZigzagToLinear[64];  // zigzag position -> transposed index
extern const uint8_t kZigzagNatural[64];   // zigzag position -> natural index
// Dequantises one block starting at *pos; 1 when a block was decoded into coef (stored order per table).
int mdec_dequantise_block(const uint16_t* in, uint32_t* pos, uint32_t end, const uint8_t* q, const uint8_t* order,
                          int16_t coef[64], uint32_t* blocks);
// Transform of a block stored transposed with a scale table stored transposed and >> 3.
void mdec_idct_fast(const int16_t coef[64], const int16_t scale[64], int8_t out[64]);
void mdec_idct_plain(const int16_t coef[64], const int16_t scale[64], int8_t out[64]);
// Pixel conversion, the same for both models.
void mdec_yuv_to_rgb(int y, int cr, int cb, int rgb[3]);
void mdec_put_pixel24(uint8_t* dst, int y, int cr, int cb, bool is_signed);
uint16_t mdec_pixel15(int y, int cr, int cb, bool is_signed, bool bit15);
// 8 pixels of one row (8 Y, 4 Cr, 4 Cb) to 24 bytes, vectorised.
void mdec_row24_fast(const int8_t y[8], const int8_t cr[4], const int8_t cb[4], bool is_signed, uint8_t out[24]);
uint8_t mdec_mono8(int v, bool is_signed);
uint8_t mdec_mono4(int lo, int hi, bool is_signed);

// Reference model.
void mdec_source_select();  // reads PSX_MDEC_SOURCE_MODEL; may exit(2)
void mdec_source_data_write(uint32_t word, bool from_cpu);
uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_source_register_read();
uint32_t mdec_source_status();
void mdec_source_control(uint32_t value);
int mdec_source_write_ready();
int mdec_source_read_ready();
uint32_t mdec_source_block_cost();
// The reference model's tail of the MDEC section, one field list for sizing, writing and reading.
void mdec_source_tail_fields(StateSection& io, SourceMdec& s);
// A tail read into a copy of the live model is one the model can run from.
bool mdec_source_tail_valid(const SourceMdec& staged);
