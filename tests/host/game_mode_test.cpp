// Game-mode decision and the program-set lock between processes.
#include "host/game_mode.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(GameMode, DecisionTable) {
    struct Case {
        PsxGameModeEnv env;
        int result;
        const char* reason;
    } cases[] = {
        {{"1", "gamescope", nullptr, nullptr, 0}, 0, "--no-game-mode"},
        {{"0", nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
        {{"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {{"false", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
        {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, "gamescope-0", nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, "", "1", -1}, 1, "Steam gamepad session"},
        {{nullptr, nullptr, nullptr, "1 ", -1}, 0, "desktop"},
        {{nullptr, nullptr, nullptr, "true", -1}, 0, "desktop"},
    };
    for (const Case& c : cases) {
        const char* reason = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.result) << c.reason;
        EXPECT_STREQ(reason, c.reason);
    }
    const char* reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
    EXPECT_STREQ(reason, "no environment");
}

// Runs the lock in a child process; returns its answer. The child holds the lock until `release` is readable.
struct LockHolder {
    pid_t pid = -1;
    int answer_fd = -1, release_fd = -1;
    explicit LockHolder(const fs::path& folder) {
        int answer[2], release[2];
        EXPECT_EQ(pipe(answer), 0);
        EXPECT_EQ(pipe(release), 0);
        pid = fork();
        if (pid == 0) {
            close(answer[0]);
            close(release[1]);
            const char r = char(psx_program_set_lock_acquire(folder.c_str()) + '1');
            if (write(answer[1], &r, 1) != 1) _exit(3);
            char c;
            if (read(release[0], &c, 1) < 0) _exit(3);
            std::exit(0);  // runs the exit-time release like a real program
        }
        close(answer[1]);
        close(release[0]);
        answer_fd = answer[0];
        release_fd = release[1];
    }
    int answer() {
        char c = 0;
        EXPECT_EQ(read(answer_fd, &c, 1), 1);
        return c - '1';
    }
    void finish() {
        close(release_fd);
        int status = 0;
        waitpid(pid, &status, 0);
        close(answer_fd);
    }
};

TEST(ProgramSetLock, SecondProcessIsRefusedUntilTheFirstEnds) {
    testsupport::TempDir dir;
    LockHolder first(dir.path());
    ASSERT_EQ(first.answer(), 1);
    EXPECT_TRUE(fs::exists(dir / ".program-set.lock"));
    LockHolder second(dir.path());
    EXPECT_EQ(second.answer(), 0);
    second.finish();
    first.finish();
    EXPECT_FALSE(fs::exists(dir / ".program-set.lock"));
    LockHolder third(dir.path());
    EXPECT_EQ(third.answer(), 1);
    third.finish();
}

TEST(ProgramSetLock, KilledHolderAndLeftoverFileDoNotBlock) {
    testsupport::TempDir dir;
    LockHolder first(dir.path());
    ASSERT_EQ(first.answer(), 1);
    kill(first.pid, SIGKILL);
    first.finish();
    EXPECT_TRUE(fs::exists(dir / ".program-set.lock"));  // left behind by the killed holder
    LockHolder next(dir.path());
    EXPECT_EQ(next.answer(), 1);
    next.finish();
}

TEST(ProgramSetLock, BadFoldersAndRepeatedCalls) {
    EXPECT_EQ(psx_program_set_lock_acquire(nullptr), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(""), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(std::string(1181, 'a').c_str()), -1);
    EXPECT_EQ(psx_program_set_lock_acquire("/proc/no-such-folder"), -1);
    testsupport::TempDir a, b;
    const std::string with_slash = a.path().string() + "/";
    // A held lock lasts for the process, and the other cases fork holders of their own from this
    // one: the holding is done in a child. Each wrong answer sets a bit of its exit code.
    EXPECT_EXIT(
        {
            int bad = psx_program_set_lock_acquire(with_slash.c_str()) != 1;
            bad |= int(!fs::exists(a / ".program-set.lock")) << 1;
            // Held already: nothing new is locked.
            bad |= int(psx_program_set_lock_acquire(b.path().c_str()) != 1) << 2;
            bad |= int(fs::exists(b / ".program-set.lock")) << 3;
            std::exit(bad);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
