/* Pad and card exchanges the way a game's driver makes them: one byte at a time, polling the
   status register for the answer and I_STAT bit 7 for the ACK interrupt. */
#ifndef SIO_GUEST_H
#define SIO_GUEST_H

#include "guest.h"

#define JOY_DATA 0x1F801040u
#define JOY_STAT 0x1F801044u
#define JOY_MODE 0x1F801048u
#define JOY_CTRL 0x1F80104Au
#define JOY_BAUD 0x1F80104Eu
#define IRQ7 0x80u

static void joy_select(u32 port) { IO16(JOY_CTRL) = (u16)(0x1003u | (port << 13)); }

static void joy_deselect(void) {
    IO16(JOY_CTRL) = 0;
    for (volatile int i = 0; i < 50; ++i) {
    }
}

/* Answer byte in bits 0-7, bit 8 set when an ACK interrupt followed. */
static u32 joy_xfer(u8 byte) {
    IO32(I_STAT) = ~IRQ7;
    IO8(JOY_DATA) = byte;
    while (!(IO16(JOY_STAT) & 2)) {
    }
    u32 rx = IO8(JOY_DATA);
    u32 irq = 0;
    for (int i = 0; i < 200; ++i) {
        if (IO32(I_STAT) & IRQ7) {
            irq = 1;
            break;
        }
    }
    IO16(JOY_CTRL) = (u16)(IO16(JOY_CTRL) | 0x10);
    return rx | (irq << 8);
}

/* A whole selection; each answer goes to the mailbox, two per word (first in the low half). */
static inline void joy_exchange(u32 port, const u8* bytes, int n) {
    joy_select(port);
    u32 pair = 0;
    for (int i = 0; i < n; ++i) {
        u32 r = joy_xfer(bytes[i]);
        if (i & 1) {
            mb_put(pair | (r << 16));
        } else {
            pair = r;
        }
    }
    if (n & 1) mb_put(pair);
    joy_deselect();
}

/* One digital-pad poll on the port; the button word (active low). */
static inline u32 pad_poll_word(u32 port) {
    static const u8 poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    u32 answer[5];
    joy_select(port);
    for (int i = 0; i < 5; ++i) answer[i] = joy_xfer(poll[i]) & 0xFFu;
    joy_deselect();
    return answer[3] | (answer[4] << 8);
}

#endif
