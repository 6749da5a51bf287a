/* RTPS with sf=1 whose depth sum runs below the 44-bit range: TRZ = -0x80000000 (-2^43 after the
 * shift), RT33 = 0x7FFF and VZ = -0x8000. The console takes SZ3 from the sum as it wrapped (a large
 * positive depth, held to 0xFFFF), so the divide does not overflow. Results: SZ3, FLAG. It prints
 * what the console prints. */
#include "console_log.h"
#include "gte_guest.h"
#include "guest_hold.h"

int main(void) {
    GTE_ENABLE();
    CTC2(0, 0);
    CTC2(0, 1);
    CTC2(0, 2);
    CTC2(0, 3);
    CTC2(0x7FFF, 4);        /* RT33 */
    CTC2(0, 5);             /* TRX */
    CTC2(0, 6);             /* TRY */
    CTC2(0x80000000u, 7);   /* TRZ */
    gte_screen(0, 0, 1000);
    MTC2(0, 0);             /* VX0, VY0 */
    MTC2(0xFFFF8000u, 1);   /* VZ0 = -0x8000 */
    COP2(0x00080001);       /* RTPS, sf=1 */
    const u32 sz3 = MFC2(19);
    const u32 flag = CFC2(31);
    mb_put(sz3);
    mb_put(flag);
    log_hex("rtps sf=1 past the 44-bit depth range: sz3", sz3);
    log_dec("rtps sf=1 past the 44-bit depth range: divide overflow", (flag >> 17) & 1);
    guest_hold();
    return 0;
}
