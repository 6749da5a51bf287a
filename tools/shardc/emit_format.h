// Text formatting for the C source shardc writes: printf-style, with no length limit.
#pragma once

#include <string>

namespace shardc {

// Sized by a first pass: a counted loop's proofs or a long condition make statements of several
// thousand characters, and a cut one is a unit that no longer compiles.
std::string format(const char* fmt, ...);

}  // namespace shardc
