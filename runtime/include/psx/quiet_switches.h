// The switches the interrupt poll's quiet path and the chain between interpreted blocks read: each is
// a QuietSwitch, whose every write of a value other than its usual one marks g_quiet_switches_moved.
// A reader keeps one bit of that word: while its bit is clear every switch has held its usual value
// since the reader last found them so (a usual value written leaves that true), and it tests the bit
// instead of each switch. The type makes the marks complete: a switch is written only through its
// assignment operators (a pointer to one is to a QuietSwitch, not to its value).
#pragma once

#include <cstdint>

#include "psx/switch_writes.h"

// Every bit set at start and by every write of a QuietSwitch; a reader clears its own.
inline uint8_t g_quiet_switches_moved = 0xFF;

// The reader's bits.
constexpr uint8_t kQuietSwitchesChain = 1;  // dirty_ram_chain_in_place (cpu/dispatch.cpp)
constexpr uint8_t kQuietSwitchesClock = 2;  // psx_clock_switches_usual (psx/cpu_timing.h)

inline bool quiet_switches_moved(uint8_t reader) { return (g_quiet_switches_moved & reader) != 0; }
// The reader found all of its switches quiet.
inline void quiet_switches_seen_quiet(uint8_t reader) { g_quiet_switches_moved &= uint8_t(~reader); }

template <class T, T kUsual = T()>
class QuietSwitch : public SwitchWrites<QuietSwitch<T, kUsual>, T> {
public:
    constexpr QuietSwitch() = default;
    constexpr explicit QuietSwitch(T v) : v_(v) {}
    QuietSwitch(const QuietSwitch&) = delete;

    operator T() const { return v_; }
    // For readers that keep a pointer (the reference runtime's links).
    const T* address() const { return &v_; }

    QuietSwitch& operator=(T v) {
        v_ = v;
        if (v != kUsual) g_quiet_switches_moved = 0xFF;
        return *this;
    }
    QuietSwitch& operator=(const QuietSwitch& o) { return *this = o.v_; }

private:
    T v_ = kUsual;
};
