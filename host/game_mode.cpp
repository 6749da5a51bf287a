/*
 * Decides whether the run counts as a console-like session, and guards a memory-card folder with
 * an advisory file lock. Detection is a pure function of the values passed in. The lock is one per
 * process: its descriptor and path stay in statics until the exit handler unlinks and closes the
 * file.
 */
#include "host/game_mode.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The first match wins: command line, PSX_GAME_MODE, gamescope, then the Steam session.
// PSX_GAME_MODE=0 therefore answers 0 even inside gamescope.
int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason) {
    const char* why = "desktop";
    int result = 0;
    if (!env) {
        why = "no environment";
    } else if (env->cli_choice >= 0) {
        why = env->cli_choice ? "--game-mode" : "--no-game-mode";
        result = env->cli_choice;
    } else if (env->game_mode && *env->game_mode) {
        why = "PSX_GAME_MODE";
        result = std::strcmp(env->game_mode, "0") != 0;
    } else if ((env->desktop && std::strstr(env->desktop, "gamescope")) || (env->gamescope && *env->gamescope)) {
        why = "gamescope session";
        result = 1;
    } else if (env->gamepad_ui && std::strcmp(env->gamepad_ui, "1") == 0) {
        why = "Steam gamepad session";
        result = 1;
    }
    if (reason) *reason = why;
    return result;
}

namespace {
int s_lock = -1;
char s_lock_path[1200];

// The system removes nothing for us here: the holder unlinks the file at exit while it still holds the lock.
void release_lock() {
    if (s_lock < 0) return;
    unlink(s_lock_path);
    close(s_lock);
    s_lock = -1;
}
}  // namespace

int psx_program_set_lock_acquire(const char* folder) {
    if (!folder || !*folder) return -1;
    const size_t len = std::strlen(folder);
    // The suffix needs 17 characters, plus a possible slash and the terminator, 19 in all, so the
    // path below cannot be cut short.
    if (len + 20 > sizeof s_lock_path) return -1;
    if (s_lock >= 0) return 1;
    const char last = folder[len - 1];
    char path[sizeof s_lock_path];
    std::snprintf(path, sizeof path, "%s%s.program-set.lock", folder, last == '/' || last == '\\' ? "" : "/");
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // errno is saved first because close may overwrite it.
            const int err = errno;
            close(fd);
            return err == EWOULDBLOCK ? 0 : -1;
        }
        // A holder that just exited may have unlinked the file we opened: lock the one on disk.
        struct stat held {
        }, named{};
        if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            s_lock = fd;
            std::memcpy(s_lock_path, path, sizeof path);
            std::atexit(release_lock);
            return 1;
        }
        // The locked file is no longer the one at this path, so another process could lock the new
        // one; try again.
        close(fd);
    }
    return -1;
}
