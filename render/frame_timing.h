// Frame timing rings: the starvation watchdog, the GPU timeline, the presented-image ring and the
// guest cycle profile.
#pragma once

#include <cstdint>

void starvation_watchdog_check();
void starvation_watchdog_heartbeat();
void starvation_ring_pc_sample();
void starvation_ring_record(uint32_t kind, uint32_t byte, uint32_t width, uint32_t ctrl, uint32_t stat,
                            uint32_t shift_active, uint32_t shift_remaining, uint32_t buffered, uint32_t ack_pending,
                            uint32_t ack_remaining, uint32_t bus_owner, uint32_t byte_index, uint32_t active_device,
                            uint32_t card_state, uint32_t pad_state, uint32_t slot, uint32_t timing_active);
void gpu_timeline_note(int kind, int a, int b);

// The presented-image ring: 1 with the picture of that frame (or sequence), else 0.
int present_image_ring_get_rgb(int frame, uint8_t** rgb, int* w, int* h);
int present_image_ring_get_sequence_rgb(int sequence, uint8_t** rgb, int* w, int* h, int* frame);
void present_image_ring_span(int* oldest, int* newest, int* count);
void present_image_ring_sequence_span(int* oldest, int* newest);
int present_image_ring_frozen();

// Installs the guest cycle profile as the cycle clock's sample hook; returns its period (0: the
// clock never samples).
int guest_cycle_profile_install();
