// Packet tag tables: screen tags (`ws_tags`), explicit HUD anchors, primitive roles, their
// statistics and the grid of recent GTE screen positions, with the shared filing machinery.
#include <cstring>

#include "psx/cpu_state.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "psx/widescreen_tags.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_prims.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"

namespace {
// The reading scans start at home(key, kN) and wrap modulo kN. They cover 8 slots for tags and 4
// for roles, the same numbers that are passed to ws_file_slot, so a window has to change on both
// sides together.
constexpr uint32_t kN = 4096;
constexpr uint32_t kNoSource = 0xFFFFFFFFu;

// `used` marks an occupied slot, because clearing leaves the key in place. The word count and hash
// describe the command as it stood when tagged, so packet memory reused for another command no
// longer matches.
struct WsHudAnchorTag {
    uint32_t key, stamp;
    int8_t anchor;
    uint8_t used, projected;
    uint32_t word_count;
    uint64_t content_hash;
};
// A role has no content guard: key and stamp alone identify it. Both roles share one record, so a
// packet can carry a HUD side and a world flag in the same frame.
struct WsPrimitiveRole {
    uint32_t key, stamp;
    int8_t hud_side;
    uint8_t world;
};

// Everything the checkpoint copies, by plain struct assignment. The statistics and the position
// grid sit outside it and therefore survive a restore unchanged.
struct TagTables {
    WsScreenTag ws_tags[kN];
    WsHudAnchorTag ws_hud_anchor_tags[kN];
    WsPrimitiveRole ws_primitive_roles[kN];
    uint32_t ws_last_tag_stamp;
};
TagTables s_live;
TagTables s_saved;

WsTagStats ws_hud_tag_stats;
int32_t ws_gte_sxy_tracking = 0;
// Indexed [y + 256][x + 512], each wrapped, so y from -256 to 255 and x from -512 to 511 have
// distinct cells. Zero means no position was noted there.
uint16_t ws_gte_sxy[512][1024];

// Drops the two low bits so that word-spaced keys spread over neighbouring slots: with n = 4096,
// key 0x1000 gives slot 1024 and 0x1004 gives 1025. Key 0x5000 also gives 1024, which is why
// readers probe several slots and compare the full key.
uint32_t home(uint32_t key, uint32_t n) { return (key >> 2) % n; }

bool native_wide_ws_widening_active() { return ws_mode == 2 && ws_aspect_wider_than_43(); }

// The taggers read the command at a + 4. For 0xFFFFFFFC that sum would wrap to address 0.
bool taggable_address(uint32_t a) { return (a & 3) == 0 && a != 0xFFFFFFFCu; }

int8_t sign_of(int v) { return static_cast<int8_t>(v < 0 ? -1 : (v > 0 ? 1 : 0)); }

// The count is compared first, so the command buffer is hashed only when the length already fits.
bool guard_matches(uint32_t count, uint64_t hash) {
    const GpuState& gpu = gpu_state();
    return gpu.gp0_words_needed == static_cast<int32_t>(count) && ws_executing_hash() == hash;
}

WsPrimitiveRole& role_slot(uint32_t key, uint32_t frame) {
    return ws_file_slot(
        s_live.ws_primitive_roles, kN, key, frame, 4, [](const WsPrimitiveRole& r) { return r.key; },
        [](const WsPrimitiveRole& r) { return r.key == 0; });
}
}  // namespace

// In mode 0 a ratio other than 1 is enough. In the other modes a vetoed scene or native 4:3
// presentation also turns widening off.
bool ws_widening_active() {
    return ws_xnum != ws_xden && (ws_mode == 0 || (!ws_scene_vetoed() && !gpu_ws_present_native_43()));
}

int ws_display_height() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // A display height of zero falls back to 240, so callers that derive limits from the height do
    // not work with zero.
    return d.height ? static_cast<int>(d.height) : 240;
}

