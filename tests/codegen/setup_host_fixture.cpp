#include "setup_host_fixture.h"

#include <unistd.h>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_hooks.h"
#include "codegen/setup_host_state.h"

namespace shtest {

fs::path make_project(const fs::path& folder, const ProjectLayout& layout) {
    fs::create_directories(folder / "kestrivel");
    testsupport::write_text(folder / "game.toml", layout.game_toml);
    fs::copy_file(testsupport::source_path("tests/fixtures/kestrivel/kestrivel_cli.py"),
                  folder / "kestrivel/kestrivel_cli.py", fs::copy_options::overwrite_existing);
    if (layout.dispatch) {
        fs::create_directories(folder / "generated");
        testsupport::write_text(folder / "generated/SLUS_977.12_dispatch.c", "/* game */\n");
    }
    if (layout.bios_backends) {
        fs::create_directories(folder / "kestrivel/generated");
        testsupport::write_text(folder / "kestrivel/generated/SCPH1001_full.c", "/* bios */\n");
        testsupport::write_text(folder / "kestrivel/generated/SCPH1001_dispatch.c",
                                "/* dispatch */\nconst void* SCPH1001_psx_bios_backend;\n");
    }
    return folder;
}

void write_retail_bios(const fs::path& path, uint32_t seed) {
    fs::create_directories(path.parent_path());
    testsupport::write_file(path, testsupport::crc_forced_bytes(kRetailBiosSize, kRetailBiosCrc32, seed));
}

std::string text_or_missing(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) ? testsupport::read_text(path) : "<missing>";
}

void SetupHostTest::SetUp() {
    ToolchainTest::SetUp();
    char here[4096];
    old_cwd_ = ::getcwd(here, sizeof here) ? here : "/";
    cwd = tmp / "cwd";
    store = tmp / "store";
    fs::create_directories(cwd);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    set_env("KESTRIVEL_BIOS_DIR", store);

    setup_host_use_config(&kCodegenConfig);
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
    setup_host_hooks_install({});
}

void SetupHostTest::TearDown() {
    ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
    ToolchainTest::TearDown();
}

}  // namespace shtest
