/*
 * Keeps a table of code addresses, each paired with an expected word and a maximum, and looks up
 * the limit for a given pc and word. Installing a table masks and sorts it so that lookups can
 * binary search. Installing and toggling both refresh one live flag, which gates the limit query.
 */
#include "psx/draw_distance.h"

#include <algorithm>

#include "platform/log.h"

int32_t g_psx_draw_distance_clamp = 0;
int32_t g_psx_draw_distance_clamp_live = 0;

namespace {

constexpr int kMaxSites = 256;
PsxDrawDistanceClampSite s_sites[kMaxSites];
int s_site_count = 0;

// Needs both the switch and a site, so either may be set first.
void update_live() { g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0 ? 1 : 0; }

}  // namespace

int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* sites, int count) {
    // Null or negative input empties the table.
    if (!sites || count < 0) count = 0;
    if (count > kMaxSites) {
        platform::log_error("[[draw_distance.clamp]] lists %d sites; keeping the first %d", count, kMaxSites);
        count = kMaxSites;
    }
    for (int i = 0; i < count; ++i) {
        s_sites[i] = sites[i];
        // Folds address mirrors together: 0x80012340 and 0xA0012340 both become 0x00012340.
        // Lookups mask pc identically.
        s_sites[i].address &= 0x1FFFFFFFu;
    }
    if (count > 1)
        std::sort(s_sites, s_sites + count, [](const PsxDrawDistanceClampSite& a, const PsxDrawDistanceClampSite& b) {
            return a.address < b.address;
        });
    s_site_count = count;
    update_live();
    return count;
}

int psx_draw_distance_clamp_site_count() { return s_site_count; }

const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const PsxDrawDistanceClampSite* end = s_sites + s_site_count;
    const PsxDrawDistanceClampSite* it =
        std::lower_bound(static_cast<const PsxDrawDistanceClampSite*>(s_sites), end, phys,
                         [](const PsxDrawDistanceClampSite& s, uint32_t a) { return s.address < a; });
    // The search may land on a higher address, hence the equality test; a different word also
    // rejects the match.
    return it != end && it->address == phys && it->expected == word ? it : nullptr;
}

// On a 0 return, *max is left untouched.
int psx_draw_distance_clamp_limit(uint32_t pc, uint32_t word, int32_t* max) {
    if (!g_psx_draw_distance_clamp_live) return 0;
    const PsxDrawDistanceClampSite* site = psx_draw_distance_clamp_find(pc, word);
    if (!site) return 0;
    *max = site->max;
    return 1;
}

// Returns whether sites exist, not the new switch state.
int psx_mod_set_draw_distance_clamp(int on) {
    g_psx_draw_distance_clamp = on ? 1 : 0;
    update_live();
    return s_site_count > 0 ? 1 : 0;
}

int psx_mod_draw_distance_clamp_enabled() { return g_psx_draw_distance_clamp ? 1 : 0; }
