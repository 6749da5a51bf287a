// Changing a PSX_* switch inside a test process: the variable changes and the switch record is
// read again, so a device sees the new value at its next start.
#pragma once

#include <cstdlib>

#include "psx/switches.h"

namespace testsupport {

// Sets the variable, or removes it when `value` is null.
inline void set_switch(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
    psx_switches_load();
}

}  // namespace testsupport
