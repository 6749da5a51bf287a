/* A program that checks a console behaviour prints what the console prints for it, one fact per
 * line, through the kernel's printf; the test compares the lines with the console's. Only the
 * variants the real program runs (GUEST_HOLD, with klibc.S) have a kernel to print through. */
#ifndef CONSOLE_LOG_H
#define CONSOLE_LOG_H
#include "guest.h"

#ifdef GUEST_HOLD
int printf(const char* fmt, ...);
static inline void log_hex(const char* what, u32 v) { printf("%s: %x\n", what, v); }
static inline void log_dec(const char* what, u32 v) { printf("%s: %d\n", what, (int)v); }
static inline void log_fact(const char* what, int holds) { printf("%s: %s\n", what, holds ? "yes" : "no"); }
#else
static inline void log_hex(const char* what, u32 v) { (void)what, (void)v; }
static inline void log_dec(const char* what, u32 v) { (void)what, (void)v; }
static inline void log_fact(const char* what, int holds) { (void)what, (void)holds; }
#endif

#endif
