// Clearing large blocks without touching pages that were never written.
#pragma once

#include <cstddef>

namespace platform {

// Sets n bytes at p to zero. The whole pages inside the block are handed back to the kernel
// instead of written, so a block that was never touched costs no page faults, and a touched one
// reads as zero again on its next use. Only for zero-initialised static storage or private
// anonymous mappings (a file-backed private page would read back its file's bytes).
void zero_pages(void* p, size_t n);

}  // namespace platform
