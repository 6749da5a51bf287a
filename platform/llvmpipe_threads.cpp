// The count of llvmpipe's rasteriser threads, by the internal scale, and the processors they may use.
#include "platform/llvmpipe_threads.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace platform {

namespace {
bool s_named = false;
int s_avoided_cpu = -1, s_avoided_feeder = -1;
std::atomic<int> s_feeder_cpu{-1};

// The processors the process may run on, from its main thread's mask.
std::vector<int> process_processors() {
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0) return out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
    return out;
}

// Mesa names its rasteriser threads "llvmpipe-N"; another driver has none.
std::vector<int> rasteriser_thread_ids() {
    std::vector<int> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char path[300], name[32] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        if (FILE* f = std::fopen(path, "r")) {
            const bool read = std::fgets(name, sizeof name, f) != nullptr;
            std::fclose(f);
            if (read && std::strncmp(name, "llvmpipe-", 9) == 0) out.push_back(std::atoi(e->d_name));
        }
    }
    closedir(dir);
    return out;
}
}  // namespace

int llvmpipe_default_threads(int cores, int scale) {
    const int wanted = scale <= 0 || scale >= 4 ? 8 : scale >= 2 ? 4 : 2;
    return std::clamp(cores, 1, wanted);
}

void llvmpipe_threads_for_scale(int scale) {
    const int cores = int(std::thread::hardware_concurrency());
    // Without a count of the processors llvmpipe's own default stands.
    if (s_named || cores <= 0) return;
    setenv("LP_NUM_THREADS", std::to_string(llvmpipe_default_threads(cores, scale)).c_str(), 1);
}

std::vector<int> llvmpipe_processors_beside(const std::vector<int>& allowed, int cpu, int feeder) {
    // Below 4 the drawing thread's processor is a third of the machine or more: the two threads of
    // 1x and the desktop would queue on the rest while it waits on their frame.
    if (allowed.size() < 4 || std::find(allowed.begin(), allowed.end(), cpu) == allowed.end()) return {};
    if (allowed.size() < 6) feeder = -1;
    std::vector<int> out;
    for (int c : allowed)
        if (c != cpu && c != feeder) out.push_back(c);
    return out;
}

void llvmpipe_threads_avoid_current_processor() {
    const int cpu = sched_getcpu(), feeder = s_feeder_cpu.load(std::memory_order_relaxed);
    if (cpu < 0 || (cpu == s_avoided_cpu && feeder == s_avoided_feeder)) return;
    static const std::vector<int> allowed = process_processors();
    cpu_set_t set;
    if (feeder != s_avoided_feeder) {
        // This thread leaves the feeder's processor, and is free again once there is none.
        const std::vector<int> own = feeder >= 0 ? llvmpipe_processors_beside(allowed, feeder, -1) : allowed;
        CPU_ZERO(&set);
        for (int c : own) CPU_SET(c, &set);
        if (!own.empty()) sched_setaffinity(0, sizeof set, &set);
    }
    s_avoided_cpu = sched_getcpu();
    s_avoided_feeder = feeder;
    const std::vector<int> beside = llvmpipe_processors_beside(allowed, s_avoided_cpu, feeder);
    if (beside.empty()) return;
    CPU_ZERO(&set);
    for (int c : beside) CPU_SET(c, &set);
    for (int tid : rasteriser_thread_ids()) sched_setaffinity(tid, sizeof set, &set);
}

void llvmpipe_threads_note_feeder(int on) {
    const int cpu = on ? sched_getcpu() : -1;
    if (s_feeder_cpu.load(std::memory_order_relaxed) != cpu) s_feeder_cpu.store(cpu, std::memory_order_relaxed);
}

void llvmpipe_threads_install() {
    const char* named = std::getenv("LP_NUM_THREADS");
    s_named = named && *named;
    llvmpipe_threads_for_scale(0);
}

bool render_thread_by_default() { return process_processors().size() >= 4; }

}  // namespace platform
