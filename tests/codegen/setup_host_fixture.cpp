#include "setup_host_fixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_hooks.h"
#include "codegen/setup_host_state.h"

namespace shtest {

fs::path make_project(const fs::path& folder, const ProjectLayout& layout) {
    fs::create_directories(folder / "kestrivel");
    testsupport::write_text(folder / "game.toml", layout.game_toml);
    for (const char* name : {"kestrivel_cli.py", "product.sh"})
        fs::copy_file(testsupport::source_path("tests/fixtures/kestrivel") / name, folder / "kestrivel" / name,
                      fs::copy_options::overwrite_existing);
    if (layout.dispatch) {
        fs::create_directories(folder / "generated");
        testsupport::write_text(folder / "generated/SLUS_977.12_dispatch.c", "/* game */\n");
    }
    if (layout.bios_backends) {
        fs::create_directories(folder / "kestrivel/generated");
        testsupport::write_text(folder / "kestrivel/generated/SCPH1001_full.c", "/* bios */\n");
        // The backend name in this text is what bios_backends_missing looks for. Without it the
        // project would count as having no BIOS sources, even with both files present.
        testsupport::write_text(folder / "kestrivel/generated/SCPH1001_dispatch.c",
                                "/* dispatch */\nconst void* SCPH1001_psx_bios_backend;\n");
    }
    return folder;
}

void write_retail_bios(const fs::path& path, uint32_t seed) {
    fs::create_directories(path.parent_path());
    testsupport::write_file(path, testsupport::crc_forced_bytes(kRetailBiosSize, kRetailBiosCrc32, seed));
}

void write_standin_product(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(testsupport::source_path("tests/fixtures/kestrivel/product.sh"), path,
                  fs::copy_options::overwrite_existing);
    // Running the script needs the execute bit for the owner, whatever mode the fixture file has.
    fs::permissions(path, fs::perms::owner_all);
    // Runs left from an earlier product at the same path would be counted by wait_for_runs, which
    // would then return before the new one has run.
    fs::remove(path.string() + ".runs");
}

std::string text_or_missing(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is not
    // reported as "<missing>".
    return fs::exists(fs::symlink_status(path, ec)) ? testsupport::read_text(path) : "<missing>";
}

void record_report(void* reports, float fraction, const char* text) {
    static_cast<std::vector<Report>*>(reports)->push_back({fraction, text ? text : "<null>"});
}

std::vector<StandinCall> standin_calls(const fs::path& log) {
    std::vector<StandinCall> calls;
    // A log that does not exist yields no calls. A line that is not valid JSON or lacks a field
    // throws and so fails the test.
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        calls.push_back({j.at("command").get<std::string>(), j.at("argv").get<std::vector<std::string>>(),
                         j.at("cwd").get<std::string>(), j.at("time").get<double>()});
    }
    return calls;
}

std::string wait_for_runs(const fs::path& product, int runs) {
    fs::path file = product;
    file += ".runs";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = text_or_missing(file);
        int ends = 0;
        // The newlines on both sides make this match a whole line, so an argument line such as
        // "arg=end" is not taken for the end of a run.
        for (size_t at = text.find("\nend\n"); at != std::string::npos; at = text.find("\nend\n", at + 1)) ++ends;
        if (ends >= runs) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

void SetupHostTest::SetUp() {
    // The base set-up has to come first, because the folders below are built from tmp.
    ToolchainTest::SetUp();
    char here[4096];
    old_cwd_ = ::getcwd(here, sizeof here) ? here : "/";
    cwd = tmp / "cwd";
    store = tmp / "store";
    fs::create_directories(cwd);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    set_env("KESTRIVEL_BIOS_DIR", store);

    setup_host_use_config(&kCodegenConfig);
    // The loop sees plain pointers without array sizes, so it empties each text by its first byte.
    for (char* text : {g_cli_path, g_game_toml, g_build_dir, g_helper_path, g_refused_disc, g_loop_breaker_note,
                       g_wizard_bios})
        text[0] = 0;
    for (auto& disc : g_wizard_discs) disc[0] = 0;
    g_wizard_disc_count = 0;
    g_wizard_bios_explicit = 0;
    g_num_discs = 0;
    g_inner_disc_verify = nullptr;
    g_ready = g_relaunch_is_helper = g_prepare_headless = 0;
    g_cli_last_exit_code = 0;
    g_cli_refused_given_disc = 0;
    // Installing an empty set drops callbacks a previous test left behind.
    setup_host_hooks_install({});
}

void SetupHostTest::TearDown() {
    // The process must leave the current folder before the base class cleans up, as that folder
    // lies inside tmp.
    ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
    ToolchainTest::TearDown();
}

}  // namespace shtest
