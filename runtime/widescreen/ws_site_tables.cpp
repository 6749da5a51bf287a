// The per-title cull-site tables: sorted address families searched by binary search, and the
// structured records that also name the instruction word expected at the site.
#include "runtime/widescreen/ws_site_tables.h"

#include <algorithm>

#include "platform/log.h"
#include "psx/widescreen_sites.h"
#include "runtime/widescreen/ws_internal.h"

// Setters copy the caller's lists into fixed arrays, cut each address to its low 29 bits and
// publish a count; the queries cut the pc the same way before comparing. Each site setter replaces
// its table whole, and an empty list disables it through a zero count. The address families and
// the backdrop sites answer on the pc alone, while the other site tables also require the
// instruction word, so a site doesn't match once other code is loaded there. Storing at least one
// site raises g_psx_ws_site_rules_on, and no setter here lowers it again.
int32_t g_psx_ws_site_rules_on = 0;
int32_t g_psx_ws_sxy_cull_n = 0;

namespace {

constexpr int kCap = 256;
// The low 29 bits are the physical address on the PlayStation, so the cached and uncached views of
// one instruction compare equal: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t kSite = 0x1FFFFFFFu;

// The first n entries must be in ascending order, because lookup halves the range on that
// assumption. Entries past n may be left over from an earlier, longer list.
struct AddressTable {
    uint32_t sites[kCap];
    int32_t n;
};

AddressTable ws_explicit_screen_x, ws_explicit_bias, ws_explicit_slti, ws_explicit_range, ws_explicit_bias_lower,
    ws_explicit_slti_lower, ws_explicit_negsub, ws_explicit_vxrange, ws_explicit_depth, ws_explicit_plane_nx,
    ws_explicit_xclip_load, ws_explicit_bltz, ws_explicit_bgez, ws_explicit_branch_keep, ws_explicit_clip_edge_x_load;
int32_t ws_clip_edge_width = 320;

WsMaskedRejectRecord ws_masked_reject_sites[kCap];
int32_t ws_masked_reject_n = 0;
WsSiteRecord ws_packed_x_sites[kCap];
int32_t ws_packed_x_n = 0;
WsCullKeepRecord ws_cull_keep_sites[kCap];
int32_t ws_cull_keep_n = 0;
WsCullScaleRecord ws_cull_scale_sites[kCap];
int32_t ws_cull_scale_n = 0;
WsSiteRecord ws_angle_sites[kCap];
int32_t ws_angle_n = 0;

// Describes a group of 3 or 4 vertex instructions plus one further site, each with the word
// expected in memory. All four slots are filled, but only the first count of them are read.
struct SxyRecord {
    uint32_t count;
    uint32_t addresses[4], expected[4], regs[4];
    uint32_t site, site_expected;
};
SxyRecord ws_sxy_cull_sites[64];

// Parallel arrays: index i names one site and its expected word.
uint32_t ws_signed_bound_addr[64], ws_signed_bound_expected[64];
int32_t ws_signed_bound_count = 0;
uint32_t ws_backdrop_sites[16];
int32_t ws_backdrop_site_n = 0;

// Only the first two entries count at the start. These defaults hold until a caller passes a
// non-empty list.
uint32_t ws_cull_w_imms[8] = {320, 321};
int32_t ws_cull_w_n = 2;
uint32_t ws_cull_h_imms[8] = {224, 241};
int32_t ws_cull_h_n = 2;

// Compares rather than subtracts, as a difference of two unsigned values could wrap when returned
// as an int.
int ws_explicit_cmp_u32(const void* a, const void* b) {
    const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Only ever sets the flag, so clearing one table can't switch off rules that another table still
// needs.
void note_live(int n) {
    if (n > 0) g_psx_ws_site_rules_on = 1;
}

// Masks, sorts and removes duplicates, then returns the number of distinct sites. The list
// 0x80010008, 0x00010004, 0xA0010008 becomes 0x10004, 0x10008 and returns 2. A null list or a
// negative count empties the table.
int ws_explicit_store(AddressTable& t, const uint32_t* list, int n, const char* family) {
    if (n < 0 || !list) {
        t.n = 0;
        return 0;
    }
    if (n > kCap) {
        platform::log_raw(
            "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
            "interpreted "
            "code\n",
            family, n, kCap);
        // The cut comes before the sort, so the first 256 sites in the caller's order survive, not
        // the 256 lowest.
        n = kCap;
    }
    // Masking has to come before the sort: two views of one address would otherwise sort apart and
    // escape the duplicate removal.
    for (int i = 0; i < n; i++) t.sites[i] = list[i] & kSite;
    std::qsort(t.sites, static_cast<size_t>(n), sizeof(uint32_t), ws_explicit_cmp_u32);
    const int kept = static_cast<int>(std::unique(t.sites, t.sites + n) - t.sites);
    t.n = kept;
    note_live(kept);
    return kept;
}

// Finds the first entry not below pc. With sites 0x10004, 0x10008, 0x10010 and pc 0x80010008, the
// range shrinks from 0..3 to 0..1 to 1..1, and entry 1 equals the masked pc, giving 1.
int lookup(const AddressTable& t, uint32_t pc) {
    pc &= kSite;
    uint32_t lo = 0, hi = static_cast<uint32_t>(t.n);
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (t.sites[mid] < pc)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo equals n when the table is empty or pc lies above every site, so the bound is tested
    // before the entry is read.
    return lo < static_cast<uint32_t>(t.n) && t.sites[lo] == pc ? 1 : 0;
}

int clamp_count(int n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }

}  // namespace

int gpu_ws_set_cull_screen_x_sites(const uint32_t* list, int n) {
    return ws_explicit_store(ws_explicit_screen_x, list, n, "screen_x_sites");
}

// Replaces three families at once but returns only the number kept for range.
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_n, const uint32_t* slti, int slti_n,
                                   const uint32_t* range, int range_n) {
    ws_explicit_store(ws_explicit_bias, bias, bias_n, "bias_sites");
    ws_explicit_store(ws_explicit_slti, slti, slti_n, "slti_sites");
    return ws_explicit_store(ws_explicit_range, range, range_n, "range_sites");
}

