// Store side effects on guest RAM and the code guards (dirty pages, text guard, overlay watch).
#include "psx/code_guard.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/zero_pages.h"
#include "psx/checksum.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_hooks.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/kernel_bless.h"
#include "psx/memory.h"
#include "psx/mips_decode.h"
#include "psx/overlay_hooks.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"

// One bit per 4 KB page, 64 words for 2048 pages or 8 MB: page 0x79 is bit 25 of word 3. Some
// address ranges count as dirty whatever their bit says; see page_dirty_rules.
uint32_t dirty_ram_bitmap[64];
// Moves when a low page first turns dirty and when the bitmap is marked, loaded or reset, so an
// answer remembered from before can be told to be stale.
uint32_t g_dirty_ram_code_gen = 1;
// RAM from 0x10000 up to this address is dirty by rule; at the default value that range is empty.
uint32_t g_text_image_lo = 0x10000;
// Everything from here up is dirty by rule, whatever the bitmap holds.
uint32_t g_overlay_region_floor = 0x98000;
// -1 until the switches are consulted, then 2 for the shellwin switch, 1 for forced
// interpretation, 0 for neither.
int8_t g_dirty_ram_switch_rule = -1;
uint32_t g_text_diverged_pages = 0;
uint64_t g_text_native_blocked = 0;
// Counts just the refusals where a byte compare in the ranges check failed; g_text_native_blocked
// also counts refusals made without comparing.
uint64_t g_text_exact_mismatches = 0;
uint32_t g_text_foreign_pages = 0;
// The last 32 recorded stores to 0x79D44. The slot is the sequence number & 31, so record 32
// overwrites record 0.
D44Record g_d44_ring[32];
uint64_t g_d44_seq = 0;
// One bit per RAM word, 2M words in all: address 0x80010 is word 0x20004, bit 4 of entry 0x1000.
uint32_t g_dirty_ram_exec_pc_bitmap[65536];
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint64_t g_dirty_ram_exec_gen = 1;
uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
// The kernel area (pages 0 to 15) and the page of 0x79D44 until the first boot works the rest out.
uint32_t g_code_guard_store_pages[64] = {0xFFFFu, 0, 0, 1u << (0x79 & 31)};
// A set bit says another store to that word would have no side effects. Whatever makes a word
// matter again has to clear its bit, or stores there would go unnoticed.
uint32_t g_code_guard_plain_words[65536];

