// The title's guest-code tables that the CPU side owns: VSync-query horizon sites, draw-distance
// clamp sites, mod immediate-operand sites and NCLIP rescue sites.
#pragma once

namespace KestrivelV4 {
struct GameConfig;
}

// The horizon sites of [load_accel.vsync_query].
void push_vsync_query_sites(const KestrivelV4::GameConfig& c);
// [[draw_distance.clamp]] and [[mod_immediate.sites]].
void push_code_site_tables(const KestrivelV4::GameConfig& c);
// The NCLIP branches of [[widescreen.hook_sites]], registered as the mods' rescue tables so that
// interpreted code re-decides them as native code does.
void push_nclip_sites(const KestrivelV4::GameConfig& c);
