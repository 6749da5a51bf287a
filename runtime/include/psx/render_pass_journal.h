// The bus's side of render passes: a guest store made while a pass runs goes to the pass's journal.
#pragma once

#include <cstdint>

// A guest store during a render pass; the bus ignores the result.
int render_pass_store(uint32_t addr, uint32_t value, uint32_t width);
