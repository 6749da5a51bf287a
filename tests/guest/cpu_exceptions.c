/* CPU exceptions as the console raises them: coprocessor unusable (with the coprocessor number in
 * CAUSE), arithmetic overflow, reserved instructions and instruction bus errors, into our own
 * vector; and what executes without effect, the words the SPU and the DMA registers hold too. Each case records ExcCode (0 when nothing was raised,
 * with CAUSE bits 28-29 for coprocessor unusable) and whether EPC was the instruction. */
#include "cpu_kit.h"

/* Our vector's handler: logs as exc_handler does; an instruction bus error returns to ra (the
 * jump that went there was a JALR), anything else to EPC + 4. */
void ibe_handler(void);
__asm__(".set push\n.set noreorder\n.set noat\n"
        ".globl ibe_handler\n"
        "ibe_handler:\n"
        "  lui $k1, %hi(exc_log)\n"
        "  addiu $k1, $k1, %lo(exc_log)\n"
        "  mfc0 $k0, $13\n  nop\n  sw $k0, 0($k1)\n"
        "  mfc0 $k0, $14\n  nop\n  sw $k0, 4($k1)\n"
        "  lw $k0, 12($k1)\n  nop\n  addiu $k0, $k0, 1\n  sw $k0, 12($k1)\n"
        "  lw $k0, 0($k1)\n  nop\n  andi $k0, $k0, 0x7C\n"
        "  xori $k0, $k0, 0x18\n"
        "  bne $k0, $zero, 1f\n  nop\n"
        "  jr $ra\n  rfe\n"
        "1: mfc0 $k0, $14\n  nop\n  addiu $k0, $k0, 4\n  jr $k0\n  rfe\n"
        ".set pop\n");

static volatile u32 epc_expected;

/* ExcCode, with the coprocessor number for a coprocessor-unusable exception (only then is it set). */
static u32 cause_of(u32 cause) { return cause & ((cause & 0x7C) == 0x2C ? 0x3000007Cu : 0x7Cu); }

/* Runs one word at an address of its own (no word is ever rewritten once it ran) and reports
 * CAUSE and the EPC check. */
static u32 cells[24][4];
static u32 used;
static void run_word(u32 word, u32 sr, u32 t0) {
    u32 before = exc_log[3];
    u32* cell = cells[used++];
    cell[0] = word;
    cell[1] = 0x03E00008u; /* jr ra */
    cell[2] = 0;
    epc_expected = (u32)&cell[0];
    set_sr(sr);
    __asm__ volatile("move $t0, %0\n\tjalr %1\n\tnop" : : "r"(t0), "r"(cell) : "ra", "t0", "memory");
    set_sr(0);
    mb_put(exc_log[3] != before ? cause_of(exc_log[0]) : 0);
    mb_put(exc_log[3] != before ? exc_log[1] == epc_expected : 1);
}

static u32 jump_to(u32 target) {
    u32 before = exc_log[3];
    __asm__ volatile("jalr %0\n\tnop" : : "r"(target) : "ra", "memory");
    mb_put(exc_log[1] == target);
    return exc_log[3] != before ? cause_of(exc_log[0]) : 0;
}

int main(void) {
    static u32 target[2] = {0x11111111u, 0x22222222u};
    install_vector(ibe_handler);

    /* Coprocessor unusable: COP2 operation, MTC2, LWC2, SWC2, COP1, LWC1, COP3, SWC3 with SR = 0. */
    run_word(0x4A180001u, 0, 0);                                   /* RTPS: 0x2000002C */
    run_word(0x48880000u, 0, 0);                                   /* MTC2 t0, $0 */
    run_word(0xC9000000u, 0, (u32)target);                         /* LWC2 $0, 0(t0) */
    run_word(0xE9000000u, 0, (u32)target);                         /* SWC2 $0, 0(t0) */
    run_word(0x44080000u, 0, 0);                                   /* MFC1 t0, $0: 0x1000002C */
    run_word(0xC5000000u, 0, (u32)target);                         /* LWC1: 0x1000002C */
    run_word(0x4C000000u, 0, 0);                                   /* COP3: 0x3000002C */
    run_word(0xED000000u, 0, (u32)target);                         /* SWC3: 0x3000002C */
    /* Usable: no effect at all. */
    run_word(0x44080000u, 0x20000000u, 0);                         /* COP1 with CU1 */
    run_word(0xED000000u, 0x80000000u, (u32)target);               /* SWC3 with CU3 */
    run_word(0xE1000000u, 0x10000000u, (u32)target);               /* SWC0 with CU0 */
    mb_put(target[0]);                                             /* 0x11111111: untouched */
    /* LWC0 and SWC0 without CU0 are unusable even in kernel mode: 0x0000002C. */
    run_word(0xC1000000u, 0, (u32)target);                         /* LWC0 $0, 0(t0) */
    run_word(0xE1000000u, 0, (u32)target);                         /* SWC0 $0, 0(t0) */
    run_word(0x43E00000u, 0, 0);                                   /* a COP0 operation but RFE */
    /* Overflow: ADD 0x7FFFFFFF + 1, ADDI, SUB; ADDU wraps. */
    run_word(0x01084020u, 0, 0x7FFFFFFFu);                         /* ADD t0, t0, t0: 0x30 */
    run_word(0x21080001u, 0, 0x7FFFFFFFu);                         /* ADDI t0, t0, 1 */
    run_word(0x00084022u, 0, 0x80000000u);                         /* SUB t0, zero, t0 */
    run_word(0x01084021u, 0, 0x7FFFFFFFu);                         /* ADDU: nothing */
    /* Reserved instructions: a primary opcode and a SPECIAL function the CPU does not have. */
    run_word(0xFC000000u, 0, 0);                                   /* 0x28 */
    run_word(0x00000001u, 0, 0);

    /* Instruction bus errors: fetches from the scratchpad, I_STAT and the MDEC port. */
    mb_put(jump_to(0x1F800000u)); /* 0x18 */
    mb_put(jump_to(0xBF801070u));
    mb_put(jump_to(0x9F801820u));

    /* The SPU and the DMA registers answer a fetch: "jr ra; nop" stored there runs. */
    IO16(0x1F801C00u) = 0x0008u;
    IO16(0x1F801C02u) = 0x03E0u;
    IO16(0x1F801C04u) = 0;
    IO16(0x1F801C06u) = 0;
    mb_put(jump_to(0xBF801C00u)); /* 0: it ran */
    IO32(0x1F801084u) = 0x03E00008u; /* DMA0 BCR; DMA0 CHCR (0) is the delay slot */
    IO32(0x1F801088u) = 0;
    mb_put(jump_to(0xBF801084u));
    const u32 dpcr = IO32(0x1F8010F0u);
    const u32 dicr = IO32(0x1F8010F4u);
    IO32(0x1F8010F4u) = 0; /* DICR: the delay slot, a NOP */
    IO32(0x1F8010F0u) = 0x03E00008u;
    const u32 dpcr_ran = jump_to(0xBF8010F0u);
    IO32(0x1F8010F0u) = dpcr;
    IO32(0x1F8010F4u) = dicr;
    mb_put(dpcr_ran);
    return 0;
}
