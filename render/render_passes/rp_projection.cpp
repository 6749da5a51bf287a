// Projection histories: RTPS/RTPT records of two guest frames, paired by a key of call site,
// command and vertex inputs, and replayed inside in-between passes with blended matrices.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/gte.h"
#include "render/render_passes/render_pass_projection.h"

// Records the rotation and translation loaded at each RTPS or RTPT command of a guest frame and
// lends in-between passes a matrix blended from two such frames. Starting a capture moves the last
// frame into the previous list, the hook fills the current one, and ending it pairs the two by
// key. During a replay the hook finds the same command among the current records and writes the
// blend into the GTE registers. One history is active at a time through s_active and the global
// hook, so each begin needs its end before another history takes over.
struct Projection {
    uint64_t key;
    uint32_t vertices[6];
    uint32_t call_site, command;
    MATRIX matrix, previous;
    uint8_t paired;
};

struct ProjectionHistory {
    uint32_t capacity = 0;
    std::vector<Projection> current, previous;
    // Maps a key to positions in one of the two lists: in previous while a capture is being
    // paired, in current afterwards for replay.
    std::unordered_map<uint64_t, std::vector<uint32_t>> index;
    // Marks records already taken, so repeated commands with identical inputs are matched one to
    // one.
    std::vector<uint8_t> used;
    uint32_t captured = 0, matched = 0, moved = 0, unmatched = 0, rejected = 0, overflowed = 0, replayed = 0;
    // matchable tells the next capture that the list it will inherit is complete and not empty.
    uint8_t capturing = 0, replaying = 0, matchable = 0;
    double phase = 1.0;
};

