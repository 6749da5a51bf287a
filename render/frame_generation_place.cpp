// Where the newer recorded frame's vertices land at a phase between the two recorded frames: camera
// vertices follow the partial camera motion, object vertices their own, neighbours the edges or
// triangles they share, and shared positions are welded so triangles stay joined.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/frame_generation_fit.h"

namespace {

// Row-major rotations and translations for one view: r and t carry the older frame's view space to
// the newer one's, ra and ta carry it to the phase in between.
struct ViewMotion {
    double r[9], ra[9], t[3], ta[3];
};

// Scales the fitted rotation along its own axis, so the turn grows evenly with a. At a = 0 ra is
// the identity, and at a = 1 it equals r, which puts every vertex back where it was recorded.
void view_motion(const FgViewFit& v, double a, ViewMotion* m) {
    q_to_m(v.rotation, m->r);
    const double w = v.rotation[0];
    const double c = std::min(std::fabs(w), 1.0), th = std::acos(c), s = std::sqrt(std::max(1.0 - c * c, 0.0));
    double q[4] = {1.0, 0.0, 0.0, 0.0};
    // A rotation this close to none has no usable axis and would divide by almost zero, so q stays
    // the identity.
    if (s > 1e-9) {
        // q and -q are the same rotation. Using |w| for the angle and flipping the axis to match
        // picks the shorter way round.
        const double sign = w < 0.0 ? -1.0 : 1.0, k = sign * std::sin(a * th) / s;
        q[0] = std::cos(a * th);
        q[1] = k * v.rotation[1], q[2] = k * v.rotation[2], q[3] = k * v.rotation[3];
    }
    q_to_m(q, m->ra);
    for (int i = 0; i < 3; i++) m->t[i] = v.translation[i], m->ta[i] = std::max(a, 0.0) * v.translation[i];
}

// M = Ra * R^T.
void ra_rt(const ViewMotion& m, double* out) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[3 * i + j] = m.ra[3 * i] * m.r[3 * j] + m.ra[3 * i + 1] * m.r[3 * j + 1] + m.ra[3 * i + 2] * m.r[3 * j + 2];
}

// Sum and count of the displacements that fall on one quantised position; dividing the sum by n
// gives their mean.
struct Bucket {
    int32_t kx, ky;
    double sx, sy;
    int n;
    int used;
};

// Open-addressing hash table with linear probing. It does not grow, so pointers from at() stay
// valid, but the size asked for must exceed the number of distinct keys, because probing ends only
// at a match or a free slot. Both users ask for twice their vertex count.
struct Table {
    std::vector<Bucket> b;
    explicit Table(size_t want) {
        size_t n = 64;
        while (n < want) n *= 2;
        b.assign(n, Bucket{});
    }
    // Finds the bucket of a key, or claims a free one with zero sums, so a lookup of an unknown
    // key inserts it. The mask works as a modulo because the size is a power of two.
    Bucket* at(int32_t kx, int32_t ky) {
        const size_t mask = b.size() - 1;
        size_t i = (uint32_t(kx) * 73856093u ^ uint32_t(ky) * 19349663u) & mask;
        while (b[i].used && (b[i].kx != kx || b[i].ky != ky)) i = (i + 1) & mask;
        if (!b[i].used) b[i] = Bucket{kx, ky, 0.0, 0.0, 0, 1};
        return &b[i];
    }
};

// Rounds a coordinate to sixteenths, so tiny differences still give one key: 10.0 and 10.03 both
// become 160, while 10.04 becomes 161.
int32_t key_of(float v) { return int32_t(std::lround(double(v) * 16.0)); }
bool finite2(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

}  // namespace

