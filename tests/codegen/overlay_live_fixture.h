// The live overlay program run by the real program: the fixture disc holding the guest and its two
// overlays, a game configuration whose autocompile runs our shardc with the loader's configuration
// hash, and one run of the program watched and steered through its debug server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "tests/debug/debug_client.h"

namespace livetest {

constexpr const char* kTitle = "SLUS-00001";
// The guest's control words (one per phase), its phase and its call count in the phase.
constexpr uint32_t kControl = 0x800F0800u, kPhase = 0x800F0810u, kCalls = 0x800F0814u;
// The mailbox's last word once the program is done.
constexpr uint32_t kDone = 0x600DF00Du;
// Where the guest keeps the address of its CD-ROM load routine.
constexpr uint32_t kLoadRoutine = 0x800F0828u;
// Where the overlays run, and where the main program lies.
constexpr uint32_t kOverlayBase = 0x00100000u, kOverlayEnd = 0x00101000u, kMainBase = 0x00010000u;

std::filesystem::path guest_file(const std::string& name);
uint32_t hex_word(const nlohmann::json& v);

class LiveRun {
public:
    LiveRun(testsupport::ProgramFolder& p, const std::filesystem::path& disc, const std::filesystem::path& game,
            std::vector<std::string> env, std::vector<std::string> extra = {});
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;
    bool listening() const { return run_.listening(); }
    nlohmann::json ask(const std::string& line) const;
    uint32_t word(uint32_t addr) const;
    // Ends phase n (1 to 3).
    void set_control(int phase) const;
    uint64_t native() const;
    // The mailbox's result words.
    std::vector<uint32_t> mailbox() const;
    platform::ProcessResult finish();

private:
    debugclient::ProgramRun run_;
};

struct Fixture {
    testsupport::ProgramFolder p;
    std::filesystem::path disc, game;
    // shardc_options: added to the autocompile's shardc command line; guest: the program booted
    // (the overlays go on the disc with overlay_live only).
    explicit Fixture(const std::string& shardc_options = "", const std::string& guest = "overlay_live");
};

}  // namespace livetest
