// Store side effects on guest RAM and the code guards that tell native code from changed code:
// the dirty-page bitmap, the text guard over the game's executable image and the overlay watch.
// Bitmaps: one bit per 4 KiB page of the 8 MiB RAM buffer, page n = bit n % 32 of word n / 32.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "psx/memory.h"

extern uint32_t dirty_ram_bitmap[64];
extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_text_image_lo;
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_native_blocked;
extern uint64_t g_text_exact_mismatches;
extern uint32_t g_text_foreign_pages;

// The interpreter's and the dispatcher's record of which guest words ran: one bit per guest word
// over 8 MiB (65,536 words of 32 bits) and one bit per 4 KiB page. A store into a page clears the
// page's bits, so changed code is decoded again.
extern uint32_t g_dirty_ram_exec_pc_bitmap[65536];
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
void dirty_ram_interp_bitmaps_reset();
// Moves whenever a word marked executed may change or lose its mark: a store over it, RAM written
// around the bus's store path (state loads, checkpoints, text patches, render passes), the marks
// cleared. Words found unchanged and all marked at one value are unchanged while it holds.
extern uint64_t g_dirty_ram_exec_gen;
inline void dirty_ram_note_ram_rewritten() { ++g_dirty_ram_exec_gen; }

// The RAM store path of the memory bus, for a store at masked physical RAM address p.
// A word store first asks the filters: true means drop it without any side effect.
bool dirty_ram_store_filter_word(uint32_t p, uint32_t value);
// Side effects of a store of `width` bytes before the bus writes the bytes itself.
void dirty_ram_store_side_effects(uint32_t p, uint32_t width, uint32_t value);

// Pages where a store does more than write its bytes, besides the interpreter's pages above: the
// kernel area, the watched address 0x79D44, the text image and the overlay watch (every page when
// the card event-block protection is on). Kept by the guard whenever one of those changes.
extern uint32_t g_code_guard_store_pages[64];

// One bit a RAM word of a page above: a store there was found to do nothing more than on a plain
// page (no watched word, no executed or dispatched word, the text guard's page already marked
// changed). Set by the side effects of a store, cleared when a mark lands on the word.
extern uint32_t g_code_guard_plain_words[65536];
inline void dirty_ram_forget_plain_word(uint32_t word_index) {
    g_code_guard_plain_words[word_index >> 5] &= ~(1u << (word_index & 31));
}

// True when a store at masked physical RAM address p needs neither the filters nor the side
// effects; the bus writes such a store directly. It is asked only of stores inside one word, so p
// alone decides.
inline bool dirty_ram_store_is_plain(uint32_t p) {
    const uint32_t page = p >> 12, word = page >> 5;
    return (((g_code_guard_store_pages[word] | g_dirty_ram_exec_page_bitmap[word]) >> (page & 31)) & 1) == 0 ||
           ((g_code_guard_plain_words[p >> 7] >> ((p >> 2) & 31)) & 1);
}

// A guest value of `width` (1, 2 or 4) bytes written in the guest's (little-endian) order.
inline void psx_store_le(uint8_t* at, uint32_t value, uint32_t width) {
    static_assert(std::endian::native == std::endian::little, "guest memory is written in host order");
    if (width == 4) {
        std::memcpy(at, &value, 4);
    } else if (width == 2) {
        const uint16_t h = uint16_t(value);
        std::memcpy(at, &h, 2);
    } else {
        *at = uint8_t(value);
    }
}

// A store to main RAM (addr's region bits clear) on a page the code guard passes, the cache not
// isolated: written and counted. False with nothing done otherwise; the store switches are the
// caller's to test.
__attribute__((always_inline)) inline bool psx_plain_ram_store(uint32_t addr, uint32_t value, uint32_t width) {
    if (addr > 0xBFFFFFFFu || (*g_psx_sr & 0x10000u)) return false;
    const uint32_t p = addr & g_psx_ram_mask;
    if (!dirty_ram_store_is_plain(p)) return false;
    g_guest_store_count++;
    psx_store_le(g_psx_ram + p, value, width);
    return true;
}