// Works in displacements: dx and dy are filled from the 3D motion, then from edges, triangle means
// and welding, and are added to the output in the last loop. Until then out_x and out_y hold the
// recorded positions, which the passes in between use for lookup. The arrays are indexed 3 *
// triangle + corner and need 3 * count entries.
void fg_cam_place(const FgPrimList* newer, FgCamFit* fit, const FgPlaceItem* items, float phase, float* out_x,
                  float* out_y, FgPlaceMargins* margins) {
    if (margins) *margins = FgPlaceMargins{};
    const uint32_t nt = newer->count, nv = 3 * nt;
    for (uint32_t i = 0; i < nt; i++)
        for (int k = 0; k < 3; k++) out_x[3 * i + k] = newer->items[i].sx[k], out_y[3 * i + k] = newer->items[i].sy[k];
    // Without a usable fit, or at the newer frame itself, the recorded positions copied above are
    // the result; margins are already zeroed and the counters in fit stay as they were.
    if (!fit->ok || phase >= 1.0f) return;
    const double a = std::max(double(phase), 0.0);
    ViewMotion vm[4];
    double m[4][9];
    for (uint32_t v = 0; v < fit->views && v < 4; v++) {
        view_motion(fit->view_fit[v], a, &vm[v]);
        ra_rt(vm[v], m[v]);
    }
    std::vector<double> dx(nv, 0.0), dy(nv, 0.0);
    std::vector<uint8_t> placed(nv, 0);
    uint32_t clamps = 0, guesses = 0, kind3 = 0;
    for (uint32_t i = 0; i < nv; i++) {
        const FgPlaceItem& it = items[i];
        if (it.kind == 3) kind3++;
        // Other kinds start with zero displacement here; kind 3 gets its motion from the passes
        // below.
        if ((it.kind != 1 && it.kind != 2) || it.view_index < 0 || uint32_t(it.view_index) >= fit->views) continue;
        const FgPrim& p = newer->items[i / 3];
        const int k = int(i % 3);
        const double P[3] = {p.view[k][0], p.view[k][1], p.view[k][2]};
        // A depth below 1 is too close to divide by, so the vertex keeps zero displacement.
        if (P[2] < 1.0) continue;
        double X[3];
        if (it.kind == 1) {
            const ViewMotion& w = vm[it.view_index];
            const double* M = m[it.view_index];
            // Undoes the full motion to reach the older view space, then applies the partial one:
            // X = Ra * R^T * (P - t) + ta.
            const double q[3] = {P[0] - w.t[0], P[1] - w.t[1], P[2] - w.t[2]};
            for (int r = 0; r < 3; r++) X[r] = M[3 * r] * q[0] + M[3 * r + 1] * q[1] + M[3 * r + 2] * q[2] + w.ta[r];
        } else {
            // The item's x, y, z is the position at phase 0, and the vertex goes in a straight
            // line from there to P at phase 1.
            const double O[3] = {it.x, it.y, it.z};
            for (int r = 0; r < 3; r++) X[r] = O[r] + (P[r] - O[r]) * a;
        }
        // Keeps the depth from shrinking so far that the projection blows up. A recorded depth of
        // 100 gives a floor of 25; a depth of 40 gives 16, as a quarter of it would be only 10.
        const double near = std::max(0.25 * P[2], 16.0);
        double depth = X[2];
        if (depth < near) {
            clamps++;
            depth = near;
        }
        const double h = p.proj[k];
        // The difference of two projections, so a screen offset common to both cancels out. With h
        // = 300 and depth 100, moving X from 10 to 12 gives 36 - 30 = 6.
        dx[i] = X[0] * h / depth - P[0] * h / P[2];
        dy[i] = X[1] * h / depth - P[1] * h / P[2];
    }
    auto moving = [&](uint32_t i) { return items[i].kind == 1 || items[i].kind == 2; };
    if (kind3) {
        // Edge pass: T-junction vertices stay on the edges they sit on.
        float minx = out_x[0], maxx = out_x[0], miny = out_y[0], maxy = out_y[0];
        for (uint32_t i = 0; i < nv; i++) {
            minx = std::min(minx, out_x[i]), maxx = std::max(maxx, out_x[i]);
            miny = std::min(miny, out_y[i]), maxy = std::max(maxy, out_y[i]);
        }
        // Cells are 16 units wide, and floor keeps -0.5 in cell -1 rather than 0. The clamp bounds
        // the grid for far-off vertices; edges go through the same clamp, so both meet in the same
        // border cells.
        auto cell = [](float v) { return std::clamp(int(std::floor(double(v) / 16.0)), -64, 128); };
        const int cx0 = cell(minx), cy0 = cell(miny), gw = cell(maxx) - cx0 + 1, gh = cell(maxy) - cy0 + 1;
        std::vector<std::vector<uint32_t>> grid(size_t(gw) * size_t(gh));
        for (uint32_t i = 0; i < nv; i++)
            if (items[i].kind == 3) grid[size_t(cell(out_y[i]) - cy0) * gw + size_t(cell(out_x[i]) - cx0)].push_back(i);
        // The starting value is the largest distance at which a vertex counts as lying on an edge.
        // It shrinks with each hit, so the nearest edge wins and the first one wins a tie.
        std::vector<double> best(nv, 0.75);
        for (uint32_t t = 0; t < nt; t++)
            for (int e = 0; e < 3; e++) {
                const uint32_t ia = 3 * t + e, ib = 3 * t + (e + 1) % 3;
                if (!moving(ia) || !moving(ib)) continue;
                const double ax = out_x[ia], ay = out_y[ia], ex = out_x[ib] - ax, ey = out_y[ib] - ay;
                const double len2 = ex * ex + ey * ey;
                // Edges shorter than one unit give no reliable direction and would make the
                // division by len2 unstable.
                if (len2 < 1.0) continue;
                const int x0 = cell(float(std::min(ax, double(out_x[ib])))) - cx0,
                          x1 = cell(float(std::max(ax, double(out_x[ib])))) - cx0;
                const int y0 = cell(float(std::min(ay, double(out_y[ib])))) - cy0,
                          y1 = cell(float(std::max(ay, double(out_y[ib])))) - cy0;
                // Limits the work for one edge: a box of 64 by 64 cells is still searched, one of
                // 65 by 64 is skipped.
                if (int64_t(x1 - x0 + 1) * (y1 - y0 + 1) > 4096) continue;
                for (int cy = y0; cy <= y1; cy++)
                    for (int cx = x0; cx <= x1; cx++)
                        for (uint32_t v : grid[size_t(cy) * gw + size_t(cx)]) {
                            const double vx = out_x[v] - ax, vy = out_y[v] - ay;
                            // Position along the edge, 0 at ia and 1 at ib. The ends are left out,
                            // since a vertex there is handled as a shared position. For an edge
                            // from (0, 0) to (100, 0), a vertex at (25, 0.5) has tt = 0.25 and d =
                            // 0.5; end displacements of 4 and 8 give it 5.
                            const double tt = (vx * ex + vy * ey) / len2;
                            if (!(tt > 0.0 && tt < 1.0)) continue;
                            const double d = std::hypot(vx - tt * ex, vy - tt * ey);
                            if (d >= best[v]) continue;
                            best[v] = d;
                            placed[v] = 1;
                            dx[v] = dx[ia] + (dx[ib] - dx[ia]) * tt;
                            dy[v] = dy[ia] + (dy[ib] - dy[ia]) * tt;
                        }
            }
        // Shared positions: the mean motion of the triangles a neighbour belongs to.
        Table means(2 * size_t(kind3));
        std::vector<uint8_t> guessed(nv, 0);
        for (uint32_t t = 0; t < nt; t++) {
            double mx = 0.0, my = 0.0;
            int n = 0;
            for (int k = 0; k < 3; k++) {
                const uint32_t i = 3 * t + k;
                if (moving(i) && finite2(dx[i], dy[i])) mx += dx[i], my += dy[i], n++;
            }
            // A triangle with no moving corner knows no motion, so it adds nothing to the means.
            if (!n) continue;
            mx /= n, my /= n;
            // Largest squared distance of a corner's displacement from the mean. Corners moving by
            // 0 and 4 have mean 2 and spread 4, which counts as a guess below because the corners
            // disagree.
            double spread = 0.0;
            for (int k = 0; k < 3; k++) {
                const uint32_t i = 3 * t + k;
                if (moving(i) && finite2(dx[i], dy[i]))
                    spread = std::max(spread, (dx[i] - mx) * (dx[i] - mx) + (dy[i] - my) * (dy[i] - my));
            }
            for (int k = 0; k < 3; k++) {
                const uint32_t i = 3 * t + k;
                if (items[i].kind != 3 || placed[i]) continue;
                if (spread > 1.0) guesses++;
                // Every triangle touching this position adds its mean to one bucket, so the final
                // value does not depend on triangle order.
                Bucket* b = means.at(key_of(out_x[i]), key_of(out_y[i]));
                b->sx += mx, b->sy += my, b->n++;
                guessed[i] = 1;
            }
        }
        for (uint32_t i = 0; i < nv; i++) {
            // The guessed test matters: it ensures that the bucket has at least one entry, so the
            // division below is not by zero.
            if (items[i].kind != 3 || placed[i] || !guessed[i]) continue;
            const Bucket* b = means.at(key_of(out_x[i]), key_of(out_y[i]));
            dx[i] = b->sx / b->n, dy[i] = b->sy / b->n;
        }
    }
    // Welding: vertices at one position of one view move together.
    Table weld(6 * size_t(nt));
    // Mixes the view index into the top byte, so equal positions in different views get different
    // keys. The shift is done unsigned because the index can be negative.
    auto weld_key = [&](uint32_t i) { return key_of(out_x[i]) ^ int32_t(uint32_t(int32_t(items[i].view_index)) << 24); };
    // Sums have to be complete before the first vertex takes its mean, hence two loops. Values
    // that are not finite stay out, as one of them would spoil the mean for the whole position.
    for (uint32_t i = 0; i < nv; i++) {
        if (items[i].kind == 0 || !finite2(dx[i], dy[i])) continue;
        Bucket* b = weld.at(weld_key(i), key_of(out_y[i]));
        b->sx += dx[i], b->sy += dy[i], b->n++;
    }
    for (uint32_t i = 0; i < nv; i++) {
        if (items[i].kind == 0 || !finite2(dx[i], dy[i])) continue;
        const Bucket* b = weld.at(weld_key(i), key_of(out_y[i]));
        dx[i] = b->sx / b->n, dy[i] = b->sy / b->n;
    }
    fit->clamped = clamps;
    fit->guessed = guesses;
    // In this mode views smaller than 15% of the largest one hold still. If the largest is 320 by
    // 240, or 76800, the limit is 11520: a 100 by 100 view keeps its recorded positions and a 120
    // by 100 view moves.
    if (fit->mode) {
        double largest = 0.0, area[4] = {};
        for (uint32_t v = 0; v < fit->views && v < 4; v++) {
            const float* r = fit->view_fit[v].area;
            area[v] = double(r[2] - r[0]) * double(r[3] - r[1]);
            largest = std::max(largest, area[v]);
        }
        for (uint32_t i = 0; i < nv; i++) {
            const int v = items[i].view_index;
            if (v >= 0 && v < 4 && area[v] < 0.15 * largest) dx[i] = dy[i] = 0.0;
        }
    }
    for (uint32_t i = 0; i < nv; i++) {
        // The recorded position is saved first, since the margin tests ask where the vertex was
        // before it moved.
        const float x = out_x[i], y = out_y[i];
        out_x[i] = float(x + dx[i]);
        out_y[i] = float(y + dy[i]);
        const int v = items[i].view_index;
        if (!margins || v < 0 || v >= 4 || items[i].kind == 0 || !finite2(dx[i], dy[i])) continue;
        const float* r = fit->view_fit[v].area;
        float* e = margins->edge[v];
        // Measures how far content that touched a border of the view has moved inwards. A vertex
        // recorded at the left border and moved by 5 leaves a gap of 5; outward movement leaves
        // the margin at its old value.
        if (x <= r[0] + 1) e[0] = std::max(e[0], float(x + dx[i] - r[0]));
        if (y <= r[1] + 1) e[1] = std::max(e[1], float(y + dy[i] - r[1]));
        if (x >= r[2] - 1) e[2] = std::max(e[2], float(r[2] - (x + dx[i])));
        if (y >= r[3] - 1) e[3] = std::max(e[3], float(r[3] - (y + dy[i])));
    }
}

