// Function overrides: host functions registered in place of guest functions, as the debug server
// lists them.
#pragma once

#include <cstddef>
#include <cstdint>

// Entries registered, in registration order.
int func_override_count();
// Entry `index`: the owning package's name (at most size - 1 characters, always terminated), the
// physical entry address, calls, guard mismatches, guard words checked (0..4) and the extra cycles
// charged (negative: the override charges itself). 1, or 0 past the end; out-pointers may be null.
int func_override_get_ex(int index, char* name, size_t size, uint32_t* address, uint64_t* calls,
                         uint64_t* guard_mismatches, uint32_t* guard_kind, int32_t* extra_cycles);