// psx_quiet_store's path for an address outside RAM, the switches found off.
bool psx_quiet_store_scratchpad(uint32_t addr, uint32_t value, uint32_t width);
// A CPU store of `width` bytes that nothing but its bytes would show: main RAM on a page the code
// guard passes, or the scratchpad, with nothing watching stores, the cache not isolated and no
// native cycles pending; written and counted as the full store would. False with nothing done
// otherwise. In line: the interpreter's planned stores all come here.
inline bool psx_quiet_store(uint32_t addr, uint32_t value, uint32_t width) {
    if (g_psx_store_switches) return false;
    if ((addr & 0x1F800000u) != 0) return psx_quiet_store_scratchpad(addr, value, width);
    return psx_plain_ram_store(addr, value, width);
}

// How the interpreter switches bear on dirty_ram_is_dirty, worked out at its first call: -1 not yet
// (or to work out again), 0 the page rules alone, 1 every game page above 64 KiB (PSX_FORCE_INTERP,
// or a title set aside) and the page rules below, 2 the shell window's pages too (out of line).
extern int8_t g_dirty_ram_switch_rule;
// dirty_ram_is_dirty for a masked physical RAM address p under any rule, which it works out.
int dirty_ram_is_dirty_switched(uint32_t p);
// Whether code at addr is the interpreter's. In line: every chain between interpreted blocks and
// every call they make asks it.
inline int dirty_ram_is_dirty(uint32_t addr) {
    uint32_t p = addr & 0x1FFFFFFF;
    if ((addr & 0x1F800000) == 0) p &= g_psx_ram_mask;
    if (p >= g_psx_ram_size) return 0;
    const int8_t rule = g_dirty_ram_switch_rule;
    if (rule == 1 && p > 0xFFFF) return 1;
    if (rule != 0 && rule != 1) return dirty_ram_is_dirty_switched(p);
    if (p >= g_overlay_region_floor || (p > 0xFFFF && p < g_text_image_lo)) return 1;
    const uint32_t page = p >> 12;
    return page < 2048 && ((dirty_ram_bitmap[page >> 5] >> (page & 31)) & 1) ? 1 : 0;
}
// From now on the game's code runs in the interpreter, as with PSX_FORCE_INTERP=1 (a shard of the
// title was set aside after it ended a start).
void dirty_ram_interpret_game_code();
void dirty_ram_mark_executable_range(uint32_t phys, uint32_t length);
void dirty_ram_clear_image_baseline();
const uint32_t* dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);
void dirty_ram_reset_for_boot();

void dirty_ram_register_text_image(uint32_t phys, const uint8_t* bytes, uint32_t length);
int dirty_ram_text_image_registered();
int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi);
// Whether native code for the function entered at phys may run: inside the text image, none of the
// words a walk of the image from phys reaches (its code and delay slots, not data beside it) differs.
int dirty_ram_text_native_ok(uint32_t phys);
int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count, uint32_t ignored);
int dirty_ram_text_ref_overlaps(uint32_t addr, uint32_t length);
void dirty_ram_text_bless(uint32_t phys, const uint8_t* bytes, uint32_t length);
void dirty_ram_text_guard_resync_after_restore();
uint32_t psx_text_source_mismatch(const uint8_t* bytes, uint32_t addr, uint32_t length, const uint32_t* crcs,
                                  uint32_t crc_count, uint32_t src_addr, uint32_t src_length, uint32_t* bitmap,
                                  uint32_t bitmap_words, uint32_t* out_first);
uint32_t dirty_ram_text_note_source_image(const uint8_t* bytes, uint32_t addr, uint32_t length, const uint32_t* crcs,
                                          uint32_t crc_count, uint32_t src_addr, uint32_t src_length,
                                          uint32_t* out_first);

struct TextExactMismatch {
    uint32_t range_lo, range_len, first_mismatch, live, ref;
};
uint64_t dirty_ram_text_native_blocked();
uint32_t dirty_ram_text_diverged_pages();
uint32_t dirty_ram_text_foreign_pages();
uint64_t dirty_ram_text_exact_mismatch_stats(TextExactMismatch* last);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);

void overlay_watch_set_range(uint32_t phys, uint32_t length);
void overlay_watch_clear_range(uint32_t phys, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t length);
void overlay_watch_invalidate_after_ram_restore();

// Store watch at physical 0x79D44 (diagnostic).
struct D44Record {
    uint64_t seq;
    uint32_t value, previous, pc, dma_depth, dma_channel, madr, bcr, frame;
};
extern D44Record g_d44_ring[32];
extern uint64_t g_d44_seq;
