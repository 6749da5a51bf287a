// The reference profile's comparison probes (PSX_SOURCE_CPU_RETURN_PROBE, PSX_SOURCE_RAM_PAGE_PROBE,
// PSX_SOURCE_CPU_BOUNDARY_WINDOW, PSX_SOURCE_DEVICE_HISTORY_PROBE) written into the capture folder, and the state survey
// (PSX_E_SURVEY). A probe error ends the process at once with kReferenceProbeFailureStatus.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

constexpr int kReferenceProbeFailureStatus = 2;

// At every frame return r (1, 2, 3 ...) after the return copies.
void source_cpu_return_probe(const CPUState* cpu, uint32_t pc, uint64_t cycle, uint32_t r);
void source_ram_page_probe(uint32_t r, uint64_t cycle);
// At every ordinary instruction boundary; every 4,096 cycles it also drains the device history.
void source_cpu_boundary_probe(const CPUState* cpu, uint32_t pc, uint64_t cycle);
// The CD-ROM and DMA trace entries new since the last call and one SPU row, filed under return r;
// called by the two probes above when PSX_SOURCE_DEVICE_HISTORY_PROBE is "1".
void source_device_history_probe(uint32_t r);
// Counts frame return for the survey; the first call reads PSX_E_SURVEY and, when it is "1",
// registers e_survey_report to run at exit.
void e_survey_count();
void e_survey_report();
// FNV-1a 64 of one 4,096-byte page.
uint64_t reference_probe_page_hash(const uint8_t* page);
