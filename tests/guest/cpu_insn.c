/* Instruction suite: every case writes its result words into the mailbox, in this order. */
#include "cpu_kit.h"

u32 t_load_delay(u32* buf);
u32 t_load_slot_write(u32* buf);
u32 t_lwl_pending(u32* buf);
void t_div(u32 a, u32 b, u32* out);
void t_divu(u32 a, u32 b, u32* out);
u32 t_add_overflow(void);
u32 t_lh_odd(u32 addr);
void t_swint(void);
extern char t_lh_site[], t_swint_site[];

static u32 buf[4];
static u32 pair[2];

static void div_case(int sign, u32 a, u32 b) {
    if (sign)
        t_div(a, b, pair);
    else
        t_divu(a, b, pair);
    mb_put(pair[0]);
    mb_put(pair[1]);
}

int main(void) {
    install_vector(exc_handler);

    buf[0] = 0x1234;
    t_load_delay(buf);
    mb_put(buf[1]);                 /* 0: old r2 */
    mb_put(buf[2]);                 /* 1: loaded r2 */
    mb_put(t_load_slot_write(buf)); /* 2 */
    buf[0] = 0x11223344;
    buf[1] = 0xAABBCCDD;
    mb_put(t_lwl_pending(buf)); /* 3 */

    div_case(1, 5, 0);                 /* 4, 5 */
    div_case(1, (u32)-5, 0);           /* 6, 7 */
    div_case(1, 0x80000000u, (u32)-1); /* 8, 9 */
    div_case(0, 7, 0);                 /* 10, 11 */
    mb_put(t_add_overflow());          /* 12 */

    exc_log[3] = 0;
    mb_put(t_lh_odd((u32)&buf[0] + 1));     /* 13: v0 left as it was */
    mb_put((exc_log[0] >> 2) & 31);         /* 14: ExcCode */
    mb_put(exc_log[1] == (u32)t_lh_site);   /* 15 */
    mb_put(exc_log[2] == (u32)&buf[0] + 1); /* 16 */
    mb_put(exc_log[3]);                     /* 17 */

    exc_log[3] = 0;
    t_swint();
    mb_put(exc_log[3]);                      /* 18: one delivery */
    mb_put(exc_log[1] == (u32)t_swint_site); /* 19: EPC = PC + 4 of the CAUSE write */
    mb_put(exc_log[0] & 0x37C);              /* 20: IP0/IP1 pending, ExcCode 0 */
    return 0;
}
