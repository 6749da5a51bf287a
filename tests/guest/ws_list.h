/* Display lists at 0x80100000 sent to the GPU by linked-list DMA, for the widescreen programs. */
#ifndef KESTRIVEL_WS_LIST_H
#define KESTRIVEL_WS_LIST_H

#include "display.h"

#define LIST ((volatile u32 *)0x80100000u)
#define LIST_END 0x00FFFFFFu

/* The 24-bit link to word index i of the list. */
static inline u32 list_link(u32 i) { return (0x00100000u + 4u * i) & 0xFFFFFFu; }

/* DMA channel 2 feeds GP0. */
static inline void list_dma_setup(void) {
    IO32(GP1) = 0x04000002u;
    IO32(0x1F8010F0u) = IO32(0x1F8010F0u) | 0x800u;
}

/* Sends the list that starts at word 0 and waits until the walk ends. */
static inline void list_send(void) {
    IO32(0x1F8010A0u) = list_link(0);
    IO32(0x1F8010A4u) = 0;
    IO32(0x1F8010A8u) = 0x01000401u;
    while (IO32(0x1F8010A8u) & 0x01000000u) {
    }
}

static inline void list_wait_vblank(void) {
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1u)) {
    }
}

#endif
