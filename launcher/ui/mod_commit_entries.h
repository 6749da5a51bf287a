// The provider entries the Play path and mod preparation call, typed. The runtime's table carries
// commit and error; the asynchronous entries (preparation support, prepare, revision and the commit
// that reports progress) have no slot in it and are empty in this system, so a provider that offers
// them registers them beside its table.
#pragma once

#include <cstdint>

struct DravikLauncherCModProvider;

// Stores a progress report (0..1, or -1 unknown) and a text; 0 asks the commit to stop.
typedef int (*LauncherModReportFn)(void* job, float progress, const char* text);

struct LauncherModAsyncEntries {
    uint32_t preparation_support;
    // 1 nothing to do, 0 a commit is needed, anything else a failure.
    int (*prepare)(void* context, const char* key, const char* key_again, int launch_after);
    uint64_t (*revision)(void* context);
    int (*commit_progress)(void* context, const char* media_path, LauncherModReportFn report, void* job);
};

struct LauncherModEntries {
    void* context;
    int (*commit)(void* context, const char* media_path);
    const char* (*error)(void* context);
    LauncherModAsyncEntries async;
};

// Registers (or with null removes) the asynchronous entries of one provider table; at most 4.
void launcher_mod_register_async(const DravikLauncherCModProvider* provider, const LauncherModAsyncEntries* entries);
// The entries of a provider (all empty for null).
LauncherModEntries launcher_mod_entries(const DravikLauncherCModProvider* provider);
