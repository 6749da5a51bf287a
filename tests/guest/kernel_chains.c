/* Priority chains and the places games patch the kernel: a queued element of our own, the
 * exception handler's entry sequence rewritten the way some games do, a call added at its
 * lightgun site, an exit hook, and an element that leaves early through ReturnFromException. */
#include "klibc.h"

static volatile u32 elem_calls, elem_vblanks, latch_calls, hook_calls, early_calls;

static int counting_func(void) {
    elem_calls++;
    if (IO32(I_STAT) & IO32(I_MASK) & 1) elem_vblanks++;
    return 0;
}
static struct INT_RP counting = {0, 0, counting_func, 0};

/* Acknowledges VBlank itself and skips the rest of the chains. */
static int early_func(void) {
    if (!(IO32(I_STAT) & 1)) return 0;
    early_calls++;
    IO32(I_STAT) = ~1u;
    ReturnFromException();
    return 0;
}
static struct INT_RP early = {0, 0, early_func, 0};

void lightgun_latch(void) { latch_calls++; }

/* A vector of our own, as lightgun games install: it counts, then goes on to C(06h). */
volatile u32 vector_calls;
__asm__(".set noreorder\n"
        ".global own_vector\n"
        "own_vector:\n"
        "  lui   $k0, %hi(vector_calls)\n"
        "  lw    $k1, %lo(vector_calls)($k0)\n"
        "  nop\n"
        "  addiu $k1, $k1, 1\n"
        "  sw    $k1, %lo(vector_calls)($k0)\n"
        "  li    $k0, 0xC80\n"
        "  jr    $k0\n"
        "  nop\n"
        ".set reorder\n");
void own_vector(void);

static u32 hook_buf[12];
static u32 hook_stack[256];
static void hook(void) {
    hook_calls++;
    ReturnFromException();
}

static void wait_calls(volatile u32 *counter, u32 n) {
    u32 start = *counter;
    for (u32 spins = 0; *counter - start < n && spins < 20000000; spins++) {
    }
}

/* The 14-word entry sequence some games write over C(06h)+0x00..0x37. */
static const u32 entry_patch[14] = {
    0x00000000, 0x00000000, 0x3C1A0000, 0x8F5A0108, 0x00000000, 0x8F5A0000, 0x00000000,
    0x275A0008, 0xAF410004, 0xAF420008, 0xAF43000C, 0xAF5F007C, 0x40026800, 0x00000000,
};

int main(void) {
    EnterCriticalSection();
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1;
    SysEnqIntRP(0, &counting);
    ExitCriticalSection();
    wait_calls(&elem_vblanks, 5);
    mb_put(elem_vblanks >= 5);

    /* Patches found through the C table, then a flush as games do. */
    u32 *handler = (u32 *)GetC0Table()[6];
    for (int i = 0; i < 14; i++) handler[i] = entry_patch[i];
    u32 card_irq = (handler[0x70 / 4] << 16) + (s16)handler[0x74 / 4];
    ((u32 *)card_irq)[0x28 / 4] = 0x00000000; /* the early card routine's code */
    for (int i = 0x70 / 4; i < 0x7C / 4; i++) handler[i] = 0; /* ... and its call removed */
    handler[0x80 / 4] = 0x0C000000 | (((u32)lightgun_latch >> 2) & 0x03FFFFFF); /* jal */
    u32 *clear_pad = (u32 *)GetB0Table()[0x5B];
    clear_pad[0x4DC / 4] = 0;
    clear_pad[0x4E0 / 4] = 0;
    FlushCache();
    wait_calls(&elem_vblanks, 5);
    mb_put(elem_vblanks >= 10);
    mb_put(latch_calls >= 5);
    ChangeClearPAD(0); /* the patched table entry still serves its call */

    volatile u32 *vector = (u32 *)0x80000080u;
    const u32 saved0 = vector[0], saved1 = vector[1];
    const u32 target = (u32)own_vector;
    EnterCriticalSection();
    vector[0] = 0x3C1A0000u | ((target + 0x8000u) >> 16);
    vector[1] = 0x275A0000u | (target & 0xFFFF);
    FlushCache();
    ExitCriticalSection();
    wait_calls(&elem_vblanks, 3);
    mb_put(vector_calls >= 3);
    EnterCriticalSection();
    vector[0] = saved0;
    vector[1] = saved1;
    FlushCache();
    ExitCriticalSection();

    /* An exit hook runs after every full chain pass. */
    hook_buf[0] = (u32)hook;
    hook_buf[1] = (u32)&hook_stack[250];
    HookEntryInt(hook_buf);
    wait_calls(&hook_calls, 3);
    mb_put(hook_calls >= 3);
    mb_put((u32)ResetEntryInt() != 0);
    u32 hooked = hook_calls;
    wait_calls(&elem_vblanks, 3);
    mb_put(hook_calls == hooked);

    /* An element that leaves early keeps the kernel's VBlank element from running. */
    int vb = OpenEvent(0xF2000003, 0x0002, EvMdNOINTR, 0);
    EnableEvent(vb);
    EnterCriticalSection();
    SysEnqIntRP(0, &early);
    TestEvent(vb);
    ExitCriticalSection();
    wait_calls(&early_calls, 4);
    mb_put(early_calls >= 4);
    mb_put(TestEvent(vb));
    EnterCriticalSection();
    SysDeqIntRP(0, &early);
    ExitCriticalSection();
    mb_put(WaitEvent(vb));

    /* Dequeued, our element stops being called. */
    EnterCriticalSection();
    SysDeqIntRP(0, &counting);
    ExitCriticalSection();
    u32 calls = elem_calls;
    WaitEvent(vb);
    WaitEvent(vb);
    mb_put(elem_calls == calls);
    return 0;
}