// Copies one drawing command of 1 to 12 words; `words` needs room for 12. On a 0 return `count` is
// left untouched, so callers must test the result first.
int ws_hud_command_words(uint32_t a, uint32_t* words, uint32_t* count) {
    // Masking the top three bits folds the mirrored segments together: 0x80010000 and 0x00010000
    // both give 0x00010000.
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p > g_psx_ram_size - 4 && !psx_mod_gpu_dma_memory_contains(a, 4)) return 0;
    const uint32_t w0 = psx_read_word(a);
    const uint32_t op = w0 >> 24;
    if (op < 0x20 || op > 0x7F) return 0;
    const int n = gp0_command_word_count(op);
    if (n < 1 || n > 12) return 0;
    // The first range test covered only the opening word. Now that the length is known, the whole
    // command must fit: a 5-word command may start no later than 20 bytes before the end of RAM,
    // unless the mod arena holds it.
    if (p > g_psx_ram_size - 4u * static_cast<uint32_t>(n) && !psx_mod_gpu_dma_memory_contains(a, 4u * n)) return 0;
    words[0] = w0;
    for (int i = 1; i < n; i++) words[i] = psx_read_word(a + 4u * static_cast<uint32_t>(i));
    *count = static_cast<uint32_t>(n);
    return 1;
}

// Feeds each word in low byte first. Tagging and execution both hash through here, so their
// results stay comparable.
uint64_t ws_content_hash(const uint32_t* words, uint32_t n) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (uint32_t i = 0; i < n; i++)
        for (int b = 0; b < 4; b++) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
    // Mixing in the length separates inputs by word count too. kWsEmptyHash is compared with the
    // result for n = 0, so it has to follow any change to this function.
    return (h ^ n) * 0x100000001b3ull;
}

uint64_t ws_executing_hash() {
    const GpuState& gpu = gpu_state();
    // A negative count hashes as zero words, and one above 16 hashes only the first 16.
    const int n = gpu.gp0_words_needed < 0 ? 0 : (gpu.gp0_words_needed > 16 ? 16 : gpu.gp0_words_needed);
    return ws_content_hash(gpu.gp0_cmd_buf, static_cast<uint32_t>(n));
}

// ---- screen tags ----

WsScreenTag* ws_tag_screen_packet(uint32_t a, int value, int period, int width) {
    if (ws_mode == 0 || !taggable_address(a)) return nullptr;
    uint32_t words[12], n = 0;
    // `a` is the packet's header word and the command follows it. The key is taken from the header
    // address, which is why the lookups subtract 4 from the command's source address.
    if (!ws_hud_command_words(a + 4, words, &n)) return nullptr;
    const uint32_t key = psx_gpu_packet_key(a);
    if (key == 0) return nullptr;
    const uint32_t frame = ws_frame();
    WsScreenTag& r = ws_file_slot(
        s_live.ws_tags, kN, key, frame, 8, [](const WsScreenTag& t) { return t.key; },
        [](const WsScreenTag& t) { return t.key == 0; });
    // Replaces the whole record, so an earlier stretch or an unguarded sprite tag in this slot is
    // gone. The 1 after the width sets `guarded`, and the zeros mean no stretch until the caller
    // fills one in.
    r = WsScreenTag{key, frame, value, period, width, 1, n, ws_content_hash(words, n), 0, 0, 0, 0};
    return &r;
}

void gpu_ws_tag_screen_prim(uint32_t a, int centre) { ws_tag_screen_packet(a, centre, 0, 0); }

void gpu_ws_tag_tiled_strip(uint32_t a, int centre, int period, int tile_width) {
    // A period may equal the tile width but not be smaller: width 32 with period 16 is ignored,
    // and no tag is filed.
    if (tile_width < 1 || tile_width > 256 || period < tile_width || period > 4096) return;
    ws_tag_screen_packet(a, centre, period, tile_width);
}

void gpu_ws_tag_stretched_prim(uint32_t a, int x0, int x1, int left_centre, int right_centre) {
    // x0 < x1 is also how ws_screen_transform_quad recognises a stretch, and their difference
    // becomes its divisor.
    if (!(x0 < x1)) return;
    WsScreenTag* t = ws_tag_screen_packet(a, left_centre, 0, 0);
    if (!t) return;
    t->stretch_x0 = x0;
    t->stretch_x1 = x1;
    t->left_centre = left_centre;
    t->right_centre = right_centre;
}

