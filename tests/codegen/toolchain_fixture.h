// Isolation and fixtures of the toolchain tests: a private environment and state for each case,
// packs built from links to Debian's cmake, clang and lld, and their ZIP archives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace tctest {

namespace fs = std::filesystem;

struct PackLayout {
    bool clang = true;
    bool ld_lld = true;
    bool lld = false;
    bool broken_cmake = false;  // bin/cmake exits 1
    bool wrapped = false;       // bin/cmake and bin/clang are shell scripts calling Debian's
    std::string version = "1.0.14";  // empty: no version file
    bool python = false;  // python/bin/python3
};

// Makes a pack root at folder; returns folder.
fs::path make_pack(const fs::path& folder, const PackLayout& layout = {});
// A pack root holding only bin/cmake as an empty file: enough for the searches, never healthy.
fs::path make_search_pack(const fs::path& folder);
// zip -r -y of the entries of folder (links kept as links) into a new archive.
void zip_folder(const fs::path& folder, const fs::path& archive);
// The id of a process that has ended (a reaped child of ours).
int ended_pid();
// Every path under folder (links not followed), with a link's target, for before/after checks.
std::vector<std::string> tree_listing(const fs::path& folder);

// Each case starts with only PATH, HOME and TMPDIR in the environment (HOME and TMPDIR inside
// its temporary folder), clean setup-host state, and gets the old environment back at the end.
class ToolchainTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void set_env(const char* name, const fs::path& value);
    void set_project_root(const fs::path& root);
    fs::path bin_of(const fs::path& pack) const { return pack / "bin"; }

    testsupport::TempDir tmp;

private:
    std::vector<std::string> saved_env_;
};

// The same with a project root whose toolchain folder is the cache packs install into.
class ProjectToolchainTest : public ToolchainTest {
protected:
    void SetUp() override;
    fs::path project, cache;
};

}  // namespace tctest
