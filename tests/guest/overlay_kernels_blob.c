/* The overlay of overlay_kernels.c, linked alone to run at OVL_KERNELS_BASE: a table of entry
   addresses, then the kernels. The main program copies its bytes there, as a game loads an
   overlay, and calls the kernels through the table. */
#include "guest.h"
#include "overlay_kernels.h"

#define OVERLAY __attribute__((noinline))



OVERLAY void crc_table(u32* table) {
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
}

OVERLAY u32 crc_run(const u32* table, const u8* p, u32 n) {
    u32 c = 0xFFFFFFFFu;
    while (n--) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

OVERLAY void quicksort(s32* a, int lo, int hi) {
    while (lo < hi) {
        const s32 pivot = a[(lo + hi) >> 1];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) ++i;
            while (a[j] > pivot) --j;
            if (i <= j) {
                const s32 t = a[i];
                a[i++] = a[j];
                a[j--] = t;
            }
        }
        quicksort(a, lo, j);
        lo = i;
    }
}

OVERLAY u32 op_add(u32 a, u32 b) { return a + b; }
OVERLAY u32 op_xor(u32 a, u32 b) { return (a ^ b) * 33u; }
OVERLAY u32 op_rot(u32 a, u32 b) { return (a << (b & 31)) | (a >> ((32 - (b & 31)) & 31)); }

typedef u32 (*binop)(u32, u32);
static binop const ops[3] = {op_add, op_xor, op_rot};

OVERLAY u32 call_pointers(u32* out, u32 n) {
    u32 acc = 0x12345678u;
    for (u32 i = 0; i < n; ++i) {
        acc = ops[i % 3](acc, i);
        out[i] = acc;
    }
    return acc;
}

OVERLAY u32 classify(u32 v) {
    switch (v & 7) {
        case 0: return v * 3;
        case 1: return v ^ 0x55;
        case 2: return v + 1000;
        case 3: return v >> 1;
        case 4: return ~v;
        case 5: return v * v;
        case 6: return v - 77;
        default: return 7;
    }
}

OVERLAY u32 switch_sum(u32 n) {
    u32 sum = 0;
    for (u32 i = 0; i < n; ++i) sum += classify(i * 2654435761u >> 7);
    return sum;
}

/* System calls 1 and 2 enter and leave a critical section; 1 answers the old IEc. */
OVERLAY u32 critical(u32 x) {
    register u32 v0 __asm__("v0");
    register u32 a0 __asm__("a0") = 1;
    __asm__ volatile("syscall" : "=r"(v0) : "r"(a0) : "memory");
    const u32 old = v0;
    a0 = 2;
    __asm__ volatile("syscall" : "=r"(v0) : "r"(a0) : "memory");
    return x * 2 + old;
}


__attribute__((section(".text.table"), used)) void* const ovl_kernel_table[OVL_KERNEL_COUNT] = {
    crc_table, crc_run, quicksort, call_pointers, switch_sum, critical,
};
