// What makes a pack healthy and ready, how it is made active, and the minimum version; on packs
// of links to Debian's cmake, clang and lld.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codegen/setup_host_state.h"
#include "codegen/toolchain_pack.h"
#include "toolchain_fixture.h"

namespace fs = std::filesystem;
using tctest::make_pack;
using tctest::PackLayout;
using tctest::ToolchainTest;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

void use_bin(const fs::path& bin) { std::snprintf(g_toolchain_bin, sizeof g_toolchain_bin, "%s", bin.c_str()); }

}  // namespace

using ToolchainHealth = ToolchainTest;

TEST_F(ToolchainHealth, StepsOfTheCheck) {
    struct Case {
        const char* name;
        PackLayout layout;
        int healthy;
        const char* step;
    } cases[] = {
        {"full", {}, 1, ""},
        {"no clang", {.clang = false}, 0, "clang or the linker is missing from the pack"},
        {"no linker", {.ld_lld = false}, 0, "clang or the linker is missing from the pack"},
        {"lld alone", {.ld_lld = false, .lld = true}, 1, ""},
        {"broken cmake", {.broken_cmake = true}, 0, "cmake does not run"},
    };
    for (const Case& c : cases) {
        const fs::path pack = make_pack(tmp / c.name, c.layout);
        EXPECT_EQ(toolchain_bin_is_healthy(bin_of(pack).c_str()), c.healthy) << c.name;
        EXPECT_STREQ(g_tc_check_step, c.step) << c.name;
    }
    // The probe's files are gone afterwards, whatever the outcome.
    EXPECT_TRUE(fs::is_empty(tmp / "tmp"));
}

TEST_F(ToolchainHealth, ProbeThatCannotBuildOrBeWritten) {
    // A clang that answers --version but builds nothing.
    const fs::path pack = make_pack(tmp / "pack", {.clang = false});
    testsupport::write_text(pack / "bin/clang", "#!/bin/sh\n[ \"$1\" = --version ]\n");
    fs::permissions(pack / "bin/clang", fs::perms::owner_all);
    EXPECT_EQ(toolchain_bin_is_healthy(bin_of(pack).c_str()), 0);
    EXPECT_STREQ(g_tc_check_step, "a one-line test program did not compile and link");
    EXPECT_TRUE(fs::is_empty(tmp / "tmp"));

    const fs::path good = make_pack(tmp / "good");
    set_env("TMPDIR", tmp / "no-such-folder");
    EXPECT_EQ(toolchain_bin_is_healthy(bin_of(good).c_str()), 0);
    EXPECT_STREQ(g_tc_check_step, "a test file could not be written to the temporary folder");
}

TEST_F(ToolchainHealth, ReadinessNeedsAHealthyActivePack) {
    // A cmake on PATH or in CMAKE alone never makes the toolchain ready.
    set_env("CMAKE", "/usr/bin/cmake");
    EXPECT_EQ(host_portable_cmake_ready(), 0);

    const fs::path pack = make_pack(tmp / "cache/latest");
    set_env("VENNICK_TOOLCHAIN_CACHE", tmp / "cache");
    ::unsetenv("CMAKE");
    ASSERT_EQ(toolchain_reresolve_and_activate(), 1);
    EXPECT_EQ(fs::path(g_toolchain_bin), bin_of(pack));
    EXPECT_EQ(host_portable_cmake_ready(), 1);
    EXPECT_EQ(fs::path(g_cmake), bin_of(pack) / "cmake");

    // The same pack below the minimum version is not ready.
    set_env("VENNICK_TOOLCHAIN_MIN_VERSION", "2.0");
    EXPECT_EQ(host_portable_cmake_ready(), 0);
}

TEST_F(ToolchainHealth, ActivationOrdersPath) {
    const fs::path pack = make_pack(tmp / "pack", {.python = true});
    const std::string bin = bin_of(pack).string();
    const std::string py = (pack / "python/bin").string();
    use_bin(bin_of(pack));
    set_env("PATH", "/usr/bin:" + bin + "/:/bin:" + py);
    ASSERT_EQ(activate_toolchain_path(), 1);
    EXPECT_EQ(env("PATH"), py + ":" + bin + ":/usr/bin:/bin");
    EXPECT_EQ(env("VENNICK_PYTHON"), (pack / "python/bin/python3").string());
    EXPECT_EQ(env("VENNICK_TOOLCHAIN_DIR"), pack.string());
    EXPECT_EQ(env("ZLIB_ROOT"), pack.string());

    // Already in order: PATH is not written again (its storage stays the same).
    const char* before = std::getenv("PATH");
    ASSERT_EQ(activate_toolchain_path(), 1);
    EXPECT_EQ(std::getenv("PATH"), before);

    // Without a private Python only the bin folder goes in front.
    const fs::path plain = make_pack(tmp / "plain");
    use_bin(bin_of(plain));
    set_env("PATH", "/usr/bin");
    ASSERT_EQ(activate_toolchain_path(), 1);
    EXPECT_EQ(env("PATH"), bin_of(plain).string() + ":/usr/bin");
}

