// Screen-effect tags (backgrounds, black reveals, repeats, feedback, masks, reveal edges, radial
// masks) and the per-title native-wide switches.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "psx/widescreen_tags.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"

namespace {
// ws_background_tags is declared with a literal 4096 and must stay equal to kN, because clearing
// loops over kN entries and the checkpoint copies by the array's size.
constexpr uint32_t kN = 4096, kRepeatN = 256;

// Serves both the repeat and feedback tables. A record counts only while its key, word count and
// content hash match the executing command and its stamp is live.
struct WsRepeatRectTag {
    uint32_t key, stamp;
    int32_t period;
    uint8_t used;
    uint32_t word_count;
    uint64_t content_hash;
};
struct WsRadialMaskTag {
    uint32_t key, stamp;
    uint8_t used;
    uint32_t word_count;
    uint64_t content_hash;
    float scale;
};

struct EffectTables {
    WsContentTag reveal_clear[kN], screen_mask[kN], reveal_edge[kN];
    WsRepeatRectTag repeat[kRepeatN], feedback[kRepeatN];
    WsRadialMaskTag radial[kN];
};
EffectTables s_tables;
// The background table and the two used flags live outside EffectTables, so a checkpoint has to
// carry them separately.
struct Saved {
    EffectTables tables;
    WsContentTag background[kN];
    int32_t background_used, reveal_edge_used;
    uint32_t background_frame;
};
// There is one saved copy, and each save overwrites the previous one.
Saved s_saved;

// The command at A + 4 when effect tags may be filed: its words and count.
bool effect_command(uint32_t a, uint32_t* words, uint32_t* n) {
    if (ws_mode != 2 || !ws_aspect_wider_than_43()) return false;
    // Packets must be word-aligned, and 0xFFFFFFFC is refused because adding 4 would wrap to
    // address 0.
    if ((a & 3) || a == 0xFFFFFFFCu) return false;
    return ws_hud_command_words(a + 4, words, n) != 0;
}

template <typename T>
T* file(T* table, uint32_t size, uint32_t a) {
    // The key belongs to the command word at a + 4, not to the packet start, which lets lookup
    // derive the same key from the command's source address. Zero means no key on both sides.
    const uint32_t key = psx_gpu_packet_key(a + 4);
    if (key == 0) return nullptr;
    // The window of 8 has to agree with the probe count in lookup, or a filed record could lie
    // where it is not searched for.
    return &ws_file_slot(
        table, size, key, ws_frame(), 8, [](const T& t) { return t.key; }, [](const T& t) { return t.used == 0; });
}

void file_content(WsContentTag* table, uint32_t a, int side, const uint32_t* words, uint32_t n) {
    WsContentTag* t = file(table, kN, a);
    if (!t) return;
    *t = WsContentTag{psx_gpu_packet_key(a + 4), ws_frame(), static_cast<int8_t>(side), 1, n, ws_content_hash(words, n)};
}

// The first record with the executing command's key in the window: live and still matching.
template <typename T>
const T* lookup(const T* table, uint32_t size, uint32_t count) {
    const GpuState& gpu = gpu_state();
    if (gpu.gp0_cmd_source_addr == 0xFFFFFFFFu) return nullptr;
    const uint32_t key = psx_gpu_packet_key(gpu.gp0_cmd_source_addr);
    if (key == 0) return nullptr;
    // Probing starts at the key's word index and wraps at the table end: key 0x1234 in a 256-entry
    // table starts at slot 1165 % 256 = 141 and covers 141 to 148.
    const uint32_t home = (key >> 2) % size, frame = ws_frame();
    for (uint32_t i = 0; i < 8; i++) {
        const T& t = table[(home + i) % size];
        if (!t.used || t.key != key) continue;
        // The first used slot with this key decides. A stale stamp or a different word count ends
        // the search instead of trying later slots.
        if (!ws_live(frame, t.stamp) || t.word_count != count) return nullptr;
        // Comparing content rejects a packet whose memory was reused or rewritten after it was
        // tagged.
        return ws_executing_hash() == t.content_hash ? &t : nullptr;
    }
    return nullptr;
}

int flag(int v) { return v != 0 ? 1 : 0; }
}  // namespace

WsContentTag ws_background_tags[4096];
int32_t ws_background_tags_used = 0, ws_reveal_edge_tags_used = 0;
uint32_t ws_background_tag_frame = 0;
int32_t ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0, ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0,
        ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;

