// The call-entry profiler is not part of this build: the report is always empty.
#include <cstdio>

#include "debug/call_entry_profile.h"

int ce_profile_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const int n = std::snprintf(buffer, static_cast<size_t>(size),
                                "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                                "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}",
                                0xFFFFFFFFu, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    return n < 0 ? 0 : n < size ? n : size - 1;
}
