// Committing the player's mods before the game starts: one provider commit on a background thread
// with progress and cancellation, the preparation that decides when one is needed, and the
// synchronous commit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/ui/mod_commit_entries.h"

struct LauncherModel;

struct LauncherModCommitJob {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    float progress = -1.f;  // 0..1, or -1 unknown
    char progress_text[1024] = {};
    bool active = false;
    bool start_pending = false;
    bool ok = false;
    int (*commit)(void*, const char*) = nullptr;
    int (*commit_progress)(void*, const char*, LauncherModReportFn, void*) = nullptr;
    const char* (*error)(void*) = nullptr;
    void* context = nullptr;
    std::string key;
    char error_text[1024] = {};

    LauncherModCommitJob() = default;
    LauncherModCommitJob(const LauncherModCommitJob&) = delete;
    LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
    // Asks a progress commit to stop and waits for the thread.
    ~LauncherModCommitJob();

    // The report handed to commit_progress; 0 asks it to stop.
    static int report(void* job, float progress, const char* text);
    // Starts the thread; a thread still joinable ends the program.
    void start();
    // Arms the job for key with the provider's entries (start pending).
    void arm(const LauncherModEntries& entries, const char* key);
    // Copies progress and its text under the mutex.
    void read_progress(float* progress_out, char* text_out, size_t text_size);
    void run();
};

struct LauncherModPreparation {
    LauncherModCommitJob job;
    const DravikLauncherCModProvider* observed_provider = nullptr;
    std::string observed_key;
    uint64_t observed_revision = 0;
    bool observed = false;
    bool launch_after = false;
    bool failed = false;
    char message[1024] = {};

    bool observe(const DravikLauncherCModProvider* provider, const char* key, uint64_t revision);
    // 1 nothing to do, 2 job armed, 3 failed.
    int request(const DravikLauncherCModProvider* provider, const char* key, bool launch_after);
    bool read_revision(const DravikLauncherCModProvider* provider, uint64_t* revision);
};

// The window loop's preparation object while the launcher runs; null before and after.
extern LauncherModPreparation* s_launch_commit;

// Copies text into out (size bytes), cut and terminated.
void copy_cut(char* out, size_t size, const char* text);

// Commits synchronously (and re-checks the BIOS); false with the reason in the mods notice.
bool mod_commit_launch(LauncherModel* model);