namespace {

constexpr unsigned kMaxCapacity = 262144;
constexpr double kMaxTurn = 1.2;

// Lists the live histories so that a session reset can reach each of them.
std::vector<ProjectionHistory*> s_histories;
ProjectionHistory* s_active = nullptr;

int hook(CPUState* cpu, unsigned command, bool) { return psx_projection_command(cpu, command); }

void activate(ProjectionHistory* h) {
    s_active = h;
    g_psx_projection_command = hook;
}

// A history that is not the active one is ignored, so ending it cannot unhook the one now in use.
void deactivate(ProjectionHistory* h) {
    if (s_active != h) return;
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

bool is_rtpt(uint32_t command) { return (command & 0x3F) == 0x30; }

// FNV-style mixing of whole words. RTPS reads one vertex and RTPT three, so the last four words
// count only for RTPT.
uint64_t key_of(const Projection& p) {
    uint64_t h = 0x14650FB0739D0383ull;
    auto mix = [&](uint32_t v) { h = (h ^ v) * 0x100000001B3ull; };
    mix(p.call_site);
    mix(p.command);
    mix(p.vertices[0]);
    mix(p.vertices[1]);
    if (is_rtpt(p.command))
        for (int i = 2; i < 6; i++) mix(p.vertices[i]);
    return h;
}

Projection record_of(const CPUState* cpu, uint32_t command) {
    Projection p{};
    p.command = command;
    // Register 31 holds the return address. The mask drops the segment bits, so 0x80012340 and
    // 0x00012340 both give 0x00012340.
    p.call_site = cpu->gpr[31] & 0x1FFFFFFFu;
    // Each vertex takes two GTE data registers. For RTPS the other four words stay zero from the
    // initialiser, which lets same_inputs compare the whole array.
    const int n = is_rtpt(command) ? 6 : 2;
    for (int i = 0; i < n; i++) p.vertices[i] = Kestrivel::GTE::gte_mfc2(&cpu->gte, static_cast<unsigned char>(i));
    std::memcpy(p.matrix.m, cpu->gte.RT, sizeof p.matrix.m);
    std::memcpy(p.matrix.t, cpu->gte.TR, sizeof p.matrix.t);
    p.key = key_of(p);
    return p;
}

// The fields are compared as well as the key, because different inputs can hash to the same value.
bool same_inputs(const Projection& a, const Projection& b) {
    return a.key == b.key && a.call_site == b.call_site && a.command == b.command &&
           std::memcmp(a.vertices, b.vertices, sizeof a.vertices) == 0;
}

bool same_matrix(const MATRIX& a, const MATRIX& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

void write_matrix(CPUState* cpu, const MATRIX& m) {
    std::memcpy(cpu->gte.RT, m.m, sizeof m.m);
    std::memcpy(cpu->gte.TR, m.t, sizeof m.t);
}

void index_over(ProjectionHistory* h, const std::vector<Projection>& records) {
    h->index.clear();
    for (uint32_t i = 0; i < records.size(); i++) h->index[records[i].key].push_back(i);
}

void clear_counters(ProjectionHistory* h) {
    h->captured = h->matched = h->moved = h->unmatched = h->rejected = h->overflowed = h->replayed = 0;
}

// Squared distance used to rank candidates. A translation difference of 3 on one axis adds 9, as
// does a difference of 12 in one rotation entry, since 144 / 16 = 9.
double distance(const MATRIX& a, const MATRIX& b) {
    double d = 0.0;
    for (int i = 0; i < 3; i++) d += (double(a.t[i]) - double(b.t[i])) * (double(a.t[i]) - double(b.t[i]));
    for (int i = 0; i < 9; i++) {
        const double e = double(a.m[i / 3][i % 3]) - double(b.m[i / 3][i % 3]);
        d += e * e / 16.0;
    }
    return d;
}

}  // namespace

ProjectionHistory* psx_projection_create(unsigned capacity) {
    if (capacity < 1 || capacity > kMaxCapacity) return nullptr;
    ProjectionHistory* h = new (std::nothrow) ProjectionHistory;
    if (!h) return nullptr;
    try {
        h->capacity = capacity;
        // Both lists get their full capacity here and keep it through the swaps, so recording a
        // command does not reallocate.
        h->current.reserve(capacity);
        h->previous.reserve(capacity);
        // Registered last: if an allocation throws, the history deleted below is not yet in the
        // list.
        s_histories.push_back(h);
    } catch (const std::bad_alloc&) {
        delete h;
        return nullptr;
    }
    return h;
}

void psx_projection_destroy(ProjectionHistory* history) {
    if (!history) return;
    // Unhooks the history first; otherwise the command hook could still reach it after the delete.
    psx_projection_invalidate(history);
    s_histories.erase(std::remove(s_histories.begin(), s_histories.end(), history), s_histories.end());
    delete history;
}

void psx_projection_invalidate(ProjectionHistory* history) {
    if (!history) return;
    deactivate(history);
    history->current.clear();
    history->previous.clear();
    history->index.clear();
    history->used.clear();
    clear_counters(history);
    history->capturing = history->replaying = history->matchable = 0;
}

void psx_projection_reset_session() {
    for (ProjectionHistory* h : s_histories) psx_projection_invalidate(h);
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

void psx_projection_capture_begin(ProjectionHistory* history) {
    if (!history || g_psx_render_pass_active) return;
    std::swap(history->previous, history->current);
    history->current.clear();
    history->capturing = 1;
    history->replaying = 0;
    clear_counters(history);
    activate(history);
}

void psx_projection_capture_end(ProjectionHistory* history, int frame_gap, double max_move) {
    if (!history) return;
    history->capturing = 0;
    deactivate(history);
    ProjectionHistory& h = *history;
    h.captured = uint32_t(h.current.size());
    h.index.clear();
    // The list was cut short at capacity, so nothing is paired and the next capture may not pair
    // against it either.
    if (h.overflowed) {
        h.unmatched = h.captured;
        h.matchable = 0;
    } else if (!h.matchable || frame_gap < 1 || frame_gap > 8) {
        h.unmatched = h.captured;
        h.matchable = !h.current.empty();
    } else {
        index_over(history, h.previous);
        h.used.assign(h.previous.size(), 0);
        for (Projection& p : h.current) {
            p.paired = 0;
            int best = -1;
            double best_distance = 0.0;
            const auto it = h.index.find(p.key);
            if (it != h.index.end())
                for (uint32_t i : it->second) {
                    const Projection& q = h.previous[i];
                    if (h.used[i] || !same_inputs(p, q)) continue;
                    const double d = distance(q.matrix, p.matrix);
                    // The strict comparison keeps the earliest record when two candidates are
                    // equally near.
                    if (best < 0 || d < best_distance) best = int(i), best_distance = d;
                }
            if (best < 0) {
                h.unmatched++;
                continue;
            }
            // Taken before the tests below, so a rejected pair uses up its previous record too.
            h.used[size_t(best)] = 1;
            p.previous = h.previous[size_t(best)].matrix;
            bool close = true;
            // The limit applies to each axis and grows with the gap: with frame_gap 2 and max_move
            // 100, a shift of 200 passes and 201 is rejected.
            for (int i = 0; i < 3; i++)
                if (std::abs(double(p.matrix.t[i]) - double(p.previous.t[i])) > double(frame_gap) * max_move)
                    close = false;
            MATRIX scratch{};
            // A trial blend at the midpoint shows whether the two matrices can be blended within
            // kMaxTurn; its result is thrown away.
            if (close && psx_motion_blend_matrix(&p.previous, &p.matrix, 0.5, kMaxTurn, &scratch)) {
                p.paired = 1;
                h.matched++;
                if (!same_matrix(p.previous, p.matrix)) h.moved++;
            } else {
                h.rejected++;
            }
        }
        h.matchable = !h.current.empty();
    }
    // From here on the index points into the current list, which is the one replay searches.
    index_over(history, h.current);
}

void psx_projection_replay_begin(ProjectionHistory* history, unsigned phase_q16) {
    if (!history || !g_psx_render_pass_active) return;
    history->replaying = 1;
    history->capturing = 0;
    // Marks are cleared at each replay, so several passes can walk the same captured frame.
    history->used.assign(history->current.size(), 0);
    history->replayed = 0;
    // Converts 16.16 fixed point to a fraction and caps it at one: 16384 gives 0.25, and 70000
    // gives 1.0.
    history->phase = double(std::min(phase_q16, 65536u)) / 65536.0;
    activate(history);
}

void psx_projection_replay_end(ProjectionHistory* history) {
    if (!history) return;
    history->replaying = 0;
    deactivate(history);
}

void psx_projection_stats(const ProjectionHistory* history, ProjectionStats* out) {
    if (!out) return;
    *out = ProjectionStats{};
    if (!history) return;
    *out = ProjectionStats{history->captured, history->matched,    history->moved,   history->unmatched,
                           history->rejected, history->overflowed, history->replayed};
}

int psx_projection_command(CPUState* cpu, uint32_t command) {
    ProjectionHistory* h = s_active;
    const uint32_t op = command & 0x3F;
    // Only RTPS (0x01) and RTPT (0x30) are handled; 0 means the matrix registers were left as they
    // were.
    if (!h || !cpu || (op != 0x01 && op != 0x30)) return 0;
    // A replay whose pass has ended without a replay_end call unhooks itself at the first
    // projection command outside a pass.
    if (h->replaying && !g_psx_render_pass_active) {
        h->replaying = 0;
        deactivate(h);
        return 0;
    }
    const Projection p = record_of(cpu, command);
    if (h->capturing && !g_psx_render_pass_active) {
        // At capacity, further commands are counted but not stored; that count makes the end of
        // capture skip pairing.
        if (h->current.size() >= h->capacity) {
            h->overflowed++;
        } else {
            h->current.push_back(p);
        }
        return 0;
    }
    if (!h->replaying || !g_psx_render_pass_active) return 0;
    const auto it = h->index.find(p.key);
    if (it == h->index.end()) return 0;
    for (uint32_t i : it->second) {
        // Skipping taken records lets the second of two identical commands find the second record.
        if (i >= h->used.size() || h->used[i]) continue;
        const Projection& q = h->current[i];
        // The live matrix must equal the captured one bit for bit, so a command drawn with another
        // matrix is not overwritten.
        if (!same_inputs(p, q) || !same_matrix(p.matrix, q.matrix)) continue;
        h->used[i] = 1;
        // The record is already marked as used, but without a pair or any movement there is
        // nothing to blend.
        if (!q.paired || same_matrix(q.previous, q.matrix)) return 0;
        MATRIX out{};
        psx_motion_blend_matrix(&q.previous, &q.matrix, h->phase, kMaxTurn, &out);
        write_matrix(cpu, out);
        h->replayed++;
        return 1;
    }
    return 0;
}