void gpu_ws_tag_background_prim(uint32_t a) {
    ws_background_tag_stats.calls++;
    uint32_t words[12], n = 0;
    bool ok = effect_command(a, words, &n);
    if (ok) {
        const uint32_t op = words[0] >> 24;
        // Accepts polygon opcodes with the semi-transparency bit clear, plus opaque variable-size
        // textured rectangles: 0x28 passes, 0x2A does not.
        ok = (op <= 0x3F && !(op & 2)) || op == 0x64 || op == 0x65;
    }
    // file_content drops a zero key silently, so the key is tested here first to have it counted
    // as rejected.
    if (!ok || psx_gpu_packet_key(a + 4) == 0) {
        ws_background_tag_stats.rejected++;
        return;
    }
    file_content(ws_background_tags, a, 0, words, n);
    const uint32_t frame = ws_frame();
    ws_background_tags_used = 1;
    ws_background_tag_frame = frame;
    ws_background_tag_stats.last_tag_frame = frame;
}

void gpu_ws_tag_black_reveal_rect(uint32_t a) {
    uint32_t words[12], n = 0;
    if (!effect_command(a, words, &n)) return;
    const uint32_t op = words[0] >> 24;
    // Opaque variable-size textured rectangles alone qualify; other commands leave the table
    // untouched.
    if (op == 0x64 || op == 0x65) file_content(s_tables.reveal_clear, a, 0, words, n);
}

void gpu_ws_tag_repeat_rect(uint32_t a, int period) {
    if (period < 1 || period > 4096) return;
    uint32_t words[12], n = 0;
    if (!effect_command(a, words, &n)) return;
    const uint32_t op = words[0] >> 24;
    if (op != 0x64 && op != 0x65) return;
    const int w = static_cast<int>(words[3] & 0xFFFF), h = static_cast<int>(words[3] >> 16);
    const int u = static_cast<int>(words[2] & 0xFF);
    // Word 3 packs width and height, and the low byte of word 2 is the starting U. The rectangle
    // must end within 256 texels: u = 200 allows w = 56 but not 57.
    if (w < 1 || w > 256 || u + w > 256 || h < 1 || h > 511) return;
    WsRepeatRectTag* t = file(s_tables.repeat, kRepeatN, a);
    if (t) *t = WsRepeatRectTag{psx_gpu_packet_key(a + 4), ws_frame(), period, 1, n, ws_content_hash(words, n)};
}

void gpu_ws_tag_feedback_rect(uint32_t a) {
    uint32_t words[12], n = 0;
    if (!effect_command(a, words, &n)) return;
    const uint32_t op = words[0] >> 24;
    if (op < 0x64 || op > 0x67) return;
    WsRepeatRectTag* t = file(s_tables.feedback, kRepeatN, a);
    // The period of 1 is only a filler, since ws_feedback_rect_tagged asks whether a record exists
    // and does not read it.
    if (t) *t = WsRepeatRectTag{psx_gpu_packet_key(a + 4), ws_frame(), 1, 1, n, ws_content_hash(words, n)};
}

void gpu_ws_tag_screen_mask_quad(uint32_t a) {
    uint32_t words[12], n = 0;
    if (!effect_command(a, words, &n)) return;
    // The mask ignores the semi-transparency bit, so 0x28 and 0x2A both match as flat five-word
    // quads.
    if (n == 5 && (words[0] & 0xFD000000u) == 0x28000000u) file_content(s_tables.screen_mask, a, 0, words, n);
}

