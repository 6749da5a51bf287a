// One autocompile run: the child started through /bin/sh -c, the watcher that reads its output,
// the worker that loads announced shards off the emulation thread, and the poll that registers
// them one per frame and finishes the run.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "codegen/overlay_autocompile_internal.h"
#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/thread_priority.h"
#include "psx/debug_hooks.h"

namespace {

constexpr uint64_t kBackoffCapMs = 300000;
// How long a quit lets a running compile end on its own and remove its work files.
constexpr auto kQuitGrace = std::chrono::milliseconds(2000);

AutocompileState& s = g_ac;

// Named for the debugger (pthread names hold 15 characters) and below emulation in priority.
void become_background_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);
    platform::lower_current_thread_priority();
}

// The child's exit status, leaving it a zombie so that its pid (the process group's id) cannot be
// taken by another process before the run kills the group and reaps it.
int wait_exit_keep_zombie(int pid) {
    siginfo_t info{};
    int r;
    do {
        r = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
}

void watch_thread(int fd, int pid) {
    become_background_thread("ac-watch");
    const uint64_t span = g_debug_hooks.host_span_begin();
    char chunk[1024];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (ready == 0) {
            // A descendant that left the process group may hold the pipe after a shutdown kill.
            std::lock_guard<std::mutex> lock(s.lock);
            if (s.stop) break;
            continue;
        }
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t n = ready < 0 ? -1 : read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(s.lock);
        autocompile_feed_locked(chunk, size_t(n));
    }
    close(fd);
    const int exit_code = wait_exit_keep_zombie(pid);
    g_debug_hooks.host_span_end(kHostSpanAutocompileChild, span, exit_code);
    std::lock_guard<std::mutex> lock(s.lock);
    autocompile_output_ended_locked();
    s.last_exit = exit_code;
    s.input_done = true;
    s.wake.notify_all();
}

void discard_item(PublishItem& item) {
    overlay_loader_discard_prepared(item.prepared);
    item.prepared = nullptr;
}

void publish_prepare_thread_main() {
    become_background_thread("ac-prepare");
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        s.wake.wait(lock, [] { return s.stop || !s.raw.empty() || s.input_done; });
        if (s.stop) return;
        if (s.raw.empty()) break;  // the child ended and everything was prepared
        s.wake.wait(lock, [] { return s.stop || (s.ready_count == 0 && s.commit_active == 0); });
        if (s.stop) return;
        PublishItem item = std::move(s.raw.front());
        s.raw.pop_front();
        ++s.preparing;
        lock.unlock();
        const uint64_t t0 = platform::mono_ns();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const uint64_t span = g_debug_hooks.host_span_begin();
            item.prepared = overlay_loader_prepare_published(item.path.c_str());
            g_debug_hooks.host_span_end(kHostSpanAutocompilePrepare, span, item.prepared ? 1 : 0);
            if (item.prepared || attempt == 2) break;
            {
                std::lock_guard<std::mutex> relock(s.lock);
                ++s.prep_retry;
                if (s.stop) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const uint64_t us = (platform::mono_ns() - t0) / 1000;
        lock.lock();
        --s.preparing;
        ++s.prep_count;
        s.prep_total_us += us;
        s.prep_last_us = us;
        if (us > s.prep_max_us) s.prep_max_us = us;
        if (!item.prepared) {
            ++s.prep_fail;
            ++s.prep_giveup;
            ++s.load_failures;
            continue;
        }
        s.wake.wait(lock, [] { return s.stop || s.ready_count == 0; });
        if (s.stop) {
            lock.unlock();
            discard_item(item);
            return;
        }
        s.ready.push_back(std::move(item));
        s.ready_count = 1;
        if (s.ready_high == 0) s.ready_high = 1;
        s.wake.notify_all();
    }
    int running = kAcRunning;
    s.state.compare_exchange_strong(running, kAcDone);
}

void drop_queued_locked() {
    for (PublishItem& item : s.raw) discard_item(item);
    for (PublishItem& item : s.ready) discard_item(item);
    s.raw.clear();
    s.ready.clear();
    s.ready_count = 0;
}

// Ends the run's process group (what a Windows job does when it is closed) and reaps the child.
void close_job() {
    int pid;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        pid = s.child;
        s.child = -1;
    }
    if (pid <= 0) return;
    s.child_group.store(-1);
    platform::kill_child_group(pid);
    platform::wait_child(pid);
}

// A run's processes end with the runtime, however it exits (a Windows job's kill-on-close).
void kill_group_at_exit() { platform::kill_child_group(s.child_group.load()); }

void join_threads() {
    if (s.preparer.joinable()) s.preparer.join();
    if (s.watcher.joinable()) s.watcher.join();
}

