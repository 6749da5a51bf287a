// Host fibers: cooperative execution contexts of one thread, on which guest threads run when the
// fiber scheduler is chosen. A fiber is an opaque handle; the thread's own context is a fiber too.
#pragma once

#include <cstddef>

using PsxFiberEntry = void (*)(void* parameter);

// Makes the calling thread's own context a fiber and returns it; a thread that already is one gets
// its running fiber back.
void* psx_fiber_convert_thread();
// The fiber running on the calling thread (the thread's own context until another one runs).
void* psx_fiber_current();
// A fiber that starts entry(parameter) on its first switch, with a stack of stack_bytes (rounded
// up to whole pages, below a guard page); null when the stack cannot be had. entry must not return.
void* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* parameter);
// Suspends the running fiber and resumes fiber; returns when some fiber switches back.
void psx_fiber_switch(void* fiber);
// Frees a suspended fiber made by psx_fiber_create; null, the running fiber and a thread's own
// context are left alone.
void psx_fiber_destroy(void* fiber);
