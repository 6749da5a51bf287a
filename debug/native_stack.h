// The program's own memory as the crash handlers and the freeze watchdog see it: mapped regions
// from /proc/self/maps, the bounds of the program's code, call sites found on a stack, stack
// samples of another thread and the names of code addresses.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

struct SigText;

struct NativeRegion {
    uintptr_t lo, hi;
    uint8_t readable, writable, executable;
    uintptr_t file_offset;
    const char* path;  // inside the table's own buffer; "" for anonymous memory
};

// Reads /proc/self/maps into a static table (system calls only); the number of regions, 0 on failure.
int native_regions_refresh();
// The region holding the address in the last table read, or null.
const NativeRegion* native_region_find(uintptr_t addr);

// Learns the program image's base and the bounds of its code once; call at start-up, outside any
// signal handler.
void native_image_init();
// The program image's base and code bounds; false before native_image_init found them.
bool native_image_text(uintptr_t* base, uintptr_t* lo, uintptr_t* hi);

// The "native_stack" object of the run report: return addresses of the program's own code found
// on the stack from sp up to the end of its region.
void native_stack_scan_json(SigText& out, uintptr_t sp);
// One word of a stack slot in a readable region, read as it is (a scan is no object's access).
uintptr_t native_stack_word(uintptr_t slot);

// Installs the handler of the signal the stack sampler sends; call once, outside any signal handler.
void native_stack_sampler_install();
// The signal the sampler sends (threads that are never sampled may block it).
int native_stack_sample_signal();
// Up to max return addresses of the thread's stack, taken by the thread itself in a signal handler
// (the handler's own frame left out); -1 when the thread did not answer within 250 ms.
int native_stack_sample(pthread_t thread, void** out, int max);

// Appends ,"symbol":"…","displacement":N when the address lies in a named function, then
// ,"module":"…","rva":"0x…" when it lies in a loaded file. Allocates: not for signal handlers.
void native_symbol_json(SigText& out, uintptr_t addr);
