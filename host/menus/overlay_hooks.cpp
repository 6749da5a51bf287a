// The meeting point of the emulation thread, the presenting threads and the in-game menu: the
// overlay and HUD draw callbacks, the input sink, the UI capture flag, the video change bits and
// the self-relaunch.
#include <SDL.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/menus/menus.h"

// Lets threads install and remove callbacks while a presenting thread may be running them, with
// some helpers beside that. The draw and HUD setters swap the callback first and then wait on an
// in-flight counter, so that the old callback has finished before they return. A thread-local flag
// tells a setter that it was called from within its own callback, where that wait would never end.
// The helpers compare two video settings records, quote command lines, and start the program again
// through posix_spawn.
extern char** environ;

namespace {

// Function and user pointer share one heap record, so a single pointer exchange replaces both and
// a draw cannot pair a new function with an old user pointer.
struct DrawRegistration {
    PsxHostDrawFn fn;
    void* user;
};

std::atomic<DrawRegistration*> s_draw{nullptr};
// Draws between entry and exit, counted even when no callback is set.
std::atomic<int> s_draw_inflight{0};
thread_local int s_in_draw = 0;
// Records replaced inside a draw, which may still be running them: freed by the next replacement
// made outside a draw, once no draw is in flight.
std::mutex s_retired_lock;
std::vector<DrawRegistration*> s_retired;

// Unlike the draw record, the HUD function and its context are two separate atomics. They match
// only under s_hud_lock, so the setter writes both and the draw reads both while holding it.
std::atomic<PsxHostDrawFn> s_hud_fn{nullptr};
std::atomic<void*> s_hud_ctx{nullptr};
std::atomic<bool> s_hud_lock{false};
std::atomic<int> s_hud_inflight{0};
thread_local int s_in_hud = 0;

std::atomic<PsxHostInputSinkFn> s_sink_fn{nullptr};
std::atomic<void*> s_sink_ctx{nullptr};
std::atomic<int> s_ui_capture{0};

void hud_lock() {
    while (s_hud_lock.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}
void hud_unlock() { s_hud_lock.store(false, std::memory_order_release); }

bool needs_quotes(const char* a) {
    // An empty argument has to be written as a pair of quotes, or it would vanish from the command
    // line.
    if (!*a) return true;
    for (; *a; ++a)
        if (*a == ' ' || *a == '\t' || *a == '\n' || *a == '\v' || *a == '"') return true;
    return false;
}

}  // namespace

void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* user) {
    DrawRegistration* next = nullptr;
    if (fn) {
        // When the allocation fails, the callback already installed stays in place.
        next = new (std::nothrow) DrawRegistration{fn, user};
        if (!next) return;
    }
    // Sequentially consistent with the draw's count and load: either the draw sees the new record
    // or this sees the draw in flight (acquire/release alone allows both to miss each other).
    DrawRegistration* old = s_draw.exchange(next);
    // Inside a draw on this thread the old record may be the one running: it is kept for later.
    if (s_in_draw) {
        // This thread's own draw is part of s_draw_inflight, so the wait further down would spin
        // forever here; hence the early return.
        const std::lock_guard<std::mutex> lock(s_retired_lock);
        if (old) s_retired.push_back(old);
        return;
    }
    // Only records retired before the wait: one retired after it may be running in a draw begun since.
    std::vector<DrawRegistration*> retired;
    {
        const std::lock_guard<std::mutex> lock(s_retired_lock);
        retired.swap(s_retired);
    }
    while (s_draw_inflight.load() > 0) std::this_thread::yield();
    // The count reached zero after the exchange, so a draw that starts from here on loads the new
    // record and no longer holds this one.
    delete old;
    for (DrawRegistration* r : retired) delete r;
}

int psx_host_overlay_has_draw() { return s_draw.load(std::memory_order_acquire) ? 1 : 0; }

void psx_host_overlay_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    // The count rises before the record is loaded. A setter that exchanges after that load then
    // sees a count above zero and waits, which keeps r allocated until the decrement at the end.
    s_draw_inflight.fetch_add(1);
    const DrawRegistration* r = s_draw.load();
    if (r && r->fn) {
        s_in_draw = 1;
        r->fn(width, height, r->user);
        s_in_draw = 0;
    }
    s_draw_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

int psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* user) {
    hud_lock();
    s_hud_ctx.store(user, std::memory_order_relaxed);
    s_hud_fn.store(fn, std::memory_order_relaxed);
    hud_unlock();
    // Called from inside the HUD callback, the wait would include the caller's own draw and never
    // finish.
    if (s_in_hud) return 1;
    while (s_hud_inflight.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    return 0;
}

void psx_host_hud_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    hud_lock();
    PsxHostDrawFn fn = s_hud_fn.load(std::memory_order_relaxed);
    void* user = s_hud_ctx.load(std::memory_order_relaxed);
    // Counted while the lock is still held: a setter that gets the lock later sees this draw and
    // waits for it.
    s_hud_inflight.fetch_add(1, std::memory_order_acq_rel);
    // Released before the callback runs, so the callback may itself call the setter without
    // deadlocking on the spin lock.
    hud_unlock();
    if (fn) {
        s_in_hud = 1;
        fn(width, height, user);
        s_in_hud = 0;
    }
    s_hud_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* user) {
    s_sink_ctx.store(user, std::memory_order_relaxed);
    s_sink_fn.store(fn, std::memory_order_release);
}

bool psx_host_input_sink_dispatch(const SDL_Event* event) {
    if (!event) return false;
    PsxHostInputSinkFn fn = s_sink_fn.load(std::memory_order_acquire);
    if (!fn) return false;
    return fn(event, s_sink_ctx.load(std::memory_order_relaxed)) != 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture.store(on ? 1 : 0, std::memory_order_release); }

