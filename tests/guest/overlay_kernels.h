/* Where the kernel overlay of overlay_kernels.c runs and the order of its entry table. */
#ifndef KESTRIVEL_OVERLAY_KERNELS_H
#define KESTRIVEL_OVERLAY_KERNELS_H

#define OVL_KERNELS_BASE 0x80100000u
enum { K_CRC_TABLE, K_CRC_RUN, K_QUICKSORT, K_CALL_POINTERS, K_SWITCH_SUM, K_CRITICAL, OVL_KERNEL_COUNT };

#endif
