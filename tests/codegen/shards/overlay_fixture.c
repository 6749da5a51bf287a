/* A native shard written by hand for the fixture overlay function of tests/guest/overlay_fixture.h,
   with the interpreter's instruction timing (fetch through the instruction cache, one cycle per
   instruction unless a load credit pays it). Built by the tests with gcc and with tcc; -D switches
   make the faulty variants:
     ABI=n         overlay_abi answers n (default 54); NO_ABI: no overlay_abi at all
     NOTE=n        the ABI note carries n (default 54); NO_NOTE: no ABI note
     ABI_DATA      overlay_abi is a data word, not a function
     ABI_HANG      overlay_abi never returns
     ABI_CRASH     overlay_abi writes through a null pointer
     CTOR_ABORT    a constructor aborts the process when the shard is mapped
     PAIR_ID=v     exports overlay_pair_id answering v
     NO_INIT, NO_FLUSH: the export is missing
     FUNC=name     the export that implements the function (default func_80100000)
     EXTRA_FUNC=name  a second function export the manifest does not list
     WRONG=n       adds n to the result
     BAD_ENTRY     reports a bad entry through slot 16 and runs nothing
     SELF_MOD      stores into its own code (the same word back) while it runs
     SELF_MOD_FROM=n  does so from its nth call on
     POLLS=n       polls interrupts n times through slot 1
     CHARGE=n      charges n cycles through slot 3 before the body
     STORE_AFTER_STEP  stores a word at 0x80100400 after its first instruction
     TRACE_ENTRY   reports its entry to the function-entry trace through slot 67, as translated shards do */
#include <stddef.h>
#include <stdint.h>

typedef struct CPUState {
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
    uint32_t cop0[32];
    uint32_t gte_registers[64];
    uint32_t reserved0;
    uint32_t (*read_word)(uint32_t addr);
    void (*write_word)(uint32_t addr, uint32_t value);
    void* other_bus[4];
    uint64_t muldiv_busy_until;
    uint64_t gte_busy_until;
    uint8_t load_credit[33];
    uint8_t load_credit_reg;
    uint8_t load_prev_reg;
    uint8_t load_last_reg;
    int32_t load_last_credit;
} CPUState;

_Static_assert(offsetof(CPUState, pc) == 128, "CPUState layout");
_Static_assert(offsetof(CPUState, read_word) == 528, "CPUState layout");
_Static_assert(offsetof(CPUState, load_credit) == 592, "CPUState layout");
_Static_assert(offsetof(CPUState, load_last_credit) == 628, "CPUState layout");

#ifndef ABI
#define ABI 54
#endif
#ifndef FUNC
#define FUNC func_80100000
#endif
#ifndef WRONG
#define WRONG 0
#endif

static void** s_svc;
static uint32_t s_pending; /* cycles counted here and not yet charged */

static void flush(void) {
    uint32_t n = s_pending;
    s_pending = 0;
    if (n) ((void (*)(uint32_t))s_svc[3])(n);
}

#ifndef NOTE
#define NOTE 54
#endif
#ifndef NO_NOTE
/* The note the translator's shards carry ("Kestrivel", type 1, the tag). */
const uint32_t kestrivel_abi_note[7] = {10u, 4u, 1u, 0x7473654Bu, 0x65766972u, 0x0000006Cu, NOTE};
#endif
#if defined(ABI_DATA)
const uint32_t overlay_abi = ABI;
#elif defined(ABI_HANG)
uint32_t overlay_abi(void) {
    for (;;) {
    }
}
#elif defined(ABI_CRASH)
uint32_t overlay_abi(void) {
    *(volatile uint32_t*)(uintptr_t)0 = ABI;
    return ABI;
}
#elif !defined(NO_ABI)
uint32_t overlay_abi(void) { return ABI; }
#endif
#ifdef CTOR_ABORT
void abort(void);
__attribute__((constructor)) static void abort_on_load(void) { abort(); }
#endif
#ifdef PAIR_ID
uint64_t overlay_pair_id(void) { return PAIR_ID; }
#endif
#ifndef NO_INIT
void overlay_init(void** table) { s_svc = table; }
#endif
#ifndef NO_FLUSH
void overlay_flush_cycles(void) { flush(); }
#endif

/* One instruction: fetch timing, then the cycle (or a load credit) and the registers whose
   credits the instruction consumes, as the interpreter counts them. */
static void step(CPUState* c, uint32_t pc, int r1, int r2, int r3) {
    flush();
    ((void (*)(CPUState*, uint32_t))s_svc[21])(c, pc);
    uint8_t* credit = &c->load_credit[c->load_credit_reg];
    if (*credit)
        --*credit;
    else
        ++s_pending;
    if (r1 >= 0) c->load_credit[r1] = 0;
    if (r2 >= 0) c->load_credit[r2] = 0;
    if (r3 >= 0) c->load_credit[r3] = 0;
    uint8_t last = c->load_last_reg;
    c->load_credit[last] = (uint8_t)c->load_last_credit;
    c->load_prev_reg = last;
    c->load_credit_reg = (uint8_t)(c->load_credit_reg | (last & 31));
    c->load_last_reg = 32;
}

static void body(CPUState* c) {
#ifdef TRACE_ENTRY
    ((void (*)(CPUState*, uint32_t))s_svc[67])(c, 0x80100000u);
#endif
#ifdef BAD_ENTRY
    ((void (*)(CPUState*, uint32_t, uint32_t))s_svc[16])(c, 0, c->pc);
    return;
#endif
#ifdef CHARGE
    ((void (*)(uint32_t))s_svc[3])(CHARGE);
#endif
#ifdef POLLS
    for (int i = 0; i < POLLS; ++i) ((void (*)(CPUState*))s_svc[1])(c);
#endif
#ifdef SELF_MOD
    c->write_word(0x80100008u, c->read_word(0x80100008u));
#endif
#ifdef SELF_MOD_FROM
    static int s_calls;
    if (++s_calls >= SELF_MOD_FROM) c->write_word(0x80100008u, c->read_word(0x80100008u));
#endif
    step(c, 0x80100000u, 5, 8, -1);
    c->gpr[8] = c->gpr[5] << 1;
#ifdef STORE_AFTER_STEP
    c->write_word(0x80100400u, c->gpr[8]);
#endif
    step(c, 0x80100004u, 4, 8, 2);
    c->gpr[2] = c->gpr[4] + c->gpr[8];
    step(c, 0x80100008u, 31, 0, -1);
    step(c, 0x8010000Cu, 2, -1, -1);
    c->gpr[2] = c->gpr[2] + 7 + WRONG;
    c->pc = c->gpr[31];
}

void FUNC(CPUState* c) { body(c); }
#ifdef EXTRA_FUNC
void EXTRA_FUNC(CPUState* c) { body(c); }
#endif
