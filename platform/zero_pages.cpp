// Clearing large blocks by giving their pages back (see zero_pages.h).
#include "platform/zero_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace platform {

void zero_pages(void* p, size_t n) {
    if (!p || n == 0) return;
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t lo = uintptr_t(p), hi = lo + n;
    const uintptr_t first = (lo + page - 1) & ~(page - 1), last = hi & ~(page - 1);
    // Below a few pages the writes cost less than the call.
    if (last <= first || last - first < 4 * page ||
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(p, 0, n);
        return;
    }
    std::memset(p, 0, first - lo);
    std::memset(reinterpret_cast<void*>(last), 0, hi - last);
}

}  // namespace platform
