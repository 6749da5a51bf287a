// What the DMA controller and its reference-timing model share inside the DMA module.
#pragma once

#include <cstdint>

enum { DMA_MADR = 0, DMA_BCR = 1, DMA_CHCR = 2 };

// ---- the controller's side (dma.cpp) ----
uint32_t& dma_channel_reg(int ch, int reg);
void dma_exec_enter(int ch, uint32_t address);
void dma_exec_leave();
void dma_complete_transfer(int ch);
void dma_bus_error(int ch);
// The CD-ROM job and its history entry, as the model's cd row runs them.
void dma_cdrom_job_open();
void dma_cdrom_job_finish(uint32_t end_address);
void dma_cdrom_job_drop();
void dma_cdrom_job_word(uint32_t word);
// Charges guest time from outside the device service; false when no time can pass here.
bool dma_charge_and_service(uint32_t cycles);

// ---- the model's side (reference_dma_model.cpp) ----
// False while no reference model is selected and no row runs: the controller's per-step
// questions to the model are then skipped, as their answers are known.
extern bool g_dsm_live;
// Reads the model switches (may end the process) and resets the model to the current cycle.
void dsm_select();
// The model row a start of channel ch takes, or -1 for the controller's own timing.
int dsm_kick_machine(int ch);
int dsm_channel_running(int ch);
void dsm_start(int row);
void dsm_service_edges(uint64_t now);
// Around a register store while a model is selected.
void dsm_before_store();
void dsm_after_store();
// The guest cleared CHCR bit 24 of a channel whose row runs: the row stops without a completion.
void dsm_stop_channel(int ch);
// Cycles until the model wants the next service; 0xFFFFFFFF when it wants none.
uint32_t dsm_cycles_to_service();
// The section tails after the 271-byte base part.
uint32_t dsm_tail_bytes();
void dsm_tail_write(uint8_t* out);
// Checks the tails against the channel registers of the section being read; applies them when
// apply is set. 1 when accepted.
int dsm_tail_read(const uint8_t* tail, uint32_t size, const uint32_t (*channels)[3], int apply);
