/*
 * Hands the title's guest-code addresses from the game config to the modules that act on them. The
 * three functions do not depend on one another: each regroups its part of the config into the
 * layout the receiving module takes and passes it on, the larger tables as a pointer with a count.
 */
#include "host/code_sites_push.h"

#include <algorithm>
#include <vector>

#include "config/game_config.h"
#include "psx/draw_distance.h"
#include "psx/mod_immediate.h"
#include "psx/vsync_query_hle.h"
#include "psx/widescreen.h"

void push_vsync_query_sites(const KestrivelV4::GameConfig& c) {
    for (uint32_t a : c.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(a);
    for (uint32_t a : c.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(a);
    if (c.event_horizon_any) psx_vsync_query_hle_set_horizon_any(1);
    psx_vsync_query_hle_configure(c.vsync_query_func, c.vsync_query_counter_addr, c.vsync_query_gpustat_ptr_addr,
                                  c.vsync_query_timer1_ptr_addr, c.vsync_query_timer1_cache_addr);
}

void push_code_site_tables(const KestrivelV4::GameConfig& c) {
    std::vector<PsxDrawDistanceClampSite> clamps;
    clamps.reserve(c.draw_distance_clamps.size());
    for (const auto& s : c.draw_distance_clamps) clamps.push_back({s.address, s.expected, s.reg, s.max});
    psx_draw_distance_set_clamp_sites(clamps.data(), int(clamps.size()));

    std::vector<PsxModImmediateSite> sites;
    sites.reserve(c.mod_immediate_sites.size());
    for (const auto& s : c.mod_immediate_sites) {
        // Zeroed first, so value slots that the config does not fill hold 0.
        PsxModImmediateSite r{};
        r.address = s.address;
        r.expected = s.expected;
        r.group = s.group;
        r.value_count = uint32_t(s.values.size());
        std::copy_n(s.values.begin(), std::min<size_t>(s.values.size(), 15), r.values);
        sites.push_back(r);
    }
    psx_mod_immediate_set_sites(sites.data(), int(sites.size()));
}

void push_nclip_sites(const KestrivelV4::GameConfig& c) {
    using KestrivelV4::TitleHook;
    // Addresses and expected words run in parallel: entry i of one belongs to entry i of the
    // other, so both are always pushed together.
    std::vector<uint32_t> zero_sites, zero_words, sites, words;
    for (const auto& s : c.title_hook_sites) {
        if (s.hook == TitleHook::nclip_zero) {
            zero_sites.push_back(s.address);
            zero_words.push_back(s.expected);
        } else if (s.hook == TitleHook::nclip || s.hook == TitleHook::nclip_previous) {
            sites.push_back(s.address);
            words.push_back(s.expected);
        }
    }
    // A title without such sites leaves the tables to the mods.
    if (zero_sites.empty() && sites.empty()) return;
    // If only one kind is present, the other table is still set, with a count of 0.
    psx_mod_set_native_wide_nclip_zero_sites(zero_sites.data(), zero_words.data(), int(zero_sites.size()));
    psx_mod_set_native_wide_nclip_sites(sites.data(), words.data(), int(sites.size()));
    for (const auto& s : c.title_hook_sites)
        if (s.hook == TitleHook::nclip_previous) psx_mod_set_native_wide_nclip_previous_site(s.address, s.expected);
}
