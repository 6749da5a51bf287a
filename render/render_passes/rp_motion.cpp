// Motion sets: two captures of guest transforms, paired entry by entry and blended at a phase.
// Rotations blend as unit quaternions, everything else linearly.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "psx/memory.h"
#include "render/render_passes/render_pass_motion.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Quat {
    double w, x, y, z;
};

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t round_i32(double v) { return int32_t(std::llround(v)); }

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would turn a large
// positive entry negative.
int16_t half(double v) {
    const long long r = std::llround(v);
    return int16_t(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

// The subtraction is done in double, which holds any 32-bit integer exactly, so values at opposite
// ends of the range do not overflow. Phase 0 gives a, phase 1 gives b, and lerp(100, 200, 0.25)
// gives 125.
int32_t lerp(int32_t a, int32_t b, double phase) { return round_i32(double(a) + (double(b) - double(a)) * phase); }

// Signed shortest step between two angles of 4096 units per turn, from -2047 to 2048. From 4000 to
// 100 the masked difference is 196, so the angle moves forward through zero rather than back by
// 3900. An exact half turn counts as positive.
int32_t short_way(int32_t prev, int32_t cur) {
    int32_t d = (cur - prev) & 0xFFF;
    if (d > 2048) d -= 4096;
    return d;
}

// Checks that the rows have length 4096 (1.0 in 4.12) and are perpendicular, each within 4
// percent: 163.84 is 4 percent of 4096, and 671088.64 is 4 percent of 4096 squared. That leaves
// room for fixed-point rounding, while a scaled matrix, say with rows of length 8192, fails and is
// blended entry by entry.
bool orthonormal(const double m[3][3]) {
    for (int r = 0; r < 3; r++) {
        const double len = std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]);
        if (std::fabs(len - 4096.0) > 163.84) return false;
        for (int s = r + 1; s < 3; s++)
            if (std::fabs(m[r][0] * m[s][0] + m[r][1] * m[s][1] + m[r][2] * m[s][2]) > 671088.64) return false;
    }
    return true;
}

// Callers use only the sign: negative means that the matrix mirrors.
double determinant(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Expects a proper rotation in 4.12 units; callers remove a mirroring first. Each branch starts
// from a component that is large for its case, so the divisor s stays well away from zero. The
// identity has trace 3 and s = 4, giving w = 1; a half turn about x has trace -1 and takes the
// second branch, giving x = 1 and w = 0.
Quat to_quat(const double in[3][3]) {
    double m[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) m[r][c] = in[r][c] / 4096.0;
    Quat q{};
    const double trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0.0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q = {0.25 * s, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2.0;
        q = {(m[2][1] - m[1][2]) / s, 0.25 * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
    } else if (m[1][1] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2.0;
        q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, 0.25 * s, (m[1][2] + m[2][1]) / s};
    } else {
        const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2.0;
        q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25 * s};
    }
    // The input is orthonormal only within a tolerance, so the result is brought back to unit
    // length.
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return n > 0.0 ? Quat{q.w / n, q.x / n, q.y / n, q.z / n} : Quat{1, 0, 0, 0};
}

// Needs a unit quaternion. Entries come out with 1.0 as one, so the caller scales them by 4096.
void from_quat(const Quat& q, double m[3][3]) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    m[0][0] = 1 - 2 * (y * y + z * z), m[0][1] = 2 * (x * y - z * w), m[0][2] = 2 * (x * z + y * w);
    m[1][0] = 2 * (x * y + z * w), m[1][1] = 1 - 2 * (x * x + z * z), m[1][2] = 2 * (y * z - x * w);
    m[2][0] = 2 * (x * z - y * w), m[2][1] = 2 * (y * z + x * w), m[2][2] = 1 - 2 * (x * x + y * y);
}

// q and -q are the same rotation, hence the absolute value. The clamp matters because rounding can
// push the dot product just above 1, where acos returns NaN. The result lies between 0 and pi.
double quat_angle(Quat a, Quat b) {
    double d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    d = std::fabs(d);
    return 2.0 * std::acos(d > 1.0 ? 1.0 : d);
}

