// Fibers over ucontext: each created fiber has an mmap'd stack with an inaccessible guard page
// below it, so an overflow faults instead of corrupting a neighbour. The thread's own context is
// the fiber record every thread starts on.
#include "psx/fibers.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/log.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRIVEL_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIVEL_FIBER_ASAN 1
#endif
#endif
#ifdef KESTRIVEL_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

struct Fiber {
    ucontext_t context;
    uint8_t* mapping = nullptr;  // guard page + stack; null for a thread's own context
    size_t mapping_bytes = 0;
    PsxFiberEntry entry = nullptr;
    void* parameter = nullptr;
    // The stack the address sanitizer is told about when this fiber is resumed.
    const void* stack_bottom = nullptr;
    size_t stack_size = 0;
};

thread_local Fiber t_thread_fiber;
thread_local Fiber* t_current = nullptr;
thread_local Fiber* t_previous = nullptr;

Fiber* running() { return t_current ? t_current : &t_thread_fiber; }

// Called on the fiber that was just resumed, after the switch.
void finish_switch([[maybe_unused]] void* fake_stack) {
#ifdef KESTRIVEL_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    if (t_previous) {
        t_previous->stack_bottom = bottom;
        t_previous->stack_size = size;
    }
#endif
}

[[noreturn]] void trampoline(unsigned hi, unsigned lo) {
    Fiber* self = reinterpret_cast<Fiber*>((uintptr_t(hi) << 32) | uintptr_t(lo));
    finish_switch(nullptr);
    self->entry(self->parameter);
    // Nothing can be resumed from here: the fiber has no context to fall back to.
    platform::log_error("fatal: a fiber's start routine returned");
    std::abort();
}

}  // namespace

void* psx_fiber_convert_thread() {
    if (!t_current) t_current = &t_thread_fiber;
    return t_current;
}

void* psx_fiber_current() { return running(); }

void* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* parameter) {
    if (!entry || stack_bytes == 0) return nullptr;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    if (stack_bytes > SIZE_MAX - 2 * page) return nullptr;
    const size_t stack = (stack_bytes + page - 1) / page * page;
    const size_t bytes = stack + page;
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, bytes);
        return nullptr;
    }
    Fiber* f = new Fiber;
    f->mapping = static_cast<uint8_t*>(map);
    f->mapping_bytes = bytes;
    f->entry = entry;
    f->parameter = parameter;
    f->stack_bottom = f->mapping + page;
    f->stack_size = stack;
    if (getcontext(&f->context) != 0) {
        munmap(map, bytes);
        delete f;
        return nullptr;
    }
    f->context.uc_stack.ss_sp = f->mapping + page;
    f->context.uc_stack.ss_size = stack;
    f->context.uc_link = nullptr;
    const uintptr_t p = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->context, reinterpret_cast<void (*)()>(trampoline), 2, unsigned(p >> 32), unsigned(p & 0xFFFFFFFFu));
    return f;
}

void psx_fiber_switch(void* fiber) {
    Fiber* to = static_cast<Fiber*>(fiber);
    Fiber* from = running();
    if (!to || to == from) return;
    t_previous = from;
    t_current = to;
    void* fake_stack = nullptr;
#ifdef KESTRIVEL_FIBER_ASAN
    __sanitizer_start_switch_fiber(&fake_stack, to->stack_bottom, to->stack_size);
#endif
    swapcontext(&from->context, &to->context);
    finish_switch(fake_stack);
}

void psx_fiber_destroy(void* fiber) {
    Fiber* f = static_cast<Fiber*>(fiber);
    if (!f || f == running() || !f->mapping) return;
    munmap(f->mapping, f->mapping_bytes);
    delete f;
}
