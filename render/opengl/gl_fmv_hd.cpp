// HD movie frames: the pack loader, picture recognition by luma thumbnails, the HD frame of the
// guest clock, and the decode cache its worker threads fill ahead of playback.
#include <SDL.h>
#include <pthread.h>
#include <stb_image.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/input_file.h"
#include "platform/log.h"
#include "render/fmv_hd.h"
#include "render/fmv_hd_index.h"

namespace {

// The ring has four slots more than the read-ahead window: 28 frames can be waiting or ready from
// the wanted one onwards, while some just behind it stay for the fallback in gpu_fmv_hd_lookup.
constexpr int kMaxMovies = 16, kSlots = 32, kWorkers = 6, kAhead = 28;
// The index budget is shared by all movies and the decoded budget by all slots; the file limit
// holds for each file. At 4 bytes a pixel, 256 MiB takes 32 frames of 1920x1080 but only 8 of
// 3840x2160.
constexpr uint64_t kIndexBudget = 64ull << 20, kDecodedBudget = 256ull << 20, kFileLimit = 64ull << 20;
constexpr double kGuestHz = 33868800.0;

// Complete before the workers start, since they read path without the lock. dy is the vertical
// offset, in reference lines, of the last full search that chose this movie; tracking tries only
// that one.
struct Movie {
    std::string path;
    FmvHdIndex index;
    int dy = 0;
};

// Guarded by s_mutex while workers run. A slot goes from queued to decoding, then to ready or
// failed; prefetch may reuse it except while it is queued or decoding. bytes is its share of
// s_decoded_bytes, and the lowest last_used is evicted first.
struct Slot {
    int movie = -1, frame = -1, state = 0;  // 0 empty, 1 queued, 2 ready, 3 failed, 4 decoding
    uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    uint64_t last_used = 0, bytes = 0;
};

// s_init is set by the first load attempt even if that fails, so a missing pack is not looked for
// again at every frame; s_enabled needs at least one movie and one worker.
bool s_init = false, s_enabled = false;
std::vector<Movie> s_movies;
// s_cur_src counts guest frames, s_shown_frame counts HD frames; -1 means none.
int s_cur_movie = -1, s_cur_src = -1, s_shown_movie = -1, s_shown_frame = -1;
// Guest cycle at which the current source frame began, the origin for choosing among its HD
// frames.
uint64_t s_cur_since = 0;
bool s_have_timeline = false;
FmvFrameIdentity s_last{};
// Own copy of the frame handed out, so its slot can be evicted while the caller still holds the
// pointer. It stays valid until a later lookup copies another frame or the shutdown.
std::vector<uint8_t> s_shown;
int s_shown_w = 0, s_shown_h = 0;
uint64_t s_shown_serial = 0;
// s_decoded_bytes also counts the space reserved for images still being decoded.
uint64_t s_index_bytes = 0, s_decoded_bytes = 0, s_clock = 0;
Slot s_ring[kSlots];
std::vector<std::thread> s_workers;
std::mutex s_mutex;
std::condition_variable s_cond;
bool s_stopping = false;
uint64_t s_queries = 0, s_hd_frames = 0, s_misses = 0;
int s_dbg_src_w = 0, s_dbg_src_h = 0, s_dbg_best = -1, s_dbg_frame = -1;

// Pack files of 1 byte to 64 MiB; a FIFO or device in a file's place is refused, not waited on.
bool read_whole(const std::string& path, std::vector<uint8_t>* out, std::string* why_out = nullptr) {
    // On failure, out keeps its old content.
    std::string text, why;
    if (!platform::read_input_file(path, size_t(kFileLimit), text, why) || text.empty()) {
        if (why_out) *why_out = why.empty() ? "empty file" : why;
        return false;
    }
    out->assign(text.begin(), text.end());
    return true;
}

// "0" in the variable turns the feature off through an empty result; unset or empty selects fmv_hd
// beside the program. SDL's base path already ends in a separator, so none is added.
std::string pack_folder() {
    const char* dir = std::getenv("PSX_FMV_HD_DIR");
    if (dir && std::strcmp(dir, "0") == 0) return {};
    if (dir && dir[0]) return dir;
    std::string base;
    if (char* b = SDL_GetBasePath()) {
        base = b;
        SDL_free(b);
    }
    return base + "fmv_hd";
}

void worker_main();

// Runs on the first lookup. A bad entry is logged and skipped without stopping the others. The
// movie list must be final before the first thread starts, as growing it would move the paths the
// workers read.
void load_pack() {
    s_init = true;
    const std::string folder = pack_folder();
    if (folder.empty() || folder.size() > 1023) return;
    std::vector<uint8_t> list;
    if (!read_whole(folder + "/liste.txt", &list)) return;
    const char* legacy_env = std::getenv("PSX_FMV_HD_LEGACY");
    const bool legacy = legacy_env && std::strcmp(legacy_env, "1") == 0;
    std::string line;
    auto take_line = [&](const std::string& name) {
        if (name.empty() || name[0] == '#') return;
        const auto skip = [&](const std::string& why) {
            platform::log_error("HD movie \"%s\" in %s/liste.txt skipped: %s", name.c_str(), folder.c_str(), why.c_str());
        };
        // The entry must be one plain folder name, so that the joined path stays directly under
        // the pack folder.
        if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..")
            return skip("not a folder name");
        const std::string path = folder + "/" + name;
        // Keeps the worker's 1200-byte buffer large enough for the path plus "/frames/", the
        // number and the extension.
        if (path.size() > 1023) return skip("path too long");
        if (int(s_movies.size()) >= kMaxMovies) return skip("more than " + std::to_string(kMaxMovies) + " movies");
        std::vector<uint8_t> bytes;
        std::string why;
        if (!read_whole(path + "/index.bin", &bytes, &why)) return skip(why);
        Movie m;
        m.path = path;
        // The parser gets only what the earlier movies have left of the index budget.
        if (!fmv_hd_parse_index(bytes.data(), bytes.size(), legacy, kIndexBudget - s_index_bytes, &m.index, &why))
            return skip(path + "/index.bin: " + why);
        s_index_bytes += m.index.thumbnails.size() + m.index.sectors.size() * 4;
        s_movies.push_back(std::move(m));
    };
    // With CRLF endings the second character yields an empty line, which take_line ignores. The
    // call after the loop takes a last line that has no line end.
    for (uint8_t c : list) {
        if (c == '\r' || c == '\n') {
            take_line(line);
            line.clear();
        } else {
            line += char(c);
        }
    }
    take_line(line);
    if (s_movies.empty()) return;
    for (Slot& s : s_ring) s = Slot{};
    s_stopping = false;
    for (int i = 0; i < kWorkers; i++) {
        try {
            s_workers.emplace_back(worker_main);
        } catch (const std::system_error& e) {
            // Fewer decoders only slow the pack down; none leaves the original movie frames.
            platform::log_error("HD movies: cannot start a decoding thread (%s); %zu running", e.what(),
                                s_workers.size());
            break;
        }
    }
    if (s_workers.empty()) {
        s_movies.clear();
        s_index_bytes = 0;
        return;
    }
    s_enabled = true;
}

// The caller holds s_mutex. Zeroing bytes keeps a second call from subtracting the same image
// twice; the state is left to the caller.
void free_slot_image(Slot& s) {
    std::free(s.pixels);
    s.pixels = nullptr;
    s_decoded_bytes -= s.bytes;
    s.bytes = 0;
}

// Claims a slot under the lock, reads and decodes without it, then publishes under it again, so
// lookups wait only for the short locked parts.
void worker_main() {
    pthread_setname_np(pthread_self(), "psx-fmv-hd");
    for (;;) {
        int slot = -1, movie = -1, frame = -1;
        {
            std::unique_lock<std::mutex> lock(s_mutex);
            // The predicate scans the ring, so a worker that was busy when a frame was queued
            // still finds it without another notification.
            s_cond.wait(lock, [&] {
                if (s_stopping) return true;
                for (int i = 0; i < kSlots; i++)
                    if (s_ring[i].state == 1) return true;
                return false;
            });
            if (s_stopping) return;
            for (int i = 0; i < kSlots && slot < 0; i++)
                if (s_ring[i].state == 1) slot = i;
            // Decoding state keeps the other workers from taking the slot and prefetch from
            // evicting it.
            s_ring[slot].state = 4;
            movie = s_ring[slot].movie;
            frame = s_ring[slot].frame;
        }
        char path[1200];
        std::vector<uint8_t> file;
        std::snprintf(path, sizeof path, "%s/frames/%06d.jpg", s_movies[size_t(movie)].path.c_str(), frame);
        bool ok = read_whole(path, &file);
        if (!ok) {
            std::snprintf(path, sizeof path, "%s/frames/%06d.png", s_movies[size_t(movie)].path.c_str(), frame);
            ok = read_whole(path, &file);
        }
        int w = 0, h = 0, n = 0;
        // The header alone gives the size, before any pixels are decoded. At the limit, 8192 x
        // 8192 x 4 bytes is exactly the 256 MiB decoded budget.
        ok = ok && stbi_info_from_memory(file.data(), int(file.size()), &w, &h, &n) && w >= 1 && h >= 1 && w <= 8192 &&
             h <= 8192;
        const uint64_t need = uint64_t(w) * uint64_t(h) * 4;
        if (ok) {
            // Space is reserved before decoding, otherwise several workers could each see the same
            // free space and exceed the budget together. From here on ok means that the
            // reservation is held, which is why the failure path tests it before giving the bytes
            // back.
            std::lock_guard<std::mutex> lock(s_mutex);
            ok = !s_stopping && s_decoded_bytes + need <= kDecodedBudget;
            if (ok) s_decoded_bytes += need;
        }
        uint8_t* px = nullptr;
        if (ok) {
            int dw = 0, dh = 0, dn = 0;
            stbi_uc* d = stbi_load_from_memory(file.data(), int(file.size()), &dw, &dh, &dn, 4);
            // The copy takes need bytes, computed from the header, so the decoded size has to
            // agree with it.
            if (d && dw == w && dh == h) {
                px = static_cast<uint8_t*>(std::malloc(size_t(need)));
                if (px) std::memcpy(px, d, size_t(need));
            }
            if (d) stbi_image_free(d);
        }
        std::lock_guard<std::mutex> lock(s_mutex);
        Slot& s = s_ring[slot];
        const bool same = s.movie == movie && s.frame == frame && s.state == 4;
        if (s_stopping || !same || !px) {
            std::free(px);
            if (ok) s_decoded_bytes -= need;
            // A failed frame still counts as present for prefetch, so it is not queued again until
            // its slot is reused.
            if (same) s.state = 3;
            continue;
        }
        s.pixels = px;
        s.width = w, s.height = h;
        s.bytes = need;
        s.state = 2;
    }
}

// Needs s_mutex held; both ends are included. Frames already in the ring are only marked as used,
// the others replace the least recently used slot that is free to go.
void prefetch(int m, int first, int last) {
    for (int f = first; f <= last; f++) {
        int have = -1, victim = -1;
        for (int i = 0; i < kSlots; i++) {
            // Tested before the skip below, so that a frame already queued or decoding counts as
            // present and is not queued twice.
            if (s_ring[i].movie == m && s_ring[i].frame == f) have = i;
            if (s_ring[i].state == 1 || s_ring[i].state == 4) continue;
            if (victim < 0 || s_ring[i].last_used < s_ring[victim].last_used) victim = i;
        }
        if (have >= 0) {
            s_ring[have].last_used = ++s_clock;
            continue;
        }
        // All slots are queued or decoding; a later lookup asks for the frame again.
        if (victim < 0) continue;
        Slot& s = s_ring[victim];
        // The worker overwrites pixels and bytes without looking at them, so the old image must be
        // released first.
        free_slot_image(s);
        s.movie = m, s.frame = f, s.state = 1;
        s.width = s.height = 0;
        s.last_used = ++s_clock;
        s_cond.notify_one();
    }
}

// dist is the mean luma difference per cell, 0 to 255, or ~0u when nothing was compared.
struct MovieMatch {
    bool accepted = false;
    unsigned dist = ~0u;
    int frame = -1, dy = 0;
};

// Shrinks the movie area of the picture to a grid of mean luma and compares it with the stored
// thumbnails lo to hi, keeping the closest. b is the used width, w the row length in pixels, a the
// height; limit is the largest distance accepted.
MovieMatch match_movie(const Movie& mv, const uint32_t* px, int w, int b, int a, int lo, int hi, bool tracking,
                       unsigned limit, const FmvFrameIdentity& id) {
    MovieMatch best;
    const FmvHdIndexHeader& hd = mv.index.header;
    const int gw = int(hd.grid_w), gh = int(hd.grid_h), cells = gw * gh;
    if (mv.index.version == 3 && (id.stream_start_lba < hd.lba_first || id.stream_start_lba > hd.lba_last)) return best;
    if (cells > 4096) return best;
    // The content area is given in reference units and scaled to the picture: with a reference
    // width of 640, a content width of 600 and b = 320, cw is 300. A negative position means
    // centred, here x0 = 10.
    const int64_t Rw = hd.ref_w ? hd.ref_w : b, Rh = hd.ref_h ? hd.ref_h : a;
    int cw = int(b * int64_t(hd.content_w) / Rw), ch = int(a * int64_t(hd.content_h) / Rh);
    if (cw < 1 || cw > b) cw = b;
    if (ch < 1 || ch > a) ch = a;
    int x0 = hd.content_x >= 0 ? int(b * int64_t(hd.content_x) / Rw) : (b - cw) / 2;
    if (x0 + cw > b) x0 = b - cw;
    const int64_t yr = hd.content_y >= 0 ? hd.content_y : (Rh - int64_t(hd.content_h)) / 2;
    // In reference lines, around the movie's dy. Zero must come first: tracking tries nothing
    // else, and the early exit below judges by it.
    static const int kOffsets[7] = {0, -8, 8, -16, 16, -4, 4};
    const int tries = tracking ? 1 : 7;
    std::vector<uint8_t> thumb(static_cast<size_t>(cells));
    for (int t = 0; t < tries; t++) {
        const int d = mv.dy + kOffsets[t];
        const int top = int(a * (yr + d) / Rh);
        if (top >= 0 && top + ch <= a) {
            for (int r = 0; r < gh; r++) {
                // Both edges come from the same formula, so rows meet without gaps: ch = 100 and
                // gh = 16 give edges 0, 6, 12, 18, 25. A row may be empty when ch is below gh; its
                // cells then become 0.
                const int y0 = top + r * ch / gh, y1 = top + (r + 1) * ch / gh;
                for (int c = 0; c < gw; c++) {
                    const int cx = x0 + c * cw / gw;
                    const int n = std::max(1, (c + 1) * cw / gw - c * cw / gw);
                    uint64_t sum = 0, count = 0;
                    for (int y = y0; y < y1; y++)
                        for (int x = cx; x < cx + n && x < w; x++) {
                            const uint32_t p = px[size_t(y) * size_t(w) + size_t(x)];
                            // The weights add up to 256, so white gives exactly 255.
                            sum += (77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255)) >> 8;
                            count++;
                        }
                    thumb[size_t(r * gw + c)] = count ? uint8_t(sum / count) : 0;
                }
            }
            for (int i = lo; i <= hi; i++) {
                // Version 3 narrows by disc position: frame i qualifies from its own sector up to,
                // but not including, the next one's. With sectors 100, 110, 120 and delivered_lba
                // 115, only frame 1 is compared.
                if (mv.index.version == 3) {
                    const auto& sec = mv.index.sectors;
                    if (sec[size_t(i)] > id.delivered_lba) continue;
                    if (size_t(i) + 1 < sec.size() && id.delivered_lba >= sec[size_t(i) + 1]) continue;
                }
                const uint8_t* ref = mv.index.thumbnails.data() + size_t(i) * size_t(cells);
                unsigned sum = 0;
                for (int k = 0; k < cells; k++) sum += unsigned(std::abs(int(thumb[size_t(k)]) - int(ref[k])));
                const unsigned dist = sum / unsigned(cells);
                // Strictly smaller, so the earliest of equally close frames wins.
                if (dist < best.dist) best.dist = dist, best.frame = i, best.dy = d;
            }
        }
        // A first offset that is far off, or that compared nothing, rules the movie out without
        // trying the other six.
        if (t == 0 && best.dist > 27) {
            if (best.frame >= 0 && int(best.dist) < (s_dbg_best < 0 ? 1 << 30 : s_dbg_best))
                s_dbg_best = int(best.dist), s_dbg_frame = best.frame;
            return MovieMatch{};
        }
        if (best.dist <= 4) break;
    }
    if (best.frame >= 0 && (s_dbg_best < 0 || int(best.dist) < s_dbg_best))
        s_dbg_best = int(best.dist), s_dbg_frame = best.frame;
    best.accepted = best.frame >= 0 && best.dist <= limit;
    return best;
}

}  // namespace

