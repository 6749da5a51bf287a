/* CD-ROM controller access shared by the CD-ROM test programs. */
#ifndef CDROM_GUEST_H
#define CDROM_GUEST_H
#include "guest.h"

#define CD_INDEX 0x1F801800u
#define CD_R1 0x1F801801u
#define CD_R2 0x1F801802u
#define CD_R3 0x1F801803u
#define DPCR 0x1F8010F0u
#define D3_MADR 0x1F8010B0u
#define D3_BCR 0x1F8010B4u
#define D3_CHCR 0x1F8010B8u

static inline u8 to_bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

/* Parameters into the FIFO, then the command byte. */
static inline void send(u8 cmd, const u8* params, int n) {
    IO8(CD_INDEX) = 0;
    for (int i = 0; i < n; ++i) IO8(CD_R2) = params[i];
    IO8(CD_R1) = cmd;
}

/* Waits for an interrupt flag and returns its type. */
static inline u32 poll_flag(void) {
    IO8(CD_INDEX) = 1;
    u32 f;
    while (!(f = IO8(CD_R3) & 7)) {
    }
    return f;
}

/* Empties the response FIFO and acknowledges every flag. */
static inline void drain_and_ack(void) {
    IO8(CD_INDEX) = 0;
    while (IO8(CD_INDEX) & 0x20) (void)IO8(CD_R1);
    IO8(CD_INDEX) = 1;
    IO8(CD_R3) = 0x1F;
}

/* Waits for the interrupt a step should raise and acknowledges it; another type counts an error. */
static inline void cd_expect(u32 want, u32* errors) {
    if (poll_flag() != want) ++*errors;
    drain_and_ack();
}

/* A command whose first answer should be the interrupt type want. */
static inline void cd_command(u8 cmd, const u8* params, int n, u32 want, u32* errors) {
    send(cmd, params, n);
    cd_expect(want, errors);
}

/* A command's first answer: its interrupt type, with up to 16 response bytes read into out and every
 * flag acknowledged. */
static inline u32 cd_answer(u8 cmd, const u8* params, int n, u8* out) {
    send(cmd, params, n);
    u32 type = poll_flag();
    IO8(CD_INDEX) = 0;
    int k = 0;
    while ((IO8(CD_INDEX) & 0x20) && k < 16) out[k++] = IO8(CD_R1);
    IO8(CD_INDEX) = 1;
    IO8(CD_R3) = 0x1F;
    return type;
}

/* Asks for the sector in the data FIFO and moves it into dst by DMA channel 3; the words moved. */
static inline u32 cd_dma_sector(u32* dst) {
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x80;
    IO32(D3_MADR) = (u32)dst;
    IO32(D3_BCR) = 0;
    IO32(D3_CHCR) = 0x11000000u;
    while (IO32(D3_CHCR) & 0x01000000u) {
    }
    return ((IO32(D3_MADR) & 0xFFFFFFu) - ((u32)dst & 0xFFFFFFu)) / 4;
}

#endif
