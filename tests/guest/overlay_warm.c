/* A program whose own text is first entered through its cached alias only when the watching test
   asks. It is linked and started at its uncached (KSEG1) alias, where nothing is compiled: it reads
   one sector by CD-ROM DMA (which starts the capture of executed code), then waits for the control
   word; then it calls warm_mix through its cached (KSEG0) address in a loop, checking each answer
   against the same function called through the uncached alias. Run with a warm shard cache, its
   text's shard can be preloaded before the program dispatches into it.
   Everything the program writes lies outside its text page, so captures of it always hold the same
   bytes. Everything but warm_mix is inlined into main, so the text holds few functions. */
#include "cdrom_guest.h"
#include "overlay_warm.h"

typedef u32 (*mix_fn)(u32, u32);

__attribute__((noinline)) u32 warm_mix(u32 a, u32 b) {
    u32 h = a * 2654435761u;
    for (u32 i = 0; i < 16; ++i) {
        h ^= h >> 13;
        h = h * 31u + b + i;
    }
    return h;
}

static inline u32 read_sr(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    return sr;
}

static inline void write_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr)); }

static inline void command(u8 cmd, const u8* params, int n, u32 want, u32* errors) {
    send(cmd, params, n);
    if (poll_flag() != want) ++*errors;
    drain_and_ack();
}

/* Reads the volume descriptor sector (LBA 16) to WARM_SECTOR; the protocol errors. */
static inline u32 read_sector(void) {
    u32 errors = 0;
    const u32 sr = read_sr();
    write_sr(sr & ~1u);
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    const u32 a = 16u + 150u;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    command(0x02, loc, 3, 3, &errors);
    command(0x06, 0, 0, 3, &errors);
    if (poll_flag() != 1) ++errors;
    if (cd_dma_sector((u32*)WARM_SECTOR) != 512) ++errors;
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x00;
    drain_and_ack();
    command(0x09, 0, 0, 3, &errors);
    if (poll_flag() != 2) ++errors;
    drain_and_ack();
    IO32(I_STAT) = ~4u;
    write_sr(sr);
    return errors;
}

int main(void) {
    volatile u32* const control = (volatile u32*)WARM_CONTROL;
    volatile u32* const calls = (volatile u32*)WARM_CALLS;
    volatile u32* const differing = (volatile u32*)WARM_DIFFERING;
    /* The control word is not cleared: RAM starts cleared, and a run that should not wait sets it
       before the program gets here, so no capture can see the program before its first call. */
    *calls = 0;
    *differing = 0;
    *(volatile u32*)WARM_CD_ERRORS = read_sector();
    *(volatile u32*)WARM_PHASE = 1;
    while (*control == 0) {
    }
    *(volatile u32*)WARM_PHASE = 2;
    /* Through volatile pointers, so the calls are register jumps to exactly these addresses. */
    mix_fn volatile cached = (mix_fn)(((u32)warm_mix & 0x1FFFFFFFu) | 0x80000000u);
    mix_fn volatile uncached = (mix_fn)(((u32)warm_mix & 0x1FFFFFFFu) | 0xA0000000u);
    for (;;) {
        const u32 n = *calls;
        if (cached(n, 7u) != uncached(n, 7u)) *differing = *differing + 1;
        *calls = n + 1;
    }
    return 0;
}