// Makes the next lookup search every movie and copy its frame anew; the movies' dy values are
// kept.
void gpu_fmv_hd_reset_tracking() {
    s_cur_movie = s_cur_src = s_shown_movie = s_shown_frame = -1;
    s_cur_since = 0;
}

// Returns 1 with out pointing into s_shown, or 0 when there is no HD frame to show. Only the ring,
// its counters and s_stopping are locked, so calls to this, the reset and the shutdown must not
// overlap.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int w, int h, int active_width, const FmvFrameIdentity* id,
                      HdMovieFrame* out) {
    if (!s_init) load_pack();
    if (!s_enabled || !pixels || !out || !id || w < 1 || h < 1 || w > 16384 || h > 16384) return 0;
    bool decoded = true;
    if (s_have_timeline) {
        decoded = id->decode_count != s_last.decode_count;
        // A guest clock that ran backwards would also wrap the unsigned difference from
        // s_cur_since further down.
        if (id->timeline_epoch != s_last.timeline_epoch || id->stream_generation != s_last.stream_generation ||
            id->guest_cycle < s_last.guest_cycle || id->frame_count < s_last.frame_count)
            gpu_fmv_hd_reset_tracking();
    }
    s_last = *id;
    s_have_timeline = true;
    s_queries++;
    s_dbg_src_w = w, s_dbg_src_h = h;
    s_dbg_best = -1;
    const int b = (active_width >= 1 && active_width < w) ? active_width : w;

    int m = -1;
    MovieMatch found;
    if (s_cur_movie >= 0 && s_cur_src >= 0) {
        const Movie& mv = s_movies[size_t(s_cur_movie)];
        const int n = int(mv.index.header.frame_count);
        // Near the last match a looser limit, 14 instead of 9, is enough: from source frame 100
        // only 97 to 116 are compared.
        const MovieMatch r = match_movie(mv, pixels, w, b, h, std::max(0, s_cur_src - 3),
                                         std::min(n - 1, s_cur_src + 16), true, 14, *id);
        if (r.accepted) m = s_cur_movie, found = r;
    }
    if (m < 0) {
        for (int i = 0; i < int(s_movies.size()); i++) {
            Movie& mv = s_movies[size_t(i)];
            const MovieMatch r =
                match_movie(mv, pixels, w, b, h, 0, int(mv.index.header.frame_count) - 1, false, 9, *id);
            if (r.accepted && (m < 0 || r.dist < found.dist)) m = i, found = r;
        }
        if (m >= 0) s_movies[size_t(m)].dy = found.dy;
    }
    if (m < 0) {
        s_misses++;
        gpu_fmv_hd_reset_tracking();
        return 0;
    }
    const int j = found.frame;
    // A new decode restarts the sub-frame clock even if it matches the same source frame.
    if (m != s_cur_movie || j != s_cur_src || decoded) {
        s_cur_movie = m, s_cur_src = j;
        s_cur_since = id->guest_cycle;
        s_shown_movie = s_shown_frame = -1;
    }
    const FmvHdIndexHeader& hd = s_movies[size_t(m)].index.header;
    const int64_t k = hd.hd_per_frame;
    int64_t sub = 0;
    if (k > 1 && hd.rate_num != 0) {
        const double seconds = double(id->guest_cycle - s_cur_since) / kGuestHz;
        // Elapsed source frames times k: with k = 4, a rate of 15/1 and 1354752 cycles (0.04 s)
        // this is 2.4, so sub = 2, and source frame 10 gives HD frame 42. The clamp holds the last
        // HD frame while the guest picture stays.
        sub = int64_t(seconds * hd.rate_num / (hd.rate_den ? hd.rate_den : 1) * double(k));
        sub = std::clamp<int64_t>(sub, 0, k - 1);
    }
    const int u = int(j * k + sub);
    const int total = int(int64_t(hd.frame_count) * k);
    int chosen = -1;
    {
        // Held through the copy, so that no worker changes the ring meanwhile.
        std::lock_guard<std::mutex> lock(s_mutex);
        prefetch(m, u, std::min(total - 1, u + kAhead - 1));
        // If the wanted frame is not ready, the nearest earlier one is taken, up to two source
        // frames back: for u = 42 and k = 4, down to 34.
        for (int f = u; f >= std::max<int64_t>(0, u - 2 * k) && chosen < 0; f--)
            for (int i = 0; i < kSlots; i++)
                if (s_ring[i].movie == m && s_ring[i].frame == f) {
                    s_ring[i].last_used = ++s_clock;
                    if (s_ring[i].state == 2 && s_ring[i].pixels) chosen = i;
                }
        // Still decoding: tracking is kept and no miss is counted, so a later call can find the
        // queued frames ready.
        if (chosen < 0) return 0;
        const Slot& s = s_ring[chosen];
        if (!(s.movie == s_shown_movie && s.frame == s_shown_frame)) {
            s_shown.assign(s.pixels, s.pixels + s.bytes);
            s_shown_w = s.width, s_shown_h = s.height;
            s_shown_movie = s.movie, s_shown_frame = s.frame;
            s_shown_serial++;
        }
    }
    *out = HdMovieFrame{s_shown.data(), s_shown_w, s_shown_h, s_shown_serial};
    s_hd_frames++;
    return 1;
}

