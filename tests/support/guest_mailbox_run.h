// The real program boots one of our guest programs (a variant built to stay running) from a fixture
// disc with the debug server on; the mailbox the program fills is read over the port once the
// program marks its results done.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace testsupport {

struct MailboxRun {
    bool done = false;  // the program marked its results done within the time
    std::vector<uint32_t> results;
    std::string output;
};

// The little-endian words of a read_ram reply; empty when it has none.
inline std::vector<uint32_t> mailbox_words(const std::string& reply) {
    std::vector<uint32_t> words;
    const std::string key = "\"hex\":\"";
    const size_t at = reply.find(key);
    if (at == std::string::npos) return words;
    const size_t end = reply.find('"', at + key.size());
    if (end == std::string::npos) return words;
    const std::string hex = reply.substr(at + key.size(), end - at - key.size());
    for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
        uint32_t w = 0;
        for (int b = 3; b >= 0; --b) w = w << 8 | uint32_t(std::strtoul(hex.substr(i + size_t(b) * 2, 2).c_str(), nullptr, 16));
        words.push_back(w);
    }
    return words;
}

inline std::vector<uint32_t> mailbox_read(int port, uint32_t address, uint32_t words) {
    char line[96];
    std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":%u}", address, words * 4);
    return mailbox_words(debugclient::request_first(port, line));
}

struct MailboxGuest {
    MailboxGuest(std::string program, std::vector<std::string> extra_env = {})
        : guest(std::move(program)), env(std::move(extra_env)) {}
    std::string guest;                 // the guest program the disc boots
    std::vector<std::string> env;      // added to the run's environment
    std::string disc = "guest.cue";    // the disc's file name: ".cue", ".bin" or ".iso"
    std::function<void(const std::filesystem::path&)> edit_disc;  // changes the image before the run
    std::function<void(int)> started;  // called with the debug port once the guest's start-up marked the mailbox
    std::function<void(int)> finished;  // called with the debug port once the results are read
    std::vector<std::string> display = {"--headless"};  // how the program shows itself (a renderer, a window)
    int seconds = 90;  // how long the program has to mark its results done
};

// Runs `program` (the built binary) headless on a disc that boots the guest.
inline MailboxRun run_mailbox_guest(const char* program, const MailboxGuest& g) {
    ProgramFolder p(program);
    const auto disc = p.boot_disc(g.disc, g.guest);
    if (g.edit_disc) g.edit_disc(disc);
    std::vector<std::string> env = g.env;
    env.insert(env.end(), {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"});
    // A window needs the display the test runs under; headless needs none.
    if (g.display == std::vector<std::string>{"--headless"}) env.push_back("SDL_VIDEODRIVER=dummy");
    platform::ProcessOptions o = p.run_options(env);
    const int seconds = g.seconds;
    const auto& started = g.started;
    o.timeout_ms = (seconds + 30) * 1000;
    MailboxRun r;
    std::vector<std::string> argv = {p.exe.string()};
    argv.insert(argv.end(), g.display.begin(), g.display.end());
    argv.insert(argv.end(), {"--no-launcher", "--disc", disc.string()});
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    if (run.listening()) {
        constexpr uint32_t kMailbox = 0x800F0000u;
        if (started) {
            const bool up = wait_until(
                [&] {
                    const auto w = mailbox_read(port, kMailbox, 1);
                    return !w.empty() && w[0] == 0x58424D4Bu;  // "KMBX"
                },
                seconds);
            if (up) started(port);
        }
        r.done = wait_until(
            [&] {
                const auto w = mailbox_read(port, kMailbox + 4, 1);
                return !w.empty() && w[0] == 1;
            },
            seconds);
        if (r.done) {
            const auto count = mailbox_read(port, kMailbox + 12, 1);
            if (!count.empty() && count[0] <= 64) r.results = mailbox_read(port, kMailbox + 16, count[0]);
            if (g.finished) g.finished(port);
        }
    }
    r.output = run.finish().output;
    return r;
}

}  // namespace testsupport