void backoff() {
    ++s.fails;
    uint64_t delay = kBackoffCapMs;
    if (s.consecutive_fails <= 30) {
        const uint64_t grown = 1000ull << s.consecutive_fails;
        delay = grown < kBackoffCapMs ? grown : kBackoffCapMs;
        ++s.consecutive_fails;
    }
    s.retry_not_before = platform::mono_ms() + delay;
    if (s.reported_broken || s.consecutive_fails <= 2) return;
    s.reported_broken = true;
    std::string tail;
    int last_exit;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        tail = s.tail.size() > 8191 ? s.tail.substr(s.tail.size() - 8191) : s.tail;
        last_exit = s.last_exit;
    }
    char reason[600];
    std::snprintf(reason, sizeof reason,
                  "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
                  "code, so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in "
                  "game.toml: every path in it must resolve from the process working directory.",
                  s.consecutive_fails, last_exit);
    autocompile_degrade(reason);
    const bool empty = tail.empty();
    platform::log_raw_stdout(
        "kestrivel: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
        "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
        "  frame times will be far worse than this build is capable of.\n"
        "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
        "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
        "  Last compiler output:\n%s%s",
        s.consecutive_fails, last_exit, empty ? "    (no output captured)\n" : tail.c_str(),
        !empty && tail.back() != '\n' ? "\n" : "");
}

int start_failure() {
    backoff();
    return 0;
}

std::vector<std::string> child_environment(bool* ok) {
    std::vector<std::string> set;
    *ok = true;
    if (!s.cache_folder.empty()) set.push_back("PSX_OVERLAY_CACHE_DIR=" + s.cache_folder);
    if (!s.capture_file.empty()) set.push_back("PSX_OVERLAY_CAPTURES=" + s.capture_file);
    set.push_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    set.push_back("PSX_OVERLAY_FLAVOR=0");
    set.push_back(std::string("PSX_OVERLAY_ARCH_ABI=") + overlay_loader_arch_abi());
    if (!s.cache_folder.empty()) {
        // The cache folder itself may not exist before the first shard is compiled into it.
        const std::string tmp = s.cache_folder + "/tmp";
        std::error_code ec;
        std::filesystem::create_directories(tmp, ec);
        if (!std::filesystem::is_directory(tmp, ec)) {
            platform::log_error("overlay autocompile cannot start: no temporary folder %s (%s)", tmp.c_str(),
                                ec ? ec.message().c_str() : "not a folder");
            *ok = false;
        }
        for (const char* name : {"TEMP=", "TMP=", "TMPDIR="}) set.push_back(name + tmp);
    }
    return platform::environment_with(set, {});
}

// A unit the compiler refused is a fault of the translator, not of the game: the run report and the
// status name it, not only the log.
void degrade_on_compile_failure() {
    std::string first, error;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        for (int i = 0; i < s.class_count && i < kAcClassMax && first.empty(); ++i)
            if (s.classes[i].name == "compile") {
                first = s.classes[i].first_line;
                error = s.classes[i].first_error;
            }
    }
    if (first.empty()) return;
    const std::string reason = "overlay compile: a unit failed to compile and its functions run interpreted: " + first +
                               (error.empty() ? "" : " | " + error);
    autocompile_degrade(reason.c_str());
}

// The note, beside the capture file, of a compile that started and did not end on its own (a quit
// stopped it, or the program was ended): the next start goes on with it at once, from the units it
// built, rather than when the interpreter is found busy again. A unit longer than the quit's limit
// so gets the next run's play as well, and a shard whose link a quit cut is linked from its units.
std::string unfinished_note() {
    return s.capture_file.empty() ? std::string() : s.capture_file + ".compile-unfinished";
}

void note_unfinished() {
    const std::string note = unfinished_note();
    if (note.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(note).parent_path(), ec);
    std::string error;
    if (!platform::atomic_write_file(note, "a compile started and has not ended\n", error))
        platform::log_error("overlay autocompile cannot write %s: %s", note.c_str(), error.c_str());
}

void clear_unfinished() {
    const std::string note = unfinished_note();
    std::error_code ec;
    if (!note.empty()) std::filesystem::remove(note, ec);
}

// The run's command ended by itself, not by a signal (ours, or shardc's 128 + N after one).
bool ended_by_itself() { return s.last_exit >= 0 && s.last_exit < 128; }

void resume_unfinished() {
    if (!s.unfinished_checked) {
        s.unfinished_checked = true;
        std::error_code ec;
        const std::string note = unfinished_note();
        s.resume_unfinished = !note.empty() && std::filesystem::exists(note, ec);
    }
    if (!s.resume_unfinished || s.command.empty() || s.state.load() != kAcIdle) return;
    s.resume_unfinished = false;
    if (autocompile_request())
        platform::log_notice("overlay compile left unfinished by the last run goes on in the background");
}

void add_result_to_totals() {
    ++s.runs_with_result;
    s.shard_fail_total += s.shard_failed;
    s.units_ok_total += s.shard_ok;
    s.units_skipped_total += s.shard_skipped;
}

}  // namespace