// Builds two bounding boxes per view, as minimum x, minimum y, maximum x, maximum y: one from the
// recorded positions and one from the placed ones, over the same vertices. A view without any such
// vertex keeps valid at 0.
void fg_scene_edges(const FgPrimList* newer, const FgPlaceItem* items, const float* placed_x, const float* placed_y,
                    FgSceneEdges* out) {
    *out = FgSceneEdges{};
    for (uint32_t i = 0; i < 3 * newer->count; i++) {
        const int v = items[i].view_index;
        if (v < 0 || v >= 4 || items[i].kind == 0 || !finite2(placed_x[i], placed_y[i])) continue;
        const FgPrim& p = newer->items[i / 3];
        const float rx = p.sx[i % 3], ry = p.sy[i % 3];
        float* r = out->recorded[v];
        float* q = out->placed[v];
        // The first vertex sets both boxes, so the zeros from the reset do not enter the minimum
        // and maximum.
        if (!out->valid[v]) {
            out->valid[v] = 1;
            r[0] = r[2] = rx, r[1] = r[3] = ry;
            q[0] = q[2] = placed_x[i], q[1] = q[3] = placed_y[i];
            continue;
        }
        r[0] = std::min(r[0], rx), r[1] = std::min(r[1], ry), r[2] = std::max(r[2], rx), r[3] = std::max(r[3], ry);
        q[0] = std::min(q[0], placed_x[i]), q[1] = std::min(q[1], placed_y[i]);
        q[2] = std::max(q[2], placed_x[i]), q[3] = std::max(q[3], placed_y[i]);
    }
}