TEST_F(ToolchainHealth, ActivationCmakePrefixPath) {
    const fs::path pack = make_pack(tmp / "pack");
    use_bin(bin_of(pack));
    const std::string root = pack.string();
    struct Case {
        const char* old;  // null: unset
        std::string now;
    } cases[] = {
        {nullptr, root},
        {"", root},
        {"/opt/qt", root + ":/opt/qt"},
        {"/opt/qt:ROOT/", "/opt/qt:ROOT/"},  // already an entry: unchanged
        {"ROOTx", root + ":ROOTx"},          // a longer name is another folder
    };
    for (const Case& c : cases) {
        std::string old = c.old ? c.old : "", now = c.now;
        for (std::string* s : {&old, &now})
            for (size_t at; (at = s->find("ROOT")) != std::string::npos;) s->replace(at, 4, root);
        if (c.old) set_env("CMAKE_PREFIX_PATH", old);
        else ::unsetenv("CMAKE_PREFIX_PATH");
        ASSERT_EQ(activate_toolchain_path(), 1);
        EXPECT_EQ(env("CMAKE_PREFIX_PATH"), now) << (c.old ? c.old : "unset");
    }
}

TEST_F(ToolchainHealth, MinimumVersion) {
    struct Case {
        const char* minimum;  // null: unset
        const char* pack_version;  // empty: no version file
        int meets;
    } cases[] = {
        {nullptr, "v1.0.14", 1}, {nullptr, "1.0.13", 0},  {"", "1.0.14", 1},      {"0.9", "0.9.1", 1},
        {"OFF", "0.1", 1},       {"None", "", 1},          {"0", "", 1},           {"off", "0.1", 1},
        {nullptr, "", 0},        {"1.0.15", "1.0.14", 0},  {"v1.0.15", "1.0.15-rc2", 1},
    };
    for (const Case& c : cases) {
        const fs::path pack = make_pack(tmp / "pack", {.version = c.pack_version});
        use_bin(bin_of(pack));
        if (c.minimum) set_env("VENNICK_TOOLCHAIN_MIN_VERSION", c.minimum);
        else ::unsetenv("VENNICK_TOOLCHAIN_MIN_VERSION");
        EXPECT_EQ(active_toolchain_meets_min(), c.meets)
            << (c.minimum ? c.minimum : "unset") << " / " << c.pack_version;
        fs::remove_all(pack);
    }
    // An unreadable version file fails the check while it is on.
    const fs::path pack = make_pack(tmp / "pack");
    fs::remove(pack / "vennick-toolchain.json");
    fs::create_directory(pack / "vennick-toolchain.json");
    use_bin(bin_of(pack));
    ::unsetenv("VENNICK_TOOLCHAIN_MIN_VERSION");
    EXPECT_EQ(active_toolchain_meets_min(), 0);
}

TEST_F(ToolchainHealth, ScratchFilesAndPython) {
    char path[1400];
    ASSERT_EQ(toolchain_scratch_file(path, "probe.c"), 1);
    EXPECT_EQ(fs::path(path), tmp / "tmp/probe.c");
    // With a project whose toolchain folder is the preferred root, scratch files live there.
    set_project_root(tmp / "project");
    ASSERT_EQ(toolchain_scratch_file(path, "probe.c"), 1);
    EXPECT_EQ(fs::path(path), tmp / "project/toolchain/.probe.c");
    // ... but not in read-only mode.
    set_env("KESTRIVEL_TOOLCHAIN_READONLY", "1");
    ASSERT_EQ(toolchain_scratch_file(path, "probe.c"), 1);
    EXPECT_EQ(fs::path(path), tmp / "tmp/probe.c");
    ::unsetenv("KESTRIVEL_TOOLCHAIN_READONLY");

    // Python: VENNICK_PYTHON first, then the pack's own.
    const fs::path pack = make_pack(tmp / "project/toolchain/latest", {.python = true});
    char python[512];
    ASSERT_EQ(find_python(python, sizeof python), 1);
    EXPECT_EQ(fs::path(python), pack / "python/bin/python3");
    set_env("VENNICK_PYTHON", "/usr/bin/python3");
    ASSERT_EQ(find_python(python, sizeof python), 1);
    EXPECT_STREQ(python, "/usr/bin/python3");
}
