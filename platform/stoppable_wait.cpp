#include "platform/stoppable_wait.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace platform {

namespace {

const StopWaitHooks* s_hooks = nullptr;

// The processes a thread started that still run (or wait to be reaped).
std::vector<pid_t> children_of(pid_t tid) {
    std::vector<pid_t> out;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", int(tid));
    FILE* f = std::fopen(path, "re");
    if (!f) return out;
    long pid = 0;
    while (std::fscanf(f, "%ld", &pid) == 1) out.push_back(pid_t(pid));
    std::fclose(f);
    return out;
}

}  // namespace

void stop_wait_set_hooks(const StopWaitHooks* hooks) { s_hooks = hooks; }

bool stop_requested() { return s_hooks && s_hooks->requested(); }

void run_stoppable(const std::function<void()>& call) {
    if (!s_hooks) return call();
    const StopWaitHooks* hooks = s_hooks;
    const int restore = hooks->watch_begin();
    const pid_t tid = gettid();
    // Only what the call starts is ended: the thread's earlier children (a compiler) are left alone.
    const std::vector<pid_t> earlier = children_of(tid);
    std::atomic<bool> waiting{true};
    std::thread watch([&] {
        while (waiting.load()) {
            // A message box's drawer is a fork of this program: SIGKILL, so none of its exit handlers run.
            if (hooks->requested())
                for (const pid_t child : children_of(tid))
                    if (std::find(earlier.begin(), earlier.end(), child) == earlier.end()) kill(child, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    call();
    waiting.store(false);
    watch.join();
    hooks->watch_end(restore);
}

}  // namespace platform
