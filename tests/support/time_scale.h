// Wall-clock waits and limits of the tests, grown where the program runs slower than usual.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

// 10 in a build with the sanitizers (KESTRIVEL_SANITIZE), whose instrumented program runs several
// times slower, else 1. KESTRIVEL_TEST_TIME_SCALE (a whole number, 1 to 100) in the environment
// takes its place, for a machine slow for other reasons.
int time_scale();
// A time in milliseconds grown by time_scale().
int scaled_ms(int ms);
inline std::chrono::milliseconds scaled(std::chrono::milliseconds ms) { return ms * time_scale(); }
// Whole seconds grown by time_scale(), as text for a shell command ("timeout 20 ...").
std::string scaled_seconds(int seconds);
// What the leak check of a program built with AddressSanitizer adds to its exit, beyond the time
// scale: it stops every thread and scans all the memory the program holds, which a loaded machine
// stretches far more than the rest of the run (0.8 s of a SIGTERM's end quiet, 12 s under the whole
// suite). 0 in the normal build, whose program has no such check.
int exit_leak_check_ms();

}  // namespace testsupport
