/* I/O register widths and masks as the console has them: narrow stores put the whole CPU register
 * on the bus, narrow loads take the addressed byte, the CD-ROM port is one byte wide, the SPU takes
 * halfwords on its low-byte strobe, and each register keeps only its own bits. It prints what the
 * console prints for the widths it checks last. */
#include "console_log.h"
#include "guest_hold.h"

#define DMA0_MADR 0x1F801080u
#define DMA6_CHCR 0x1F8010E8u
#define DPCR 0x1F8010F0u
#define DICR 0x1F8010F4u
#define JOY_MODE 0x1F801048u
#define JOY_CTRL 0x1F80104Au
#define SIO_MODE 0x1F801058u
#define SIO_CTRL 0x1F80105Au
#define SPUCNT 0x1F801DAAu
#define CD_STATUS 0x1F801800u
#define EXP2 0x1F802000u
#define MDEC_CTRL 0x1F801824u
#define SIO_MISC 0x1F80105Cu
#define SPU_MAIN_VOL 0x1F801D80u
#define SPU_VOICE0_VOL 0x1F801C00u
#define EXP3 0x1FA00000u
#define EXP3_DELAY_SIZE 0x1F80100Cu

static void sb(u32 addr, u32 reg) { __asm__ volatile("sb %0, 0(%1)" : : "r"(reg), "r"(addr) : "memory"); }
static void sh(u32 addr, u32 reg) { __asm__ volatile("sh %0, 0(%1)" : : "r"(reg), "r"(addr) : "memory"); }
static void swl(u32 addr, u32 reg) { __asm__ volatile("swl %0, 0(%1)" : : "r"(reg), "r"(addr) : "memory"); }
static void swr(u32 addr, u32 reg) { __asm__ volatile("swr %0, 0(%1)" : : "r"(reg), "r"(addr) : "memory"); }

/* The SPU's main volume pair as one word (left in the low half) after a store over zeroes. */
typedef void (*store_fn)(u32 addr, u32 reg);
static u32 main_volume_after(store_fn store, u32 offset) {
    IO32(SPU_MAIN_VOL) = 0;
    store(SPU_MAIN_VOL + offset, 0xAABBCCDDu);
    const u32 v = IO32(SPU_MAIN_VOL);
    IO32(SPU_MAIN_VOL) = 0;
    return v;
}

/* A word load of a register that drives only the low half after a store of 0x12345678 of a width. */
static __attribute__((noinline)) u32 word_after_once(u32 addr, store_fn store) {
    IO32(addr) = 0;
    store(addr, 0x12345678u);
    return IO32(addr);
}

/* Run twice: the second time the instruction cache holds the code, so no refill comes between. */
static u32 word_after(u32 addr, store_fn store) {
    (void)word_after_once(addr, store);
    return word_after_once(addr, store);
}

/* A word store to T0_TARGET, then a word load of it as the third word of a cache line. The fetch two
 * instructions on starts the next line; the first time that line is not cached, and its refill,
 * ending on "lui $t9, 0x5a5a" (3c195a5a), is on the bus when the load reads. */
static __attribute__((noinline)) u32 target_behind_refill(void) {
    u32 v;
    __asm__ volatile(
        ".set push\n"
        ".set noreorder\n"
        "  lui $8, 0x1f80\n"
        "  lui $9, 0x1234\n"
        "  b 1f\n"
        "  ori $9, $9, 0x5678\n"
        "  .balign 16\n"
        "1: sw $9, 0x1108($8)\n"
        "  nop\n"
        "  lw %0, 0x1108($8)\n"
        "  nop\n"
        "  nop\n"
        "  nop\n"
        "  nop\n"
        "  lui $25, 0x5a5a\n"
        ".set pop\n"
        : "=r"(v)
        :
        : "$8", "$9", "$25", "memory");
    return v;
}

