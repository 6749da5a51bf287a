// The mod runtime's table of operations as the launcher's Play path and mod preparation call it.
// Every call passes context first; any entry may be null.
#pragma once

#include <cstdint>

// Stores a progress report (0..1, or -1 unknown) and a text; 0 asks the commit to stop.
typedef int (*DravikLauncherCModReportFn)(void* job, float progress, const char* text);

struct DravikLauncherCModProvider {
    void* context;
    // Commits the selected mods for the media path; non-zero on success.
    int (*commit)(void* context, const char* media_path);
    // The last failure's text; may be null or empty.
    const char* (*error)(void* context);
    // Non-zero when prepare, revision and commit_progress may be used.
    uint32_t preparation_support;
    // 1 nothing to do, 0 a commit is needed, anything else a failure.
    int (*prepare)(void* context, const char* key, const char* key_again, int launch_after);
    // Changes whenever the provider's mod state changes.
    uint64_t (*revision)(void* context);
    // As commit, reporting through report(job, ...) and stopping when it answers 0.
    int (*commit_progress)(void* context, const char* media_path, DravikLauncherCModReportFn report, void* job);
};
