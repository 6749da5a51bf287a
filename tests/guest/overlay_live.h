/* The live overlay program's layout: where its overlays run, the control words the watching test
   writes and the progress words it reads. */
#ifndef KESTRIVEL_OVERLAY_LIVE_H
#define KESTRIVEL_OVERLAY_LIVE_H

#define LIVE_OVL_BASE 0x80100000u
/* Word n (n = 0, 1, 2) set nonzero ends phase n + 1; the program clears them at start. */
#define LIVE_CONTROL 0x800F0800u
/* The current phase (1 OVL1, 2 OVL2, 3 OVL1 again, 4 done) and the calls made in it. */
#define LIVE_PHASE 0x800F0810u
#define LIVE_CALLS 0x800F0814u
/* The first answer of a phase that differed from its first, and the call that gave it. */
#define LIVE_FIRST_DIFFERING 0x800F0820u
#define LIVE_FIRST_DIFFERING_CALL 0x800F0824u
/* The address of the CD-ROM load routine, for the test to watch its dispatch. */
#define LIVE_LOAD_ROUTINE 0x800F0828u
/* Counted by the interpreted loop the program ends in. */
#define LIVE_BUSY 0x800F082Cu
#define LIVE_DONE 0x600DF00Du

#endif
