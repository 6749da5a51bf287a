/*
 * Settles one factor for the whole process and multiplies the tests' time limits by it.
 */
#include "time_scale.h"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

int time_scale() {
    // Worked out at the first call and kept: later changes to the variable have no effect, and the
    // message below appears once at most.
    static const int scale = [] {
        if (const char* text = std::getenv("KESTRIVEL_TEST_TIME_SCALE")) {
            char* end = nullptr;
            const long v = std::strtol(text, &end, 10);
            // Text must be used up entirely, so "5x" and "" fall back to the build's value.
            if (end != text && *end == '\0' && v >= 1 && v <= 100) return int(v);
            std::fprintf(stderr,
                         "KESTRIVEL_TEST_TIME_SCALE=%s is not a whole number from 1 to 100; the build's %d holds\n",
                         text, KESTRIVEL_TIME_SCALE);
        }
        return KESTRIVEL_TIME_SCALE;
    }();
    return scale;
}

int scaled_ms(int ms) { return ms * time_scale(); }

std::string scaled_seconds(int seconds) { return std::to_string(seconds * time_scale()); }

int exit_leak_check_ms() {
#if defined(__SANITIZE_ADDRESS__)
    return 15000;
#else
    return 0;
#endif
}

}  // namespace testsupport
