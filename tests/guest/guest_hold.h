/* Built with GUEST_HOLD, a program that has written its results marks them done and stays
 * running, so that a debug-server client of the real program can read the mailbox. */
#ifndef GUEST_HOLD_H
#define GUEST_HOLD_H
#include "guest.h"

static inline void guest_hold(void) {
#ifdef GUEST_HOLD
    MAILBOX->status = 1;
    for (;;) {
    }
#endif
}

#endif
