// The reference raster and timing models of the interrupt controller, as the GPU and the
// machine-state container ask them.
#pragma once

#include <cstdint>

// 1 with the modelled GPUSTAT raster bits in *out while a reference raster model runs.
int interrupts_raster_gpu_status(uint32_t* out);
// A GP1 word the reference raster model follows.
void interrupts_raster_gp1(uint32_t word);
// The model's bytes in the GPU's state section.
uint32_t interrupts_source_snapshot_bytes();
void interrupts_source_snapshot_write(void* out);
// 1 when the bytes were accepted (and applied when apply is set).
int interrupts_source_snapshot_read(const void* data, uint32_t size, int apply);

// 1 while the reference NTSC raster model runs (a machine state then carries its raster section).
int interrupts_raster_comparison_active();
// The model's 80-byte raster record of the raster section. Write returns the position after the
// record (null for a null buffer); read answers 1 when the record was consistent and loaded.
uint32_t interrupts_raster_wire_bytes();
uint8_t* interrupts_raster_wire_write(uint8_t* buffer);
int interrupts_raster_wire_read(const uint8_t* buffer, uint32_t size);
// After a machine state was loaded: whether it carried a raster section; the model searches its
// next deadline again.
void interrupts_note_state_load(int raster_present);

// 1 while the delay-slot entry of the interrupt check is armed.
int interrupts_source_irq_slot_live();
// Negative controls of the state-io harness: "raster_fraction", "raster_cycle", "raster_rises"
// add 1 to that raster field; "irq_cooldown" holds interrupts back for 1,000,000 cycles. 1 when
// the name was known.
int interrupts_raster_perturb(const char* name);
int interrupts_timing_perturb(const char* name);
// The input-route observer's field-clock record: cycles since VBlank, then the raster period and
// field, the field period and interlace toggle, or natively the VBlank period and all ones.
void interrupts_observer_field_state(uint32_t out[3]);

// ---- for the VBlank source ----

// Which model runs (0 native); chosen by reference_timing_select inside interrupts_init, which
// ends the process with code 4 on a bad selection.
enum : uint32_t { kReferenceTimingFields = 1, kReferenceTimingRaster = 2 };
extern uint32_t g_reference_timing_model;
void reference_timing_select();
// CPU cycles for `ticks` GPU ticks from a point whose tick fraction is `fraction` (rounded up);
// all ones when there is no answer.
uint64_t reference_ticks_to_cycles(uint64_t ticks, uint32_t fraction);
// Field model: the current field period; an edge computes the next one.
uint32_t reference_field_period();
void reference_field_edge();
// Raster model: moves the raster by n cycles; VBlank beginnings not yet delivered; an edge takes
// one and answers the cycles since it began; cycles to the next edge (0 pending, all ones none);
// the distance from the last rise to the next deadline (all ones when none).
void reference_raster_advance(uint32_t n);
uint32_t reference_raster_pending();
uint32_t reference_raster_take_rise();
uint32_t reference_raster_cycles_to_deadline();
uint64_t reference_raster_period();
uint64_t reference_raster_deadline();
// Whether the last loaded machine state carried a raster section.
uint32_t reference_state_load_raster_present();
// The field clock's four words and the pending rises, as the interrupt timing section holds them.
void reference_timing_field_words(uint32_t out[5]);
void reference_timing_set_field_words(const uint32_t in[5]);
