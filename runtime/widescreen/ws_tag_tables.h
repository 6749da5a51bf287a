// The filing machinery every widescreen tag table shares: the command-word reader, the packet
// content hash, frame ages and the 8-slot window with its victim rule. Emulation thread only.
#pragma once

#include <cstdint>

#include "psx/widescreen_tags.h"

constexpr uint64_t kWsEmptyHash = 0x44bd2bd473ccf799ull;

// Reads the drawing command at a command address: 1 and its words (at most 12) when it can be read.
int ws_hud_command_words(uint32_t command_addr, uint32_t* words, uint32_t* count);
// FNV-1a over the bytes of n words, then folded with n.
uint64_t ws_content_hash(const uint32_t* words, uint32_t n);
// The hash of the executing command's words (the first gp0_words_needed of the command buffer).
uint64_t ws_executing_hash();
// Frame stamps: the age of a stamp, and whether it is live (age at most 2, never from the future).
inline uint32_t ws_age(uint32_t frame, uint32_t stamp) { return frame - stamp; }
inline bool ws_live(uint32_t frame, uint32_t stamp) { return frame - stamp <= 2; }

// Picks the slot for key in a table of n records (a window of `window` from home (key >> 2) mod n):
// the first slot that is free or holds the key, else the last slot at positions 1..window-1 aged 3
// or more, else home. key_of and free_of read a record.
template <typename T, typename Key, typename Free>
T& ws_file_slot(T* table, uint32_t n, uint32_t key, uint32_t frame, int window, Key key_of, Free is_free) {
    const uint32_t home = (key >> 2) % n;
    for (int i = 0; i < window; i++) {
        T& r = table[(home + static_cast<uint32_t>(i)) % n];
        if (is_free(r) || key_of(r) == key) return r;
    }
    int victim = 0;
    for (int i = 1; i < window; i++)
        if (ws_age(frame, table[(home + static_cast<uint32_t>(i)) % n].stamp) >= 3) victim = i;
    return table[(home + static_cast<uint32_t>(victim)) % n];
}

// Effect tag tables (content-guarded, filed by command address); reset and checkpoint cover them.
void ws_effect_tags_clear();
// Saves (0) or restores (1) the tables of each file for a render-pass checkpoint.
void ws_tags_checkpoint(int restore);
void ws_effect_tags_checkpoint(int restore);
void ws_ui_prepass_checkpoint(int restore);
void ws_backdrop_checkpoint(int restore);
void ws_scene_checkpoint(int restore);
// Clears the used byte of every explicit HUD anchor.
void ws_hud_anchor_tags_clear();
// The first live role of the packet-address key of the executing command: 1 when found.
int ws_primitive_role(int* hud_side, int* world);
// The live screen tag record of the executing command in aspect mode, or null.
const WsScreenTag* ws_screen_tag();
// Explicit HUD anchor of the executing command (each output may be null).
int ws_explicit_hud_anchor_ex(int* anchor, int* projected);

extern WsTagStats ws_background_tag_stats;

// Effect tag records shared with their consumers.
struct WsContentTag {
    uint32_t key, stamp;
    int8_t side;
    uint8_t used;
    uint32_t word_count;
    uint64_t content_hash;
};
extern WsContentTag ws_background_tags[4096];
extern int32_t ws_background_tags_used, ws_reveal_edge_tags_used;
extern uint32_t ws_background_tag_frame;
extern int32_t ws_nw_phase_backdrop, ws_nw_textured_edges, ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop,
    ws_nw_flat_backdrop;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
// The live reveal-edge side (-1, 0, +1) of the executing command for word count n: 1 when found.
int ws_reveal_edge_lookup(int n, int* side);
// The live radial-mask scale of the executing command: 1 when found.
int ws_radial_mask_lookup(float* scale);
// The live repeat period of the executing command: 1 when found.
int ws_repeat_period_lookup(int* period);
// Drops the pre-pass result (the automatic-UI switch changed).
void ws_ui_prepass_reset();
// Zeroes the backdrop coverage record (the GPU's reset and state load).
void ws_bdx_reset();
// Copies the backdrop coverage results into the debug record.
struct WsDebugBackdrop;
void ws_bdx_debug(WsDebugBackdrop* out);
// Widening in force: a ratio other than 1:1 and, with widescreen on, neither the scene veto nor
// the 4:3 fallback.
bool ws_widening_active();
// The display height, 240 when the display reports none.
int ws_display_height();
