// Whether a C compiler for the shard compiler tier can be found.
#pragma once

// 1 when "gcc", "cc" or "clang" is an executable file in a folder of PATH, else 0; the answer is
// kept after the first call.
int autocompile_toolchain_available();
