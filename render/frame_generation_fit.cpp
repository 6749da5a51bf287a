// The camera fit between two recorded frames: GTE source vertices of the older and newer frame are
// paired per view, a rigid motion is found by random-sample consensus over Horn's closed-form
// rotation, and every newer vertex is classified for placement. The generator is fixed and seeded
// from the pair count, so the same frames always give the same fit (built without contraction).
#include "render/frame_generation_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct SrcVert {
    uint32_t id;
    float x, y, z, proj;
};

struct Pair {
    SrcVert newer;
    float ox, oy, oz;
};

// Ordering by id first puts the candidates for one id side by side for the binary searches. proj
// takes no part, so a search key can leave it at 0.
bool src_less(const SrcVert& a, const SrcVert& b) {
    if (a.id != b.id) return a.id < b.id;
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

bool src_same(const SrcVert& a, const SrcVert& b) { return a.id == b.id && a.x == b.x && a.y == b.y && a.z == b.z; }

// Collects the sourced vertices of one drawing area, sorted and without duplicates, so two
// triangles with a common edge give four entries instead of six and shared corners weigh no more
// in the fit.
void gather(const FgPrimList* list, uint32_t key, std::vector<SrcVert>* out) {
    out->clear();
    for (uint32_t i = 0; i < list->count; i++) {
        const FgPrim& p = list->items[i];
        if (p.area_hash != key) continue;
        for (int v = 0; v < 3; v++)
            if (p.src_id[v]) out->push_back({p.src_id[v], p.view[v][0], p.view[v][1], p.view[v][2], p.proj[v]});
    }
    std::sort(out->begin(), out->end(), src_less);
    out->erase(std::unique(out->begin(), out->end(), src_same), out->end());
}

double dist(double ax, double ay, double az, double bx, double by, double bz) {
    const double dx = ax - bx, dy = ay - by, dz = az - bz;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Maps an older point into the newer frame: rotate by q (w, x, y, z) first, then add t.
struct Motion {
    double q[4];
    double t[3];
};

// Horn's absolute orientation: the largest eigenvector of the symmetric 4x4 matrix, by Jacobi.
void fit_motion(const Pair* const* set, int n, Motion* m) {
    // Both point sets are centred on their means, which takes the translation out of the problem;
    // it is recovered from the same means at the end.
    double co[3] = {}, cn[3] = {};
    for (int i = 0; i < n; i++) {
        co[0] += set[i]->ox, co[1] += set[i]->oy, co[2] += set[i]->oz;
        cn[0] += set[i]->newer.x, cn[1] += set[i]->newer.y, cn[2] += set[i]->newer.z;
    }
    for (int k = 0; k < 3; k++) co[k] /= n, cn[k] /= n;
    // Sum of products with the older frame in the rows and the newer in the columns. Swapping the
    // two would give the inverse rotation.
    double s[3][3] = {};
    for (int i = 0; i < n; i++) {
        const double a[3] = {set[i]->ox - co[0], set[i]->oy - co[1], set[i]->oz - co[2]};
        const double b[3] = {set[i]->newer.x - cn[0], set[i]->newer.y - cn[1], set[i]->newer.z - cn[2]};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) s[r][c] += a[r] * b[c];
    }
    double a[4][4] = {
        {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
        {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
        {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
        {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int sweep = 0; sweep < 50; sweep++) {
        double off = 0.0;
        for (int p = 0; p < 4; p++)
            for (int q = p + 1; q < 4; q++) off += a[p][q] * a[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 4; p++)
            for (int q = p + 1; q < 4; q++) {
                if (std::fabs(a[p][q]) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // The smaller of the two possible tangents, so a step never turns by more than 45
                // degrees. With equal diagonal elements theta is 0, t is 1, and c and sn are both
                // about 0.707.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
                for (int k = 0; k < 4; k++) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - sn * akq;
                    a[k][q] = sn * akp + c * akq;
                }
                for (int k = 0; k < 4; k++) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - sn * aqk;
                    a[q][k] = sn * apk + c * aqk;
                }
                for (int k = 0; k < 4; k++) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - sn * vkq;
                    v[k][q] = sn * vkp + c * vkq;
                }
            }
    }
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (a[i][i] > a[best][best]) best = i;
    double len = 0.0;
    for (int k = 0; k < 4; k++) len += v[k][best] * v[k][best];
    len = std::sqrt(len);
    // q and -q are the same rotation; this picks the one with w >= 0, as FgViewFit promises.
    const double sign = v[0][best] < 0.0 ? -1.0 : 1.0;
    for (int k = 0; k < 4; k++) m->q[k] = len > 0.0 ? sign * v[k][best] / len : (k == 0 ? 1.0 : 0.0);
    double r[9];
    q_to_m(m->q, r);
    for (int k = 0; k < 3; k++) m->t[k] = cn[k] - (r[3 * k] * co[0] + r[3 * k + 1] * co[1] + r[3 * k + 2] * co[2]);
}

// Turns the pixel tolerance into view-space units at the vertex's depth: with inlier_px 1, z 2000
// and proj 400 a pair may be off by just under 5 units. The lower bounds of 1 keep a tiny depth or
// proj from upsetting this.
bool is_inlier(const Pair& p, const double* r, const Motion& m, float inlier_px) {
    const double px = r[0] * p.ox + r[1] * p.oy + r[2] * p.oz + m.t[0];
    const double py = r[3] * p.ox + r[4] * p.oy + r[5] * p.oz + m.t[1];
    const double pz = r[6] * p.ox + r[7] * p.oy + r[8] * p.oz + m.t[2];
    const double dx = px - p.newer.x, dy = py - p.newer.y, dz = pz - p.newer.z;
    const double tol = inlier_px * std::max(std::fabs(double(p.newer.z)), 1.0) / std::max(double(p.newer.proj), 1.0);
    return tol * tol > dx * dx + dy * dy + dz * dz;
}

// flags may be null when only the count matters; otherwise it must already hold one entry per
// pair, because it is written by index.
int count_inliers(const std::vector<Pair>& pairs, const Motion& m, float inlier_px, std::vector<uint8_t>* flags) {
    double r[9];
    q_to_m(m.q, r);
    int n = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        const bool in = is_inlier(pairs[i], r, m, inlier_px);
        if (flags) (*flags)[i] = in;
        n += in;
    }
    return n;
}

// The fit of one view; pairs and their inlier flags stay for the classification.
void fit_view(const FgPrimList* older, const FgPrimList* newer, const FgCamParams* prm, FgViewFit* vf,
              std::vector<Pair>* pairs, std::vector<uint8_t>* inl) {
    std::vector<SrcVert> o, n;
    gather(older, vf->area_hash, &o);
    gather(newer, vf->area_hash, &n);
    vf->gathered = uint32_t(n.size());
    // Views that give up early still carry a valid rotation, the identity; fg_cam_fit has zeroed
    // the rest of the rotation and translation.
    vf->rotation[0] = 1.0;
    pairs->clear();
    for (const SrcVert& nv : n) {
        auto lo = std::lower_bound(o.begin(), o.end(), nv.id, [](const SrcVert& a, uint32_t id) { return a.id < id; });
        double d1 = -1.0, d2 = -1.0;
        const SrcVert* best = nullptr;
        for (auto it = lo; it != o.end() && it->id == nv.id; ++it) {
            const double d = dist(it->x, it->y, it->z, nv.x, nv.y, nv.z);
            if (!best || d < d1) {
                d2 = d1;
                d1 = d;
                best = &*it;
            } else if (d2 < 0.0 || d < d2) {
                d2 = d;
            }
        }
        // One id can have several positions, so a match needs to be the sole candidate or at most
        // half as far as the runner-up: distances 3 and 10 make a pair, 6 and 10 do not. Following
        // the order of n keeps pairs sorted for the search in fg_cam_fit.
        if (best && (d2 < 0.0 || d1 <= 0.5 * d2)) pairs->push_back({nv, best->x, best->y, best->z});
    }
    vf->pairs = uint32_t(pairs->size());
    inl->assign(pairs->size(), 0);
    if (int(pairs->size()) < prm->min_pairs) {
        vf->message = "few pairs";
        return;
    }
    if (prm->iterations < 1) {
        vf->message = "no consistent camera";
        return;
    }
    const uint32_t np = uint32_t(pairs->size());
    uint32_t x = np ^ 0x9e3779b9u;
    Motion best{};
    int best_n = -1;
    for (int it = 0; it < prm->iterations; it++) {
        uint32_t idx[3];
        for (uint32_t& i : idx) {
            // A linear congruential generator; its low bits repeat after short periods, so the
            // lowest eight are dropped before the remainder is taken.
            x = 1664525u * x + 1013904223u;
            i = (x >> 8) % np;
        }
        // Three different pairs are needed to fix a rigid motion. A draw with a repeat uses up its
        // iteration, so best_n can still be -1 after the loop.
        if (idx[0] == idx[1] || idx[0] == idx[2] || idx[1] == idx[2]) continue;
        const Pair* set[3] = {&(*pairs)[idx[0]], &(*pairs)[idx[1]], &(*pairs)[idx[2]]};
        Motion m{};
        fit_motion(set, 3, &m);
        const int c = count_inliers(*pairs, m, prm->inlier_px, nullptr);
        if (c > best_n) best_n = c, best = m;
    }
    if (best_n < 3) {
        vf->message = "no consistent camera";
        return;
    }
    // Refits on all current inliers rather than three samples, twice, since the motion from the
    // first pass may change which pairs agree. With fewer than three inliers the motion stays as
    // it is.
    for (int pass = 0; pass < 2; pass++) {
        count_inliers(*pairs, best, prm->inlier_px, inl);
        std::vector<const Pair*> set;
        for (size_t i = 0; i < pairs->size(); i++)
            if ((*inl)[i]) set.push_back(&(*pairs)[i]);
        if (set.size() > 2) fit_motion(set.data(), int(set.size()), &best);
    }
    // The last refit may have changed the motion, so the flags are made again; fg_cam_fit reads
    // them to tell camera from object vertices.
    vf->inliers = uint32_t(count_inliers(*pairs, best, prm->inlier_px, inl));
    std::memcpy(vf->rotation, best.q, sizeof best.q);
    std::memcpy(vf->translation, best.t, sizeof best.t);
    double median = 0.0;
    if (!n.empty()) {
        float zmin = n[0].z, zmax = n[0].z;
        for (const SrcVert& v : n) zmin = std::min(zmin, v.z), zmax = std::max(zmax, v.z);
        if (zmin >= zmax) {
            median = zmin;
        } else {
            // Approximates the median depth with 64 bins; the factor 63.999 keeps the deepest
            // vertex in bin 63. For depths 100 to 740 a bin is 10 wide, so reaching half the
            // vertices in bin 31 gives 31.5 * 10 + 100 = 415.
            uint32_t bins[64] = {};
            for (const SrcVert& v : n) bins[int((v.z - zmin) / (zmax - zmin) * 63.999)]++;
            uint32_t cum = 0;
            for (int i = 0; i < 64; i++) {
                cum += bins[i];
                if (uint64_t(cum) * 2 >= n.size()) {
                    median = (i + 0.5) * (double(zmax) - zmin) / 64.0 + zmin;
                    break;
                }
            }
        }
    }
    // The turn angle is twice acos(w), with min guarding against a w rounded above 1. The move is
    // judged against the median depth: with max_move 0.5 and a median of 400, more than 200 units
    // is too far.
    const double w = std::fabs(best.q[0]);
    const double move = std::sqrt(best.t[0] * best.t[0] + best.t[1] * best.t[1] + best.t[2] * best.t[2]);
    if (vf->inliers < vf->pairs * prm->min_inlier_share || int(vf->inliers) < prm->min_pairs)
        vf->message = "few inliers";
    else if (2.0 * std::acos(std::min(w, 1.0)) > prm->max_turn)
        vf->message = "camera turned too far";
    else if (median > 0.0 && move > median * prm->max_move)
        vf->message = "camera moved too far";
    else
        vf->ok = 1;
}

bool has_source(const FgPrim& p) { return p.src_id[0] || p.src_id[1] || p.src_id[2]; }

void reset_items(FgPlaceItem* items, uint32_t prims, int view) {
    for (uint32_t i = 0; i < 3 * prims; i++)
        if (view < 0 || items[i].view_index == view) items[i] = FgPlaceItem{0, -1, 0, 0, 0.0f, 0.0f, 0.0f};
}

}  // namespace

uint32_t fg_hash(uint32_t seed, const uint32_t* words, int count) {
    uint32_t h = seed;
    for (int i = 0; i < count; i++)
        for (int b = 0; b < 4; b++) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

void fg_prims_reset(FgPrimList* list) { list->count = 0; }

void fg_prims_free(FgPrimList* list) {
    std::free(list->items);
    *list = FgPrimList{};
}

int fg_prims_add(FgPrimList* list, const FgPrim* prim) {
    if (list->count == list->capacity) {
        const uint32_t cap = list->capacity ? list->capacity * 2 : 1024;
        // The result goes into a local first, so on failure the list still owns its old block. A
        // zeroed list works too, because realloc of null allocates.
        void* grown = std::realloc(list->items, size_t(cap) * sizeof(FgPrim));
        if (!grown) return 0;
        list->items = static_cast<FgPrim*>(grown);
        list->capacity = cap;
    }
    list->items[list->count++] = *prim;
    return 1;
}

// The values follow the field order of FgCamParams. max_turn is in radians; 0.35 is about 20
// degrees.
void fg_cam_defaults(FgCamParams* p) { *p = FgCamParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0}; }

// Without unit length the result would not be a pure rotation. A quarter turn about z, q = (0.707,
// 0, 0, 0.707), gives about m[0] = 0, m[1] = -1, m[3] = 1.
void q_to_m(const double* q, double* m) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - w * z), m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y), m[7] = 2 * (y * z + w * x), m[8] = 1 - 2 * (x * x + y * y);
}

