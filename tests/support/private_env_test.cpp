// The sweep of private folders left by test processes that ended without their destructors.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "private_env.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p);
    out << text;
}

// An id no process holds: a child that has been waited for.
pid_t ended_pid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

std::string own_start() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    return field;
}

TEST(PrivateEnvSweep, RemovesOnlyFoldersWhoseOwnerHasEnded) {
    testsupport::TempDir dir;
    const std::string me = std::to_string(getpid());
    struct Case {
        const char* name;
        std::string owner;  // empty: no owner record
        bool removed;
    } cases[] = {
        {"kestrivel-env-ended", std::to_string(ended_pid()) + " 12345\n", true},
        {"kestrivel-env-live", me + " " + own_start() + "\n", false},
        // The id is live but its start differs: the id was reused after the owner ended.
        {"kestrivel-env-reused", me + " 1\n", true},
        {"kestrivel-env-unrecorded", "", false},
        {"kestrivel-env-garbled", "not a pid\n", false},
        {"other-ended", std::to_string(ended_pid()) + " 1\n", false},
    };
    for (const Case& c : cases) {
        fs::create_directories(dir.path() / c.name / "home");
        if (!c.owner.empty()) write_file(dir.path() / c.name / "owner", c.owner);
    }
    testsupport::sweep_abandoned_private_folders(dir.path());
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.name), c.removed) << c.name;
}

TEST(PrivateEnvSweep, AProcessThatEndsWithoutItsDestructorsLeavesAFolderTheNextOneRemoves) {
    testsupport::TempDir dir;
    const pid_t pid = fork();
    if (pid == 0) {
        // A fresh test process of its own under the test's folder, killed before its destructors run.
        setenv("TMPDIR", dir.path().c_str(), 1);
        unsetenv("KESTRIVEL_TEST_ENV");
        testsupport::enter_private_environment();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    int left = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("kestrivel-env-", 0) == 0) ++left;
    ASSERT_EQ(left, 1);
    testsupport::sweep_abandoned_private_folders(dir.path());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
