/* Guest-side helpers for our own PS1 test programs. */
#ifndef KESTRIVEL_GUEST_H
#define KESTRIVEL_GUEST_H

typedef unsigned int u32;
typedef signed int s32;
typedef unsigned short u16;
typedef signed short s16;
typedef unsigned char u8;
typedef signed char s8;

/* The result mailbox the harness reads after a run. */
#define MAILBOX_ADDR 0x800F0000u
#define MAILBOX_MAGIC 0x58424D4Bu /* "KMBX" */
#define MAILBOX_MAX_RESULTS 252

struct mailbox {
    volatile u32 magic;
    volatile u32 status; /* 0 running, 1 main returned */
    volatile u32 retval; /* main's return value */
    volatile u32 count;  /* result words written */
    volatile u32 result[MAILBOX_MAX_RESULTS];
};

#define MAILBOX ((struct mailbox*)MAILBOX_ADDR)

static inline void mb_put(u32 value) {
    u32 n = MAILBOX->count;
    if (n < MAILBOX_MAX_RESULTS) {
        MAILBOX->result[n] = value;
        MAILBOX->count = n + 1;
    }
}

#define IO32(addr) (*(volatile u32*)(addr))
#define IO16(addr) (*(volatile u16*)(addr))
#define IO8(addr) (*(volatile u8*)(addr))

#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u
#define GP0 0x1F801810u
#define GP1 0x1F801814u

/* The root counters and DMA channel 2 (the GPU's). */
#define T0_COUNT 0x1F801100u
#define T0_MODE 0x1F801104u
#define T0_TARGET 0x1F801108u
#define T1_COUNT 0x1F801110u
#define T1_MODE 0x1F801114u
#define T1_TARGET 0x1F801118u
#define T2_COUNT 0x1F801120u
#define T2_MODE 0x1F801124u
#define T2_TARGET 0x1F801128u
#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u

/* Root counter 2 at system clock / 8, resetting and raising its interrupt each time it reaches
 * target (a period of 8 * target cycles), with only its line enabled in I_MASK. */
static inline void timer2_irq_every(u32 target) {
    IO32(T2_TARGET) = target;
    IO32(T2_MODE) = 0x0258;
    IO32(I_MASK) = 0x40;
}

/* Kernel calls through the A0/B0/C0 tables. */
int bios_a0(int fn, ...);
int bios_b0(int fn, ...);
int bios_c0(int fn, ...);

#endif