// Groups the newer triangles into views by area_hash, fits each view, marks the vertices of fitted
// views, then settles triangles with mixed kinds. After a return of 0 the items of all newer
// triangles are at kind 0.
int fg_cam_fit(const FgPrimList* older, const FgPrimList* newer, const FgCamParams* prm, FgCamFit* res,
               FgPlaceItem* items) {
    *res = FgCamFit{};
    res->mode = prm->mode;
    res->prims = newer->count;
    res->message = "";
    if (!newer->count) {
        res->message = "no projections";
        return 0;
    }
    reset_items(items, newer->count, -1);
    uint32_t tris[4] = {};
    for (uint32_t i = 0; i < newer->count; i++) {
        const FgPrim& p = newer->items[i];
        if (!has_source(p)) continue;
        uint32_t v = 0;
        while (v < res->views && res->view_fit[v].area_hash != p.area_hash) v++;
        if (v == res->views) {
            if (res->views == 4) {
                res->message = "too many views";
                return 0;
            }
            res->view_fit[v].area_hash = p.area_hash;
            std::memcpy(res->view_fit[v].area, p.area, sizeof p.area);
            res->views++;
        }
        tris[v]++;
    }
    if (!res->views) {
        res->message = "no projections";
        return 0;
    }
    bool ok = true, any_ok = false;
    std::vector<Pair> pairs;
    std::vector<uint8_t> inl;
    for (uint32_t v = 0; v < res->views; v++) {
        FgViewFit& vf = res->view_fit[v];
        vf.message = "";
        fit_view(older, newer, prm, &vf, &pairs, &inl);
        if (!vf.ok) {
            // A failed view spoils the result only if it has at least min_pairs sourced triangles;
            // the vertices of a smaller one just stay unchanged. The first such failure supplies
            // the message.
            if (int(tris[v]) >= prm->min_pairs && ok) {
                ok = false;
                res->message = vf.message;
            }
            continue;
        }
        any_ok = true;
        for (uint32_t i = 0; i < newer->count; i++) {
            const FgPrim& p = newer->items[i];
            if (p.area_hash != vf.area_hash) continue;
            for (int k = 0; k < 3; k++) {
                if (!p.src_id[k]) continue;
                FgPlaceItem& it = items[3 * i + k];
                it.kind = 1;
                it.view_index = int8_t(v);
                const SrcVert key{p.src_id[k], p.view[k][0], p.view[k][1], p.view[k][2], 0.0f};
                auto at = std::lower_bound(pairs.begin(), pairs.end(), key,
                                           [](const Pair& a, const SrcVert& b) { return src_less(a.newer, b); });
                if (at == pairs.end() || !src_same(at->newer, key)) continue;
                it.paired = 1;
                const double d = dist(at->ox, at->oy, at->oz, key.x, key.y, key.z);
                // An outlier pair is taken as a moving object if its older position is near
                // enough: at z 400 and slack 0.25, within 101 units. A longer jump stays with the
                // camera.
                if (!inl[size_t(at - pairs.begin())] && std::fabs(key.z) * prm->object_slack + 1.0 > d) {
                    it.kind = 2;
                    it.x = at->ox, it.y = at->oy, it.z = at->oz;
                }
            }
        }
    }
    if (!ok) {
        if (prm->allow_partial && any_ok) {
            for (uint32_t v = 0; v < res->views; v++)
                if (!res->view_fit[v].ok) reset_items(items, newer->count, int(v));
        } else {
            reset_items(items, newer->count, -1);
            return 0;
        }
    }
    for (uint32_t i = 0; i < newer->count; i++) {
        FgPlaceItem* t = &items[3 * i];
        // A corner without a pair would follow the camera while another corner of its triangle
        // follows an object, stretching the triangle, so it becomes a neighbour instead. Camera
        // corners that have a pair stay as they are.
        if (t[0].kind == 2 || t[1].kind == 2 || t[2].kind == 2)
            for (int k = 0; k < 3; k++)
                if (t[k].kind == 1 && !t[k].paired) t[k].kind = 3;
        const int zeros = (t[0].kind == 0) + (t[1].kind == 0) + (t[2].kind == 0);
        // Corners without a source join a triangle whose other corners move: src_id {5, 0, 0} in a
        // fitted view ends as kinds 1, 3, 3. The corners share one area_hash, so any view_index
        // already set fits.
        if (zeros == 1 || zeros == 2)
            for (int k = 0; k < 3; k++) {
                if (t[k].kind != 0 || newer->items[i].src_id[k]) continue;
                t[k].kind = 3;
                t[k].view_index = t[2].view_index != -1 ? t[2].view_index
                                  : t[1].view_index != -1 ? t[1].view_index
                                                          : t[0].view_index;
            }
    }
    for (uint32_t i = 0; i < 3 * newer->count; i++) {
        const int k = items[i].kind;
        res->place_unchanged += k == 0, res->place_camera += k == 1, res->place_object += k == 2,
            res->place_neighbour += k == 3;
    }
    res->ok = 1;
    return 1;
}