// Tags the packet whose address is in register 4, the first argument register. The record is
// unguarded, so it later matches on key and stamp alone, whatever command the packet holds.
void psx_ws_sprite_tag(CPUState* cpu) {
    if (ws_mode == 0 || ws_anchor_addr == 0 || !cpu) return;
    const uint32_t key = psx_gpu_packet_key(cpu->gpr[4]);
    if (key == 0) return;
    const uint32_t frame = ws_frame();
    WsScreenTag& r = ws_file_slot(
        s_live.ws_tags, kN, key, frame, 8, [](const WsScreenTag& t) { return t.key; },
        [](const WsScreenTag& t) { return t.key == 0; });
    const uint32_t word = cpu->read_word ? cpu->read_word(ws_anchor_addr) : psx_read_word(ws_anchor_addr);
    r.key = key;
    r.stamp = frame;
    // Only the low half of the word counts, read as signed: 0xFFF0 becomes -16.
    r.value = static_cast<int16_t>(word & 0xFFFF);
    // The slot may have held a guarded tag. Unless `guarded` is cleared, the reader would test
    // this record against the old command's hash.
    r.period = r.width = r.guarded = 0;
    s_live.ws_last_tag_stamp = frame;
    ws_last_tag_stamp = frame;
}

namespace {
// Scans the windows of both passes; the matching record or null.
const WsScreenTag* tagged_record() {
    const GpuState& gpu = gpu_state();
    if (ws_mode == 0 || gpu.gp0_cmd_source_addr == kNoSource) return nullptr;
    const uint32_t frame = ws_frame();
    for (int pass = 0; pass < 2; pass++) {
        // Pass 0 steps back to the header address and finds tags filed for the whole packet. Pass
        // 1 tries the command's own address.
        const uint32_t key = psx_gpu_packet_key(pass == 0 ? gpu.gp0_cmd_source_addr - 4 : gpu.gp0_cmd_source_addr);
        if (key == 0) continue;
        const uint32_t h = home(key, kN);
        for (uint32_t i = 0; i < 8; i++) {
            const WsScreenTag& t = s_live.ws_tags[(h + i) % kN];
            // A stale record does not end the scan, since a later slot in the window may hold a
            // live one for the same key.
            if (t.key != key || !ws_live(frame, t.stamp)) continue;
            if (!t.guarded) return &t;
            // Guarded records count only in mode 1, and only when found through the header address
            // they were filed under.
            if (pass == 0 && ws_mode == 1 && guard_matches(t.word_count, t.content_hash)) return &t;
        }
    }
    return nullptr;
}
}  // namespace

int psx_ws_prim_is_tagged() { return tagged_record() ? 1 : 0; }

