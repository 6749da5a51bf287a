// The plugins' guest memory calls and the widescreen forwarders (see plugin_interface.h).
#include "mods/runtime/plugin_interface.h"

#include "mods/function_hooks.h"
#include "mods/runtime/runtime_mods.h"
#include "psx/code_guard.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "psx/widescreen.h"
#include "psx/widescreen_sites.h"
#include "psx/widescreen_tags.h"

namespace {

// A host-output hook of a netplay session sees its own view: peeks only, no stores.
bool own_view_output() { return psx_mod_host_output_scope() != 0; }

// A store is dropped in two cases: inside the own-view scope, and in a netplay session while the
// current plugin is marked netplay_host_output, whichever hook it runs in. Outside a session, or
// with no current plugin, the second test fails and the store goes through.
bool writes_dropped() {
    if (own_view_output()) return true;
    const KestrivelV4::RuntimeMods& rt = KestrivelV4::state();
    return rt.netplay_session && rt.current_plugin && rt.current_plugin->netplay_host_output;
}

// The address is aligned down because the byte and half readers pick their part out of the whole
// word. A failed peek yields 0, so a caller cannot tell an unreadable address from a stored zero.
uint32_t peeked_word(uint32_t address) {
    uint32_t word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}

}  // namespace

extern "C" {

uint8_t psx_mod_read_byte(uint32_t address) {
    // Guest words are little-endian, so the low two address bits choose the shift: address
    // 0x80010006 peeks the word at 0x80010004 and shifts it right by 16.
    if (own_view_output()) return static_cast<uint8_t>(peeked_word(address) >> (8 * (address & 3)));
    return static_cast<uint8_t>(psx_read_byte(address));
}

uint16_t psx_mod_read_half(uint32_t address) {
    // Bit 0 plays no part on this path: addresses ending in 2 and in 3 both give the upper half of
    // the word.
    if (own_view_output()) return static_cast<uint16_t>(peeked_word(address) >> ((address & 2) ? 16 : 0));
    return static_cast<uint16_t>(psx_read_half(address));
}

uint32_t psx_mod_read_word(uint32_t address) {
    if (own_view_output()) return peeked_word(address);
    return psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint8_t value) {
    if (!writes_dropped()) psx_host_write_byte(address, value);
}

void psx_mod_write_half(uint32_t address, uint16_t value) {
    if (!writes_dropped()) psx_host_write_half(address, value);
}

void psx_mod_write_word(uint32_t address, uint32_t value) {
    if (!writes_dropped()) psx_host_write_word(address, value);
}

void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    if (writes_dropped()) return;
    psx_host_write_word(address, value);
    // The mask strips the segment bits, so 0x80012340 is marked as 0x00012340. A dropped store has
    // already returned above, so the page is not marked for a word that was not written.
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
    // Only the own-view scope refuses here. A netplay_host_output plugin outside it can still
    // allocate in a session, although its writes are dropped.
    return own_view_output() ? 0 : psx_mod_memory_alloc(length, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
    return own_view_output() ? 0 : psx_mod_gpu_dma_memory_alloc(length, alignment);
}

int psx_mod_widescreen_x_margin() { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin() { return gpu_ws_configured_x_reveal(); }
void psx_mod_set_widescreen_view_anchor(int on, int anchor) { gpu_ws_set_manual_view_anchor(on, anchor); }
int psx_mod_tag_hud_primitive(uint32_t packet, int side) { return gpu_ws_tag_hud_primitive(packet, side); }
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor) { gpu_ws_tag_hud_prim(packet, anchor); }
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int anchor) {
    gpu_ws_tag_hud_prim_projected(packet, anchor);
}
int psx_mod_set_gte_sxy_tracking(int on) { return gpu_ws_set_gte_sxy_tracking(on); }
int psx_mod_gte_sxy_recent(int x, int y) { return gpu_ws_gte_sxy_recent(x, y); }
void psx_mod_tag_screen_mask_quad(uint32_t packet) { gpu_ws_tag_screen_mask_quad(packet); }
void psx_mod_tag_reveal_edge_quad(uint32_t packet, int side) { gpu_ws_tag_reveal_edge_quad(packet, side); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float scale) {
    gpu_ws_tag_radial_screen_mask_quad(packet, scale);
}
int psx_mod_tag_world_primitive(uint32_t packet, int flag) { return gpu_ws_tag_world_primitive(packet, flag); }
void psx_mod_tag_feedback_rect(uint32_t packet) { gpu_ws_tag_feedback_rect(packet); }
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }

// The info is zeroed before the query, and width and height each make their own query, so two
// calls may straddle a change of display mode.
int psx_mod_display_width() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return static_cast<int>(info.width);
}

int psx_mod_display_height() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return static_cast<int>(info.height);
}
}
