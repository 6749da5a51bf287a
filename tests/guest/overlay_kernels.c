/* Overlay kernels for the translator's end-to-end test. The kernels (overlay_kernels_blob.c: a
   CRC-32 table and its use, a quicksort recursing through JAL, calls through function pointers,
   a switch compiled to a jump table, and a routine that makes system calls) are linked to run at
   OVL_KERNELS_BASE; this program copies them there, as a game loads an overlay, and calls them
   through their entry table. Every result goes to the mailbox; the last two entries are the
   address and length of the work area whose bytes the test compares. */
#include "guest.h"
#include "overlay_kernels.h"

#define SORT_N 96
#define CRC_BYTES 2048

extern const u32 overlay_kernels_blob[];
extern const u32 overlay_kernels_blob_words;

static struct {
    u32 table[256];
    u8 bytes[CRC_BYTES];
    s32 sorted[SORT_N];
    u32 mixed[64];
} work;

static void* kernel(int index) { return ((void* volatile*)OVL_KERNELS_BASE)[index]; }

int main(void) {
    volatile u32* dst = (volatile u32*)OVL_KERNELS_BASE;
    for (u32 i = 0; i < overlay_kernels_blob_words; ++i) dst[i] = overlay_kernels_blob[i];
    for (u32 i = 0; i < CRC_BYTES; ++i) work.bytes[i] = (u8)(i * 2654435761u >> 24);
    for (u32 i = 0; i < SORT_N; ++i) work.sorted[i] = (s32)(i * 2654435761u) >> 8;
    ((void (*)(u32*))kernel(K_CRC_TABLE))(work.table);
    u32 (*const crc)(const u32*, const u8*, u32) = kernel(K_CRC_RUN);
    mb_put(crc(work.table, work.bytes, CRC_BYTES));
    ((void (*)(s32*, int, int))kernel(K_QUICKSORT))(work.sorted, 0, SORT_N - 1);
    mb_put((u32)work.sorted[0]);
    mb_put((u32)work.sorted[SORT_N - 1]);
    mb_put(crc(work.table, (const u8*)work.sorted, sizeof work.sorted));
    mb_put(((u32(*)(u32*, u32))kernel(K_CALL_POINTERS))(work.mixed, 64));
    mb_put(((u32(*)(u32))kernel(K_SWITCH_SUM))(500));
    mb_put(((u32(*)(u32))kernel(K_CRITICAL))(21));
    mb_put((u32)&work);
    mb_put(sizeof work);
    return 0;
}