// Rotation blend of nine entries; false when the two cannot be blended.
bool blend_rotation(const int32_t a[9], const int32_t b[9], double phase, double max_angle, int32_t out[9]) {
    double ma[3][3], mb[3][3];
    for (int i = 0; i < 9; i++) ma[i / 3][i % 3] = a[i], mb[i / 3][i % 3] = b[i];
    // Two true rotations are blended on the quaternion sphere, which keeps the matrix rigid
    // halfway through. Anything else falls to the entrywise blend at the end. On a false return
    // out has not been written.
    if (orthonormal(ma) && orthonormal(mb)) {
        const bool ra = determinant(ma) < 0.0, rb = determinant(mb) < 0.0;
        // No chain of rotations leads from a mirrored matrix to an unmirrored one.
        if (ra != rb) return false;
        // Negating the third row of both makes them proper rotations that to_quat can handle. The
        // same row of the result is negated again below.
        if (ra)
            for (int c = 0; c < 3; c++) ma[2][c] = -ma[2][c], mb[2][c] = -mb[2][c];
        const Quat qa = to_quat(ma);
        Quat qb = to_quat(mb);
        double dot = qa.w * qb.w + qa.x * qb.x + qa.y * qb.y + qa.z * qb.z;
        // Flipping one quaternion keeps its rotation but makes the blend take the shorter arc.
        if (dot < 0.0) qb = {-qb.w, -qb.x, -qb.y, -qb.z}, dot = -dot;
        const double angle = std::acos(dot > 1.0 ? 1.0 : dot);
        // The angle between quaternions is half the angle of rotation, hence the doubling. Since
        // dot is not negative the doubled value is at most pi, so the default limit refuses
        // nothing.
        if (2.0 * angle > (max_angle > 0.0 ? max_angle : kPi)) return false;
        double ka = 1.0 - phase, kb = phase;
        // For nearly equal rotations sin(angle) approaches zero, so the linear weights above are
        // kept. For a 90 degree turn at phase 0.5, angle is 45 degrees and both weights are 0.3827
        // / 0.7071, about 0.541.
        if (angle > 0.000001) {
            ka = std::sin((1.0 - phase) * angle) / std::sin(angle);
            kb = std::sin(phase * angle) / std::sin(angle);
        }
        Quat q{ka * qa.w + kb * qb.w, ka * qa.x + kb * qb.x, ka * qa.y + kb * qb.y, ka * qa.z + kb * qb.z};
        const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        if (n > 0.0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
        double m[3][3];
        from_quat(q, m);
        for (int i = 0; i < 9; i++) out[i] = half(m[i / 3][i % 3] * 4096.0);
        if (ra)
            for (int c = 6; c < 9; c++) out[c] = half(-double(out[c]));
        return true;
    }
    // Scaled or skewed matrices are blended entry by entry, unless an entry changes by more than
    // 4096, which is 1.0. The angle limit plays no part here.
    for (int i = 0; i < 9; i++)
        if (std::abs(a[i] - b[i]) > 4096) return false;
    for (int i = 0; i < 9; i++) out[i] = half(double(a[i]) + (double(b[i]) - double(a[i])) * phase);
    return true;
}

// Applies the tests of blend_rotation without producing a result, so psx_motion_prepare can reject
// a pair once instead of at every phase.
bool rotation_passes(const int32_t a[9], const int32_t b[9], double angle_limit) {
    double ma[3][3], mb[3][3];
    for (int i = 0; i < 9; i++) ma[i / 3][i % 3] = a[i], mb[i / 3][i % 3] = b[i];
    const double limit = angle_limit > 0.0 ? angle_limit : kPi;
    if (orthonormal(ma) && orthonormal(mb)) {
        const bool ra = determinant(ma) < 0.0, rb = determinant(mb) < 0.0;
        // With a limit of a full turn or more such a pair is accepted. blend_entry then cannot
        // blend it and uses the current capture.
        if (ra != rb) return limit >= 2.0 * kPi;
        if (ra)
            for (int c = 0; c < 3; c++) ma[2][c] = -ma[2][c], mb[2][c] = -mb[2][c];
        return quat_angle(to_quat(ma), to_quat(mb)) <= limit;
    }
    for (int i = 0; i < 9; i++)
        if (std::abs(a[i] - b[i]) > 4096) return false;
    return true;
}

// Works in double, as the squares of 32-bit differences would not fit an integer of that size.
double distance3(const int32_t* a, const int32_t* b) {
    double s = 0.0;
    for (int i = 0; i < 3; i++) s += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return std::sqrt(s);
}

int16_t signed_half(uint32_t v) { return int16_t(uint16_t(v)); }

// Slots 0 to 8 hold the rotation and 9 to 11 the translation, which starts at byte 20, after 18
// bytes of rotation and 2 of padding. Type 2 reads the rotation as well, since psx_motion_blend_at
// hands out a whole matrix. Slots a type does not use are left alone; psx_motion_track zeroes them
// beforehand.
void read_value(unsigned type, uint32_t address, int32_t* d) {
    switch (type) {
        case 1:
        case 2:
        case 7:
            for (int i = 0; i < 9; i++) d[i] = signed_half(psx_read_half(address + 2 * uint32_t(i)));
            if (type != 7)
                for (int i = 0; i < 3; i++) d[9 + i] = int32_t(psx_read_word(address + 20 + 4 * uint32_t(i)));
            break;
        case 3:
            for (int i = 0; i < 3; i++) d[i] = int32_t(psx_read_word(address + 4 * uint32_t(i)));
            break;
        case 4:
        case 5:
            for (int i = 0; i < 3; i++) d[i] = signed_half(psx_read_half(address + 2 * uint32_t(i)));
            break;
        default: d[0] = int32_t(psx_read_word(address)); break;
    }
}

// The blended value of a pair: nine rotation entries and three translation words for matrices.
void blend_entry(const MotionEntry& p, const MotionEntry& c, double phase, int32_t* out) {
    // Starting from the current capture defines the slots that are not blended, such as the
    // rotation of type 2.
    std::memcpy(out, c.data, sizeof c.data);
    switch (c.type) {
        case 1:
        case 7:
            // The limit of a full turn never refuses here, because the caller's limit was applied
            // when the pair was matched. If the blend still fails, the translation stays at the
            // current frame too, so the two parts of a matrix do not come from different moments.
            if (!blend_rotation(p.data, c.data, phase, 2.0 * kPi, out)) {
                std::memcpy(out, c.data, sizeof c.data);
                return;
            }
            if (c.type == 1)
                for (int i = 9; i < 12; i++) out[i] = lerp(p.data[i], c.data[i], phase);
            break;
        case 2:
            for (int i = 9; i < 12; i++) out[i] = lerp(p.data[i], c.data[i], phase);
            break;
        case 3:
        case 4:
            for (int i = 0; i < 3; i++) out[i] = lerp(p.data[i], c.data[i], phase);
            break;
        case 5:
            // The sum may leave the range of one turn: from 4000 to 100 at phase 0.5 gives 4098.
            // write_value masks it to 2.
            for (int i = 0; i < 3; i++)
                out[i] = round_i32(double(p.data[i]) + double(short_way(p.data[i], c.data[i])) * phase);
            break;
        default: out[0] = lerp(p.data[0], c.data[0], phase); break;
    }
}

// Mirrors the layout of read_value. Type 1 writes the rotation and falls through to the
// translation, type 7 stops after the rotation, and type 2 writes only the translation. The
// padding halfword is never touched.
void write_value(unsigned type, uint32_t address, const int32_t* d) {
    switch (type) {
        case 1:
        case 7:
            for (int i = 0; i < 9; i++) psx_host_write_half(address + 2 * uint32_t(i), uint32_t(uint16_t(d[i])));
            if (type == 7) break;
            [[fallthrough]];
        case 2:
            for (int i = 0; i < 3; i++) psx_host_write_word(address + 20 + 4 * uint32_t(i), uint32_t(d[9 + i]));
            break;
        case 3:
            for (int i = 0; i < 3; i++) psx_host_write_word(address + 4 * uint32_t(i), uint32_t(d[i]));
            break;
        case 4:
            for (int i = 0; i < 3; i++) psx_host_write_half(address + 2 * uint32_t(i), uint32_t(uint16_t(d[i])));
            break;
        case 5:
            for (int i = 0; i < 3; i++) psx_host_write_half(address + 2 * uint32_t(i), uint32_t(d[i] & 0xFFF));
            break;
        default: psx_host_write_word(address, uint32_t(d[0])); break;
    }
}

bool entry_less(const MotionEntry& a, const MotionEntry& b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.type != b.type) return a.type < b.type;
    // std::sort does not keep the order of equal elements, so the sequence number decides which
    // duplicate comes last.
    return a.seq < b.seq;
}

