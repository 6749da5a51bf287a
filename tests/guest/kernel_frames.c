/* What a kernel call or an interrupt may touch of the program: a frame's words above the argument
 * home area and the saved registers s0-s7/fp survive printf (reading its stack arguments), a wait
 * for VBlank, event calls, and interrupts that leave through an exit hook built as an SDK's
 * handler is: the hook's s0/s1 come from its record, it runs a C function and a kernel call on its
 * own stack, and an event callback runs on each VBlank as well. */
#include "klibc.h"

volatile u32 hook_calls, callback_calls, hook_sum;
static int hook_event;

/* frame_probe.S: probe(fn, a, b, c) calls fn(a, b, c, c) and answers a mask of what changed of s0-s7,
 * fp (bits 0-8) and the words 0, 4, ... 48(sp) of its frame (bits 9-21); spin waits without a frame;
 * hook_entry is the exit hook. */
u32 probe(void* fn, u32 a, u32 b, u32 c);
void spin(volatile u32* counter, u32 n);
void hook_entry(void);

/* Runs in the hook on the hook's stack: a frame of its own and a kernel call. */
void hook_work(u32 n) {
    volatile u32 local[8];
    for (u32 i = 0; i < 8; i++) local[i] = n + i;
    TestEvent(hook_event);
    hook_sum += local[7] - local[0];
}

static void vblank_callback(void) {
    volatile u32 local[6];
    for (u32 i = 0; i < 6; i++) local[i] = i;
    callback_calls += local[5] - 4;
}

static u32 hook_record[12];
static u32 hook_stack[256];

int main(void) {
    const u32 home = 0xFu << 9; /* the words 0..12(sp) a called function may use */
    int vblank = OpenEvent(0xF2000003, 0x0002, EvMdNOINTR, 0);
    EnableEvent(vblank);
    int callback = OpenEvent(0xF2000003, 0x0002, EvMdINTR, vblank_callback);
    EnableEvent(callback);
    hook_event = OpenEvent(0xF4000001, 0x0001, EvMdNOINTR, 0); /* never delivered */
    EnableEvent(hook_event);
    hook_record[0] = (u32)hook_entry;
    hook_record[1] = (u32)&hook_stack[250];
    hook_record[3] = (u32)&hook_calls;
    hook_record[4] = 0x100;
    EnterCriticalSection();
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1;
    HookEntryInt(hook_record);
    ExitCriticalSection();

    /* Six arguments: the last two are read from 16(sp) and 20(sp). */
    mb_put(probe(printf, (u32) "frames %d %d %d %x %x\n", 1, 2) & ~home);
    mb_put(probe(WaitEvent, vblank, 0, 0) & ~home);
    mb_put(probe(TestEvent, vblank, 0, 0) & ~home);
    mb_put(probe(DeliverEvent, 0xF2000003, 0x0002, 0) & ~home);
    mb_put(probe(WaitEvent, vblank, 0, 0) & ~home);
    /* Interrupts taken in a function without a frame leave even the home area alone. */
    const u32 hooked = hook_calls, called = callback_calls;
    mb_put(probe(spin, (u32)&hook_calls, 3, 0));
    mb_put(hook_calls - hooked >= 3);
    mb_put(callback_calls - called >= 3);
    mb_put(hook_sum >= 3 * 7);

    ResetEntryInt();
    CloseEvent(hook_event);
    CloseEvent(callback);
    CloseEvent(vblank);
    return 0;
}