// Gives the kind 1 motion of fg_cam_place as one matrix and offset for points of the newer view
// space. M * (P - t) + ta is rearranged to M * P + (ta - M * t); at phase 1 that is the identity
// and zero. On a null fit or a bad index it returns 0 and leaves the outputs alone.
int fg_view_affine(const FgCamFit* fit, int k, float phase, float* matrix, float* translation) {
    if (!fit || k < 0 || uint32_t(k) >= fit->views) return 0;
    ViewMotion w;
    view_motion(fit->view_fit[k], phase, &w);
    double m[9];
    ra_rt(w, m);
    for (int i = 0; i < 9; i++) matrix[i] = float(m[i]);
    for (int r = 0; r < 3; r++)
        translation[r] = float(w.ta[r] - (m[3 * r] * w.t[0] + m[3 * r + 1] * w.t[1] + m[3 * r + 2] * w.t[2]));
    return 1;
}

// The counterpart for points of the older view space: they need no undoing of the full motion, so
// ra and ta are used directly, and phase 0 gives the identity.
int fg_view_affine_older(const FgCamFit* fit, int k, float phase, float* matrix, float* translation) {
    if (!fit || k < 0 || uint32_t(k) >= fit->views) return 0;
    ViewMotion w;
    view_motion(fit->view_fit[k], phase, &w);
    for (int i = 0; i < 9; i++) matrix[i] = float(w.ra[i]);
    for (int r = 0; r < 3; r++) translation[r] = float(w.ta[r]);
    return 1;
}