void gpu_ws_tag_reveal_edge_quad(uint32_t a, int side) {
    if ((side & 3) == 0) return;
    uint32_t words[12], n = 0;
    if (!effect_command(a, words, &n)) return;
    const uint32_t op = words[0] >> 24;
    bool ok = (op & 0xFC) == 0x28 && n == 5;
    // A textured quad is accepted only if all four vertices share one texture coordinate, which
    // makes it sample a single texel and behave like a flat fill.
    if ((op & 0xFC) == 0x2C && n == 9) {
        const uint32_t t = words[2] & 0xFFFF;
        ok = (words[4] & 0xFFFF) == t && (words[6] & 0xFFFF) == t && (words[8] & 0xFFFF) == t;
    }
    if (!ok) return;
    // Bit 0 alone is stored as -1, bit 1 alone as 1, and both together as 0.
    const int stored = (side & 3) == 1 ? -1 : ((side & 3) == 2 ? 1 : 0);
    file_content(s_tables.reveal_edge, a, stored, words, n);
    ws_reveal_edge_tags_used = 1;
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t a, float scale) {
    // The finite test is needed because NaN would pass both range comparisons.
    if (!std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return;
    uint32_t words[12], n = 0;
    if (!effect_command(a, words, &n)) return;
    const uint32_t op = words[0] >> 24;
    // Takes flat quads of five words or Gouraud quads of eight, each with or without
    // semi-transparency.
    if (!((n == 5 && (op & 0xFD) == 0x28) || (n == 8 && (op & 0xFD) == 0x38))) return;
    WsRadialMaskTag* t = file(s_tables.radial, kN, a);
    if (!t) return;
    *t = WsRadialMaskTag{};
    t->key = psx_gpu_packet_key(a + 4);
    t->stamp = ws_frame();
    t->used = 1;
    t->word_count = n;
    t->content_hash = ws_content_hash(words, n);
    t->scale = scale;
}

int ws_black_reveal_target(int* out_x) {
    const GpuState& gpu = gpu_state();
    if (ws_mode != 2 || gpu_ws_present_native_43()) return 0;
    if (!lookup(s_tables.reveal_clear, kN, static_cast<uint32_t>(gpu.gp0_words_needed))) return 0;
    int t = 0;
    bool found = ws_local_viewport_draw_target(&t) != 0;
    // With a local viewport configured, failing to find its target ends the search; the display
    // viewport and framebuffer bases are not tried.
    if (!found && ws_local_viewport_cfg) return 0;
    if (!found && !ws_scene_vetoed()) found = ws_display_viewport_draw_target(&t) != 0;
    // As a last resort, a known framebuffer base equal to the draw area's left edge is taken as
    // the target, checking at most four.
    for (int i = 0; !found && i < gpu.ws_fb_n && i < 4; i++)
        if (gpu.ws_fb_base[i] == gpu.draw_area_left) {
            t = gpu.draw_area_left;
            found = true;
        }
    if (found && out_x) *out_x = t;
    return found ? 1 : 0;
}

int ws_feedback_rect_tagged() {
    return lookup(s_tables.feedback, kRepeatN, static_cast<uint32_t>(gpu_state().gp0_words_needed)) ? 1 : 0;
}

int ws_reveal_edge_lookup(int n, int* side) {
    // Here the caller supplies the word count, unlike the neighbouring lookups, which read it from
    // the GPU state. The side is written only on a hit.
    const WsContentTag* t = lookup(s_tables.reveal_edge, kN, static_cast<uint32_t>(n));
    if (!t) return 0;
    *side = t->side;
    return 1;
}

int ws_radial_mask_lookup(float* scale) {
    const WsRadialMaskTag* t = lookup(s_tables.radial, kN, static_cast<uint32_t>(gpu_state().gp0_words_needed));
    if (!t) return 0;
    *scale = t->scale;
    return 1;
}

int ws_repeat_period_lookup(int* period) {
    const WsRepeatRectTag* t = lookup(s_tables.repeat, kRepeatN, static_cast<uint32_t>(gpu_state().gp0_words_needed));
    if (!t) return 0;
    *period = t->period;
    return 1;
}

// Dropping the used flags is enough to empty the tables, because lookup tests them before anything
// else; old keys and hashes stay behind.
void ws_effect_tags_clear() {
    for (WsContentTag* table : {ws_background_tags, s_tables.reveal_clear, s_tables.screen_mask, s_tables.reveal_edge})
        for (uint32_t i = 0; i < kN; i++) table[i].used = 0;
    for (uint32_t i = 0; i < kRepeatN; i++) s_tables.repeat[i].used = s_tables.feedback[i].used = 0;
    for (WsRadialMaskTag& t : s_tables.radial) t.used = 0;
    ws_background_tags_used = ws_reveal_edge_tags_used = 0;
}

// A nonzero argument restores, zero saves. Tables and used flags move together, so the flags keep
// describing the tables they were saved with.
void ws_effect_tags_checkpoint(int restore) {
    if (restore) {
        s_tables = s_saved.tables;
        std::memcpy(ws_background_tags, s_saved.background, sizeof(ws_background_tags));
        ws_background_tags_used = s_saved.background_used;
        ws_reveal_edge_tags_used = s_saved.reveal_edge_used;
        ws_background_tag_frame = s_saved.background_frame;
    } else {
        s_saved.tables = s_tables;
        std::memcpy(s_saved.background, ws_background_tags, sizeof(ws_background_tags));
        s_saved.background_used = ws_background_tags_used;
        s_saved.reveal_edge_used = ws_reveal_edge_tags_used;
        s_saved.background_frame = ws_background_tag_frame;
    }
}

// ---- native-wide switches ----

void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = flag(on); }
// The edge scale is accepted for the configuration's sake; the textured-edge rule has no use for it.
void gpu_ws_set_nw_textured_edges(int on, int) { ws_nw_textured_edges = flag(on); }
void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = flag(on); }
void gpu_ws_set_nw_hud_tag_rects(int on) { ws_nw_hud_tag_rects = flag(on); }
int gpu_ws_nw_hud_tag_rects() { return ws_nw_hud_tag_rects; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    // Masking off the top three bits removes the MIPS segment, so 0x80100000 and 0xA0100000 both
    // become 0x00100000.
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = flag(on); }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = flag(on); }
int gpu_ws_nw_flat_backdrop_enabled() { return ws_nw_flat_backdrop; }