// The flag is set under the lock so that no worker misses it between its check and its wait.
// Joining comes before the frees because workers use the ring and the movie paths. Clearing s_init
// lets a later lookup load the pack again; the statistics are kept.
void gpu_fmv_hd_shutdown() {
    s_enabled = false;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_stopping = true;
    }
    s_cond.notify_all();
    for (std::thread& t : s_workers) t.join();
    s_workers.clear();
    for (Slot& s : s_ring) {
        std::free(s.pixels);
        s = Slot{};
    }
    s_movies.clear();
    s_shown.clear();
    s_shown.shrink_to_fit();
    s_index_bytes = s_decoded_bytes = s_clock = 0;
    s_stopping = false;
    s_init = false;
    s_shown_serial = 0;
    s_shown_w = s_shown_h = 0;
    gpu_fmv_hd_reset_tracking();
    s_have_timeline = false;
}

void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
    if (hd_frames) *hd_frames = s_hd_frames;
    if (queries) *queries = s_queries;
    if (misses) *misses = s_misses;
}

// Writes members without the enclosing braces, cut off if size is too small. last_best_dist prints
// 4294967295 when the last lookup compared nothing.
char* gpu_fmv_hd_debug_json(char* buf, size_t size) {
    if (!buf || size == 0) return buf;
    const int dy = s_cur_movie >= 0 ? s_movies[size_t(s_cur_movie)].dy : 0;
    std::snprintf(buf, size,
                  "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
                  "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
                  "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,"
                  "\"delivered_lba\":%d,\"decode_serial\":%u",
                  s_init ? 1 : 0, s_enabled ? 1 : 0, int(s_movies.size()), static_cast<unsigned long long>(s_queries),
                  static_cast<unsigned long long>(s_hd_frames), static_cast<unsigned long long>(s_misses), s_dbg_src_w,
                  s_dbg_src_h, unsigned(s_dbg_best), s_dbg_frame, s_cur_src, dy,
                  static_cast<unsigned long long>(s_last.guest_cycle),
                  static_cast<unsigned long long>(s_last.timeline_epoch),
                  static_cast<unsigned long long>(s_last.stream_generation), s_last.stream_start_lba,
                  s_last.delivered_lba, s_last.decode_count);
    return buf;
}