// Sorts by address and type and drops duplicates in place. This moves entries, so the indices in
// matches are valid only if they were made afterwards. The sorted flag makes a second call free.
void sort_capture(MotionSet* s, int k) {
    if (s->sorted[k]) return;
    MotionEntry* e = s->entries[k];
    std::sort(e, e + s->count[k], entry_less);
    uint32_t n = 0;
    for (uint32_t i = 0; i < s->count[k]; i++) {
        if (n && e[n - 1].address == e[i].address && e[n - 1].type == e[i].type) {
            e[n - 1] = e[i];  // the later record wins
        } else {
            e[n++] = e[i];
        }
    }
    s->count[k] = n;
    s->sorted[k] = 1;
}

// The distance limit is per frame and grows with the gap: 50 at a gap of 2 allows 100. The angle
// limit is not scaled. A dist of -1 means that there is no distance limit.
bool pair_passes(const MotionEntry& p, const MotionEntry& c, uint32_t gap, const double* limits) {
    const double dist = limits && limits[0] > 0.0 ? double(gap) * limits[0] : -1.0;
    const double angle = limits ? limits[1] : 0.0;
    switch (c.type) {
        case 1:
            if (dist >= 0.0 && distance3(p.data + 9, c.data + 9) > dist) return false;
            return rotation_passes(p.data, c.data, angle);
        case 7: return rotation_passes(p.data, c.data, angle);
        case 2: return dist < 0.0 || distance3(p.data + 9, c.data + 9) <= dist;
        case 3:
        case 4: return dist < 0.0 || distance3(p.data, c.data) <= dist;
        case 5:
            if (!(angle > 0.0)) return true;
            // The limit is converted from radians to angle units, so pi / 2 allows 1024 on each
            // axis.
            for (int i = 0; i < 3; i++)
                if (double(std::abs(short_way(p.data[i], c.data[i]))) > angle * 4096.0 / (2.0 * kPi)) return false;
            return true;
        default: return dist < 0.0 || std::fabs(double(c.data[0]) - double(p.data[0])) <= dist;
    }
}

}  // namespace