// Doesn't go through ws_explicit_store: the excess over 256 is cut without a log line and
// duplicates stay. Duplicates don't change a lookup result, they only use up room.
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* list, int n) {
    AddressTable& t = ws_explicit_bias_lower;
    n = list ? clamp_count(n, kCap) : 0;
    for (int i = 0; i < n; i++) t.sites[i] = list[i] & kSite;
    std::qsort(t.sites, static_cast<size_t>(n), sizeof(uint32_t), ws_explicit_cmp_u32);
    t.n = n;
    note_live(n);
}

int gpu_ws_set_slti_lower_cull_sites(const uint32_t* list, int n) {
    return ws_explicit_store(ws_explicit_slti_lower, list, n, "slti_lower_sites");
}
int gpu_ws_set_negsub_cull_sites(const uint32_t* list, int n) {
    return ws_explicit_store(ws_explicit_negsub, list, n, "negsub_sites");
}
int gpu_ws_set_vxrange_cull_sites(const uint32_t* list, int n) {
    return ws_explicit_store(ws_explicit_vxrange, list, n, "vxrange_sites");
}
int gpu_ws_set_depth_cull_sites(const uint32_t* list, int n) {
    return ws_explicit_store(ws_explicit_depth, list, n, "depth_sites");
}
int gpu_ws_set_plane_nx_sites(const uint32_t* list, int n) {
    return ws_explicit_store(ws_explicit_plane_nx, list, n, "plane_nx_sites");
}
int gpu_ws_set_xclip_load_sites(const uint32_t* list, int n) {
    return ws_explicit_store(ws_explicit_xclip_load, list, n, "xclip_load_sites");
}

// Returns only the number kept for the keep family; the other two counts are not reported.
int gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_n, const uint32_t* bgez, int bgez_n,
                                 const uint32_t* keep, int keep_n) {
    ws_explicit_store(ws_explicit_bltz, bltz, bltz_n, "bltz_sites");
    ws_explicit_store(ws_explicit_bgez, bgez, bgez_n, "bgez_sites");
    return ws_explicit_store(ws_explicit_branch_keep, keep, keep_n, "branch_keep_sites");
}

void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* list, int n, int width) {
    ws_explicit_store(ws_explicit_clip_edge_x_load, list, n, "clip_edge_x_load_sites");
    // A width of 0 selects the default of 320, even if an earlier call had set another width.
    ws_clip_edge_width = width != 0 ? width : 320;
}

int psx_ws_clip_edge_width() { return ws_clip_edge_width; }

