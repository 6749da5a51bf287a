// A current shadow value, as the tests seed registers and memory entries.
#pragma once

#include "psx/pgxp.h"

namespace pgxptest {

inline PGXPValue shadow(uint32_t word, int32_t x16, int32_t y16, uint16_t z, uint16_t flags) {
    PGXPValue v{};
    v.x16 = x16;
    v.y16 = y16;
    v.z = z;
    v.flags = flags;
    v.value = word;
    v.gen = pgxp_test_generation();
    return v;
}

}  // namespace pgxptest
