/* Stores to RAM and the loads after them: cycles per pass of small loops, timed by root counter 1
 * at the system clock on each loop's second run (its code then in the instruction cache).
 * Results: 0 a halfword store then a register read tested at once, 1 a word store then a RAM load
 * of another word, 2 a word store then a load of the same word, 3 two word stores then a RAM load
 * of a third; 4 a pass of a loop that counts how often it sees each value of counter 2 (reset at
 * its target of 10: 0 lasts two cycles, 1 to 10 one each), 5 and 6 how often that loop saw 0 and
 * 10 in 1,200 passes (a pass whose cycles share a factor with the counter's 12 never sees some
 * values); 7 a word store then a register read tested at once, five instructions later. */
#include "console_log.h"
#include "guest_hold.h"


#define OPAQUE(v) asm volatile("" : "+r"(v))
#define PASSES 100

static volatile u32 words[4];
static volatile u16 seen[16];

/* The loop body between the two reads of counter 1, PASSES times, as its own asm. */
#define TIMED(body, ...)                                                                       \
    do {                                                                                       \
        for (u32 run = 0; run < 2; ++run) { OPAQUE(run);                                       \
            asm volatile(".set noreorder\n"                                                    \
                         "lhu %[t0],0(%[meter])\n"                                             \
                         "li $9,%[n]\n"                                                        \
                         "1:\n" body "addiu $9,$9,-1\nbnez $9,1b\nnop\n"                        \
                         "lhu %[t1],0(%[meter])\n"                                             \
                         "nop\n"                                                               \
                         ".set reorder\n"                                                      \
                         : [t0] "=&r"(t0), [t1] "=&r"(t1)                                       \
                         : [meter] "r"(T1_COUNT), [n] "i"(PASSES), ##__VA_ARGS__               \
                         : "$2", "$3", "$9", "memory");                                        \
        }                                                                                      \
    } while (0)

static u32 per_pass(u32 t0, u32 t1) { return ((t1 - t0) & 0xFFFFu) / PASSES; }

static u32 store_then_io_read(void) {
    u32 t0 = 0, t1 = 0;
    TIMED("sh $0,0(%[buf])\nlhu $2,0(%[io])\nandi $2,$2,0xffff\n", [buf] "r"(words), [io] "r"(T2_COUNT));
    return per_pass(t0, t1);
}

/* The store five instructions before the read, as a polling loop that keeps its result and calls
 * the read again. */
static u32 store_then_later_io_read(void) {
    u32 t0 = 0, t1 = 0;
    TIMED("sw $0,0(%[buf])\nnop\nnop\nnop\nnop\nnop\nlhu $2,0(%[io])\nandi $2,$2,0xffff\n", [buf] "r"(words),
          [io] "r"(T2_COUNT));
    return per_pass(t0, t1);
}

static u32 store_then_other_word(void) {
    u32 t0 = 0, t1 = 0;
    TIMED("sw $0,0(%[buf])\nlw $2,4(%[buf])\nnop\n", [buf] "r"(words));
    return per_pass(t0, t1);
}

static u32 store_then_same_word(void) {
    u32 t0 = 0, t1 = 0;
    TIMED("sw $0,0(%[buf])\nlw $2,0(%[buf])\nnop\n", [buf] "r"(words));
    return per_pass(t0, t1);
}

static u32 two_stores_then_other_word(void) {
    u32 t0 = 0, t1 = 0;
    TIMED("sw $0,0(%[buf])\nsw $0,4(%[buf])\nlw $2,8(%[buf])\nnop\n", [buf] "r"(words));
    return per_pass(t0, t1);
}

/* Reads counter 2, counts the value in RAM and stores the count back, as a compiler emits it. */
static u32 count_values(u32 passes) {
    u32 t0 = 0, t1 = 0;
    for (u32 run = 0; run < 2; ++run) { OPAQUE(run);
        for (int i = 0; i < 16; ++i) seen[i] = 0;
        IO32(T2_TARGET) = 10;
        IO32(T2_MODE) = 8;
        asm volatile(".set noreorder\n"
                     "lhu %[t0],0(%[meter])\n"
                     "move $3,%[n]\n"
                     "1: lhu $2,0(%[io])\n"
                     "addiu $3,$3,-1\n"
                     "andi $2,$2,0xffff\n"
                     "sll $2,$2,1\n"
                     "addu $2,%[hist],$2\n"
                     "lhu $4,0($2)\n"
                     "andi $3,$3,0xffff\n"
                     "addiu $4,$4,1\n"
                     "bnez $3,1b\n"
                     "sh $4,0($2)\n"
                     "lhu %[t1],0(%[meter])\n"
                     "nop\n"
                     ".set reorder\n"
                     : [t0] "=&r"(t0), [t1] "=&r"(t1)
                     : [meter] "r"(T1_COUNT), [io] "r"(T2_COUNT), [hist] "r"(seen), [n] "r"(passes)
                     : "$2", "$3", "$4", "memory");
    }
    return ((t1 - t0) & 0xFFFFu) / passes;
}

int main(void) {
    IO32(I_MASK) = 0;
    IO32(T1_MODE) = 0;
    IO32(T2_MODE) = 0;
    u32 r[8];
    r[0] = store_then_io_read();
    r[1] = store_then_other_word();
    r[2] = store_then_same_word();
    r[3] = two_stores_then_other_word();
    r[4] = count_values(1200);
    r[5] = seen[0];
    r[6] = seen[10];
    r[7] = store_then_later_io_read();
    for (int i = 0; i < 8; ++i) mb_put(r[i]);
    log_dec("store then a register read", r[0]);
    log_dec("store then a load of another word", r[1]);
    log_dec("store then a load of the same word", r[2]);
    log_dec("two stores then a load of a third word", r[3]);
    log_dec("counting loop pass", r[4]);
    log_dec("counter 2 seen at 0", r[5]);
    log_dec("counter 2 seen at its target", r[6]);
    log_dec("store then a register read six instructions later", r[7]);
    guest_hold();
    return 0;
}
