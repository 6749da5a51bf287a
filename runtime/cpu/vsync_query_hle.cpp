#include "psx/vsync_query_hle.h"

#include <cstdio>

namespace {

constexpr unsigned kMaxSites = 48;

uint32_t s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
uint32_t s_horizon_sites[kMaxSites], s_extra_horizon_sites[kMaxSites];
unsigned s_horizon_count = 0, s_extra_horizon_count = 0;
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout, s_horizon_hits,
    s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

void add_site(uint32_t* sites, unsigned& count, uint32_t address) {
    if (address == 0 || count >= kMaxSites) return;
    for (unsigned i = 0; i < count; ++i)
        if (sites[i] == address) return;
    sites[count++] = address;
}

}  // namespace

int psx_vsync_query_hle_set_enabled(int on) { return int(s_enabled = on ? 1 : 0); }
int psx_vsync_query_hle_set_horizon_enabled(int on) { return int(s_horizon_enabled = on ? 1 : 0); }
int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return int(s_extra_horizon_enabled = on ? 1 : 0); }
int psx_vsync_query_hle_set_horizon_any(int on) { return int(s_horizon_any = on ? 1 : 0); }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address) {
    add_site(s_horizon_sites, s_horizon_count, return_address);
}

void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address) {
    add_site(s_extra_horizon_sites, s_extra_horizon_count, return_address);
}

int psx_vsync_query_hle_stats_json(char* buffer, size_t size) {
    using ull = unsigned long long;
    return std::snprintf(buffer, size,
                         "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                         "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                         "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
                         "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                         int(s_enabled), int(s_horizon_enabled), int(s_extra_horizon_enabled), int(s_horizon_any),
                         ull(s_calls), ull(s_handled), ull(s_fallback_mode), ull(s_fallback_diagnostic),
                         ull(s_fallback_layout), s_horizon_count, ull(s_horizon_hits), ull(s_horizon_cycles),
                         s_extra_horizon_count, ull(s_extra_horizon_hits), ull(s_extra_horizon_cycles));
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}
