/* The warm-start program's words: the watching test writes the control word and reads the rest. */
#ifndef KESTRIVEL_OVERLAY_WARM_H
#define KESTRIVEL_OVERLAY_WARM_H

/* Set nonzero to start calling; RAM starts cleared, and the program never clears it. */
#define WARM_CONTROL 0x800F0800u
/* 1 while waiting for the control word, 2 once calling. */
#define WARM_PHASE 0x800F0810u
/* Calls made, and calls whose answer differed from the uncached alias's. */
#define WARM_CALLS 0x800F0814u
#define WARM_DIFFERING 0x800F0818u
/* The CD-ROM protocol errors of the sector read at start, and where the sector goes. */
#define WARM_CD_ERRORS 0x800F081Cu
#define WARM_SECTOR 0x800F1000u

#endif
