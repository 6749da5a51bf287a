// Round-trip probes over a connected ICE pair: short ASCII pings and pongs with the sender's stamp and
// the time the ping waited in the answerer's queue.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/qnet/qnet_host_ice.h"

int qnet_ice_probe_format(char* out, size_t size, const char* magic, char kind, uint64_t stamp, uint32_t wait_ms) {
    const int n = std::snprintf(out, size, "%s%c%llu %u", magic, kind, static_cast<unsigned long long>(stamp), wait_ms);
    return n < 0 || size_t(n) >= size ? -1 : n;
}

int qnet_ice_probe_parse(const uint8_t* data, size_t length, const char* magic, char* kind, uint64_t* stamp,
                         uint32_t* wait_ms) {
    if (!data || length <= 7 || std::memcmp(data, magic, 7) != 0) return -1;
    char text[64];
    const size_t n = length < 63 ? length : 63;
    std::memcpy(text, data, n);
    text[n] = '\0';
    *kind = text[7];
    char* end = nullptr;
    *stamp = std::strtoull(text + 8, &end, 10);
    *wait_ms = 0;
    if (end && *end == ' ') *wait_ms = uint32_t(std::strtoul(end + 1, nullptr, 10));
    return 0;
}

int qnet_ice_probe_sample(uint64_t stamp, uint64_t arrival, uint32_t wait_ms) {
    if (stamp > arrival || arrival - stamp >= 60000) return -1;
    const uint64_t total = arrival - stamp;
    return wait_ms > total ? 0 : int(total - wait_ms);
}
