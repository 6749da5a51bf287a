// The MDEC movie decoder: its two guest registers, DMA channels 0/1 and the queries that
// presentation, rewind and netplay use to tell that a movie is playing.
#pragma once

#include <cstdint>

void mdec_init();
void mdec_write(uint32_t phys_addr, uint32_t value);
uint32_t mdec_read(uint32_t phys_addr);

void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count);
int mdec_dma_write_ready();
int mdec_dma_read_ready();
// The output has been read to its end and no decode will add to it.
int mdec_dma_read_drained();

// Set while the MDEC runs as its reference model, which mdec_init chooses.
extern bool g_mdec_source_enabled;
inline int mdec_source_active() { return g_mdec_source_enabled ? 1 : 0; }
void mdec_source_advance(uint32_t cycles);
// One output word for DMA channel 1; *offset_words is where it lands relative to its place in the transfer.
uint32_t mdec_source_dma_read(int32_t* offset_words);

uint32_t mdec_get_decode_count();
int mdec_recently_active(uint32_t n);
int64_t mdec_color_age_cycles();

// Snapshot section.
uint64_t mdec_snapshot_bytes();
uint64_t mdec_snapshot_write(uint8_t* dst);
int mdec_snapshot_validate(const uint8_t* bytes, uint64_t size);
int mdec_snapshot_prepare(const uint8_t* bytes, uint64_t size);
int mdec_snapshot_read(const uint8_t* bytes, uint64_t size);

// Diagnostics.
struct MdecDebugState {
    uint32_t command, expected_halfwords, input_count, output_size, output_pos, output_depth, output_signed,
        output_bit15, busy, input_full, enable_dma_in, enable_dma_out, last_status, decode_macroblocks, decode_blocks,
        decode_stop_reason, decode_input_pos, decode_input_end, dma_in_words, dma_out_words, dma_read_underflows;
};
struct MdecTraceRecord {
    uint64_t seq;
    uint32_t frame, kind;
    uint32_t value, command, input_count, expected_halfwords, output_size, output_pos, macroblocks, blocks, stop_reason,
        underruns;
};
static_assert(sizeof(MdecTraceRecord) == 56);

void mdec_debug_get_state(MdecDebugState* out);
uint64_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(uint64_t from_seq, uint64_t to_seq, MdecTraceRecord* dst, uint32_t max_count);
void mdec_debug_clear();
void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);
