#pragma once

#include <cstddef>
#include <cstdint>

// The SHA-256 block function in two forms: plain C++ everywhere, and the x86 SHA extensions where
// the processor has them (hashing the program file at each session start is otherwise a second of
// processor time).
namespace sha256_blocks {

void portable(uint32_t state[8], const uint8_t* data, size_t blocks);

bool hardware_available();
// Only when hardware_available().
void hardware(uint32_t state[8], const uint8_t* data, size_t blocks);

extern const uint32_t kRoundConstants[64];

}  // namespace sha256_blocks
