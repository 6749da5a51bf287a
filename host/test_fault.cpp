#include "host/test_fault.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "platform/log.h"

namespace {
enum Fault { kNone, kSegv, kHang, kFatal, kAbort };

struct Request {
    Fault what;
    uint64_t frame;
};

Request read_request() {
    const char* v = std::getenv("PSX_TEST_FAULT");
    if (!v || !*v) return {kNone, 0};
    const char* at = std::strchr(v, '@');
    char* end = nullptr;
    const unsigned long long frame = at ? std::strtoull(at + 1, &end, 10) : 0;
    const size_t n = at ? size_t(at - v) : 0;
    Fault what = kNone;
    if (n == 4 && std::strncmp(v, "segv", 4) == 0) what = kSegv;
    if (n == 4 && std::strncmp(v, "hang", 4) == 0) what = kHang;
    if (n == 5 && std::strncmp(v, "fatal", 5) == 0) what = kFatal;
    if (n == 5 && std::strncmp(v, "abort", 5) == 0) what = kAbort;
    if (what == kNone || !end || *end || end == at + 1) {
        platform::log_error("PSX_TEST_FAULT=%s ignored (expected segv, abort, hang or fatal, then @frame)", v);
        return {kNone, 0};
    }
    return {what, frame};
}

// Kept out of line so that the fault and the hang show as their own frames in a stack. The null
// store is the point: the undefined-behaviour sanitizer must let it reach the signal.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void test_fault_segv() {
    // Read back through a volatile so the compiler cannot see the null pointer and drop the store.
    volatile uintptr_t nowhere = 0;
    *reinterpret_cast<volatile int*>(nowhere) = 1;
}

[[gnu::noinline]] void test_fault_hang() {
    for (;;) ::usleep(10000);
}
}  // namespace

void test_fault_tick(uint64_t frame) {
    static const Request request = read_request();
    static bool done = false;
    if (request.what == kNone || done || frame < request.frame) return;
    done = true;
    switch (request.what) {
        case kSegv: test_fault_segv(); break;
        case kHang: test_fault_hang(); break;
        case kFatal: psx_fatal_halt("test fault requested by PSX_TEST_FAULT"); break;
        case kAbort: std::abort();
        case kNone: break;
    }
}
