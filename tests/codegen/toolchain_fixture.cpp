/*
 * Builds throwaway toolchain packs for the tests and gives each test its own environment and
 * setup-host globals. make_pack fills a folder with links or small shell scripts, and zip_folder
 * turns such a folder into an archive. ToolchainTest::SetUp saves the process environment, clears
 * it and resets the globals; TearDown puts the saved entries back. ProjectToolchainTest adds a
 * project root, which it can set only after the base SetUp has run, because that empties
 * g_project_root.
 */
#include "toolchain_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "codegen/dir_aside.h"
#include "codegen/setup_host_state.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"
#include "platform/process.h"

extern char** environ;

namespace tctest {

namespace {

// create_symlink throws when the link already exists, so a pack cannot be made twice in the same
// folder without removing it first.
void link_to(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

}  // namespace

fs::path make_pack(const fs::path& folder, const PackLayout& layout) {
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    auto script = [&](const char* name, const std::string& body) {
        testsupport::write_text(bin / name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    };
    // broken_cmake wins over wrapped: a layout with both gets a cmake that exits 1.
    if (layout.broken_cmake) script("cmake", "exit 1");
    else if (layout.wrapped) script("cmake", "exec /usr/bin/cmake \"$@\"");
    else link_to("/usr/bin/cmake", bin / "cmake");
    if (layout.clang && layout.wrapped) script("clang", "exec /usr/bin/clang \"$@\"");
    else if (layout.clang) link_to("/usr/bin/clang", bin / "clang");
    if (layout.ld_lld) link_to("/usr/bin/ld.lld", bin / "ld.lld");
    if (layout.lld) link_to("/usr/bin/lld", bin / "lld");
    if (layout.python) link_to("/usr/bin/python3", folder / "python/bin/python3");
    if (!layout.version.empty())
        testsupport::write_text(folder / "vennick-toolchain.json",
                                "{\n  \"name\": \"cmake-clang\",\n  \"version\": \"" + layout.version + "\"\n}\n");
    return folder;
}

fs::path make_search_pack(const fs::path& folder) {
    fs::create_directories(folder / "bin");
    testsupport::write_text(folder / "bin/cmake", "");
    return folder;
}

void zip_folder(const fs::path& folder, const fs::path& archive) {
    fs::remove(archive);  // zip would add to an archive that is there
    platform::ProcessOptions options;
    options.working_dir = folder.string();
    // zip runs inside folder, so entries start at the pack root, as in bin/cmake. A relative
    // archive path would be resolved against that folder too.
    const auto r = platform::run_process({"zip", "-q", "-r", "-y", archive.string(), "."}, options);
    ASSERT_TRUE(r.started && r.exit_code == 0) << r.error << r.output;
}

std::vector<std::string> tree_listing(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string line = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) line += " -> " + fs::read_symlink(it->path()).string();
        out.push_back(line);
    }
    // Directory iteration has no fixed order, so two listings can be compared only once sorted.
    std::sort(out.begin(), out.end());
    return out;
}

int ended_pid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

void ToolchainTest::SetUp() {
    for (char** e = environ; *e; ++e) saved_env_.emplace_back(*e);
    const char* path = std::getenv("PATH");
    // Copied before clearenv, after which the pointer from getenv may no longer be valid.
    const std::string keep_path = path ? path : "/usr/bin:/bin";
    clearenv();
    ::setenv("PATH", keep_path.c_str(), 1);
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "tmp");
    set_env("HOME", tmp / "home");
    set_env("TMPDIR", tmp / "tmp");

    setup_host_use_config(nullptr);
    // These globals outlive a test, so without the reset a case would see what an earlier one in
    // the same process left.
    for (char* text : {g_project_root, g_toolchain_bin, g_cli_toolchain_bin, g_cmake, g_python, g_exe_path,
                       g_tc_repair_note})
        text[0] = 0;
    g_tc_rejected_n = 0;
    g_tc_check_step = "";
    g_tc_aside_error = 0;
}

void ToolchainTest::TearDown() {
    clearenv();
    for (std::string& entry : saved_env_) {
        // Split at the first equals sign only, since a value may contain more: A=b=c gives A and
        // b=c.
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
}

void ToolchainTest::set_env(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

void ToolchainTest::set_project_root(const fs::path& root) {
    fs::create_directories(root);
    // Strictly less, because the terminating zero needs a place; snprintf would otherwise cut the
    // path short.
    ASSERT_LT(root.string().size(), sizeof g_project_root);
    std::snprintf(g_project_root, sizeof g_project_root, "%s", root.c_str());
}

void ProjectToolchainTest::SetUp() {
    ToolchainTest::SetUp();
    project = tmp / "project";
    set_project_root(project);
    cache = project / "toolchain";
}

}  // namespace tctest
