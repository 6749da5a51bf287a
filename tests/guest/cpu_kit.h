/* Helpers of the CPU test programs (cpu_kit.S). */
#ifndef CPU_KIT_H
#define CPU_KIT_H
#include "guest.h"

/* CAUSE, EPC, BadVaddr at the last exception, and the number of handler runs. */
extern volatile u32 exc_log[4];
void exc_handler(void);
void install_vector(void (*handler)(void));
void install_vector_at(void (*handler)(void), u32 vector);
u32 get_sr(void);
void set_sr(u32 sr);
u32 do_syscall(u32 a0, u32 a1);

/* Where the runner's guest returns: a ROM address nothing executes. */
#define EXIT_MARKER 0xBFC7FF00u

#endif