namespace {
// The guard keeps its own copy: a caller's buffer may be gone before the next store is checked.
std::vector<uint8_t> text_ref_store;
// Points into text_ref_store; null means no image is registered. The image covers [text_ref_lo,
// text_ref_hi).
uint8_t* text_ref_image = nullptr;
uint32_t text_ref_lo = 0, text_ref_hi = 0;
// Pages where some store differed from the image. This is a reason to compare, not a verdict: the
// bit stays even if a later store puts the old bytes back.
uint32_t text_modified_bitmap[64];
// The words of each function asked about, walked once on the image: [start, end) runs.
std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> text_function_runs;
// Pages where a compare did find a difference. dirty_ram_text_native_ok refuses them without
// comparing again.
uint32_t text_diverged_bitmap[64];
// Pages whose image bytes failed the check against the source's CRCs; both native checks refuse
// them.
uint32_t text_foreign_bitmap[64];
// Pages holding at least one watched word, a quick test before the word bitmap is looked at.
uint32_t overlay_watch_bitmap[64];
// The watched words themselves: a page often holds data beside the code, and a store there changes
// no word a shard was checked against.
uint32_t overlay_watch_words[65536];
// Moves with each store over a watched word of the page, and for all pages after a RAM restore.
uint32_t overlay_page_gen[2048];
TextExactMismatch s_last_mismatch;
int s_murn_evcb_protect = -1;
constexpr uint32_t kScph1001Crc = 0x37157331;

// Pages past 2047 read as clear, and the two setters ignore them, so an address beyond 8 MB cannot
// index outside a bitmap.
bool bit(const uint32_t* bm, uint32_t page) { return page < 2048 && (bm[page >> 5] >> (page & 31)) & 1; }
void set_bit(uint32_t* bm, uint32_t page) {
    if (page < 2048) bm[page >> 5] |= 1u << (page & 31);
}
void clear_bit(uint32_t* bm, uint32_t page) {
    if (page < 2048) bm[page >> 5] &= ~(1u << (page & 31));
}

int s_force_interp = -1;
bool force_interp() {
    // Read from the switches once. dirty_ram_interpret_game_code may set the cached value to 1
    // first, and the switch is then not asked.
    if (s_force_interp < 0) s_force_interp = psx_switches().core.force_interp;
    return s_force_interp;
}
bool shellwin_interp() {
    static int cached = -1;
    if (cached < 0) cached = psx_switches().core.shellwin_interp;
    return cached;
}
bool murn_evcb_protect() {
    if (s_murn_evcb_protect < 0) s_murn_evcb_protect = psx_switches().core.murn_card_evcb_protect;
    return s_murn_evcb_protect;
}

uint32_t ram_word(uint32_t p) {
    const uint8_t* r = g_psx_ram + (p & g_psx_ram_mask & ~3u);
    return uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
}
uint32_t rom_word(uint32_t off) {
    uint32_t w = 0;
    // Gives 0 past the 512 KB ROM or when the peek fails, so a compare with RAM can then match
    // nothing but a zero word.
    if (off + 4 > 512 * 1024 || !psx_peek_word(0xBFC00000 + off, &w)) return 0;
    return w;
}
bool scph1001() { return g_cpu_hooks.bios_active_crc32() == kScph1001Crc; }

uint32_t ram_pages() { return g_psx_ram_size / 4096; }

// The page range [first, last] of [phys, phys + length) clipped to RAM; false when empty.
bool clip_pages(uint32_t phys, uint32_t length, uint32_t* first, uint32_t* last) {
    if (length == 0 || phys >= g_psx_ram_size) return false;
    // Summed in 64 bits so that a long length cannot wrap. The last page comes from end - 1: two
    // bytes at 0x1FFF touch pages 1 and 2, while one byte there stays in page 1.
    uint64_t end = uint64_t(phys) + length;
    if (end > g_psx_ram_size) end = g_psx_ram_size;
    *first = phys >> 12;
    *last = uint32_t((end - 1) >> 12);
    return true;
}

// The dirty rules of dirty_ram_is_dirty after masking, for a RAM physical address.
bool page_dirty_rules(uint32_t p) {
    if (shellwin_interp() && p >= 0x30000 && p <= 0x5AFFF) return true;
    if (p >= g_overlay_region_floor) return true;
    if (p > 0xFFFF && p < g_text_image_lo) return true;
    // The bitmap decides for the low 64 KB and for the span from the text image's start to the
    // overlay floor; the rules above settle the rest.
    return bit(dirty_ram_bitmap, p >> 12);
}

// The words a function entered at `entry` may run, walked on the text image as shardc walks a
// capture: fall-through, branch targets with their delay slots, a call going on after its slot, a
// jump through a register ending the path. Data beside the code is none of them.
constexpr uint32_t kMaxWalkedWords = 16384;

// The caller makes sure that the whole word lies inside the image.
uint32_t ref_word(uint32_t a) {
    const uint8_t* r = text_ref_image + (a - text_ref_lo);
    return uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
}

std::vector<std::pair<uint32_t, uint32_t>> walk_function(uint32_t entry) {
    using namespace mips_decode;
    const auto inside = [](uint32_t a) { return a >= text_ref_lo && a + 4 <= text_ref_hi && (a & 3) == 0; };
    std::vector<uint32_t> words, todo;
    // One flag per word of the image, set when an address is queued rather than when it is walked.
    // No address is queued twice, so loops in the code end.
    std::vector<bool> seen((text_ref_hi - text_ref_lo) / 4 + 1);
    const auto visit = [&](uint32_t a) {
        if (!inside(a) || seen[(a - text_ref_lo) / 4]) return;
        seen[(a - text_ref_lo) / 4] = true;
        todo.push_back(a);
    };
    visit(entry);
    while (!todo.empty() && words.size() < kMaxWalkedWords) {
        const uint32_t pc = todo.back();
        todo.pop_back();
        words.push_back(pc);
        const uint32_t w = ref_word(pc), op = op_of(w);
        if (!is_control_transfer(w)) {
            visit(pc + 4);
            continue;
        }
        if (inside(pc + 4)) {
            // The delay slot runs with its branch or jump, so its word belongs to the function
            // even where the path ends.
            words.push_back(pc + 4);
            seen[(pc + 4 - text_ref_lo) / 4] = true;
        }
        // A branch that always goes (B, BAL) has no fall-through but a call's return.
        const bool always = (op == 4 && rs_of(w) == rt_of(w)) || (op == 6 && rs_of(w) == 0) ||
                            (op == 1 && rs_of(w) == 0 && (rt_of(w) & 1));
        if (op == 1 || (op >= 4 && op <= 7)) {
            // Both outcomes of a conditional branch are followed. One that always goes continues
            // at pc + 8 only if it links, since its callee returns there.
            visit(branch_target(w, pc));
            if (!always || is_link_regimm(w)) visit(pc + 8);
        } else if (op == 2) {
            // A plain jump is followed as part of the same function, as long as its target is
            // inside the image.
            visit(jump_target(w, pc));
        } else if (op == 3 || (op == 0 && fn_of(w) == 9)) {
            // The path resumes where the callee returns, past the delay slot. The callee's own
            // words are not added.
            visit(pc + 8);
        }
    }
    // A word may be listed twice, as a step of its own and as a delay slot. The merge below needs
    // ascending order without repeats: 0x100, 0x104 and 0x10C become [0x100, 0x108) and [0x10C,
    // 0x110).
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t a : words) {
        if (!runs.empty() && runs.back().second == a)
            runs.back().second = a + 4;
        else
            runs.push_back({a, a + 4});
    }
    return runs;
}

