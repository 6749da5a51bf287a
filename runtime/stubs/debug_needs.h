// Stand-ins for the neighbours the debug server calls that are not built yet. Each symbol has
// the owner's name and signature; the owner's strong definition replaces the weak one here.
#pragma once

#include "psx/gpu_widescreen.h"

#include "codegen/overlay_loader.h"

#include <cstdint>

// ---- guest code execution, native pipeline, frame timing ----
void starvation_watchdog_heartbeat();
extern uint32_t g_psx_last_fn_entry;
int guest_cycle_profile_install();
uint64_t psx_segment_miss_total();
int psx_unknown_dispatch_unique_count();

// ---- precise geometry ----
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_counter);

// ---- widescreen ----

// ---- presented-image ring ----
int present_image_ring_get_rgb(int frame, uint8_t** rgb, int* w, int* h);
int present_image_ring_get_sequence_rgb(int sequence, uint8_t** rgb, int* w, int* h, int* frame);
void present_image_ring_span(int* oldest, int* newest, int* count);
void present_image_ring_sequence_span(int* oldest, int* newest);
int present_image_ring_frozen();