// Pairs primitives without a source id by their hashes and moves their corners from newer towards
// other. Entries without a close match are not written, so the caller fills out_x and out_y
// beforehand.
void fg_hud_lerp(const FgPrimList* newer, const FgPrimList* other, float a, float* out_x, float* out_y,
                 float tolerance) {
    if (!newer || !other || !(a > 0.0f && a < 1.0f)) return;
    uint32_t cursor = 0;
    auto sourced = [](const FgPrim& p) { return p.src_id[0] || p.src_id[1] || p.src_id[2]; };
    for (uint32_t i = 0; i < newer->count; i++) {
        const FgPrim& p = newer->items[i];
        if (sourced(p)) continue;
        int compared = 0;
        // Looks at no more than eight candidates from the cursor on. A match moves the cursor past
        // it, so pairs keep their order and no entry of other is used twice; a miss leaves the
        // cursor for the next primitive.
        for (uint32_t j = cursor; j < other->count && compared < 8; j++) {
            const FgPrim& o = other->items[j];
            if (sourced(o)) continue;
            compared++;
            if (o.key_hash != p.key_hash || o.area_hash != p.area_hash) continue;
            cursor = j + 1;
            bool near = true, same = true;
            for (int k = 0; k < 3; k++) {
                near = near && std::fabs(o.sx[k] - p.sx[k]) <= tolerance && std::fabs(o.sy[k] - p.sy[k]) <= tolerance;
                same = same && o.sx[k] == p.sx[k] && o.sy[k] == p.sy[k];
            }
            // The first hash match settles the search even if it is too far away. With a = 0.25, a
            // corner at 100 whose partner is at 104 lands at 101.
            if (near && !same)
                for (int k = 0; k < 3; k++) {
                    out_x[3 * i + k] = p.sx[k] + (o.sx[k] - p.sx[k]) * a;
                    out_y[3 * i + k] = p.sy[k] + (o.sy[k] - p.sy[k]) * a;
                }
            break;
        }
    }
}

// Finds the primitives fg_hud_lerp would move by running it halfway on a copy and comparing
// corners. Flags holds one byte per primitive and is cleared even when other is null.
void fg_hud_match(const FgPrimList* newer, const FgPrimList* other, float tolerance, uint8_t* flags) {
    std::memset(flags, 0, newer->count);
    if (!other) return;
    std::vector<float> x(3 * size_t(newer->count)), y(3 * size_t(newer->count));
    for (uint32_t i = 0; i < newer->count; i++)
        for (int k = 0; k < 3; k++) x[3 * i + k] = newer->items[i].sx[k], y[3 * i + k] = newer->items[i].sy[k];
    fg_hud_lerp(newer, other, 0.5f, x.data(), y.data(), tolerance);
    for (uint32_t i = 0; i < newer->count; i++) {
        const FgPrim& p = newer->items[i];
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        // Larger primitives keep flag 0, even if they moved.
        if (w > 48.0f || h > 48.0f) continue;
        for (int k = 0; k < 3; k++)
            if (x[3 * i + k] != p.sx[k] || y[3 * i + k] != p.sy[k]) flags[i] = 1;
    }
}