MotionSet* psx_motion_set_create(unsigned capacity) {
    if (capacity == 0) return nullptr;
    // The braces zero the pointers, so psx_motion_set_destroy can free a set whose arrays were
    // only partly allocated.
    MotionSet* s = new (std::nothrow) MotionSet{};
    if (!s) return nullptr;
    s->capacity = capacity;
    s->entries[0] = new (std::nothrow) MotionEntry[capacity];
    s->entries[1] = new (std::nothrow) MotionEntry[capacity];
    s->matches = new (std::nothrow) uint32_t[capacity][2];
    if (!s->entries[0] || !s->entries[1] || !s->matches) {
        psx_motion_set_destroy(s);
        return nullptr;
    }
    return s;
}

void psx_motion_set_destroy(MotionSet* set) {
    if (!set) return;
    delete[] set->entries[0];
    delete[] set->entries[1];
    delete[] set->matches;
    delete set;
}

// Keeps the arrays and only forgets their contents. psx_motion_track refuses entries until the
// next psx_motion_begin, and pairing needs two captures again.
void psx_motion_invalidate(MotionSet* set) {
    if (!set) return;
    for (int k = 0; k < 2; k++) set->count[k] = set->valid[k] = set->sorted[k] = set->frame[k] = 0;
    set->previous_valid = 0;
    set->match_count = set->frame_gap = 0;
}

