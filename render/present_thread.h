// The present thread: the renderer draws each finished frame into one of 2 to 4 off-screen slots and
// submits it with a GPU fence; this thread waits for the fence on its own shared context, copies the
// slot to the window and swaps, so a blocking swap never stalls rendering.
#pragma once

#include <cstdint>

struct PresentThreadConfig {
    int32_t slots;                                        // 2 to 4
    int32_t (*context)(void* user, int32_t acquire);      // 1 on success
    void* (*present)(void* user, int32_t slot, void* fence);  // the done fence of the slot, or null
    void (*dispose)(void* user, void* fence);             // optional
    void* user;
};

struct PresentThreadStats {
    uint64_t submits, presents, waits, wait_ns, present_ns, present_max_ns;
    int32_t slots, queue_high;
};

int pt_start(const PresentThreadConfig* config);
void pt_stop();
int pt_running();
int pt_current();
// Queues the current slot with its fence; the next current slot, -1 when not running.
int pt_submit(void* fence, void** out_done, uint64_t* out_wait_ns);
void pt_drain();
void pt_get_stats(PresentThreadStats* out);
