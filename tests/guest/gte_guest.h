/* COP2 access for the GTE test programs. Reads are followed by a nop: the result arrives one
 * instruction late, like a load. */
#ifndef GTE_GUEST_H
#define GTE_GUEST_H

#include "guest.h"

#define MTC2(value, reg) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"((u32)(value)))
#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"((u32)(value)))
#define MFC2(reg)                                                 \
    ({                                                            \
        u32 v_;                                                   \
        __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(v_)); \
        v_;                                                       \
    })
#define CFC2(reg)                                                 \
    ({                                                            \
        u32 v_;                                                   \
        __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(v_)); \
        v_;                                                       \
    })
#define LWC2(reg, ptr) __asm__ volatile("lwc2 $" #reg ", 0(%0)\n\tnop" : : "r"(ptr) : "memory")
#define COP2(cmd) __asm__ volatile("nop\n\tnop\n\tcop2 " #cmd)

/* SR.CU2: the GTE is usable only once the program allows it, as InitGeom does on the console. */
#define GTE_ENABLE() \
    __asm__ volatile("mfc0 $8, $12\n\tlui $9, 0x4000\n\tor $8, $8, $9\n\tmtc0 $8, $12\n\tnop" : : : "$8", "$9")

/* RT = identity, TR = 0: view space is model space. */
#define GTE_IDENTITY_VIEW() \
    do {                    \
        CTC2(0x1000, 0);    \
        CTC2(0, 1);         \
        CTC2(0x1000, 2);    \
        CTC2(0, 3);         \
        CTC2(0x1000, 4);    \
        CTC2(0, 5);         \
        CTC2(0, 6);         \
        CTC2(0, 7);         \
    } while (0)

/* The screen: the offset (OFX, OFY) in whole pixels and the projection plane's distance H. */
static inline void gte_screen(s32 ofx, s32 ofy, u32 h) {
    CTC2((u32)ofx << 16, 24);
    CTC2((u32)ofy << 16, 25);
    CTC2(h, 26);
}

/* V0, V1 and V2 from six words: (x | y << 16, z) each. */
#define GTE_LOAD_VECTORS(words) \
    do {                        \
        LWC2(0, &(words)[0]);   \
        LWC2(1, &(words)[1]);   \
        LWC2(2, &(words)[2]);   \
        LWC2(3, &(words)[3]);   \
        LWC2(4, &(words)[4]);   \
        LWC2(5, &(words)[5]);   \
    } while (0)

/* The XY word of a vertex. */
#define GTE_XY(x, y) ((u32)((x)&0xFFFF) | (u32)((y)&0xFFFF) << 16)

/* RTPT of three vertices, with the screen words stored straight from the GTE into the vertex
   words of a flat triangle packet (SWC2), so the GPU never sees them pass through a register. */
static inline void gte_project_into(const u32* v, volatile u32* packet) {
    GTE_LOAD_VECTORS(v);
    COP2(0x00080030); /* RTPT */
    __asm__ volatile(
        "swc2 $12, 8(%0)\n\t"
        "swc2 $13, 12(%0)\n\t"
        "swc2 $14, 16(%0)\n\t"
        :
        : "r"(packet)
        : "memory");
}

#define PUT_D(reg) mb_put(MFC2(reg))
#define PUT_C(reg) mb_put(CFC2(reg))

#endif