// Swaps the two captures: the one just finished becomes the previous, and the older one's storage
// is reused.
void psx_motion_begin(MotionSet* set, unsigned frame) {
    if (!set) return;
    // Must be read before the swap, while current still names the capture that becomes the
    // previous one.
    set->previous_valid = set->valid[set->current];
    set->current ^= 1;
    const uint32_t k = set->current;
    set->count[k] = 0;
    set->valid[k] = 1;
    set->sorted[k] = 0;
    set->frame[k] = frame;
    // Old matches index entries that are about to be overwritten.
    set->match_count = 0;
}

// Reads guest memory at once, so the call has to come when the game's value is final for the
// frame. Returns 0 for an unknown type, before the first begin, or when the set is full.
int psx_motion_track(MotionSet* set, unsigned type, uint32_t address, uint32_t tag) {
    if (!set || type < 1 || type > 7) return 0;
    const uint32_t k = set->current;
    if (!set->valid[k] || set->count[k] >= set->capacity) return 0;
    MotionEntry& e = set->entries[k][set->count[k]];
    e = MotionEntry{};
    e.address = address;
    e.tag = tag;
    e.seq = set->count[k];
    e.type = uint8_t(type);
    read_value(type, address, e.data);
    set->count[k]++;
    set->sorted[k] = 0;
    return 1;
}

int psx_motion_prepare(MotionSet* set, const double* limits, MotionPrepareStats* stats) {
    if (stats) *stats = MotionPrepareStats{};
    if (!set) return 0;
    const uint32_t c = set->current, p = c ^ 1;
    if (!set->valid[c]) return 0;
    // Done even if no pairing follows, so that psx_motion_blend_at can use its binary search.
    sort_capture(set, int(c));
    set->match_count = 0;
    // Unsigned, so a wrapped frame counter still gives the right gap, while a counter that went
    // back gives a huge one and fails the range test below, as does a repeated frame with gap 0.
    const uint32_t gap = set->frame[c] - set->frame[p];
    if (!set->previous_valid || !set->valid[p] || gap < 1 || gap > 8) {
        if (stats) *stats = MotionPrepareStats{set->count[c], 0, 0, set->count[c], 0};
        return 0;
    }
    set->frame_gap = gap;
    sort_capture(set, int(p));
    // Both captures are sorted and free of duplicates, so j only moves forward and the pairing is
    // a single merge pass.
    uint32_t rejected = 0, unmatched = 0, j = 0;
    const MotionEntry* pe = set->entries[p];
    for (uint32_t i = 0; i < set->count[c]; i++) {
        const MotionEntry& ce = set->entries[c][i];
        while (j < set->count[p] &&
               (pe[j].address < ce.address || (pe[j].address == ce.address && pe[j].type < ce.type)))
            j++;
        // The tag must agree too: an address that now carries a different tag is not blended with
        // its former contents.
        if (j >= set->count[p] || pe[j].address != ce.address || pe[j].type != ce.type || pe[j].tag != ce.tag) {
            unmatched++;
            continue;
        }
        if (!pair_passes(pe[j], ce, gap, limits)) {
            rejected++;
            continue;
        }
        set->matches[set->match_count][0] = j;
        set->matches[set->match_count][1] = i;
        set->match_count++;
    }
    if (stats) *stats = MotionPrepareStats{set->count[c], set->match_count, rejected, unmatched, gap};
    return int(set->match_count);
}

// Writes only the matched entries; the others keep what guest memory holds. The captures are not
// changed, so it can be called again with another phase. Phase 0 gives the previous frame and 1
// the current one.
void psx_motion_apply(MotionSet* set, double phase) {
    if (!set) return;
    const uint32_t c = set->current, p = c ^ 1;
    for (uint32_t m = 0; m < set->match_count; m++) {
        const MotionEntry& pe = set->entries[p][set->matches[m][0]];
        const MotionEntry& ce = set->entries[c][set->matches[m][1]];
        int32_t v[12];
        blend_entry(pe, ce, phase, v);
        write_value(ce.type, ce.address, v);
    }
}

