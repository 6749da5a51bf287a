// Fixtures of the setup-host tests: a private environment, state and current folder for each case
// (on top of the toolchain tests' isolation), projects laid out for the stand-in recompiler, and
// forged retail BIOS images.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "toolchain_fixture.h"

namespace shtest {

namespace fs = std::filesystem;

struct ProjectLayout {
    bool dispatch = false;        // generated/SLUS_977.12_dispatch.c
    bool bios_backends = false;   // kestrivel/generated/SCPH1001_full.c and SCPH1001_dispatch.c
    std::string game_toml = "[game]\nname = \"Dunelight\"\n";
};

// A project root at folder: game.toml, the stand-in recompiler as kestrivel/kestrivel_cli.py and
// the generated sources the layout asks for.
fs::path make_project(const fs::path& folder, const ProjectLayout& layout = {});
// A 524,288-byte image whose CRC-32 is the retail one (seed varies the bytes).
void write_retail_bios(const fs::path& path, uint32_t seed = 1);
// A stand-in product (tests/fixtures/kestrivel/product.sh) at path, without runs.
void write_standin_product(const fs::path& path);
// The file's text, or "<missing>".
std::string text_or_missing(const fs::path& path);

// A progress report a job made: its fraction and text ("<null>" for none).
struct Report {
    float fraction;
    std::string text;
};
// A progress callback that appends to the std::vector<Report> its context points at.
void record_report(void* reports, float fraction, const char* text);

// One call the stand-in recompiler recorded in its STANDIN_LOG file.
struct StandinCall {
    std::string command;
    std::vector<std::string> argv;
    std::string cwd;
    double time;  // seconds since 1970
};
std::vector<StandinCall> standin_calls(const fs::path& log);

// The runs file a stand-in product appends to ("cwd=", one "arg=" per argument, "end"), once it
// holds `runs` complete runs; empty when that takes longer than 20 seconds.
std::string wait_for_runs(const fs::path& product, int runs = 1);

// Each case also starts in its own current folder (tmp/cwd) with KESTRIVEL_BIOS_DIR at tmp/store,
// every setup-host global cleared and this build's configuration record in use.
class SetupHostTest : public tctest::ToolchainTest {
protected:
    void SetUp() override;
    void TearDown() override;
    fs::path cwd, store;

private:
    std::string old_cwd_;
};

}  // namespace shtest