int ws_tagged_anchor(int* anchor) {
    if (!ws_widening_active() || gpu_state().gp0_cmd_source_addr == kNoSource) return 0;
    // An explicit HUD anchor takes precedence over a screen tag. This query also updates the HUD
    // statistics, so each call here can add a hit, a stale entry or a mismatch.
    if (ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
    const WsScreenTag* t = tagged_record();
    if (!t) return 0;
    if (anchor) *anchor = t->value;
    return 1;
}

// Returns guarded tags only, so an anchor from psx_ws_sprite_tag does not come back from here. It
// applies in mode 1 while widening is on.
const WsScreenTag* ws_screen_tag() {
    const GpuState& gpu = gpu_state();
    if (ws_mode != 1 || ws_xnum == ws_xden || ws_scene_vetoed() || gpu_ws_present_native_43() ||
        gpu.gp0_cmd_source_addr == kNoSource)
        return nullptr;
    const uint32_t key = psx_gpu_packet_key(gpu.gp0_cmd_source_addr - 4);
    if (key == 0) return nullptr;
    const uint32_t frame = ws_frame(), h = home(key, kN);
    for (uint32_t i = 0; i < 8; i++) {
        const WsScreenTag& t = s_live.ws_tags[(h + i) % kN];
        if (t.key == key && t.guarded && ws_live(frame, t.stamp) && guard_matches(t.word_count, t.content_hash))
            return &t;
    }
    return nullptr;
}

// Rewrites the four x values in place and leaves them alone when no tag matches.
void ws_screen_transform_quad(int* xs) {
    const WsScreenTag* t = ws_screen_tag();
    if (!t) return;
    if (!(t->stretch_x0 < t->stretch_x1)) {
        for (int i = 0; i < 4; i++) xs[i] = rounded_scale(xs[i], t->value);
        return;
    }
    const int x0 = t->stretch_x0, x1 = t->stretch_x1;
    // Each end is scaled about its own centre. The loop then maps x0 to L, x1 to R and everything
    // else linearly, also beyond the two ends.
    const int L = rounded_scale(x0, t->left_centre), R = rounded_scale(x1, t->right_centre);
    const int64_t s = x1 - x0, span = R - L;
    for (int i = 0; i < 4; i++) {
        const int64_t p = static_cast<int64_t>(xs[i] - x0) * span;
        // Half the divisor, with the sign of p, makes the truncating division round to nearest
        // with halves away from zero. For x0 = 0, x1 = 10, L = 0 and R = 15, x = 5 gives (75 + 5)
        // / 10 = 8 and x = -1 gives (-15 - 5) / 10 = -2.
        const int64_t e = p >= 0 ? (s >> 1) : (x0 - x1) / 2;
        xs[i] = L + static_cast<int>((p + e) / s);
    }
}

// ---- explicit HUD anchors ----

void ws_tag_hud_prim(uint32_t a, int anchor, int projected) {
    ws_hud_tag_stats.calls++;
    uint32_t words[12], n = 0;
    const bool allowed = native_wide_ws_widening_active() || ws_xnum != ws_xden;
    if (!allowed || !taggable_address(a) || !ws_hud_command_words(a + 4, words, &n)) {
        ws_hud_tag_stats.rejected++;
        return;
    }
    // Unlike screen tags and roles, HUD anchors are keyed by the command's address, so the lookup
    // uses the source address without subtracting 4.
    const uint32_t key = psx_gpu_packet_key(a + 4);
    if (key == 0) {
        ws_hud_tag_stats.rejected++;
        return;
    }
    const uint32_t frame = ws_frame();
    WsHudAnchorTag& r = ws_file_slot(
        s_live.ws_hud_anchor_tags, kN, key, frame, 8, [](const WsHudAnchorTag& t) { return t.key; },
        [](const WsHudAnchorTag& t) { return t.used == 0; });
    r = WsHudAnchorTag{key, frame, sign_of(anchor), 1, static_cast<uint8_t>(projected ? 1 : 0), n,
                       ws_content_hash(words, n)};
    ws_hud_tag_stats.last_tag_frame = frame;
}

void gpu_ws_tag_hud_prim(uint32_t a, int anchor) { ws_tag_hud_prim(a, anchor, 0); }
void gpu_ws_tag_hud_prim_projected(uint32_t a, int anchor) { ws_tag_hud_prim(a, anchor, 1); }

// The first used slot with this key decides. If it is stale or its guard fails, the result is 0
// without probing further, and the outputs are not written.
int ws_explicit_hud_anchor_ex(int* anchor, int* projected) {
    const GpuState& gpu = gpu_state();
    const uint32_t src = gpu.gp0_cmd_source_addr;
    if (src == kNoSource || gpu.gp0_words_needed < 1 || gpu.gp0_words_needed > 12 || (src & 3)) return 0;
    if ((src & 0x1FFFFFFFu) >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(src, 4)) return 0;
    const uint32_t key = psx_gpu_packet_key(src);
    if (key == 0) return 0;
    const uint32_t frame = ws_frame(), h = home(key, kN);
    for (uint32_t i = 0; i < 8; i++) {
        const WsHudAnchorTag& t = s_live.ws_hud_anchor_tags[(h + i) % kN];
        if (!t.used || t.key != key) continue;
        if (!ws_live(frame, t.stamp)) {
            ws_hud_tag_stats.stale++;
            return 0;
        }
        if (!guard_matches(t.word_count, t.content_hash)) {
            ws_hud_tag_stats.guard_mismatches++;
            return 0;
        }
        ws_hud_tag_stats.hits++;
        ws_hud_tag_stats.last_hit_frame = frame;
        if (anchor) *anchor = t.anchor;
        if (projected) *projected = t.projected;
        return 1;
    }
    return 0;
}

void ws_hud_anchor_tags_clear() {
    for (WsHudAnchorTag& t : s_live.ws_hud_anchor_tags) t.used = 0;
}

// ---- roles ----

namespace {
// Marks the packet with one role for this frame; a slot not stamped this frame loses the other.
int tag_role(uint32_t a, bool hud, int value) {
    const uint32_t key = psx_gpu_packet_key(a);
    if (key == 0) return 0;
    const uint32_t frame = ws_frame();
    WsPrimitiveRole& r = role_slot(key, frame);
    // Must be worked out before key and stamp are overwritten. A side and a world flag set in the
    // same frame both stay; a world flag set a frame later resets the side to 0.
    const bool fresh = !(r.key == key && r.stamp == frame);
    r.key = key;
    r.stamp = frame;
    if (hud) {
        if (fresh) r.world = 0;
        r.hud_side = sign_of(value);
    } else {
        if (fresh) r.hud_side = 0;
        r.world = value != 0 ? 1 : 0;
    }
    return 1;
}
}  // namespace

int gpu_ws_tag_hud_primitive(uint32_t a, int side) { return tag_role(a, true, side); }
int gpu_ws_tag_world_primitive(uint32_t a, int flag) { return tag_role(a, false, flag); }

// Uses the header address, as the role taggers are given it. Without a live role it returns 0 and
// leaves both outputs as they were.
int ws_primitive_role(int* hud_side, int* world) {
    const GpuState& gpu = gpu_state();
    if (gpu.gp0_cmd_source_addr == kNoSource) return 0;
    const uint32_t key = psx_gpu_packet_key(gpu.gp0_cmd_source_addr - 4);
    if (key == 0) return 0;
    const uint32_t frame = ws_frame(), h = home(key, kN);
    for (uint32_t i = 0; i < 4; i++) {
        const WsPrimitiveRole& r = s_live.ws_primitive_roles[(h + i) % kN];
        if (r.key == key && ws_live(frame, r.stamp)) {
            if (hud_side) *hud_side = r.hud_side;
            if (world) *world = r.world;
            return 1;
        }
    }
    return 0;
}

int ws_wide_vertex_words() {
    if (g_bg2d_host_size == 0) return 0;
    // A host background packet counts in every mode and before the veto; the world role counts in
    // mode 2 only.
    if (ws_bg2d_host_packet()) return 1;
    if (ws_mode != 2 || ws_scene_vetoed() || gpu_ws_present_native_43()) return 0;
    int world = 0;
    return ws_primitive_role(nullptr, &world) && world ? 1 : 0;
}

// ---- statistics ----

WsTagStats ws_background_tag_stats;

void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
    if (hud) *hud = ws_hud_tag_stats;
    if (background) *background = ws_background_tag_stats;
}

