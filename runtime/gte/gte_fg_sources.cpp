// Frame-generation sources: for every screen position projected in the last frames, the view-space
// vertex that produced it, so that frame generation can move vertices instead of pixels.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "psx/debug_hooks.h"
#include "psx/gte.h"
#include "runtime/gte/gte_internal.h"

namespace {

// Records, for each projected vertex, its view-space position in a ring and links it from a grid
// with one cell per screen position. fgsrc_note writes both, and gte_fg_source_lookup later
// returns up to two sources for a position. Cells hold sequence numbers instead of pointers, so a
// ring entry that has been overwritten is recognised as gone. Nothing is recorded until
// gte_fg_source_set has allocated both tables.
constexpr uint32_t kCells = 2048 * 2048;
// Must be a power of two, as sequence numbers are masked with kRing - 1.
constexpr uint32_t kRing = 0x20000;

struct Cell {
    // newest and second are sequence numbers, 0 for none. Despite its name, newest can keep an
    // older record when that one has the smaller hash.
    uint32_t newest, second, stamp;  // stamp = frame * 2 | ambiguous
};

struct Source {
    uint32_t seq, hash, caller;
    int32_t vx, vy, vz, hs;
};
static_assert(sizeof(Source) == 28);

Cell* s_grid = nullptr;
Source* s_ring = nullptr;
uint32_t s_seq = 0;

uint32_t frame_low() { return static_cast<uint32_t>(debug_frame_count()); }

bool cell_of(int sxy, uint32_t* index) {
    const int sx = static_cast<int16_t>(sxy & 0xFFFF), sy = static_cast<int16_t>(static_cast<uint32_t>(sxy) >> 16);
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return false;
    *index = static_cast<uint32_t>((sy + 1024) * 2048 + (sx + 1024));
    return true;
}

uint32_t fnv1a(uint32_t caller, const short* v) {
    // Built from the caller and the untransformed vertex, so the same vertex keeps its hash while
    // the camera moves.
    uint32_t h = 0x811C9DC5u;
    auto feed = [&h](uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            h ^= (word >> (8 * i)) & 0xFF;
            h *= 0x01000193u;
        }
    };
    feed(caller);
    for (int i = 0; i < 3; ++i) feed(static_cast<uint16_t>(v[i]));
    return h ? h : 1;
}

const Source* live(uint32_t seq) {
    const Source& s = s_ring[seq & (kRing - 1)];
    return seq != 0 && s.seq == seq ? &s : nullptr;
}

bool near(const Source& a, const Source& b) {
    // The 64-bit differences can't overflow for far-apart coordinates.
    auto close = [](int32_t p, int32_t q) { return int64_t{p} - q <= 2 && int64_t{q} - p <= 2; };
    return close(a.vx, b.vx) && close(a.vy, b.vy) && close(a.vz, b.vz);
}

}  // namespace

namespace Kestrivel::GTE {

void fgsrc_note(const GTEState* s, int sxy, unsigned caller, const short* v) {
    uint32_t index = 0;
    if (!s_grid || !cell_of(sxy, &index)) return;
    if (++s_seq == 0) s_seq = 1;
    const uint32_t k = s_seq;
    Source& rec = s_ring[k & (kRing - 1)];
    rec.seq = k;
    rec.hash = fnv1a(caller, v);
    rec.caller = caller;
    // The translation is scaled to the matrix's 12 fraction bits. With TR z = 1000, RT[2][2] =
    // 4096 and v z = 50, the rest 0, (4096000 + 204800) >> 12 gives 1050.
    int64_t view[3];
    for (int r = 0; r < 3; ++r)
        view[r] = (int64_t{s->TR[r]} * 4096 + int64_t{s->RT[r][0]} * v[0] + int64_t{s->RT[r][1]} * v[1] +
                   int64_t{s->RT[r][2]} * v[2]) >>
                  12;
    rec.vx = static_cast<int32_t>(view[0]);
    rec.vy = static_cast<int32_t>(view[1]);
    rec.vz = static_cast<int32_t>(view[2]);
    rec.hs = static_cast<int32_t>(scaled_h(s->H));

    Cell& c = s_grid[index];
    // One is added so that a zeroed cell does not pass for one written in frame 0.
    const uint32_t f = (frame_low() + 1) & 0x7FFFFFFF;
    if ((c.stamp >> 1) != f) {
        c = {k, 0, f * 2};
        return;
    }
    if (const Source* n = live(c.newest); n && near(*n, rec)) {
        // For coinciding vertices the smaller hash wins, so the choice does not depend on drawing
        // order.
        if (rec.hash < n->hash) c.newest = k;
        return;
    }
    if (c.second != 0) {
        const Source* sec = live(c.second);
        if (sec && near(*sec, rec)) {
            if (rec.hash < sec->hash) c.second = k;
        } else {
            // A third distinct position, or a second one already lost from the ring, makes the
            // cell unusable until a later frame resets it.
            c.stamp |= 1;
        }
        return;
    }
    c.second = k;
}

}  // namespace Kestrivel::GTE

void gte_fg_source_set(int on) {
    if (on) {
        if (s_grid) return;
        s_grid = static_cast<Cell*>(std::calloc(kCells, sizeof(Cell)));
        s_ring = static_cast<Source*>(std::calloc(kRing, sizeof(Source)));
        // If either allocation failed, control falls through to the frees, so s_grid alone tells
        // whether both tables exist.
        if (s_grid && s_ring) return;
    }
    std::free(s_grid);
    std::free(s_ring);
    s_grid = nullptr;
    s_ring = nullptr;
}

int gte_fg_source_enabled() { return s_grid ? 1 : 0; }

int gte_fg_source_lookup(unsigned sxy, GteFgSource* out) {
    uint32_t index = 0;
    if (!s_grid || !cell_of(static_cast<int>(sxy), &index)) return 0;
    const Cell& c = s_grid[index];
    if (c.newest == 0 || (c.stamp & 1)) return 0;
    // stamp / 2 is the frame plus 1, so this is the age. A note from frame 100 is still served in
    // frame 104 and refused in 105.
    if (((frame_low() - c.stamp / 2 + 1) & 0x7FFFFFFF) > 4) return 0;
    int n = 0;
    for (uint32_t seq : {c.newest, c.second}) {
        const Source* s = live(seq);
        if (!s) continue;
        // The caller's array needs room for two entries; a null out just counts.
        if (out) out[n] = {s->hash, s->caller, s->vx, s->vy, s->vz, s->hs};
        ++n;
    }
    return n;
}
