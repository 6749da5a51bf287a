// No resident packs are loaded in this build: no pack to list and no read served from one.
#include <cstdio>

#include "mods/resident_packs.h"

namespace {
size_t put(char* buf, size_t cap, const char* text) {
    const int n = buf && cap ? std::snprintf(buf, cap, "%s", text) : -1;
    return n < 0 || size_t(n) >= cap ? 0 : size_t(n);
}
}  // namespace

size_t psx_resident_status_json(char* buf, size_t cap) { return put(buf, cap, "[]"); }

size_t psx_resident_events_json(char* buf, size_t cap, long long, long long, int) {
    return put(buf, cap, "{\"total\":0,\"capacity\":0,\"entries\":[]}");
}