void gpu_ws_get_role_stats(WsTagStats* hud, WsTagStats* world) {
    if (hud) *hud = WsTagStats{};
    if (world) *world = WsTagStats{};
}

// ---- GTE screen positions ----

int gpu_ws_set_gte_sxy_tracking(int on) { return ws_gte_sxy_tracking = on != 0 ? 1 : 0; }

void gpu_ws_note_gte_sxy(int x, int y) {
    if (!ws_gte_sxy_tracking || !ws_widening_active()) return;
    // Bit 15 keeps a stamped cell nonzero even when the low frame bits are zero. Coordinates
    // outside the grid wrap, so x = 600 shares column 88 with x = -424.
    ws_gte_sxy[(y + 256) & 511][(x + 512) & 1023] = static_cast<uint16_t>((ws_frame() & 0xFFFF) | 0x8000);
}

int gpu_ws_gte_sxy_recent(int x, int y) {
    if (!ws_gte_sxy_tracking) return 0;
    const uint16_t cell = ws_gte_sxy[(y + 256) & 511][(x + 512) & 1023];
    if (cell == 0) return 0;
    // The mask drops the marker bit and lets the age run across the counter's wrap: a cell stamped
    // 0xFFFE in frame 0x7FFE, read in frame 0x8003, gives age 5 and counts as recent.
    return ((ws_frame() - cell) & 0x7FFF) <= 8 ? 1 : 0;
}

// ---- checkpoint ----

void ws_tags_checkpoint(int restore) {
    if (restore) {
        s_live = s_saved;
        ws_last_tag_stamp = s_live.ws_last_tag_stamp;
    } else {
        // The global copy is brought into the table before saving, and a restore writes it back,
        // so the two agree after either direction.
        s_live.ws_last_tag_stamp = ws_last_tag_stamp;
        s_saved = s_live;
    }
}
