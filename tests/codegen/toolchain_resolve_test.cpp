// Which pack is used: the search order, the cache bases and the preferred root, and the
// rejected list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/setup_host_state.h"
#include "codegen/toolchain_pack.h"
#include "toolchain_fixture.h"

namespace fs = std::filesystem;
using tctest::make_search_pack;
using tctest::ToolchainTest;

namespace {

std::string resolved() {
    char out[1400];
    return resolve_toolchain_bin(out, sizeof out) ? std::string(out) : std::string();
}

std::vector<std::string> bases() {
    char list[12][1400];
    const int n = collect_toolchain_cache_bases(list);
    return std::vector<std::string>(list, list + n);
}

std::string preferred() {
    char out[1400];
    return preferred_toolchain_cache_root(out, sizeof out) ? std::string(out) : std::string();
}

}  // namespace

using ToolchainSearch = ToolchainTest;

TEST_F(ToolchainSearch, OrderOfSourcesAndRejectedFoldersSkipped) {
    const fs::path project = tmp / "project";
    set_project_root(project);
    struct Source {
        const char* name;
        fs::path bin;
    };
    // Every source holds its own pack; each case takes the winner away (by rejecting it) and
    // expects the next source in order.
    const fs::path cli = make_search_pack(tmp / "cli") / "bin";
    snprintf(g_cli_toolchain_bin, sizeof g_cli_toolchain_bin, "%s", cli.c_str());
    std::vector<Source> order = {{"cli", cli}};
    for (const char* var : {"VENNICK_TOOLCHAIN_DIR", "KESTRIVEL_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "JUX_TOOLCHAIN_DIR"}) {
        // A folder holding packs: the pack is one level below.
        const fs::path holder = tmp / var;
        make_search_pack(holder / "pack");
        set_env(var, holder);
        order.push_back({var, holder / "pack/bin"});
    }
    const fs::path stamped = make_search_pack(tmp / "stamped") / "bin";
    fs::create_directories(project / "toolchain");
    testsupport::write_text(project / "toolchain/.kestrivel-bin", stamped.string() + " \r\n");
    order.push_back({"stamp", stamped});
    // Shared caches: the project's toolchain folder, then the XDG cache.
    const fs::path project_latest = make_search_pack(project / "toolchain/1.0.14") / "bin";
    order.push_back({"project cache", project_latest});
    set_env("XDG_DATA_HOME", tmp / "xdg");
    const fs::path xdg_pack = make_search_pack(tmp / "xdg/vennick/toolchains/cmake-clang-v1/latest") / "bin";
    order.push_back({"xdg cache", xdg_pack});

    for (const Source& s : order) {
        EXPECT_EQ(resolved(), s.bin.string()) << "expected " << s.name;
        toolchain_reject_bin(s.bin.c_str(), kTcStepCmakeRuns);
    }
    EXPECT_EQ(resolved(), "");
}

TEST_F(ToolchainSearch, StampNamingADeletedFolderFallsThroughToTheCaches) {
    const fs::path project = tmp / "project";
    set_project_root(project);
    fs::create_directories(project / "toolchain");
    testsupport::write_text(project / "toolchain/.kestrivel-bin", (tmp / "gone/bin").string() + "\n");
    const fs::path cached = make_search_pack(project / "toolchain/offline") / "bin";
    EXPECT_EQ(resolved(), cached.string());
}

TEST_F(ToolchainSearch, CacheBasesAndPreferredRoot) {
    const std::string home = (tmp / "home").string();
    const std::string home_v = home + "/.local/share/vennick/toolchains/cmake-clang-v1";
    const std::string home_k = home + "/.local/share/kestrivel/toolchains/cmake-clang-v1";
    // Nothing but HOME: the two per-user caches; the vennick one is preferred.
    EXPECT_EQ(bases(), (std::vector<std::string>{home_v, home_k}));
    EXPECT_EQ(preferred(), home_v);

    // A project root comes before the per-user caches and is preferred.
    const std::string project = (tmp / "project").string();
    set_project_root(tmp / "project");
    EXPECT_EQ(bases(), (std::vector<std::string>{project + "/toolchain", home_v, home_k}));
    EXPECT_EQ(preferred(), project + "/toolchain");

    // The VENNICK variables come first; a duplicate keeps its first place only.
    set_env("XDG_DATA_HOME", tmp / "xdg");
    set_env("VENNICK_DATA_HOME", tmp / "vdata");
    const std::string vdata = (tmp / "vdata/toolchains/cmake-clang-v1").string();
    EXPECT_EQ(preferred(), vdata);
    set_env("VENNICK_TOOLCHAIN_CACHE", home_k);
    const std::string xdg = (tmp / "xdg").string();
    EXPECT_EQ(bases(), (std::vector<std::string>{home_k, vdata, project + "/toolchain",
                                                 xdg + "/vennick/toolchains/cmake-clang-v1",
                                                 xdg + "/kestrivel/toolchains/cmake-clang-v1", home_v}));
    EXPECT_EQ(preferred(), home_k);

    // No base at all: nowhere to install.
    g_project_root[0] = 0;
    clearenv();
    EXPECT_TRUE(bases().empty());
    EXPECT_EQ(preferred(), "");
}

TEST_F(ToolchainSearch, CachesTryLatestThenOfflineThenAnyVersion) {
    set_env("VENNICK_TOOLCHAIN_CACHE", tmp / "cache");
    const fs::path any = make_search_pack(tmp / "cache/1.0.13") / "bin";
    EXPECT_EQ(resolved(), any.string());
    const fs::path offline = make_search_pack(tmp / "cache/offline") / "bin";
    EXPECT_EQ(resolved(), offline.string());
    const fs::path latest = make_search_pack(tmp / "cache/latest") / "bin";
    EXPECT_EQ(resolved(), latest.string());
    // Dot-led folders (staging, downloads, set-aside packs) are never searched.
    fs::remove_all(tmp / "cache");
    make_search_pack(tmp / "cache/.staging-host");
    make_search_pack(tmp / "cache/.old-1-1.0.14");
    EXPECT_EQ(resolved(), "");
}

TEST_F(ToolchainSearch, PackRootUnwrapAndVersionFile) {
    const fs::path pack = make_search_pack(tmp / "holder/pack");
    char root[1400];
    EXPECT_EQ(unwrap_toolchain_pack_root(pack.c_str(), root), 1);
    EXPECT_EQ(fs::path(root), pack);
    EXPECT_EQ(unwrap_toolchain_pack_root((tmp / "holder").c_str(), root), 1);
    EXPECT_EQ(fs::path(root), pack);
    EXPECT_EQ(unwrap_toolchain_pack_root(tmp.path().c_str(), root), 0);  // two levels deep

    struct Case {
        const char* text;
        const char* version;
    } cases[] = {
        {"{\"version\": \"v1.0.14\"}", "v1.0.14"},
        {"{\"name\": \"version\", \"version\":\"1.2\"}", "1.2"},  // the key, not a value that looks like it
        {"{\"version\": 3}", ""},
        {"{\"version\": \"\"}", ""},
        {"{\"version\": \"1.0", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        testsupport::write_text(pack / "vennick-toolchain.json", c.text);
        char version[64];
        EXPECT_EQ(read_pack_version(pack.c_str(), version), c.version[0] ? 1 : 0) << c.text;
        EXPECT_STREQ(version, c.version) << c.text;
    }
    testsupport::write_text(pack / "vennick-toolchain.json", "{\"version\": \"" + std::string(100, '9') + "\"}");
    char version[64];
    EXPECT_EQ(read_pack_version(pack.c_str(), version), 1);
    EXPECT_EQ(std::string(version), std::string(63, '9'));
}