int autocompile_request() {
    const uint64_t span = g_debug_hooks.host_span_begin();
    if (s.command.empty() || s.state.load() != kAcIdle) return 0;
    if (s.retry_not_before && platform::mono_ms() < s.retry_not_before) return 0;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.preparing || s.commit_active) return 0;
        drop_queued_locked();
        autocompile_reset_output_locked();
    }
    bool env_ok = false;
    platform::ChildSpec spec;
    spec.env = child_environment(&env_ok);
    if (!env_ok) return start_failure();
    spec.argv = {"/bin/sh", "-c", s.command};
    spec.working_dir = s.working_folder;
    spec.nice_increment = 10;
    const platform::StartedChild child = platform::start_child(spec);
    if (child.pid < 0) {
        platform::log_error("overlay autocompile cannot start its command: %s", child.error.c_str());
        if (child.no_pipe) return 0;
        return start_failure();
    }
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.child = child.pid;
    }
    s.child_group.store(child.pid);
    static const bool at_exit = std::atexit(kill_group_at_exit) == 0;
    (void)at_exit;
    s.state.store(kAcRunning);
    ++s.runs;
    note_unfinished();
    // This run goes on with whatever the last one left.
    s.unfinished_checked = true;
    s.resume_unfinished = false;
    try {
        s.preparer = std::thread(publish_prepare_thread_main);
        s.watcher = std::thread(watch_thread, child.output_fd, child.pid);
    } catch (const std::system_error&) {
        close(child.output_fd);
        {
            std::lock_guard<std::mutex> lock(s.lock);
            s.stop = true;
            s.wake.notify_all();
        }
        if (s.preparer.joinable()) s.preparer.join();
        close_job();
        s.state.store(kAcIdle);
        return start_failure();
    }
    g_debug_hooks.host_span_end(kHostSpanAutocompileRequest, span, 1);
    return 1;
}

int autocompile_busy() { return s.state.load() != kAcIdle ? 1 : 0; }

void autocompile_poll_main() {
    if (!s.lock_created) return;
    resume_unfinished();
    PublishItem item;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.ready.empty()) {
            item = std::move(s.ready.front());
            s.ready.pop_front();
            s.ready_count = 0;
            ++s.commit_active;
            have = true;
        }
    }
    if (have) {
        // A shard published again (its file already loaded, or an identical pair) registers
        // nothing because its code already runs; only a load that failed fails the run.
        int republished = 0;
        const int registered = overlay_loader_commit_published(item.prepared, &republished);
        std::lock_guard<std::mutex> lock(s.lock);
        if (registered == 0 && !republished) ++s.load_failures;
        if (s.commit_active) --s.commit_active;
        s.wake.notify_all();
        ++s.rescans;
    }
    if (s.state.load() != kAcDone) return;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.raw.empty() || !s.ready.empty() || s.preparing || s.commit_active) return;
    }
    const uint64_t span = g_debug_hooks.host_span_begin();
    join_threads();
    close_job();
    g_debug_hooks.host_span_end(kHostSpanAutocompileDoneJoin, span, 0);
    bool succeeded;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.result_seen) {
            unsigned ok, failed, skipped;
            if (autocompile_result_from_tail_locked(&ok, &failed, &skipped)) {
                s.result_seen = true;
                s.shard_ok = ok;
                s.shard_failed = failed;
                s.shard_skipped = skipped;
            }
        }
        if (s.result_seen) add_result_to_totals();
        succeeded = s.result_seen && s.shard_failed == 0 && s.drops == 0 && s.load_failures == 0 &&
                    s.parse_failures == 0 && s.last_exit == 0;
    }
    s.state.store(kAcIdle);
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (ended_by_itself()) clear_unfinished();
    }
    overlay_loader_rescan();
    ++s.rescans;
    degrade_on_compile_failure();
    if (succeeded) {
        s.consecutive_fails = 0;
        s.retry_not_before = 0;
    } else {
        backoff();
    }
}

void autocompile_shutdown() {
    if (!s.lock_created) return;
    // Nothing starts once the program ends.
    s.unfinished_checked = true;
    s.resume_unfinished = false;
    const int was = s.state.load();
    int pid;
    bool stopped = false;
    {
        // The compile is asked to end first; its output closes once every process of the run is gone.
        std::unique_lock<std::mutex> lock(s.lock);
        if (s.child > 0 && !s.input_done) {
            platform::term_child_group(s.child);
            s.wake.wait_for(lock, kQuitGrace, [] { return s.input_done; });
            stopped = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.stop = true;
        s.wake.notify_all();
        pid = s.child;
    }
    platform::kill_child_group(pid);
    join_threads();
    close_job();
    {
        std::lock_guard<std::mutex> lock(s.lock);
        drop_queued_locked();
        if (was != kAcIdle && s.result_seen) {
            add_result_to_totals();
            s.result_seen = false;
        }
        if (was != kAcIdle && !stopped && ended_by_itself()) clear_unfinished();
    }
    s.state.store(kAcIdle);
    degrade_on_compile_failure();
    if (was == kAcRunning) ++s.runs_stopped_at_quit;
    // Stopped, not failed: nothing of it counts against the compiler.
    if (stopped)
        platform::log_notice(
            "overlay compile cancelled at quit: the units it built are kept, and the next run goes on with the "
            "rest in the background");
}
