/* Overlays loaded from the disc by CD-ROM DMA and called in a loop, for the live native pipeline:
   OVL1.BIN is read to LIVE_OVL_BASE and its kernel called until the watching test ends the phase,
   then OVL2.BIN over it, then OVL1.BIN again. Every call of a phase must give the phase's first
   answer, so the mailbox (each phase's answer and its count of differing calls) never depends on
   how many calls a phase made or where interrupts arrived. */
#include "cdrom_guest.h"
#include "cpu_kit.h"
#include "klibc.h"
#include "overlay_live.h"

typedef u32 (*kernel_fn)(u32, u32);

static void expect_flag(u32 want, u32* errors) {
    if (poll_flag() != want) ++*errors;
    drain_and_ack();
}

static void command(u8 cmd, const u8* params, int n, u32 want, u32* errors) {
    send(cmd, params, n);
    expect_flag(want, errors);
}

/* Reads the file's sectors to dst through DMA channel 3; the number of protocol errors. */
__attribute__((noinline)) static u32 load(const char* name, u32 dst) {
    u32 errors = 0;
    const int lba = CdGetLbn(name);
    if (lba <= 0) return 1000;
    const u32 sr = get_sr();
    set_sr(sr & ~1u);
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    u8 mode = 0x80;
    command(0x0E, &mode, 1, 3, &errors);
    const u32 a = (u32)lba + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    command(0x02, loc, 3, 3, &errors);
    command(0x06, 0, 0, 3, &errors);
    /* Each overlay fits in one sector. */
    if (poll_flag() != 1) ++errors;
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x80;
    IO32(D3_MADR) = dst;
    IO32(D3_BCR) = 0;
    IO32(D3_CHCR) = 0x11000000u;
    while (IO32(D3_CHCR) & 0x01000000u) {
    }
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x00;
    drain_and_ack();
    command(0x09, 0, 0, 3, &errors);
    expect_flag(2, &errors);
    IO32(I_STAT) = ~4u;
    set_sr(sr);
    return errors;
}

/* Whether an answer differs from its phase's first. A function of the main program called on every
   pass, so the main program has compiled code that runs, and is compared, after the shards go live. */
__attribute__((noinline)) u32 live_differs(u32 got, u32 first) { return (got ^ first) != 0; }

static void phase(u32 n, const char* file, u32 seed) {
    volatile u32* control = (volatile u32*)LIVE_CONTROL;
    volatile u32* calls = (volatile u32*)LIVE_CALLS;
    mb_put(load(file, LIVE_OVL_BASE));
    *calls = 0;
    *(volatile u32*)LIVE_PHASE = n;
    const kernel_fn kernel = *(kernel_fn*)LIVE_OVL_BASE;
    const u32 first = kernel(seed, 48);
    u32 differing = 0;
    do {
        const u32 got = kernel(seed, 48);
        if (live_differs(got, first) && differing++ == 0) {
            *(volatile u32*)LIVE_FIRST_DIFFERING = got;
            *(volatile u32*)LIVE_FIRST_DIFFERING_CALL = *calls;
        }
        *calls = *calls + 1;
    } while (control[n - 1] == 0);
    mb_put(first);
    mb_put(differing);
}

/* Counts forever. Called through its uncached (KSEG1) alias it stays interpreted, so the program
   keeps the interpreter busy once its phases are done. */
__attribute__((noinline)) static void busy(void) {
    volatile u32* counter = (volatile u32*)LIVE_BUSY;
    for (;;) *counter = *counter + 1;
}

int main(void) {
    volatile u32* control = (volatile u32*)LIVE_CONTROL;
    for (int i = 0; i < 3; ++i) control[i] = 0;
    *(volatile u32*)LIVE_FIRST_DIFFERING = 0;
    *(volatile u32*)LIVE_FIRST_DIFFERING_CALL = 0;
    *(volatile u32*)LIVE_LOAD_ROUTINE = (u32)load;
    phase(1, "\\OVL1.BIN;1", 0x1234u);
    phase(2, "\\OVL2.BIN;1", 0x5678u);
    phase(3, "\\OVL1.BIN;1", 0x1234u);
    mb_put(LIVE_DONE);
    *(volatile u32*)LIVE_PHASE = 4;
    ((void (*)(void))((u32)busy | 0xA0000000u))();
    return 0;
}
