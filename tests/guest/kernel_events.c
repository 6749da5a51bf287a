/* Events through the kernel: VBlank and root-counter events reaching a WaitEvent loop, a
 * callback-mode event, DeliverEvent/UnDeliverEvent, a disabled event, and the syscall event. */
#include "klibc.h"

static volatile u32 callbacks;
static void on_vblank(void) { callbacks++; }

static volatile u32 delivered;
static void on_user(void) { delivered++; }

static u32 sys(u32 code) {
    register u32 a0 __asm__("a0") = code;
    register u32 v0 __asm__("v0") = 0;
    __asm__ volatile("syscall" : "+r"(v0) : "r"(a0) : "memory");
    return v0;
}

int main(void) {
    EnterCriticalSection();
    int vb = OpenEvent(0xF2000003, 0x0002, EvMdNOINTR, 0);
    int cb = OpenEvent(0xF2000003, 0x0002, EvMdINTR, on_vblank);
    int rc = OpenEvent(0xF2000002, 0x0002, EvMdNOINTR, 0);
    EnableEvent(vb);
    EnableEvent(cb);
    EnableEvent(rc);
    init_timer(2, 0x4000, 0x1000); /* an interrupt at each target */
    enable_timer_irq(2);
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1;
    ExitCriticalSection();

    /* Three VBlanks, then the root counter, through WaitEvent. */
    u32 waits = 0;
    for (int i = 0; i < 3; i++) waits += WaitEvent(vb);
    mb_put(waits);
    mb_put(WaitEvent(rc));
    mb_put(callbacks >= 3);
    mb_put(TestEvent(vb)); /* consumed by the last wait */

    /* A user class delivered by the program itself, then taken back. */
    int user = OpenEvent(0xF3000001, 0x0010, EvMdNOINTR, 0);
    int user_cb = OpenEvent(0xF3000001, 0x0010, EvMdINTR, on_user);
    EnableEvent(user);
    EnableEvent(user_cb);
    DeliverEvent(0xF3000001, 0x0010);
    mb_put(delivered); /* the callback ran inside DeliverEvent */
    UnDeliverEvent(0xF3000001, 0x0010);
    mb_put(TestEvent(user)); /* no longer ready */
    DeliverEvent(0xF3000001, 0x0010);
    mb_put(TestEvent(user));
    DisableEvent(user);
    mb_put(WaitEvent(user)); /* a disabled event answers 0 at once */

    /* A system call above 3 delivers the syscall event. */
    int se = OpenEvent(0xF0000010, 0x4000, EvMdNOINTR, 0);
    EnableEvent(se);
    sys(7);
    mb_put(TestEvent(se));
    mb_put(CloseEvent(vb) + CloseEvent(cb) + CloseEvent(rc) + CloseEvent(user) + CloseEvent(user_cb) + CloseEvent(se));
    return 0;
}
