/* Root counter 2 read the way programs poll a register: a load whose value the code tests at
 * once. Each figure is counter 2's count between two reads with a fixed run of instructions
 * between them, timed on its second pass (the code then in the instruction cache). On the console
 * such a read costs only its issue cycle, so a count is the number of instructions from one read
 * to the next (a 1,000-cycle wait between `lhu; jr; andi` reads counts 1,011 in a console's
 * timer log, its code 11 instructions besides the wait).
 * Results: 0 reads by `lhu; jr; andi` around a 1,000-cycle wait (1,007 instructions), 1 the
 * same around 5,000 cycles (5,007), 2 reads from a jump's delay slot tested by the second
 * instruction after the return (1,007), 3 cycles per pass of a sampling loop that reads the
 * count and the mode and stores the count in RAM (117 instructions). */
#include "console_log.h"
#include "cycle_meter.h"
#include "guest_hold.h"

/* The read as a compiler emits it for a 16-bit register read, and a read in a return's delay slot. */
asm(".set noreorder\nnop\n"
    ".globl poll_read\npoll_read:\n"
    "lhu $2,0($4)\njr $31\nandi $2,$2,0xffff\n"
    ".globl slot_read\nslot_read:\n"
    "jr $31\nlhu $2,0($4)\n"
    ".set reorder\n");

#define OPAQUE(v) asm volatile("" : "+r"(v))

/* Two reads by poll_read with `loops` passes of a four-instruction wait between them. */
static u32 around_wait(u32 loops) {
    u32 t0 = 0, t1 = 0;
    for (u32 pass = 0; pass < 2; ++pass) { OPAQUE(pass);
        asm volatile(".set noreorder\n"
                     "move $4,%[count]\n"
                     "jal poll_read\nnop\n"
                     "move %[t0],$2\n"
                     "move $9,%[loops]\n"
                     "1: nop\naddiu $9,$9,-1\nbnez $9,1b\nnop\n"
                     "jal poll_read\nnop\n"
                     "move %[t1],$2\n"
                     ".set reorder\n"
                     : [t0] "=&r"(t0), [t1] "=&r"(t1)
                     : [count] "r"(T2_COUNT), [loops] "r"(loops)
                     : "$2", "$4", "$9", "$31", "memory");
    }
    return (t1 - t0) & 0xFFFFu;
}

/* The same with the read in slot_read's return, its value tested two instructions after it. */
static u32 from_delay_slot(u32 loops) {
    u32 t0 = 0, t1 = 0;
    for (u32 pass = 0; pass < 2; ++pass) { OPAQUE(pass);
        asm volatile(".set noreorder\n"
                     "move $4,%[count]\n"
                     "jal slot_read\nnop\n"
                     "nop\n"
                     "move %[t0],$2\n"
                     "move $9,%[loops]\n"
                     "1: nop\naddiu $9,$9,-1\nbnez $9,1b\nnop\n"
                     "jal slot_read\nnop\n"
                     "nop\n"
                     "move %[t1],$2\n"
                     ".set reorder\n"
                     : [t0] "=&r"(t0), [t1] "=&r"(t1)
                     : [count] "r"(T2_COUNT), [loops] "r"(loops)
                     : "$2", "$4", "$9", "$31", "memory");
    }
    return (t1 - t0) & 0xFFFFu;
}

static volatile u32 samples[12];

/* A sampling loop: a 100-cycle wait, the count and the mode read through poll_read, the mode's
 * flag tested, the count stored. The cycles per pass, from the stored counts. */
static u32 sampling_pass(void) {
    for (u32 pass = 0; pass < 2; ++pass) { OPAQUE(pass);
        asm volatile(".set noreorder\n"
                     "move $8,%[buf]\n"
                     "addiu $10,$8,48\n"
                     "2: li $9,25\n"
                     "1: nop\naddiu $9,$9,-1\nbnez $9,1b\nnop\n"
                     "jal poll_read\nmove $4,%[count]\n"
                     "move $4,%[mode]\n"
                     "jal poll_read\nmove $11,$2\n"
                     "andi $2,$2,0x1000\n"
                     "sw $11,0($8)\n"
                     "addiu $8,$8,4\n"
                     "bne $8,$10,2b\nnop\n"
                     ".set reorder\n"
                     :
                     : [buf] "r"(samples), [count] "r"(T2_COUNT), [mode] "r"(T2_MODE)
                     : "$2", "$4", "$8", "$9", "$10", "$11", "$31", "memory");
    }
    return ((samples[11] - samples[1]) & 0xFFFFu) / 10;
}

int main(void) {
    IO32(I_MASK) = 0;
    meter_start();
    const u32 r[4] = {around_wait(250), around_wait(1250), from_delay_slot(250), sampling_pass()};
    for (int i = 0; i < 4; ++i) mb_put(r[i]);
    log_dec("poll reads around a 1000-cycle wait", r[0]);
    log_dec("poll reads around a 5000-cycle wait", r[1]);
    log_dec("delay-slot reads around a 1000-cycle wait", r[2]);
    log_dec("sampling loop pass", r[3]);
    guest_hold();
    return 0;
}