// The returned reference holds until text_function_runs is cleared, which registering an image and
// blessing changed text both do. Adding other functions does not move it.
const std::vector<std::pair<uint32_t, uint32_t>>& function_runs(uint32_t entry) {
    auto it = text_function_runs.find(entry);
    if (it == text_function_runs.end()) it = text_function_runs.emplace(entry, walk_function(entry)).first;
    return it->second;
}

void count_blocked() { ++g_text_native_blocked; }

// A store over the word holding RAM byte p of a RAM page: only that word loses its executed marks,
// since a page often holds data beside the code that runs and the words not written still hold
// what ran.
[[gnu::always_inline]] inline void drop_exec_marks(uint32_t p) {
    // Most of the cost is avoided here: a page without executed code needs this one test. The
    // page's own bit stays set, as other words in it may still be marked.
    if (!bit(g_dirty_ram_exec_page_bitmap, p >> 12)) return;
    const uint32_t wi = p >> 2, keep = ~(1u << (wi & 31));
    // ~keep is the single bit of this word, so a rewrite is reported only if the word was marked
    // as executed.
    if (g_dirty_ram_exec_pc_bitmap[wi >> 5] & ~keep) dirty_ram_note_ram_rewritten();
    g_dirty_ram_exec_pc_bitmap[wi >> 5] &= keep;
    g_dirty_ram_dispatch_pc_bitmap[wi >> 5] &= keep;
    for (int seg = 0; seg < 3; ++seg) g_dirty_ram_dispatch_seg_bitmap[seg][wi >> 5] &= keep;
}

// Whether a store of width bytes at p writes a watched word of RAM page `page`.
[[gnu::always_inline]] inline bool writes_watched_word(uint32_t page, uint32_t p, uint32_t width) {
    // Clips the store to this page, as an unaligned one may span two: 4 bytes at 0x1FFE give page
    // 1 the bytes 0x1FFE and 0x1FFF, and page 2 the bytes 0x2000 and 0x2001.
    const uint32_t lo = p > page << 12 ? p : page << 12;
    const uint32_t end = p + width < (page + 1) << 12 ? p + width : (page + 1) << 12;
    for (uint32_t w = lo >> 2; w <= (end - 1) >> 2; ++w)
        if ((overlay_watch_words[w >> 5] >> (w & 31)) & 1) return true;
    return false;
}

// A store of width bytes at p that reaches into the watched RAM page `page`.
[[gnu::always_inline]] inline void note_overlay_write(uint32_t page, uint32_t p, uint32_t width) {
    if (!bit(overlay_watch_bitmap, page) || !writes_watched_word(page, p, width)) return;
    // The generation moves before the hooks run, so a page sum taken inside them already shows the
    // write.
    ++overlay_page_gen[page];
    g_overlay_hooks.note_code_write();
    g_overlay_hooks.active_write_check(p, width);
}

// An unaligned host store reaches into the next word, maybe on the next page: that word's marks,
// watches and precision record are as much its as the first's.
__attribute__((noinline)) void store_into_next_word(uint32_t p, uint32_t width) {
    // The last byte stands for the second word: 4 bytes at 0x1FFE end at 0x2001, in page 2. It may
    // lie past the end of RAM, hence the page test below.
    const uint32_t last = p + width - 1, page = last >> 12;
    if (page < ram_pages()) {
        drop_exec_marks(last);
        // On the same page, the first call to note_overlay_write has already looked at both words.
        if (page != p >> 12) {
            note_overlay_write(page, p, width);
            // The text guard compares a whole page once marked: marking the next one too is safe.
            if (bit(text_modified_bitmap, p >> 12)) set_bit(text_modified_bitmap, page);
        }
    }
    if (g_dma_exec_depth > 0 || g_host_store_depth > 0) g_cpu_hooks.pgxp_invalidate_word(last & ~3u);
}

// Marks (or clears) the watched words of [phys, phys + length), clipped to RAM.
void set_words(uint32_t phys, uint32_t length, bool on) {
    const uint64_t end = std::min<uint64_t>(uint64_t(phys) + length, g_psx_ram_size);
    // Rounds outward, so a word covered in part is watched whole: 4 bytes at 0x1002 mark words
    // 0x400 and 0x401.
    for (uint64_t w = phys >> 2; w < (end + 3) >> 2; ++w) {
        if (on) {
            overlay_watch_words[w >> 5] |= 1u << (w & 31);
            // A watched word must not stay plain, or the bus would write it directly and the watch
            // would miss the store.
            dirty_ram_forget_plain_word(uint32_t(w));
        } else {
            overlay_watch_words[w >> 5] &= ~(1u << (w & 31));
        }
    }
}

