// Input-route files built in memory for tests of the program and the debug server.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// A PSXRTI1 route of `frames` one-pad records, numbered from 1, that all hold `buttons` (active
// low: the default 0xFFFF is a pad at rest).
std::string route_v1(uint32_t frames, uint16_t buttons = 0xFFFF);

}  // namespace testsupport