int psx_host_ui_capture_active() { return s_ui_capture.load(std::memory_order_acquire); }

// The bits add up: a record that differs in vsync and in supersample gives 0x100 | 0x80 = 0x180.
int psx_host_video_live_changes(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested) {
    if (!current || !requested) return 0;
    int bits = 0;
    if (current->fullscreen != requested->fullscreen) bits |= 0x1;
    if (current->frame_generation != requested->frame_generation) bits |= 0x40;
    if (current->internal_resolution != requested->internal_resolution ||
        current->supersample != requested->supersample)
        bits |= 0x80;
    if (current->vsync != requested->vsync) bits |= 0x100;
    return bits;
}

int psx_host_video_restart_bits(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested) {
    if (!current || !requested) return 0;
    int bits = 0;
    if (current->renderer != requested->renderer) bits |= 1;
    if (current->scale != requested->scale) bits |= 2;
    if (current->render_thread != requested->render_thread || current->present_thread != requested->present_thread)
        bits |= 4;
    return bits;
}

int psx_host_video_restart_bits_backend(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested,
                                        int live_resolution) {
    if (!current || !requested) return 0;
    int bits = psx_host_video_restart_bits(current, requested);
    // Shares bit 2 with a scale change, so both together still give 2. With live_resolution set,
    // the result equals that of psx_host_video_restart_bits.
    if (!live_resolution && (current->internal_resolution != requested->internal_resolution ||
                             current->supersample != requested->supersample))
        bits |= 2;
    return bits;
}

// An argument without blanks or quotes passes unchanged, backslashes included. Otherwise it is
// wrapped in quotes, and each run of backslashes is counted first, because its meaning depends on
// the character after it. The returned length leaves out the terminator, so a buffer needs one
// byte more.
size_t psx_win_cmdline_quote(const char* arg, char* buf, size_t size) {
    const char* a = arg ? arg : "";
    std::string out;
    if (!needs_quotes(a)) {
        out = a;
    } else {
        out.push_back('"');
        for (const char* p = a;;) {
            size_t slashes = 0;
            while (*p == '\\') {
                ++slashes;
                ++p;
            }
            if (!*p) {
                out.append(slashes * 2, '\\');
                break;
            }
            if (*p == '"') {
                // Before a quote, n backslashes become 2n + 1: one backslash and a quote turn into
                // three backslashes and a quote.
                out.append(slashes * 2 + 1, '\\');
                out.push_back('"');
            } else {
                out.append(slashes, '\\');
                out.push_back(*p);
            }
            ++p;
        }
        out.push_back('"');
    }
    if (buf && size > 0) {
        const size_t n = out.size() < size - 1 ? out.size() : size - 1;
        std::memcpy(buf, out.data(), n);
        buf[n] = '\0';
    }
    return out.size();
}

char* psx_win_cmdline_join(int argc, const char* const* argv) {
    // One byte for the terminator plus, per argument, its quoted length and one separator. For a
    // and b c that is 1 + 2 + 6 = 9 bytes, of which 8 are used.
    size_t total = 1;
    for (int i = 0; i < argc; ++i) total += psx_win_cmdline_quote(argv ? argv[i] : nullptr, nullptr, 0) + 1;
    auto* out = static_cast<char*>(std::malloc(total));
    if (!out) return nullptr;
    size_t at = 0;
    out[0] = '\0';
    for (int i = 0; i < argc; ++i) {
        if (i > 0) out[at++] = ' ';
        at += psx_win_cmdline_quote(argv ? argv[i] : nullptr, out + at, total - at);
    }
    out[at] = '\0';
    return out;
}

std::vector<std::string> psx_relaunch_arguments(int count, const char* const* argv, const char* const* extra,
                                                int extra_count) {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The kernel ends each argument with a zero byte, so two in a row mean an empty argument,
    // which is kept.
    for (size_t at = 0; at < raw.size();) {
        const size_t end = raw.find('\0', at);
        args.emplace_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (args.empty())
        for (int i = 0; i < count && argv; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    if (extra && extra_count > 0)
        for (int i = 0; i < extra_count; ++i) args.emplace_back(extra[i] ? extra[i] : "");
    return args;
}

int psx_relaunch_self_with(int count, const char* const* argv, const char* const* extra, int extra_count) {
    const std::vector<std::string> args = psx_relaunch_arguments(count, argv, extra, extra_count);
    if (args.empty()) {
        errno = EINVAL;
        return 0;
    }
    // The list only borrows the strings in args, which must stay unchanged until the spawn.
    std::vector<char*> list;
    for (const std::string& a : args) list.push_back(const_cast<char*>(a.c_str()));
    list.push_back(nullptr);
    // _exit does not flush stdio, so buffered output has to be written out here.
    std::fflush(nullptr);
    // The program's own file, by its name: a process started from "/proc/self/exe" is named "exe"
    // in the process list. The link itself serves when the file was replaced meanwhile.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminator and returns -1 on failure, which leaves an empty string here.
    self[n > 0 ? n : 0] = 0;
    pid_t pid = 0;
    int rc = n > 0 ? posix_spawn(&pid, self, nullptr, nullptr, list.data(), environ) : ENOENT;
    if (rc != 0) rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, list.data(), environ);
    // posix_spawn returns its error code instead of setting errno, so the code is copied over for
    // the caller.
    if (rc != 0) {
        errno = rc;
        return 0;
    }
    _exit(0);
}

int psx_relaunch_self(int count, const char* const* argv) { return psx_relaunch_self_with(count, argv, nullptr, 0); }
