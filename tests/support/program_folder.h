// A program folder for end-to-end runs: a copy of the program with the bundled BIOS beside it,
// and fixture discs that boot our guest test programs.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

#include "test_support.h"

namespace testsupport {

struct ProgramFolder {
    TempDir dir;
    std::filesystem::path exe, bios;
    // program: the built binary to copy (the program folder is where the binary is).
    explicit ProgramFolder(const char* program);
    // A disc `name` in the folder whose SYSTEM.CNF boots the guest test program `guest` as `boot`;
    // `files` adds files (disc name, host file) beside them.
    std::filesystem::path boot_disc(
        const std::string& name, const std::string& guest, const std::string& boot = "SLUS_000.01",
        const std::vector<std::pair<std::string, std::filesystem::path>>& files = {}) const;
    // Options for a run in the folder: its own private environment (private_env_entries) and BIOS
    // store, the interpreter for our programs' code, a minute at most; env adds to them (and replaces them where it names the same variable).
    platform::ProcessOptions run_options(std::vector<std::string> env = {}) const;
    // A game configuration `name` in the folder for the title id, whose program "GAME.EXE" loads
    // at 0x80010000; extra lines end its [game] table. (A "game.toml" there configures every run.)
    std::filesystem::path game_config(const std::string& name, const std::string& id,
                                      const std::string& extra = "") const;
    // The pid of the running copy of the program (its own executable file), or 0.
    int pid() const;
};

// The state_soak workload on a disc of its own, its game configuration and a data folder.
struct SoakProgram : ProgramFolder {
    std::filesystem::path disc, game, data;
    explicit SoakProgram(const char* program)
        : ProgramFolder(program),
          disc(boot_disc("soak.cue", "state_soak")),
          game(game_config("game.toml", "SLUS-00001")),
          data(dir / "data") {}
};

}  // namespace testsupport
