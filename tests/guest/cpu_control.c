/* Control flow and the exceptions around it as the console has them: a branch or jump in another's
 * delay slot, a link written in a load's delay slot, the breakpoint unit's data and program
 * counter breaks into the debug vector, and CAUSE bits 28-29 after a store's address error and a
 * BREAK. */
#include "cpu_kit.h"

u32 c_jump_in_slot(void);
u32 c_untaken_in_slot(void);
u32 c_jal_in_slot(void);
u32 c_lw_jal(const u32* p);
u32 c_lw_bgezal(const u32* p);
u32 c_lw_jalr(const u32* p);
void c_store(u32 addr);
void c_sh(u32 addr);
void c_sw(u32 addr);
void c_break(void);
void dbg_handler(void);
void set_break(u32 bda, u32 bdam, u32 dcic);
u32 get_dcic(void);
u32 c_pc_break(void);
void set_pc_break(u32 bpc, u32 bpcm, u32 dcic);
extern char c_store_site[], c_pc_site[];

volatile u32 dbg_log[4];
static const u32 loaded = 0xDEADBEEFu;
static volatile u32 scratch = 1;

/* CAUSE without its interrupt and software bits. */
static u32 cause_bits(u32 cause) { return cause & ~0xFF00u; }

int main(void) {
    install_vector(exc_handler);
    install_vector_at(dbg_handler, 0x80000040u);

    mb_put(c_jump_in_slot());    /* 0x101 */
    mb_put(c_untaken_in_slot()); /* 0x111 */
    mb_put(c_jal_in_slot());     /* 0x00140001: link = the JAL + 8, one instruction at the target */
    mb_put(c_lw_jal(&loaded));    /* 12 */
    mb_put(c_lw_bgezal(&loaded)); /* 12 */
    mb_put(c_lw_jalr(&loaded));   /* 12 */

    /* A store that matches BDA under BDAM breaks to the debug vector with EPC = the store; one
     * that does not match stores as usual. */
    const u32 general = exc_log[3];
    set_break(0x58u, 0xFFFFFFF0u, 0xCA800000u);
    mb_put(get_dcic());               /* 0xCA800000 */
    c_store((u32)&scratch);
    mb_put(dbg_log[3]);               /* 0: no break */
    mb_put(scratch);                  /* 0: stored */
    c_store(0x58u);
    mb_put(dbg_log[3]);               /* 1 */
    mb_put(dbg_log[0] & 0x7C);        /* 0x24: ExcCode 9 */
    mb_put(dbg_log[1] == (u32)c_store_site);
    mb_put(dbg_log[2] & 0x3F);        /* 0x15: debug, data address, write */
    mb_put(exc_log[3] - general);     /* 0: not the general vector */

    /* An instruction at BPC under BPCM breaks before it runs. */
    set_pc_break((u32)c_pc_site, 0xFFFFFFFFu, 0xC1800000u);
    mb_put(c_pc_break());             /* 5: the handler skipped it */
    mb_put(dbg_log[3]);               /* 2 */
    mb_put(dbg_log[1] == (u32)c_pc_site);
    mb_put(dbg_log[2] & 0x3F);        /* 0x03: debug, program counter */

    /* Misaligned stores: CAUSE bits 28-29 are the instruction's bits 26-27. */
    c_sh(0x1F8010F1u);                /* DPCR + 1 */
    mb_put(cause_bits(exc_log[0]));   /* 0x10000014 */
    c_sw(0x1F8010F2u);
    mb_put(cause_bits(exc_log[0]));   /* 0x30000014 */
    c_break();                        /* a SPECIAL word: bits 26-27 are 0 */
    mb_put(cause_bits(exc_log[0]));   /* 0x00000024 */
    return 0;
}
