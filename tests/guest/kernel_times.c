/* What the kernel's own paths take, on root counter 2 at the system clock: an interrupt from its
 * raise to the first instruction of a chain element and back to the interrupted code, with 0, 1
 * and 2 elements of ours queued and with 1 and 2 events open for it; EnterCriticalSection and
 * ExitCriticalSection; one A, B and C table call; a printf of 2, 16 and 64 characters. Each figure
 * is the cycles beyond the same reads of the counter with nothing between them. */
#include "cycle_meter.h"
#include "klibc.h"

#define CLASS_RCNT0 0xF2000000u
#define SPEC_INT 0x0002

static int recording;
static void put(u32 v) {
    if (recording) mb_put(v);
}

static volatile u32 entry_at;
static volatile u32 entered;

static int first_element(void) {
    if (!entered) entry_at = meter_read();
    entered++;
    return 0;
}
static int later_element(void) {
    entered++;
    return 0;
}
static struct INT_RP first = {0, 0, first_element, 0};
static struct INT_RP later = {0, 0, later_element, 0};

/* Counter 0 reaches a target of 40 with its line masked, so the interrupt waits in I_STAT until the
 * mask opens it. */
static void arm_counter0(void) {
    IO32(I_MASK) = 0;
    IO32(T0_TARGET) = 40;
    IO32(T0_MODE) = 0x0018; /* reset at the target, one interrupt there */
    for (volatile int i = 0; i < 20; ++i) {
    }
}

static u32 baseline(void) {
    const u32 a = meter_read();
    const u32 b = meter_read();
    return b - a;
}

/* Raise to the first element's entry, and the whole round trip, beyond the same reads and mask
 * store with nothing pending. */
static void interrupt_figures(void) {
    arm_counter0();
    IO32(I_STAT) = ~0x10u;
    u32 a = meter_read();
    IO32(I_MASK) = 0x10;
    u32 b = meter_read();
    const u32 quiet = b - a;
    IO32(I_MASK) = 0;

    arm_counter0();
    entered = 0;
    a = meter_read();
    IO32(I_MASK) = 0x10;
    b = meter_read();
    IO32(I_MASK) = 0;
    put(entered ? entry_at - a : 0);
    put(b - a - quiet);
}

static void syscall_figures(void) {
    const u32 base = baseline();
    const u32 a = meter_read();
    EnterCriticalSection();
    const u32 b = meter_read();
    ExitCriticalSection();
    const u32 c = meter_read();
    put(b - a - base);
    put(c - b - base);
}

static void call_figures(void) {
    const u32 base = baseline();
    u32 a = meter_read();
    toupper('a');
    u32 b = meter_read();
    put(b - a - base);
    a = meter_read();
    GetC0Table();
    b = meter_read();
    put(b - a - base);
    a = meter_read();
    ChangeClearRCnt(0, 1);
    b = meter_read();
    put(b - a - base);
}

static void printf_figure(const char* text) {
    const u32 base = baseline();
    const u32 a = meter_read();
    printf(text);
    const u32 b = meter_read();
    put(b - a - base);
}

/* Each path runs once unrecorded first, so the figures are the warm ones. */
static void twice(void (*figures)(void)) {
    recording = 0;
    figures();
    recording = 1;
    figures();
}

static void printf_16(void) { printf_figure("kernel times 16\n"); }
static void printf_64(void) { printf_figure("kernel times 64 ...............................................\n"); }
static void printf_2(void) { printf_figure("k\n"); }

int main(void) {
    meter_start();
    twice(interrupt_figures);
    SysEnqIntRP(0, &first);
    twice(interrupt_figures);
    SysDeqIntRP(0, &first);
    SysEnqIntRP(0, &later);
    SysEnqIntRP(0, &first); /* first at the head, later behind it */
    twice(interrupt_figures);
    SysDeqIntRP(0, &later);
    const int ev1 = OpenEvent(CLASS_RCNT0, SPEC_INT, EvMdNOINTR, 0);
    EnableEvent(ev1);
    twice(interrupt_figures);
    const int ev2 = OpenEvent(CLASS_RCNT0, SPEC_INT, EvMdNOINTR, 0);
    EnableEvent(ev2);
    twice(interrupt_figures);
    put(TestEvent(ev1) + TestEvent(ev2)); /* both delivered: 2 */
    CloseEvent(ev1);
    CloseEvent(ev2);
    SysDeqIntRP(0, &first);
    twice(syscall_figures);
    twice(call_figures);
    twice(printf_2);
    twice(printf_16);
    twice(printf_64);
    return 0;
}
