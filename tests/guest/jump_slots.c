/* Runs the jumps of jump_slots.S, the loops long enough to cross the service deadlines and the
 * dispatcher's turns many times; the mailbox gets each one's result and its cycles on root
 * counter 2. */
#include "cycle_meter.h"

unsigned jumps_calls(const void* data, unsigned count);
unsigned jumps_jalr(const void* data, unsigned count);
unsigned jumps_loop(unsigned count);
unsigned jumps_link_wins(const void* data);
unsigned jumps_link_rd(const void* data);
unsigned jumps_jr_pending(const void* data);
unsigned jumps_nested(void);
unsigned jumps_page_end(unsigned a);
void jumps_wrong(void);

static u32 s_data[4] = {3, 0x8F, 0x1234, 0xFFFF0001u};
static u32 s_wrong[1];

#define TIMED(call)                        \
    do {                                   \
        const u32 before_ = meter_read();  \
        const u32 value_ = (call);         \
        const u32 after_ = meter_read();   \
        mb_put(value_);                    \
        mb_put(after_ - before_);          \
    } while (0)

int main(void) {
    s_wrong[0] = (u32)&jumps_wrong;
    meter_start();
    /* Each timed part well under the meter's 65,536 cycles. */
    for (u32 k = 0; k < 4; ++k) {
        TIMED(jumps_calls(s_data, 2001 + k));
        TIMED(jumps_jalr(s_data, 2000 + k));
        TIMED(jumps_loop(5000 + k));
    }
    TIMED(jumps_calls(s_data, 1));
    TIMED(jumps_jalr(s_data, 2));
    for (int i = 0; i < 2; ++i) {
        TIMED(jumps_link_wins(s_wrong));
        TIMED(jumps_link_rd(s_wrong));
        TIMED(jumps_jr_pending(s_wrong) - (u32)&jumps_wrong);
        TIMED(jumps_nested());
        TIMED(jumps_page_end(i));
    }
    return 0;
}
