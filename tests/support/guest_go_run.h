// The real program, headless with the debug server, on a title's game.toml and a disc whose guest
// marks itself ready, waits for the harness's go word and then writes its results into the
// mailbox. The pieces the shard tests share: start, wait for the guest, send the go, and have the
// program compile what it captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "guest_mailbox_run.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace testsupport {

class GuestGoRun {
public:
    static constexpr uint32_t kMailbox = 0x800F0000u;

    // working: the run's working folder (the program folder's own by default).
    GuestGoRun(const ProgramFolder& p, const std::filesystem::path& game, const std::filesystem::path& disc,
               const std::vector<std::string>& env = {}, const std::filesystem::path& working = {})
        : program_({p.exe.string(), "--headless", "--no-launcher", "--data-dir", (p.dir / "data").string(), "--game",
                    game.string(), "--disc", disc.string()},
                   options(p, env, working), 30000) {}

    bool listening() const { return program_.listening(); }
    int port() const { return program_.port(); }
    std::string request(const std::string& line) const { return program_.request(line); }
    // The reply as JSON; an empty object when there is none or it does not parse.
    nlohmann::json ask(const std::string& line) const {
        nlohmann::json reply = nlohmann::json::parse(program_.request(line), nullptr, false);
        return reply.is_object() ? reply : nlohmann::json::object();
    }
    std::vector<uint32_t> mailbox(uint32_t offset, uint32_t words) const {
        return mailbox_read(program_.port(), kMailbox + offset, words);
    }

    // Whether the guest came up and now waits for its go (one result written, the ready mark).
    bool wait_ready(int seconds = 60) const {
        return wait_until(
            [&] {
                const auto w = mailbox(12, 2);
                return w.size() == 2 && w[0] >= 1 && w[1] == 0x600Du;
            },
            seconds);
    }

    // Writes the go word; whether the guest then marked its results done in time.
    bool go_and_wait_done(int seconds = 30) const {
        program_.request(R"({"cmd":"write_ram","id":2,"addr":"0x80090010","val":"1"})");
        return wait_until(
            [&] {
                const auto w = mailbox(4, 1);
                return !w.empty() && w[0] == 1;
            },
            seconds);
    }

    // Has the program compile what it captured and waits for the compile to end with shards built;
    // with a capture file named, waits for it first (it is written on its own schedule and the
    // compile reads it).
    void compile_captured(const std::filesystem::path& capture_file = {}) const {
        if (!capture_file.empty()) {
            EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(capture_file); }, 60)) << capture_file;
        }
        // A compile the program began on its own answers "started": 0 until it ends, and on a loaded
        // machine that can take minutes.
        EXPECT_TRUE(
            wait_until([&] { return ask(R"({"cmd":"autocompile_run","id":4})").value("started", 0) == 1; }, 240))
            << ask(R"({"cmd":"autocompile_status","id":5})");
        nlohmann::json status;
        EXPECT_TRUE(wait_until(
            [&] {
                status = ask(R"({"cmd":"autocompile_status","id":5})");
                return status.contains("compile") && status["compile"].value("state", "") == "idle";
            },
            150))
            << status;
        EXPECT_GT(status.contains("compile") ? status["compile"].value("shard_ok", 0) : 0, 0) << status;
    }

    const platform::ProcessResult& finish() { return program_.finish(); }

private:
    static platform::ProcessOptions options(const ProgramFolder& p, const std::vector<std::string>& env,
                                            const std::filesystem::path& working) {
        // The guest's wait for its go word is run, not passed: its interpreted loop is the
        // pressure that makes the program capture and compile the code under test.
        std::vector<std::string> vars = {"PSX_DEBUG_SERVER=1", "PSX_POLL_PASS=0"};
        vars.insert(vars.end(), env.begin(), env.end());
        platform::ProcessOptions o = p.run_options(vars);
        o.timeout_ms = testsupport::scaled_ms(180000);
        if (!working.empty()) o.working_dir = working.string();
        return o;
    }

    debugclient::ProgramRun program_;
};

}  // namespace testsupport
