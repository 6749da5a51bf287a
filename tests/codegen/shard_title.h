// A program of tests/guest as a configured title whose compile command is shardc (with `flags`),
// run headless with `env`: the run's output and its run report.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "program_folder.h"
#include "time_scale.h"

struct ShardTitle {
    testsupport::ProgramFolder p{KESTRIVEL_PROGRAM};
    std::filesystem::path disc, game;
    ShardTitle(const char* guest, const std::string& flags) {
        disc = p.boot_disc("title.iso", guest);
        const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                    " --game " + platform::text_shell_quote((p.dir / "game.toml").string()) + flags +
                                    " --opt-level 1";
        game = p.game_config("game.toml", "SLUS-00001",
                             "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command + "\"\n");
    }
    void run(const std::vector<std::string>& env, std::string* output, nlohmann::json* report) const {
        platform::ProcessOptions options = p.run_options(env);
        // A guard against a hang only: a loaded machine stretches a run and its compile at quit.
        options.timeout_ms = testsupport::scaled_ms(900000);
        const platform::ProcessResult r =
            platform::run_process({p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                   (p.dir / "data").string(), "--game", game.string(), "--disc", disc.string()},
                                  options);
        *output = r.output;
        ASSERT_EQ(r.exit_code, 0) << r.output;
        *report = nlohmann::json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
    }
};
