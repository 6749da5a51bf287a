/*
 * Searches for gcc, then cc, then clang, and stops at the first one found.
 */
#include "codegen/autocompile_toolchain.h"

#include "codegen/setup_host_process.h"

int autocompile_toolchain_available() {
    static const int available =
        !find_on_path("gcc").empty() || !find_on_path("cc").empty() || !find_on_path("clang").empty() ? 1 : 0;
    return available;
}