void forget_plain_words() { platform::zero_pages(g_code_guard_plain_words, sizeof g_code_guard_plain_words); }

// After the side effects of a store inside the word at p: whether another store there would have
// none, so the bus may write it directly. The filters ask only of the kernel area and 0x79D44; the
// text guard's compare can only mark a page already marked.
[[gnu::always_inline]] inline void note_plain_word(uint32_t page, uint32_t p) {
    // These stores always have work to do: low pages feed the dirty and bless tracking, 0x79D44 is
    // recorded, and with the card block protection on, the filter may ask about any address.
    if (page <= 0xF || (p >> 2) == (0x79D44u >> 2) || murn_evcb_protect()) return;
    // An image page not yet marked still needs each store compared, because the next value may be
    // the first that differs.
    if (text_ref_image && page >= text_ref_lo >> 12 && page <= (text_ref_hi - 1) >> 12 &&
        !bit(text_modified_bitmap, page))
        return;
    const uint32_t wi = p >> 2, m = 1u << (wi & 31), i = wi >> 5;
    // A watch or an executed mark left on the word gives the next store something to do.
    if ((overlay_watch_words[i] | g_dirty_ram_exec_pc_bitmap[i] | g_dirty_ram_dispatch_pc_bitmap[i] |
         g_dirty_ram_dispatch_seg_bitmap[0][i] | g_dirty_ram_dispatch_seg_bitmap[1][i] |
         g_dirty_ram_dispatch_seg_bitmap[2][i]) &
        m)
        return;
    g_code_guard_plain_words[i] |= m;
}

// Works out from nothing which pages need their stores looked at, so it has to run after any
// change to the watch bitmap or to the image's range.
void rebuild_store_pages() {
    if (murn_evcb_protect()) {
        // The card block filter can apply at any address, so every page is flagged and no word may
        // remain plain.
        memset(g_code_guard_store_pages, 0xFF, sizeof g_code_guard_store_pages);
        forget_plain_words();
        return;
    }
    for (uint32_t i = 0; i < 64; ++i) g_code_guard_store_pages[i] = overlay_watch_bitmap[i];
    for (uint32_t pg = 0; pg <= 0xF; ++pg) set_bit(g_code_guard_store_pages, pg);
    set_bit(g_code_guard_store_pages, 0x79D44 >> 12);
    if (text_ref_image && text_ref_lo < text_ref_hi)
        for (uint32_t pg = text_ref_lo >> 12; pg <= (text_ref_hi - 1) >> 12; ++pg)
            set_bit(g_code_guard_store_pages, pg);
}
}  // namespace

// True means the store is to be dropped. The filters identify the storing instruction by its PC,
// so g_debug_last_store_pc must already be set for this store.
bool dirty_ram_store_filter_word(uint32_t p, uint32_t value) {
    // Every filter but the card block's is about one of these addresses.
    if (p > 15 && p != 0x79D44 && !murn_evcb_protect()) return false;
    const bool reference = source_gpu_runtime_active();
    const bool started = g_debug_hooks.fntrace_is_game_started();
    const uint32_t pc = g_debug_last_store_pc;
    bool dropped_low = false;
    // The word at 0xF00 is compared with its ROM original, so that other code loaded at the same
    // address keeps its stores.
    if (!reference && started && p <= 15 && pc == 0x00000F00 && scph1001() && ram_word(0xF00) == rom_word(0x10A00))
        dropped_low = true;
    if (dropped_low) return true;
    if (!reference && started && p == 0) {
        switch (pc) {
            case 0x80012434:
            case 0x800125AC:
            case 0xBFC04E90:
            case 0xBFC04EF0:
            case 0xBFC05164:
            case 0xBFC0D634: return true;
            case 0x80056EB4:
            case 0x800585E4:
            case 0x80058788:
            case 0x80059C50: {
                // Strips the segment bits before locating the ROM original: 0x80056EB4 is RAM
                // 0x56EB4, compared with ROM offset 0x3EEB4.
                uint32_t phys = pc & 0x1FFFFFFF;
                if (scph1001() && ram_word(phys) == rom_word(phys - 0x18000)) return true;
                break;
            }
            default: break;
        }
    }
    // p > 3 keeps p - 4 from wrapping, and the upper bound keeps p + 8 within 8 MB. The match
    // needs the old 0x4000 still at p, so the filter must run before the store lands.
    if (murn_evcb_protect() && started && pc == 0x00001CE4 && scph1001() && ram_word(0x1CE4) == rom_word(0x117E4) &&
        value == 0x2000 && p > 3 && p + 8 <= 0x7FFFFF) {
        uint32_t spec = ram_word(p + 4);
        bool spec_ok = spec == 0x4 || spec == 0x8000 || spec == 0x100 || spec == 0x200 || spec == 0x2000;
        if (ram_word(p - 4) == 0xF0000011 && ram_word(p) == 0x4000 && ram_word(p + 8) == 0x2000 && spec_ok) return true;
    }
    // Dropped stores have returned by now, so the ring holds just those let through, each with the
    // word RAM holds at this moment.
    if (p == 0x79D44) {
        D44Record& r = g_d44_ring[g_d44_seq & 31];
        r = D44Record{g_d44_seq,
                      value,
                      ram_word(0x79D44),
                      pc,
                      uint32_t(g_dma_exec_depth),
                      uint32_t(g_dma_cur_ch),
                      g_dma_cur_madr,
                      g_dma_cur_bcr,
                      uint32_t(debug_frame_count())};
        ++g_d44_seq;
    }
    return false;
}