int main(void) {
    const u32 dpcr = IO32(DPCR);
    /* Byte stores of 0x12345678 to 32-bit registers. */
    sb(DMA0_MADR, 0x12345678u);
    mb_put(IO32(DMA0_MADR)); /* 0x345678 */
    sb(DPCR, 0x12345678u);
    mb_put(IO32(DPCR)); /* 0x12345678 */
    IO32(DPCR) = dpcr;
    sb(DICR, 0x12345678u);
    mb_put(IO32(DICR)); /* 0x340038 */
    IO32(DICR) = 0;
    sb(I_MASK, 0x12345678u);
    mb_put(IO32(I_MASK) & 0xFFFFu); /* 0x678; the upper half is the bus's, below */
    IO32(I_MASK) = 0;

    /* A halfword store to the controller port's control register is an ordinary store. */
    sh(JOY_CTRL, 0x1002u);
    mb_put(IO16(JOY_CTRL)); /* 0x1002 */
    sh(JOY_CTRL, 0);

    /* Byte loads of 16-bit registers. */
    IO32(T0_TARGET) = 0x12345678u;
    mb_put(IO8(T0_TARGET)); /* 0x78 */
    IO16(SIO_MODE) = 0x5678u;
    mb_put(IO8(SIO_MODE)); /* 0x78 */
    IO16(SPUCNT) = 0x5678u;
    mb_put(IO8(SPUCNT)); /* 0x78 */
    IO16(SPUCNT) = 0;

    /* The CD-ROM port is eight bits wide: the status byte once per byte lane. */
    mb_put(IO8(CD_STATUS));  /* 0x18 */
    mb_put(IO16(CD_STATUS)); /* 0x1818 */
    mb_put(IO32(CD_STATUS)); /* 0x18181818 */

    /* Masks. */
    IO32(DICR) = 0x00007FC0u;
    mb_put(IO32(DICR)); /* 0: bits 6-14 do not exist */
    IO32(DMA6_CHCR) = 0;
    mb_put(IO32(DMA6_CHCR)); /* 0x2 */
    IO32(DMA6_CHCR) = 0x0000FFFFu;
    mb_put(IO32(DMA6_CHCR)); /* 0x2 */
    IO16(JOY_MODE) = 0xFFFFu;
    mb_put(IO16(JOY_MODE)); /* 0x13F */
    IO16(JOY_MODE) = 0;
    IO16(SIO_MODE) = 0xFFFFu;
    mb_put(IO16(SIO_MODE)); /* 0xFF */
    IO16(JOY_CTRL) = 0x0042u;
    mb_put(IO16(JOY_CTRL)); /* 0: reset */
    IO16(SIO_CTRL) = 0x0003u;
    mb_put(IO16(SIO_CTRL)); /* 3 */
    IO16(SIO_CTRL) = 0x0043u;
    mb_put(IO16(SIO_CTRL)); /* 0: reset */

    /* Nothing drives expansion region 2. */
    mb_put(IO8(EXP2));  /* 0xFF */
    mb_put(IO16(EXP2)); /* 0xFFFF */
    mb_put(IO32(EXP2)); /* 0xFFFFFFFF */

    /* GPUSTAT after a GPU reset: bit 13 set without vertical interlace. */
    IO32(GP1) = 0;
    mb_put(IO32(GP1) & 0x7FFFFFFFu); /* 0x14802000 */
    IO32(GP1) = 0x08000001u;         /* 320 x 240, no interlace */
    mb_put(IO32(GP1) & 0x2000u);     /* 0x2000 */

    /* MDEC status after a reset. */
    IO32(MDEC_CTRL) = 0x80000000u;
    mb_put(IO32(MDEC_CTRL)); /* 0x80040000 */

    /* Narrow loads of GPUSTAT take its low half and byte. */
    const u32 status = IO32(GP1);
    const u32 half = IO16(GP1), byte = IO8(GP1);
    mb_put(half == (status & 0xFFFFu));
    mb_put(byte == (status & 0xFFu));

    /* A word store to JOY_MODE or SIO_MODE leaves the control register above it alone (bit 6 of
     * the upper half would reset it). */
    IO16(JOY_CTRL) = 0x0002u;
    IO32(JOY_MODE) = 0x0040000Du;
    const u32 joy = IO16(JOY_CTRL);
    mb_put(joy); /* 2 */
    IO16(JOY_CTRL) = 0;
    IO16(JOY_MODE) = 0;
    IO16(SIO_CTRL) = 0x0003u;
    IO32(SIO_MODE) = 0x0040004Eu;
    const u32 sio = IO16(SIO_CTRL);
    mb_put(sio); /* 3 */
    IO16(SIO_CTRL) = 0x0040u;

    /* A halfword or word store to the CD-ROM port writes its bytes in turn: the index is the last's. */
    sh(CD_STATUS, 0x0201u);
    const u32 index = IO8(CD_STATUS) & 3u;
    mb_put(index); /* 2 */
    IO32(CD_STATUS) = 3u;
    const u32 word_index = IO8(CD_STATUS) & 3u;
    mb_put(word_index); /* 0 */
    IO8(CD_STATUS) = 0;

    /* SWL and SWR to an on-die register latch the shifted register whole. */
    IO32(DPCR) = 0xFFFFFFFFu;
    swl(DPCR, 0xAABBCCDDu);
    const u32 dpcr_swl = IO32(DPCR);
    mb_put(dpcr_swl); /* 0xAA */
    IO32(DPCR) = 0xFFFFFFFFu;
    swr(DPCR + 1, 0xAABBCCDDu);
    const u32 dpcr_swr = IO32(DPCR);
    mb_put(dpcr_swr); /* 0xBBCCDD00 */
    IO32(DPCR) = dpcr;

    /* SPU volume registers read back as written, with the sweep bit too. */
    IO16(SPU_MAIN_VOL) = 0xC07Fu;
    const u32 main_sweep = IO16(SPU_MAIN_VOL);
    IO16(SPU_VOICE0_VOL) = 0x8F00u;
    const u32 voice_sweep = IO16(SPU_VOICE0_VOL);
    mb_put(main_sweep);  /* 0xC07F */
    mb_put(voice_sweep); /* 0x8F00 */
    IO16(SPU_MAIN_VOL) = 0;
    IO16(SPU_VOICE0_VOL) = 0;

    /* Partial stores to the SPU: one halfword at the lowest enabled byte, none for a lone odd byte. */
    const u32 spu_sb1 = main_volume_after(sb, 1);
    const u32 spu_sb2 = main_volume_after(sb, 2);
    const u32 spu_swl2 = main_volume_after(swl, 2);
    const u32 spu_swl3 = main_volume_after(swl, 3);
    const u32 spu_swr1 = main_volume_after(swr, 1);
    const u32 spu_swr3 = main_volume_after(swr, 3);
    mb_put(spu_sb1);  /* 0 */
    mb_put(spu_sb2);  /* 0xCCDD0000 */
    mb_put(spu_swl2); /* 0xBBCC */
    mb_put(spu_swl3); /* 0xAABBCCDD */
    mb_put(spu_swr1); /* 0xDD00 */
    mb_put(spu_swr3); /* 0 */

    /* SIO1's internal register reads back byte-swapped, five bits a byte with 5-bit characters. */
    IO16(SIO_MODE) = 0;
    IO16(SIO_MISC) = 0;
    const u32 misc_zero = IO16(SIO_MISC);
    IO16(SIO_MISC) = 0x1234u;
    const u32 misc_value = IO16(SIO_MISC);
    mb_put(misc_zero);  /* 0xC0C0 */
    mb_put(misc_value); /* 0xD4D2 */
    IO16(SIO_MISC) = 0;

    /* The upper half of I_STAT, I_MASK and the root counters is what the bus carried last. */
    const u32 imask_sb = word_after(I_MASK, sb);
    const u32 imask_sh = word_after(I_MASK, sh);
    const u32 target_sb = word_after(T0_TARGET, sb);
    const u32 target_sh = word_after(T0_TARGET, sh);
    IO32(I_MASK) = 0;
    IO32(T0_TARGET) = 0;
    mb_put(imask_sb);      /* 0x12340678 */
    mb_put(imask_sh);      /* 0x12340678 */
    mb_put(target_sb);     /* 0x12345678 */
    mb_put(target_sh);     /* 0x12345678 */

    /* Nothing drives expansion region 3 (a 16-bit bus): loads read back the last transfer's lanes. */
    IO32(EXP3_DELAY_SIZE) = 0x00003022u;
    const u32 exp3_word_sb = word_after(EXP3, sb);
    IO32(EXP3) = 0;
    IO32(EXP3) = 0x12345678u;
    const u32 exp3_word_sw = IO32(EXP3);
    IO32(EXP3) = 0;
    sb(EXP3, 0x12345678u);
    const u32 exp3_half = IO16(EXP3);
    IO32(EXP3) = 0;
    sb(EXP3, 0x12345678u);
    const u32 exp3_byte = IO8(EXP3);
    mb_put(exp3_word_sb); /* 0xFF785678 */
    mb_put(exp3_word_sw); /* 0xFF341234 */
    mb_put(exp3_half);    /* 0xFF78 */
    mb_put(exp3_byte);    /* 0x78 */
    IO32(EXP3) = 0;
    sh(EXP3, 0x12345678u);
    const u32 exp3_half_sh = IO16(EXP3);
    mb_put(exp3_half_sh); /* 0x7F78 */

    const u32 target_cold = target_behind_refill();
    const u32 target_warm = target_behind_refill();
    IO32(T0_TARGET) = 0;
    mb_put(target_cold); /* 0x3C195678 */
    mb_put(target_warm); /* 0x12345678 */

    log_fact("lhu gpustat is its low half", half == (status & 0xFFFFu));
    log_fact("lbu gpustat is its low byte", byte == (status & 0xFFu));
    log_hex("joy_ctrl after a word store to joy_mode", joy);
    log_hex("sio_ctrl after a word store to sio_mode", sio);
    log_dec("cd-rom index after a halfword store of 201", index);
    log_dec("cd-rom index after a word store of 3", word_index);
    log_hex("dpcr ffffffff after swl +0 of aabbccdd", dpcr_swl);
    log_hex("dpcr ffffffff after swr +1 of aabbccdd", dpcr_swr);
    log_hex("spu main volume l after a store of c07f", main_sweep);
    log_hex("spu voice 0 volume l after a store of 8f00", voice_sweep);
    log_hex("spu main volume after sb +1 of aabbccdd", spu_sb1);
    log_hex("spu main volume after sb +2 of aabbccdd", spu_sb2);
    log_hex("spu main volume after swl +2 of aabbccdd", spu_swl2);
    log_hex("spu main volume after swl +3 of aabbccdd", spu_swl3);
    log_hex("spu main volume after swr +1 of aabbccdd", spu_swr1);
    log_hex("spu main volume after swr +3 of aabbccdd", spu_swr3);
    log_hex("sio_misc after a store of 0", misc_zero);
    log_hex("sio_misc after a store of 1234", misc_value);
    log_hex("i_mask after sb of 12345678", imask_sb);
    log_hex("i_mask after sh of 12345678", imask_sh);
    log_hex("t0_target after sb of 12345678", target_sb);
    log_hex("t0_target after sh of 12345678", target_sh);
    log_hex("expansion 3 word after sb of 12345678", exp3_word_sb);
    log_hex("expansion 3 word after sw of 12345678", exp3_word_sw);
    log_hex("expansion 3 half after sb of 12345678", exp3_half);
    log_hex("expansion 3 byte after sb of 12345678", exp3_byte);
    log_hex("expansion 3 half after sh of 12345678", exp3_half_sh);
    log_hex("t0_target word after sw of 12345678 behind a refill", target_cold);
    log_hex("t0_target word after sw of 12345678 from the cache", target_warm);
    guest_hold();
    return 0;
}