int psx_ws_is_cull_screen_x_site(uint32_t pc) { return lookup(ws_explicit_screen_x, pc); }
int psx_ws_is_cull_bias_site(uint32_t pc) { return lookup(ws_explicit_bias, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return lookup(ws_explicit_slti, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return lookup(ws_explicit_range, pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return lookup(ws_explicit_bias_lower, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return lookup(ws_explicit_slti_lower, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return lookup(ws_explicit_negsub, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return lookup(ws_explicit_vxrange, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return lookup(ws_explicit_depth, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return lookup(ws_explicit_plane_nx, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return lookup(ws_explicit_xclip_load, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return lookup(ws_explicit_bltz, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return lookup(ws_explicit_bgez, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return lookup(ws_explicit_branch_keep, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return lookup(ws_explicit_clip_edge_x_load, pc); }

// ---- structured tables ----

void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks, int n) {
    // Logged before the clamp, which would lose the caller's real count.
    if (n > kCap)
        platform::log_raw(
            "[widescreen] masked_reject: %d sites exceed the cap of %d; sites past the cap keep the game's own test\n",
            n, kCap);
    // One missing array makes the count 0, which empties the table instead of leaving the old
    // records in force.
    n = (addresses && expected && masks) ? clamp_count(n, kCap) : 0;
    for (int i = 0; i < n; i++) ws_masked_reject_sites[i] = {addresses[i] & kSite, expected[i], masks[i]};
    ws_masked_reject_n = n;
    note_live(n);
}

void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* expected, int n) {
    n = (addresses && expected) ? clamp_count(n, kCap) : 0;
    for (int i = 0; i < n; i++) ws_packed_x_sites[i] = {addresses[i] & kSite, expected[i]};
    ws_packed_x_n = n;
    note_live(n);
}

void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* results, int n) {
    n = (addresses && expected && results) ? clamp_count(n, kCap) : 0;
    // Any nonzero result is stored as 1, so readers can rely on 0 or 1.
    for (int i = 0; i < n; i++) ws_cull_keep_sites[i] = {addresses[i] & kSite, expected[i], results[i] != 0 ? 1 : 0};
    ws_cull_keep_n = n;
    note_live(n);
}

// The operand is reduced to 0 or 1, while the half extent is stored as given.
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* operands,
                                 const int32_t* half_extents, int n) {
    n = (addresses && expected && operands && half_extents) ? clamp_count(n, kCap) : 0;
    for (int i = 0; i < n; i++)
        ws_cull_scale_sites[i] = {addresses[i] & kSite, expected[i], operands[i] != 0 ? 1 : 0, half_extents[i]};
    ws_cull_scale_n = n;
    note_live(n);
}

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int n) {
    n = (addresses && expected) ? clamp_count(n, kCap) : 0;
    for (int i = 0; i < n; i++) ws_angle_sites[i] = {addresses[i] & kSite, expected[i]};
    ws_angle_n = n;
    // Statistics restart with every new list, an empty one included.
    ws_angle_stats_clear();
    note_live(n);
}

void gpu_ws_set_sxy_cull_sites(const uint32_t* counts, const uint32_t* addresses4, const uint32_t* expected4,
                               const uint32_t* registers4, const uint32_t* site_addresses,
                               const uint32_t* site_expected, int n) {
    int kept = 0;
    if (counts && addresses4 && expected4 && registers4 && site_addresses && site_expected) {
        // The limit applies to the entries read, before unsuitable ones are dropped. Of 70 entries
        // the last 6 are ignored even if some of the first 64 are skipped.
        n = clamp_count(n, 64);
        for (int i = 0; i < n; i++) {
            // Skipped entries leave no gap, because kept advances only for stored records.
            if (counts[i] != 3 && counts[i] != 4) continue;
            SxyRecord& r = ws_sxy_cull_sites[kept++];
            r.count = counts[i];
            // The arrays hold four values per record, so vertex 1 of record 2 is at index 9. A
            // record with count 3 must still supply its fourth slot, since it is copied too.
            for (int k = 0; k < 4; k++) {
                r.addresses[k] = addresses4[4 * i + k] & kSite;
                r.expected[k] = expected4[4 * i + k];
                r.regs[k] = registers4[4 * i + k] & 31u;
            }
            r.site = site_addresses[i] & kSite;
            r.site_expected = site_expected[i];
        }
    }
    g_psx_ws_sxy_cull_n = kept;
    note_live(kept);
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int n) {
    n = (addresses && expected) ? clamp_count(n, 64) : 0;
    for (int i = 0; i < n; i++) {
        ws_signed_bound_addr[i] = addresses[i] & kSite;
        ws_signed_bound_expected[i] = expected[i];
    }
    ws_signed_bound_count = n;
    note_live(n);
}

void psx_ws_set_backdrop_sites(const uint32_t* addresses, int n) {
    // Cleared first, so the early return for a null or empty list leaves no backdrop sites.
    ws_backdrop_site_n = 0;
    if (!addresses || n <= 0) return;
    n = std::min(n, 16);
    for (int i = 0; i < n; i++) ws_backdrop_sites[i] = addresses[i] & kSite;
    ws_backdrop_site_n = n;
    note_live(n);
}

// The two lists are independent, and a null or empty one keeps its current values instead of
// clearing them. At most the first 8 values are taken.
void gpu_ws_set_cull_imms(const uint32_t* w_list, int w_n, const uint32_t* h_list, int h_n) {
    if (w_list && w_n > 0) {
        ws_cull_w_n = std::min(w_n, 8);
        std::copy(w_list, w_list + ws_cull_w_n, ws_cull_w_imms);
    }
    if (h_list && h_n > 0) {
        ws_cull_h_n = std::min(h_n, 8);
        std::copy(h_list, h_list + ws_cull_h_n, ws_cull_h_imms);
    }
}

int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn) {
    pc &= kSite;
    for (int i = 0; i < ws_signed_bound_count; i++)
        if (ws_signed_bound_addr[i] == pc && ws_signed_bound_expected[i] == insn) return 1;
    return 0;
}

int psx_ws_is_backdrop_site(uint32_t pc) {
    pc &= kSite;
    for (int i = 0; i < ws_backdrop_site_n; i++)
        if (ws_backdrop_sites[i] == pc) return 1;
    return 0;
}

int psx_ws_is_cull_w_imm(uint32_t imm) {
    for (int i = 0; i < ws_cull_w_n; i++)
        if (ws_cull_w_imms[i] == imm) return 1;
    return 0;
}

int ws_is_cull_h_imm(uint32_t imm) {
    for (int i = 0; i < ws_cull_h_n; i++)
        if (ws_cull_h_imms[i] == imm) return 1;
    return 0;
}

// Finds the record with a vertex at pc, confirms that the rest of its group is in memory, and
// returns that vertex's register number, or 0 when no record holds. read_word is called only after
// pc and insn have matched, so it must not be null once records exist.
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t insn, uint32_t (*read_word)(uint32_t)) {
    pc &= kSite;
    for (int i = 0; i < g_psx_ws_sxy_cull_n; i++) {
        const SxyRecord& r = ws_sxy_cull_sites[i];
        int k = -1;
        for (uint32_t v = 0; v < r.count; v++)
            if (r.addresses[v] == pc && r.expected[v] == insn) {
                k = static_cast<int>(v);
                break;
            }
        if (k < 0) continue;
        bool ok = read_word(r.site) == r.site_expected;
        // Vertex k is skipped because its word was already compared through insn. The loop ends at
        // the first mismatch.
        for (uint32_t j = 0; ok && j < r.count; j++)
            if (static_cast<int>(j) != k && read_word(r.addresses[j]) != r.expected[j]) ok = false;
        // A failed check moves on to the next record, so several groups may share a pc and be told
        // apart by their other words.
        if (ok) return r.regs[k];
    }
    return 0;
}

// The pointer leads into the live table, and the next call of the setter overwrites the record in
// place. The other find functions below share this rule.
const WsMaskedRejectRecord* ws_find_masked_reject(uint32_t pc, uint32_t insn) {
    return ws_first_match(ws_masked_reject_sites, ws_masked_reject_n, pc, insn);
}

const WsSiteRecord* ws_find_packed_x(uint32_t pc, uint32_t insn) {
    return ws_first_match(ws_packed_x_sites, ws_packed_x_n, pc, insn);
}

const WsCullKeepRecord* ws_find_cull_keep(uint32_t pc, uint32_t insn) {
    return ws_first_match(ws_cull_keep_sites, ws_cull_keep_n, pc, insn);
}

const WsCullScaleRecord* ws_find_cull_scale(uint32_t pc, uint32_t insn) {
    return ws_first_match(ws_cull_scale_sites, ws_cull_scale_n, pc, insn);
}

int ws_angle_site_match(uint32_t pc, uint32_t insn) {
    return ws_first_match(ws_angle_sites, ws_angle_n, pc, insn) != nullptr;
}
