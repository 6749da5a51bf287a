/*
 * Commits mod changes before a launch, either blocking or on a worker thread. For the threaded
 * way, request asks the provider whether a commit is needed and arms the job; arm only marks it
 * pending, and start creates the thread that executes run. Progress passes between report and
 * read_progress under the job's mutex. mod_commit_launch is the blocking way and also checks the
 * BIOS.
 */
#include "launcher/ui/mod_commit_job.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_model.h"

LauncherModPreparation* s_launch_commit = nullptr;

namespace {

constexpr const char* kFailed = "The mod operation failed.";

template <size_t N>
void put(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text ? text : "");
}

const char* message_or_failed(const char* what) { return what && *what ? what : kFailed; }

void provider_error(const LauncherModEntries& p, char* out, size_t size) {
    const char* e = p.error ? p.error(p.context) : nullptr;
    std::snprintf(out, size, "%s", message_or_failed(e));
}

}  // namespace

// Only a commit that reports progress can notice cancel; a plain one is waited for until it
// finishes. The join is required, since destroying a joinable std::thread terminates the program.
LauncherModCommitJob::~LauncherModCommitJob() {
    if (commit_progress) cancel = true;
    if (thread.joinable()) thread.join();
}

// Called by the provider during the commit. Progress outside 0..1 is stored as -1, so 1.5 becomes
// unknown. Cancel is read again at the end to catch a request made meanwhile.
int LauncherModCommitJob::report(void* job, float progress, const char* text) {
    auto* self = static_cast<LauncherModCommitJob*>(job);
    if (!self || self->cancel) return 0;
    std::lock_guard<std::mutex> lock(self->mutex);
    self->progress = progress >= 0.f && progress <= 1.f ? progress : -1.f;
    put(self->progress_text, text);
    return self->cancel ? 0 : 1;
}

// Body of the worker thread. Exceptions stop here, because one leaving a thread function
// terminates the program.
void LauncherModCommitJob::run() {
    try {
        const int r = commit_progress ? commit_progress(context, key.c_str(), &LauncherModCommitJob::report, this)
                                      : commit(context, key.c_str());
        ok = r != 0;
        if (!ok) {
            const char* e = error ? error(context) : nullptr;
            put(error_text, message_or_failed(e));
        }
    } catch (const std::exception& e) {
        ok = false;
        put(error_text, message_or_failed(e.what()));
    } catch (...) {
        ok = false;
        put(error_text, "The mod operation raised an exception.");
    }
    // Set last, after ok and error_text hold the outcome.
    done = true;
}

void LauncherModCommitJob::start() {
    // The previous thread must be joined before the job is started again.
    if (thread.joinable()) std::terminate();
    thread = std::thread([this] { run(); });
}

void LauncherModCommitJob::arm(const LauncherModEntries& e, const char* k) {
    // Copying the key can throw, so it comes before active is set.
    key = k ? k : "";
    commit = e.commit;
    commit_progress = e.async.commit_progress;
    error = e.error;
    context = e.context;
    cancel = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        progress = -1.f;
        progress_text[0] = 0;
    }
    error_text[0] = 0;
    ok = false;
    done = false;
    active = true;
    start_pending = true;
}

void LauncherModCommitJob::read_progress(float* progress_out, char* text_out, size_t text_size) {
    std::lock_guard<std::mutex> lock(mutex);
    if (progress_out) *progress_out = progress;
    if (text_out && text_size) std::snprintf(text_out, text_size, "%s", progress_text);
}

bool LauncherModPreparation::observe(const DravikLauncherCModProvider* provider, const char* key, uint64_t revision) {
    try {
        // The only step that can throw goes first, so a failure leaves the earlier observation's
        // provider and revision in place.
        observed_key = key ? key : "";
    } catch (const std::exception& e) {
        put(message, message_or_failed(e.what()));
        return false;
    }
    observed_provider = provider;
    observed_revision = revision;
    observed = true;
    failed = false;
    return true;
}

// Returns 1 when there is nothing to do, 2 when the job was armed and 3 otherwise. The provider
// must have registered a prepare entry.
int LauncherModPreparation::request(const DravikLauncherCModProvider* provider, const char* key, bool after) {
    message[0] = 0;
    const LauncherModEntries e = launcher_mod_entries(provider);
    int r = 0;
    try {
        r = e.async.prepare(e.context, key, key, after ? 1 : 0);
    } catch (const std::exception& e) {
        put(message, message_or_failed(e.what()));
        failed = true;
        return 3;
    } catch (...) {
        put(message, "The mod preparation callback raised an exception.");
        failed = true;
        return 3;
    }
    if (r == 1) return 1;
    if (r != 0) {
        provider_error(e, message, sizeof message);
        return 3;
    }
    launch_after = after;
    if (job.active || !e.commit) return 3;
    try {
        job.arm(e, key);
    } catch (const std::exception& e) {
        put(job.error_text, e.what());
        return 3;
    }
    return 2;
}

// Needs a registered revision entry. On an exception, failed is set and message holds the reason.
bool LauncherModPreparation::read_revision(const DravikLauncherCModProvider* provider, uint64_t* revision) {
    try {
        const LauncherModEntries e = launcher_mod_entries(provider);
        *revision = e.async.revision(e.context);
        return true;
    } catch (const std::exception& e) {
        put(message, message_or_failed(e.what()));
    } catch (...) {
        put(message, "The mod preparation callback raised an exception.");
    }
    failed = true;
    return false;
}

void copy_cut(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    const char* t = text ? text : "";
    // Leaves room for the terminator: size 8 copies at most 7 characters.
    const size_t n = strnlen(t, size - 1);
    std::memcpy(out, t, n);
    out[n] = 0;
}

// True lets the launch continue. A failed commit or BIOS check puts its reason in mods_notice.
bool mod_commit_launch(LauncherModel* model) {
    if (!model) return true;
    const LauncherModEntries p = launcher_mod_entries(model->mod_provider);
    if (p.commit) {
        const char* path = launcher_model_effective_rom_path(model);
        if (!p.commit(p.context, path ? path : "")) {
            provider_error(p, model->mods_notice, sizeof model->mods_notice);
            return false;
        }
    }
    if (!model->title_uses_bios || !model->game || (!model->game->bios_verify && !model->game->bios_verify_ex))
        return true;
    // Refreshed first so that bios_ok reflects the current state.
    launcher_model_refresh_bios_status(model);
    if (model->bios_ok) return true;
    copy_cut(model->mods_notice, sizeof model->mods_notice, model->bios_status_text);
    return false;
}
