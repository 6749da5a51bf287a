// The texture-replacement session: which pack kind serves a folder, switching replacements and
// dumping, keeping the OpenGL renderer's HD-texture mode in step, and the diagnostics.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/log.h"
#include "render/gpu_hd_textures_internal.h"
#include "render/opengl_hooks.h"

namespace fs = std::filesystem;

namespace gpu_hd_textures {
namespace {

// The running session has one owner here, and every entry point starts from it. Configuring builds
// a complete replacement beside it, moves the upload tracking across when the folder is unchanged,
// then swaps the two, so a failed attempt leaves the old session installed. Each swap or shutdown
// also sets the renderer's mode, empties its texture cache and raises the generation number. Dump
// switching and diagnostics work on the session in place, and the draw path reaches the same state
// through the small accessors.
std::unique_ptr<Session> g_session;
// Rises on each installed session and each shutdown. Acquired images carry it and the renderer's
// cache lookup receives it, so a key from one session can be told from the same key in the next.
uint64_t g_generation = 1;
// Borrowed, never freed here. While it is null, build_query refuses every draw.
uint16_t* g_native_vram = nullptr;
// Lives outside the session, so it survives a reload and pauses dumping without touching the
// session's own dump switch.
bool g_dumps_suppressed = false;

// 512 MiB in bytes, one budget shared by both packs rather than a limit for each.
constexpr uint64_t kPreloadCap = 536870912ull;
constexpr uint32_t kPreloadThreads = 4;

void put(char* buffer, size_t size, const char* text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

// Any kind of entry counts, a directory as much as a file, and a path whose status cannot be read
// counts as absent.
bool object_exists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

std::string last_component(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return {};
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

bool ends_with(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// A trailing slash leaves the path without a filename, so it is stripped first: "packs/foo/" and
// "packs/foo" both give "packs". A bare "foo" has no parent and gives ".".
fs::path parent_of(const fs::path& p) {
    fs::path abs = p;
    if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
    return abs.parent_path().empty() ? fs::path(".") : abs.parent_path();
}

void set_mode(int on) { g_gl_renderer_hooks.set_hd_texture_mode(on); }
void clear_cache() { g_gl_renderer_hooks.clear_hd_texture_cache(); }

void preload(Session& s) {
    HdTexturePreloadStats duck_stats{}, hd_stats{};
    const auto start = std::chrono::steady_clock::now();
    const int duck_result = duck_texture_pack_preload(s.duck, kPreloadCap, kPreloadThreads, &duck_stats);
    // Without a second pack this stays 1, so the missing pack does not turn a full preload into a
    // partial one.
    int hd_result = 1;
    if (s.hd) {
        // The first pack's bytes come off the budget: after 300 MiB, 212 MiB remain. The test
        // comes first because the subtraction is unsigned and would wrap to a huge allowance.
        const uint64_t rest = duck_stats.bytes > kPreloadCap ? 0 : kPreloadCap - duck_stats.bytes;
        hd_result = hd_texture_pack_preload(s.hd, rest, kPreloadThreads, &hd_stats);
    }
    const long long ms = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
        1000000);
    // Nothing is logged when neither pack has images, unless a preload failed.
    if (duck_stats.total + hd_stats.total <= 0 && duck_result >= 0 && hd_result >= 0) return;
    const char* suffix = (duck_result < 0 || hd_result < 0)      ? " (preload error)"
                         : (duck_result == 1 && hd_result == 1) ? " (complete)"
                                                                : " (partial)";
    platform::log_notice(
        "texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload cap, %d failed "
        "(%d worker errors); the rest decode on demand",
        duck_stats.preloaded + hd_stats.preloaded, duck_stats.total + hd_stats.total,
        double(duck_stats.bytes + hd_stats.bytes) / 1048576.0, ms, suffix, duck_stats.over_cap + hd_stats.over_cap,
        unsigned(kPreloadCap >> 20), duck_stats.failed + hd_stats.failed, duck_stats.worker_errors + hd_stats.worker_errors);
}

// Carries the old session's upload tracking into the new one; a sentence on failure.
const char* carry_tracking(Session& from, Session& to) {
    if (!duck_texture_pack_copy_tracking(to.duck, from.duck))
        return "Could not preserve texture-upload tracking during reload.";
    if (from.hd && to.hd) {
        uint8_t* blob = nullptr;
        size_t size = 0;
        if (!hd_texture_pack_tracking_state_save(from.hd, &blob, &size))
            return "Could not save Beetle texture-upload tracking during reload.";
        const int loaded = hd_texture_pack_tracking_state_load(to.hd, blob, size);
        // The saved state is a heap block owned by this function, so it is freed before the result
        // is tested and both outcomes release it.
        std::free(blob);
        if (!loaded) return "Could not restore Beetle texture-upload tracking during reload.";
        // Copied only once the pack state it goes with has been restored.
        to.remembered_uploads = from.remembered_uploads;
    }
    return nullptr;
}

int configure(const char* folder, int replacements, int dump, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    if (!folder || !*folder) {
        // No folder with both switches off is a valid request to close the session; with either
        // switch on it is an error and the session stays.
        if (replacements || dump) {
            put(error, error_size, "Select an external texture-pack directory.");
            return 0;
        }
        gpu_hd_textures_shutdown();
        return 1;
    }
    auto next = std::make_unique<Session>();
    next->root = folder;
    next->replacements = replacements != 0;
    next->dump = dump != 0;
    const fs::path path(next->root);
    const std::string name = last_component(next->root);
    // Any one of these signs marks the folder as meant for the first pack kind, so failing to open
    // it as such is then a reported error.
    const bool strict = object_exists(path / "Hashes.ini") || object_exists(parent_of(path) / "Hashes.ini") ||
                        ends_with(name, "-texture-replacements");
    if (strict) {
        if (!hd_texture_pack_create(folder, &next->hd, error, error_size)) return 0;
    } else {
        // Without such a sign the attempt is only a probe. Its message is dropped, and a null
        // handle leaves the other kind to serve the folder.
        char ignored[256];
        hd_texture_pack_create(folder, &next->hd, ignored, sizeof ignored);
    }
    if (!next->hd) {
        // For "packs/replacements" the two directories belong beside each other under "packs"; for
        // "packs/foo" they go inside it. A creation failure throws and becomes the error text in
        // gpu_hd_textures_configure.
        const fs::path base = name == "replacements" ? parent_of(path) : path;
        fs::create_directories(base / "replacements");
        fs::create_directories(base / "dumps");
    }
    // Created for both kinds of folder, since dumping, the upload tracking and the diagnostics go
    // through this handle even when the other pack supplies the images.
    if (!duck_texture_pack_create(folder, &next->duck, error, error_size)) return 0;
    if (next->replacements) preload(*next);

    if (g_session) {
        clear_cache();
        char flush[256] = "";
        // Pending dumps belong to the old session and must be written before it is destroyed. If
        // that fails, the old session stays and keeps the message for its diagnostics.
        if (duck_texture_pack_flush_dumps(g_session->duck, flush, sizeof flush) < 0) {
            g_session->diag_text = flush;
            put(error, error_size, flush);
            return 0;
        }
        // Tracking is carried only for the same root, and only if the old session had a switch on.
        // In other cases the new session starts with its own.
        if ((g_session->replacements || g_session->dump) && g_session->root == next->root) {
            if (const char* failure = carry_tracking(*g_session, *next)) {
                put(error, error_size, failure);
                return 0;
            }
        }
    }
    // Mode is 1 when either switch is on, since dumping needs the renderer's texture path too.
    // Every step that can refuse the new session lies above this line.
    set_mode(next->replacements ? 1 : next->dump);
    clear_cache();
    g_session = std::move(next);
    ++g_generation;

    Session& s = *g_session;
    DuckTexturePackInfo duck{};
    duck_texture_pack_get_info(s.duck, &duck);
    uint64_t count = duck.replacement_count, ambiguous = duck.ambiguous_count;
    if (s.hd) {
        HdTexturePackInfo hd{};
        hd_texture_pack_get_info(s.hd, &hd);
        // When the first pack is open it supplies the images, so its counts replace the other's;
        // the ignored count still comes from the other.
        count = hd.replacement_count;
        ambiguous = hd.ambiguous_count;
    }
    platform::log_notice("texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored", s.root.c_str(),
                         size_t(count), size_t(ambiguous), size_t(duck.ignored_count));
    if (duck.diagnostic && *duck.diagnostic) platform::log_error("texture pack: %s", duck.diagnostic);
    return 1;
}

}  // namespace

Session::~Session() {
    hd_texture_pack_destroy(hd);
    duck_texture_pack_destroy(duck);
}

Session* current() { return g_session.get(); }
uint16_t* native_vram() { return g_native_vram; }
bool dumps_suppressed() { return g_dumps_suppressed; }
uint64_t generation() { return g_generation; }

// The byte total describes the map's contents, so the two are reset together.
void clear_compositions(Session& s) {
    s.compositions.clear();
    s.composition_bytes = 0;
}

// Everything derived from earlier uploads goes at once: renderer textures, composed images, a copy
// under way and both packs' records.
void reset_all_tracking(Session& s) {
    clear_cache();
    clear_compositions(s);
    s.copy_in_progress = false;
    if (s.hd) hd_texture_pack_reset_tracking(s.hd);
    duck_texture_pack_reset_tracking(s.duck);
}

}  // namespace gpu_hd_textures

using namespace gpu_hd_textures;

int gpu_hd_textures_configure(const char* folder, int replacements, int dump, char* error, size_t error_size) {
    try {
        return configure(folder, replacements, dump, error, error_size);
    } catch (const std::exception& e) {
        put(error, error_size, e.what());
        return 0;
    }
}

int gpu_hd_textures_reload(char* error, size_t error_size) {
    if (!g_session) {
        put(error, error_size, "No texture-pack session is active.");
        return 0;
    }
    // A copy, because the call below may destroy the session that owns the original string while
    // the folder pointer is still in use.
    const std::string root = g_session->root;
    return gpu_hd_textures_configure(root.c_str(), g_session->replacements, g_session->dump, error, error_size);
}

void gpu_hd_textures_shutdown() {
    set_mode(0);
    clear_cache();
    g_session.reset();
    ++g_generation;
}

void gpu_hd_textures_set_dump_enabled(int on) {
    Session* s = g_session.get();
    const bool want = on != 0;
    if (!s || s->dump == want) return;
    int mode;
    if (want) {
        // With replacements off, neither switch was on until now, so dumping starts from empty
        // tracking. With them on, the live tracking is kept.
        if (!s->replacements) reset_all_tracking(*s);
        mode = 1;
    } else {
        char flush[256] = "";
        // Queued dumps are written before the switch goes off. On failure the switch stays on but
        // dump_failed stops further offers, and because the switch is still on, another request to
        // turn it off gets past the early return and retries.
        if (duck_texture_pack_flush_dumps(s->duck, flush, sizeof flush) < 0) {
            s->diag_text = flush;
            s->dump_failed = true;
            return;
        }
        mode = s->replacements ? 1 : 0;
    }
    set_mode(mode);
    s->dump = want;
    s->dump_failed = false;
}

void gpu_hd_textures_suppress_dumps(int suppressed) { g_dumps_suppressed = suppressed != 0; }

int gpu_hd_textures_replacements_enabled() { return g_session && g_session->replacements ? 1 : 0; }
int gpu_hd_textures_dump_enabled() { return g_session && g_session->dump ? 1 : 0; }
int gpu_hd_textures_active() { return g_session && (g_session->replacements || g_session->dump) ? 1 : 0; }
uint64_t gpu_hd_textures_generation() { return g_generation; }

void gpu_hd_textures_note_applied() {
    if (g_session) ++g_session->counters.applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    if (!g_session) return;
    if (evicted)
        ++g_session->counters.gl_evictions;
    else
        ++g_session->counters.gl_uploads;
}

void gpu_hd_textures_get_diag(GpuHdTexturesDiag* diag) {
    if (!diag) return;
    *diag = GpuHdTexturesDiag{};
    // Both strings are set before the session test, so a caller gets empty text rather than null
    // pointers when no session exists.
    diag->root = "";
    diag->diagnostic = "";
    Session* s = g_session.get();
    if (!s) return;
    *diag = s->counters;
    // Points into the session, so it is valid only until the session is replaced or shut down.
    diag->root = s->root.c_str();
    diag->active = s->replacements || s->dump;
    diag->replacements = s->replacements;
    // Reads as off after a dump failure, although gpu_hd_textures_dump_enabled still reports the
    // switch as on.
    diag->dump = s->dump && !s->dump_failed;
    diag->format = s->hd ? 1 : 2;
    DuckTexturePackInfo duck{};
    duck_texture_pack_get_info(s->duck, &duck);
    diag->dumped_textures = duck.dumped_textures;
    diag->pending_dump_sources = duck.pending_dump_sources;
    diag->decoded_images = duck.decoded_images;
    diag->decode_evictions = duck.decode_evictions;
    diag->decoded_bytes = duck.decoded_bytes;
    diag->replacement_count = duck.replacement_count;
    if (s->hd) {
        HdTexturePackInfo hd{};
        hd_texture_pack_get_info(s->hd, &hd);
        diag->replacement_count = hd.replacement_count;
    }
    std::string text = duck.diagnostic ? duck.diagnostic : "";
    if (!text.empty() && !s->diag_text.empty()) text += "; ";
    text += s->diag_text;
    // Earlier texts stay alive for callers still holding a pointer from a recent call; a few are
    // enough, and a diagnostic that keeps changing must not grow the list forever.
    if (s->diag_history.empty() || s->diag_history.back() != text) {
        s->diag_history.push_back(text);
        if (s->diag_history.size() > 8) s->diag_history.pop_front();
    }
    diag->diagnostic = s->diag_history.back().c_str();
}

int gpu_hd_textures_debug_uploads_at(int x, int y, char* out, size_t out_size) {
    if (out && out_size) out[0] = '\0';
    // Negative coordinates are refused before the unsigned conversion, where -1 would become
    // 4294967295.
    if (!g_session || !g_session->hd || x < 0 || y < 0) return 0;
    return hd_texture_pack_debug_uploads_at(g_session->hd, uint32_t(x), uint32_t(y), out, out_size);
}

void gpu_hd_textures_set_vram(uint16_t* vram) {
    g_native_vram = vram;
    // New memory makes all earlier upload records meaningless, so they are dropped.
    // gpu_hd_textures_bind_vram changes only the pointer and keeps the tracking.
    if (g_session) reset_all_tracking(*g_session);
}

void gpu_hd_textures_bind_vram(uint16_t* vram) { g_native_vram = vram; }