// Returns -1 when the current capture has no such entry, 0 with its captured value when it has no
// match, and 1 with the blended value. out must hold a 32-byte MATRIX for types 1, 2 and 7, one
// word for type 6, and three words for the rest, halfword types included.
int psx_motion_blend_at(MotionSet* set, unsigned type, uint32_t address, double phase, void* out) {
    if (!set || !out) return -1;
    const uint32_t c = set->current;
    if (!set->valid[c]) return -1;
    const MotionEntry* found = nullptr;
    int32_t v[12];
    int result = 0;
    // Before sorting, the whole list is scanned and the last hit kept, the same record that
    // sort_capture would keep.
    if (!set->sorted[c]) {
        for (uint32_t i = 0; i < set->count[c]; i++) {
            const MotionEntry& e = set->entries[c][i];
            if (e.address == address && e.type == type) found = &e;
        }
        if (!found) return -1;
        std::memcpy(v, found->data, sizeof v);
    } else {
        const MotionEntry* e = set->entries[c];
        const MotionEntry key{address, 0, 0, uint8_t(type), {}};
        // Comparing address and type is enough, as sorting has left one entry for each such pair.
        const MotionEntry* at =
            std::lower_bound(e, e + set->count[c], key, [](const MotionEntry& a, const MotionEntry& b) {
                return a.address != b.address ? a.address < b.address : a.type < b.type;
            });
        if (at == e + set->count[c] || at->address != address || at->type != type) return -1;
        found = at;
        std::memcpy(v, found->data, sizeof v);
        const uint32_t index = uint32_t(at - e);
        for (uint32_t m = 0; m < set->match_count; m++)
            if (set->matches[m][1] == index) {
                blend_entry(set->entries[c ^ 1][set->matches[m][0]], *found, phase, v);
                result = 1;
                break;
            }
    }
    if (type == 1 || type == 2 || type == 7) {
        MATRIX m{};
        for (int i = 0; i < 9; i++) m.m[i / 3][i % 3] = int16_t(v[i]);
        for (int i = 0; i < 3; i++) m.t[i] = type == 7 ? 0 : v[9 + i];
        std::memcpy(out, &m, sizeof m);
    } else if (type == 6) {
        std::memcpy(out, v, 4);
    } else {
        std::memcpy(out, v, 12);
    }
    return result;
}

void psx_motion_read_matrix(uint32_t address, MATRIX* out) {
    if (!out) return;
    int32_t d[12];
    read_value(1, address, d);
    *out = MATRIX{};
    for (int i = 0; i < 9; i++) out->m[i / 3][i % 3] = int16_t(d[i]);
    for (int i = 0; i < 3; i++) out->t[i] = d[9 + i];
}

// Without write_rotation it writes as type 2, so the rotation in guest memory stays as it is.
void psx_motion_write_matrix(uint32_t address, const MATRIX* in, int write_rotation) {
    if (!in) return;
    int32_t d[12];
    for (int i = 0; i < 9; i++) d[i] = in->m[i / 3][i % 3];
    for (int i = 0; i < 3; i++) d[9 + i] = in->t[i];
    write_value(write_rotation ? 1 : 2, address, d);
}

int psx_motion_blend_matrix(const MATRIX* a, const MATRIX* b, double phase, double max_angle, MATRIX* out) {
    if (!a || !b || !out) return 0;
    int32_t ra[9], rb[9], ro[9];
    for (int i = 0; i < 9; i++) ra[i] = a->m[i / 3][i % 3], rb[i] = b->m[i / 3][i % 3];
    // Built in a local copy, so out may be the same matrix as a or b. If the rotations cannot be
    // blended, out receives b whole, its translation included, and the result is 0.
    MATRIX r = *b;
    if (!blend_rotation(ra, rb, phase, max_angle, ro)) {
        *out = r;
        return 0;
    }
    for (int i = 0; i < 9; i++) r.m[i / 3][i % 3] = int16_t(ro[i]);
    for (int i = 0; i < 3; i++) r.t[i] = lerp(a->t[i], b->t[i], phase);
    *out = r;
    return 1;
}

// 32-bit FNV-1a over the twelve bytes of a, b and c, lowest byte first. The order of the arguments
// matters, and the result can serve as a tag for psx_motion_track.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t v : {a, b, c})
        for (int i = 0; i < 4; i++) h = (h ^ ((v >> (8 * i)) & 0xFFu)) * 16777619u;
    return h;
}
