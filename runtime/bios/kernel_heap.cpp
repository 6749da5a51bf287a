// The heap calls over guest memory: InitHeap, malloc, free, calloc, realloc and the kernel's own
// allocator over the rest of 0xE000-0xFFFF. Each block is preceded by a header word holding its
// size with bit 0 set while it is free, the layout free() relies on.
#include "psx/bios_bundled.h"
#include "psx/traps.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

struct Heap {
    uint32_t start, end;  // 0 start: no heap yet
};
Heap s_user = {0, 0};
Heap s_kernel = {0, 0};

void heap_init(CPUState* cpu, Heap& h, uint32_t addr, uint32_t size) {
    const uint32_t start = (addr + 3) & ~3u;
    const uint32_t end = (addr + size) & ~3u;
    if (!addr || end <= start + 8) {
        h = {0, 0};
        return;
    }
    h = {start, end};
    wr32(cpu, start, (end - start - 4) | 1);
}

uint32_t heap_alloc(CPUState* cpu, const Heap& h, uint32_t size) {
    if (!h.start || size > 0x00800000u) return 0;
    size = (size + 3) & ~3u;
    if (!size) size = 4;
    for (uint32_t at = h.start; at + 4 <= h.end;) {
        uint32_t hdr = rd32(cpu, at);
        uint32_t len = hdr & ~3u;
        if (at + 4 + len > h.end || len == 0) return 0;  // a header the program overwrote
        if (hdr & 1) {
            // Free neighbours merge as the scan passes them.
            for (uint32_t next = at + 4 + len; next + 4 <= h.end && (rd32(cpu, next) & 1);) {
                const uint32_t nlen = rd32(cpu, next) & ~3u;
                if (!nlen || next + 4 + nlen > h.end) break;
                len += 4 + nlen;
                next = at + 4 + len;
            }
            if (len >= size) {
                if (len - size >= 8) {
                    wr32(cpu, at + 4 + size, (len - size - 4) | 1);
                    len = size;
                }
                wr32(cpu, at, len);
                return at + 4;
            }
            wr32(cpu, at, len | 1);
        }
        at += 4 + len;
    }
    return 0;
}

void heap_free(CPUState* cpu, uint32_t p) {
    if (!p) stop_call(cpu, current_table(), current_fn(), "was given a null pointer (the console faults here)");
    wr32(cpu, p - 4, rd32(cpu, p - 4) | 1);
}

}  // namespace

void heap_kernel_init(CPUState* cpu, uint32_t from) { heap_init(cpu, s_kernel, from, kKernelHeapEnd - from); }

uint32_t k_init_heap(CPUState* cpu) {
    heap_init(cpu, s_user, arg(cpu, 0), arg(cpu, 1));
    return 0;
}

uint32_t k_malloc(CPUState* cpu) { return heap_alloc(cpu, s_user, arg(cpu, 0)); }

uint32_t k_free(CPUState* cpu) {
    heap_free(cpu, arg(cpu, 0));
    return 0;
}

uint32_t k_calloc(CPUState* cpu) {
    const uint64_t n = uint64_t(arg(cpu, 0)) * arg(cpu, 1);
    if (n > 0x00800000u) return 0;
    const uint32_t p = heap_alloc(cpu, s_user, uint32_t(n));
    for (uint32_t i = 0; p && i < uint32_t(n); ++i) wr8(cpu, p + i, 0);
    return p;
}

// A new block, a copy of the NEW size from the old one (reading past it, as the console does),
// then the old block freed. A failed allocation keeps the old block, where the console would
// copy into address 0.
uint32_t k_realloc(CPUState* cpu) {
    const uint32_t old = arg(cpu, 0), size = arg(cpu, 1);
    if (!old) return heap_alloc(cpu, s_user, size);
    if (!size) {
        heap_free(cpu, old);
        return 0;
    }
    const uint32_t p = heap_alloc(cpu, s_user, size);
    if (!p) return 0;
    for (uint32_t i = 0; i < size; ++i) wr8(cpu, p + i, rd8(cpu, old + i));
    heap_free(cpu, old);
    return p;
}

uint32_t k_alloc_kernel_memory(CPUState* cpu) { return heap_alloc(cpu, s_kernel, arg(cpu, 0)); }

uint32_t k_free_kernel_memory(CPUState* cpu) {
    if (arg(cpu, 0)) heap_free(cpu, arg(cpu, 0));
    return 0;
}

// SetMem(2) or SetMem(8): the RAM size word at 0x60; RAM_SIZE gets the 2 MiB value, and keeps
// its value for 8 MiB, whose setting is not documented.
uint32_t k_set_mem(CPUState* cpu) {
    const uint32_t mb = arg(cpu, 0);
    if (mb != 2 && mb != 8) return 0;
    wr32(cpu, 0x60, mb);
    if (mb == 2) wr32(cpu, 0x1F801060u, 0x00000B88u);
    return 0;
}

}  // namespace kernel