void dirty_ram_store_side_effects(uint32_t p, uint32_t width, uint32_t value) {
    if (g_debug_store_watch) {
        // A store made by DMA is credited to the instruction that started the transfer, when that
        // is known.
        uint32_t trace_pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
        g_debug_hooks.parity_trace_note_write(p, width, trace_pc);
        g_debug_hooks.card_data_writes_check(p, value, width);
    }
    const uint32_t page = p >> 12;
    if (p <= 0xFFFF) {
        if (p < g_psx_ram_size) {
            // Only the change from clean to dirty moves the generation; further stores to a dirty
            // page leave it alone.
            if (!bit(dirty_ram_bitmap, page)) ++g_dirty_ram_code_gen;
            set_bit(dirty_ram_bitmap, page);
        }
        psx_kernel_bless_note_store(p);
    }
    // The stored value itself is compared with the image, little-endian, without reading RAM.
    // Writing back the bytes the image already has leaves the page unmarked.
    if (text_ref_image && text_ref_lo <= p && p + width <= text_ref_hi) {
        const uint8_t* ref = text_ref_image + (p - text_ref_lo);
        uint32_t refv = 0;
        for (uint32_t i = 0; i < width; ++i) refv |= uint32_t(ref[i]) << (8 * i);
        // Width 4 is apart because shifting a 32-bit value by 32 is undefined; width 2 gives
        // 0xFFFF.
        uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
        if ((value & mask) != refv) set_bit(text_modified_bitmap, page);
    }
    if (page < ram_pages()) {
        // The order matters: note_plain_word rejects words that still carry executed marks, so
        // those are dropped first, and the text compare above must have marked the page already. A
        // store spanning two words makes neither plain.
        drop_exec_marks(p);
        note_overlay_write(page, p, width);
        if ((p & 3) + width <= 4) note_plain_word(page, p);
    }
    if (g_dma_exec_depth > 0 || g_host_store_depth > 0) g_cpu_hooks.pgxp_invalidate_word(p);
    if ((p & 3) + width > 4) [[unlikely]]
        store_into_next_word(p, width);
}

void dirty_ram_interpret_game_code() {
    s_force_interp = 1;
    // Back to undecided, so that the rule is worked out again with the new setting.
    g_dirty_ram_switch_rule = -1;
}

// p is a physical address with its segment bits already masked off. The rule in force is recorded
// on the way; if both switches are on, shellwin is the one noted.
int dirty_ram_is_dirty_switched(uint32_t p) {
    g_dirty_ram_switch_rule = int8_t(shellwin_interp() ? 2 : force_interp() ? 1 : 0);
    // Forced interpretation leaves out the low 64 KB, where the usual page rules still decide.
    if (force_interp() && p > 0xFFFF) return 1;
    return page_dirty_rules(p) ? 1 : 0;
}

void dirty_ram_mark_executable_range(uint32_t phys, uint32_t length) {
    uint32_t first, last;
    if (clip_pages(phys, length, &first, &last))
        for (uint32_t pg = first; pg <= last; ++pg) set_bit(dirty_ram_bitmap, pg);
    // Moves even when the range clips to nothing.
    ++g_dirty_ram_code_gen;
}

// Wipes the dirty bits between the text image's start and the overlay floor, with 0x10000 as the
// lowest start so the kernel pages keep theirs. The default bounds clear pages 0x10 to 0x97.
void dirty_ram_clear_image_baseline() {
    if (g_overlay_region_floor <= 0x10000) return;
    uint32_t start = g_text_image_lo > 0x10000 ? g_text_image_lo : 0x10000;
    uint32_t end = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    if (start >= end) return;
    for (uint32_t pg = start / 4096; pg <= (end - 1) / 4096; ++pg) clear_bit(dirty_ram_bitmap, pg);
}

const uint32_t* dirty_ram_get_bitmap() { return dirty_ram_bitmap; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < 64 ? dirty_ram_bitmap[i] : 0; }
// 2 MB of RAM is 512 pages, so 16 words.
uint32_t dirty_ram_get_bitmap_word_count() { return ((g_psx_ram_size / 4096) + 31) / 32; }

// Replaces the whole bitmap: words beyond the RAM size are ignored, missing ones become zero, and
// a null pointer leaves every page clean.
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
    memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    uint32_t n = count < dirty_ram_get_bitmap_word_count() ? count : dirty_ram_get_bitmap_word_count();
    if (words) memcpy(dirty_ram_bitmap, words, n * 4);
    ++g_dirty_ram_code_gen;
}

// 1.3 MB of bitmaps over the whole RAM of which a game touches a part: their pages are handed back
// rather than written, so each boot faults in only the ones the run marks.
void dirty_ram_interp_bitmaps_reset() {
    dirty_ram_note_ram_rewritten();
    platform::zero_pages(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    platform::zero_pages(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    platform::zero_pages(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
}

// The registered image and its foreign pages outlive a boot; what stores and compares have found
// out about it is forgotten.
void dirty_ram_reset_for_boot() {
    memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
    platform::zero_pages(overlay_watch_words, sizeof overlay_watch_words);
    forget_plain_words();
    memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    dirty_ram_interp_bitmaps_reset();
    g_text_diverged_pages = 0;
    // Copies the watch bitmap, so it must come after that was cleared.
    rebuild_store_pages();
    ++g_dirty_ram_code_gen;
    // RAM starts over: shard code validated before must be compared again and its pages watched.
    g_overlay_hooks.resync_validation_after_restore();
}

void dirty_ram_register_text_image(uint32_t a, const uint8_t* bytes, uint32_t length) {
    // A call refused here leaves the earlier registration as it was.
    if (!bytes || length == 0 || a >= g_psx_ram_size) return;
    uint32_t room = g_psx_ram_size - a;
    text_ref_lo = a;
    // An image running past the end of RAM is cut there, which keeps later compares against
    // g_psx_ram in bounds.
    text_ref_hi = a + (length < room ? length : room);
    text_ref_store.assign(bytes, bytes + (text_ref_hi - text_ref_lo));
    text_ref_image = text_ref_store.data();
    text_function_runs.clear();
    memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    // Stores to the new image's pages must be compared again from the first one, so no word may
    // stay plain.
    forget_plain_words();
    memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    memset(text_foreign_bitmap, 0, sizeof text_foreign_bitmap);
    g_text_foreign_pages = 0;
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    s_last_mismatch = {};
    rebuild_store_pages();
}

int dirty_ram_text_image_registered() { return text_ref_image ? 1 : 0; }
int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = text_ref_lo;
    if (hi) *hi = text_ref_hi;
    return text_ref_image ? 1 : 0;
}

// Answers whether the native function entered at p still matches RAM. Outside the image there is
// nothing to compare with, so the dirty state alone decides.
int dirty_ram_text_native_ok(uint32_t p) {
    if (force_interp() && p > 0xFFFF) return 0;
    if (!text_ref_image || p < text_ref_lo || p >= text_ref_hi) return dirty_ram_is_dirty(p) ? 0 : 1;
    // Only the function's own words count: a page often holds data beside the code, and a store
    // there changes nothing the native function was compiled from.
    for (const auto& [start, end] : function_runs(p & ~3u)) {
        const uint32_t first = start >> 12, last = (end - 1) >> 12;
        bool compare = false;
        for (uint32_t pg = first; pg <= last; ++pg) {
            // A page found changed stays refused until it is blessed: a change there may be one
            // whose other words are still on their way in.
            if ((g_text_foreign_pages && bit(text_foreign_bitmap, pg)) || bit(text_diverged_bitmap, pg)) {
                count_blocked();
                return 0;
            }
            // The first page is asked about at the run's own start, since a rule's boundary may
            // fall inside a page; the later pages are asked about at their first byte.
            compare = compare || bit(text_modified_bitmap, pg) || page_dirty_rules(pg == first ? start : pg << 12);
        }
        // No page of this run was stored to with other bytes or counts as dirty, so the byte
        // compare can be skipped.
        if (!compare) continue;
        const uint8_t *live = g_psx_ram + start, *ref = text_ref_image + (start - text_ref_lo);
        const uint8_t* at = std::mismatch(live, live + (end - start), ref).first;
        if (at == live + (end - start)) continue;
        // The page of the first differing byte is marked, which need not be the page where the run
        // starts. Each page is counted once when its bit goes up.
        const uint32_t page = (start + uint32_t(at - live)) >> 12;
        if (!bit(text_diverged_bitmap, page)) {
            ++g_text_diverged_pages;
            set_bit(text_diverged_bitmap, page);
        }
        count_blocked();
        return 0;
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count) {
    return dirty_ram_text_native_ok_ranges_from(pairs, count, 0);
}

// Checks exact (address, length) pairs against the image. Unlike the function check it neither
// reads nor sets diverged pages, so a range passes again once its bytes are back. The last
// argument has no effect.
int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count, uint32_t) {
    // Refused without being counted as blocked, unlike the refusals below.
    if (!text_ref_image || !pairs || count == 0 || force_interp()) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = pairs[2 * i] & 0x1FFFFFFF, len = pairs[2 * i + 1];
        // Added in 64 bits so that a huge length cannot wrap round and appear to fit.
        if (len == 0 || a < text_ref_lo || a >= text_ref_hi || uint64_t(a) + len > text_ref_hi) {
            count_blocked();
            return 0;
        }
        uint32_t first = a >> 12, last = (a + len - 1) >> 12;
        if (g_text_foreign_pages)
            for (uint32_t pg = first; pg <= last; ++pg)
                if (bit(text_foreign_bitmap, pg)) {
                    count_blocked();
                    return 0;
                }
        for (uint32_t pg = first; pg <= last; ++pg) {
            if (pg >= ram_pages()) continue;
            uint32_t probe = pg == first ? a : pg << 12;
            if (!bit(text_modified_bitmap, pg) && !page_dirty_rules(probe)) continue;
            const uint8_t* live = g_psx_ram + a;
            const uint8_t* ref = text_ref_image + (a - text_ref_lo);
            for (uint32_t k = 0; k < len; ++k) {
                if (live[k] != ref[k]) {
                    s_last_mismatch = {a, len, a + k, live[k], ref[k]};
                    ++g_text_exact_mismatches;
                    count_blocked();
                    return 0;
                }
            }
            // The compare covered the whole range, so once one page has called for it the
            // remaining pages need not be asked.
            break;
        }
    }
    return 1;
}

int dirty_ram_text_ref_overlaps(uint32_t addr, uint32_t length) {
    if (!text_ref_image || length == 0) return 0;
    uint64_t a = addr & 0x1FFFFFFF;
    // Both ranges are half-open: one ending exactly at text_ref_lo does not overlap.
    return a < text_ref_hi && a + length > text_ref_lo;
}

// Accepts new bytes as the reference by changing the image copy, not RAM. The part outside the
// image is ignored.
void dirty_ram_text_bless(uint32_t a, const uint8_t* bytes, uint32_t length) {
    if (!text_ref_image || !bytes || length == 0) return;
    uint64_t lo = a > text_ref_lo ? a : text_ref_lo;
    uint64_t hi = uint64_t(a) + length < text_ref_hi ? uint64_t(a) + length : text_ref_hi;
    if (lo >= hi) return;
    uint8_t* dst = text_ref_image + (lo - text_ref_lo);
    const uint8_t* src = bytes + (lo - a);
    // Bytes equal to the reference change nothing, so diverged pages stay refused.
    if (memcmp(dst, src, size_t(hi - lo)) == 0) return;
    memcpy(dst, src, size_t(hi - lo));
    // The blessed words may branch elsewhere: the functions are walked again.
    text_function_runs.clear();
    // The modified bits are kept, so the next check compares these pages with the new reference
    // rather than taking them as unchanged.
    for (uint64_t pg = lo >> 12; pg <= (hi - 1) >> 12; ++pg) clear_bit(text_diverged_bitmap, uint32_t(pg));
}

// Works out the modified pages by comparing RAM with the image, because a restore does not pass
// through the store path. RAM must hold its restored contents before this is called.
void dirty_ram_text_guard_resync_after_restore() {
    memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    forget_plain_words();
    memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    if (!text_ref_image || text_ref_lo >= text_ref_hi) return;
    uint32_t end = text_ref_hi < g_psx_ram_size ? text_ref_hi : g_psx_ram_size;
    for (uint32_t a = text_ref_lo; a < end;) {
        // Steps to the next page boundary, so a start inside a page gives a short first piece:
        // 0x10800 goes to 0x11000.
        uint32_t next = ((a >> 12) + 1) << 12;
        if (next > end) next = end;
        if (memcmp(g_psx_ram + a, text_ref_image + (a - text_ref_lo), next - a) != 0)
            set_bit(text_modified_bitmap, a >> 12);
        a = next;
    }
}

// Marks in bitmap the pages whose bytes do not match the source's CRCs and returns how many were
// newly marked. Unusable arguments give 0, the same as a full match.
uint32_t psx_text_source_mismatch(const uint8_t* bytes, uint32_t a, uint32_t length, const uint32_t* crcs, uint32_t n,
                                  uint32_t src_a, uint32_t src_length, uint32_t* bitmap, uint32_t words,
                                  uint32_t* out_first) {
    if (out_first) *out_first = 0;
    if (!bytes || !length || !bitmap || !words || !crcs || !n || !src_length) return 0;
    uint32_t marked = 0;
    auto mark = [&](uint32_t addr) {
        uint32_t page = addr >> 12;
        // addr >> 17 is the bitmap word, 32 pages or 128 KB each; pages beyond the bitmap are
        // neither marked nor counted.
        if ((addr >> 17) < words && !((bitmap[page >> 5] >> (page & 31)) & 1)) {
            bitmap[page >> 5] |= 1u << (page & 31);
            if (marked == 0 && out_first) *out_first = addr & ~0xFFFu;
            ++marked;
        }
    };
    // With a different load address the CRCs cut the data at other places, so every page of the
    // image is marked.
    if (a != src_a) {
        uint64_t end = uint64_t(a) + length;
        for (uint64_t cur = a; cur < end; cur = ((cur >> 12) + 1) << 12) mark(uint32_t(cur));
        return marked;
    }
    uint32_t pos = 0;
    for (uint32_t i = 0; i < n && pos < src_length; ++i) {
        uint32_t addr = a + pos;
        // Pieces end at page boundaries and each has its own CRC: a start at 0x10800 makes the
        // first one 0x800 bytes long.
        uint32_t chunk = 4096 - (addr & 0xFFF);
        if (chunk > src_length - pos) chunk = src_length - pos;
        // The length is tested first, so data shorter than the source counts as a mismatch and is
        // not read past its end.
        bool bad = uint64_t(length) < uint64_t(pos) + chunk || crc32_compute(bytes + pos, chunk) != crcs[i];
        if (bad) mark(addr);
        pos += chunk;
    }
    return marked;
}

uint32_t dirty_ram_text_note_source_image(const uint8_t* bytes, uint32_t a, uint32_t length, const uint32_t* crcs,
                                          uint32_t n, uint32_t src_a, uint32_t src_length, uint32_t* out_first) {
    memset(text_foreign_bitmap, 0, sizeof text_foreign_bitmap);
    if (a >= g_psx_ram_size) {
        g_text_foreign_pages = 0;
        if (out_first) *out_first = 0;
    } else {
        uint32_t room = g_psx_ram_size - a;
        // The count doubles as a quick test: while it is zero, the native checks skip the foreign
        // bitmap.
        g_text_foreign_pages = psx_text_source_mismatch(bytes, a, length < room ? length : room, crcs, n, src_a,
                                                        src_length, text_foreign_bitmap, 64, out_first);
    }
    return g_text_foreign_pages;
}

uint64_t dirty_ram_text_native_blocked() { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
uint32_t dirty_ram_text_foreign_pages() { return g_text_foreign_pages; }
uint64_t dirty_ram_text_exact_mismatch_stats(TextExactMismatch* last) {
    if (last) *last = s_last_mismatch;
    return g_text_exact_mismatches;
}
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < 64 ? text_modified_bitmap[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < 64 ? text_diverged_bitmap[i] : 0; }

void overlay_watch_set_range(uint32_t phys, uint32_t length) {
    uint32_t first, last;
    if (clip_pages(phys, length, &first, &last)) {
        for (uint32_t pg = first; pg <= last; ++pg) set_bit(overlay_watch_bitmap, pg);
        set_words(phys, length, true);
    }
    rebuild_store_pages();
}
void overlay_watch_clear_range(uint32_t phys, uint32_t length) {
    uint32_t first, last;
    if (clip_pages(phys, length, &first, &last)) {
        for (uint32_t pg = first; pg <= last; ++pg) clear_bit(overlay_watch_bitmap, pg);
        set_words(phys, length, false);
    }
    rebuild_store_pages();
}
// Compare it with a sum taken earlier over the same range: a store to a watched word in these
// pages moves it. Whole pages are summed, so a neighbour's store can move it too. An empty range
// gives 0.
uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t length) {
    uint32_t first, last, sum = 0;
    if (clip_pages(phys, length, &first, &last))
        for (uint32_t pg = first; pg <= last; ++pg) sum += overlay_page_gen[pg];
    return sum;
}
void overlay_watch_invalidate_after_ram_restore() {
    dirty_ram_note_ram_rewritten();
    // A restore replaces RAM without going through the store path, so every page is taken as
    // rewritten and sums taken before no longer match.
    for (uint32_t& g : overlay_page_gen) ++g;
    g_overlay_hooks.note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    g_overlay_hooks.resync_validation_after_restore();
}
