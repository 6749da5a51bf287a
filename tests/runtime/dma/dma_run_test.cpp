// The reference DMA model through the real program: its switches refuse bad values before the
// game starts, and with a route and the ordering-table model a program clears an ordering table on
// the model's grid and a save state carries the 579-byte DMA section and the model's wire section.
// How GPU linked lists end and what block mode leaves in BCR, as the console shows them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "console_lines.h"
#include "guest_mailbox_run.h"
#include "tests/support/route_bytes.h"

namespace fs = std::filesystem;

namespace {

// The inflated size of section `want` of a state file (12 the DMA section, 30 the reference DMA
// wire section), or 0 when none is found.
uint32_t section_bytes(const std::vector<uint8_t>& file, uint32_t want, uint32_t a, uint32_t b) {
    for (size_t at = 0; at + 20 <= file.size(); ++at) {
        uint32_t id, encoding;
        uint64_t length;
        std::memcpy(&id, &file[at], 4);
        std::memcpy(&encoding, &file[at + 4], 4);
        std::memcpy(&length, &file[at + 8], 8);
        if (id != want || length > 4096 || at + 16 + length > file.size()) continue;
        if (encoding == 0 && (length == a || length == b)) return uint32_t(length);
        if (encoding != 1) continue;
        uint32_t inflated;
        std::memcpy(&inflated, &file[at + 16], 4);
        std::vector<uint8_t> out(inflated);
        uLongf n = inflated;
        if (inflated <= 4096 && uncompress(out.data(), &n, &file[at + 20], uLong(length - 4)) == Z_OK && n == inflated)
            return inflated;
    }
    return 0;
}

TEST(DmaModelRun, SwitchesRefuseBeforeTheGame) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const auto disc = p.boot_disc("guest.cue", "dma_dpcr_hold");
    testsupport::write_text(p.dir / "route.psxrt", testsupport::route_v1(60));
    const struct {
        std::vector<std::string> env;
        const char* text;
    } cases[] = {
        {{"PSX_INPUT_ROUTE_FILE=route.psxrt", "PSX_INPUT_ROUTE_DMA_MODEL=x"},
         "[dma-model] invalid source OTC model or missing route\n"},
        {{"PSX_CD_DMA_MODEL=octoshock-2.2.2"}, "[dma-model] invalid source CD model or missing route\n"},
    };
    for (const auto& c : cases) {
        platform::ProcessOptions o = p.run_options(c.env);
        o.env.insert(o.env.end(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        o.timeout_ms = 60000;
        const auto r =
            platform::run_process({p.exe.string(), "--headless", "--no-launcher", "--disc", disc.string()}, o);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    }
}

struct DpcrRun {
    std::vector<uint32_t> results;
    uint32_t dma_section = 0, wire_section = 0;
    bool loaded = false;  // the state loaded back into the run
    std::string output;
};

DpcrRun run_dpcr(bool model) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const auto disc = p.boot_disc("guest.cue", "dma_dpcr_hold");
    // A title configuration gives the run its save-state folder.
    const auto game = p.game_config("game.toml", "SLUS-00001");
    testsupport::write_text(p.dir / "route.psxrt", testsupport::route_v1(200000));
    std::vector<std::string> env = {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy",
                                    "PSX_INPUT_ROUTE_FILE=route.psxrt"};
    if (model) env.push_back("PSX_INPUT_ROUTE_DMA_MODEL=octoshock-2.2.2-otc");
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = 120000;
    DpcrRun out;
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--data-dir", (p.dir / "data").string(),
                                 "--game", game.string(), "--disc", disc.string()},
                                o, 30000);
    const int port = run.port();
    constexpr uint32_t kMailbox = 0x800F0000u;
    if (run.listening() && testsupport::wait_until(
                               [&] {
                                   const auto w = testsupport::mailbox_read(port, kMailbox + 4, 1);
                                   return !w.empty() && w[0] == 1;
                               },
                               60)) {
        const auto count = testsupport::mailbox_read(port, kMailbox + 12, 1);
        if (!count.empty() && count[0] <= 64) out.results = testsupport::mailbox_read(port, kMailbox + 16, count[0]);
        debugclient::request_first(port, R"({"cmd":"savestate","slot":1,"op":"save"})");
        testsupport::wait_until(
            [&] {
                for (const auto& e : fs::recursive_directory_iterator(p.dir.path()))
                    if (e.path().extension() == ".pst" && fs::file_size(e.path()) > 0) {
                        const auto file = testsupport::read_file(e.path());
                        out.dma_section = section_bytes(file, 12, 271, 579);
                        out.wire_section = section_bytes(file, 30, 296, 296);
                        if (out.dma_section) return true;
                    }
                return false;
            },
            30);
        debugclient::request_first(port, R"({"cmd":"savestate","slot":1,"op":"load"})");
        out.loaded = testsupport::wait_until(
            [&] {
                const std::string s = debugclient::request_first(port, R"({"cmd":"savestate_status"})");
                return s.find("\"pending\":0,\"last_ok\":1,\"last_op\":\"load\"") != std::string::npos;
            },
            30);
    }
    out.output = run.finish().output;
    return out;
}

TEST(DmaModelRun, OrderingTableModelSavesItsRows) {
    const struct {
        bool model;
        uint32_t section, wire;
    } cases[] = {{true, 579, 296}, {false, 271, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model ? "ordering-table model" : "own timing");
        const DpcrRun r = run_dpcr(c.model);
        ASSERT_EQ(r.results.size(), 3u) << r.output;
        // The kernel hands the program DPCR as a BIOS leaves it (CD-ROM DMA on) over either reset value.
        EXPECT_EQ(r.results[0], 0x0765C321u) << "DPCR at the program's start";
        EXPECT_EQ(r.results[1], 0u) << "each entry points at the one below";
        EXPECT_EQ(r.results[2], 0x00FFFFFFu) << "the last entry ends the list";
        EXPECT_EQ(r.dma_section, c.section) << r.output;
        EXPECT_EQ(r.wire_section, c.wire) << "the model's wire section";
        EXPECT_TRUE(r.loaded) << r.output;
    }
}

// Any link with bit 23 set ends a list: MADR keeps it and, unless it is the usual 0xFFFFFF, DICR
// shows a bus error beside the channel's flag. A link's low two bits are ignored. Block mode
// counts its blocks down to none. None of it is timing.
TEST(DmaRun, LinkedListEndsAndBlockCount) {
    for (const bool timing : {false, true}) {
        SCOPED_TRACE(timing ? "console timing" : "own timing");
        testsupport::MailboxGuest g{"dma_lists_hold", {}};
        if (timing) g.env.push_back("PSX_CONSOLE_TIMING=1");
        const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
        ASSERT_TRUE(r.done) << r.output;
        ASSERT_EQ(r.results.size(), 17u) << r.output;
        std::vector<std::string> lines;
        const std::pair<const char*, const char*> ends[] = {{"ffffff", "0"}, {"800000", "1"}, {"800001", "1"}, {"fffff0", "1"}};
        for (const auto& [end, bus_error] : ends) {
            const std::string at = std::string("list ending in ") + end + ", ";
            lines.insert(lines.end(), {at + "ended: yes", at + "madr: " + end, at + "dicr flag, bus error: 1" + bus_error,
                                       at + "odd link reaches the next node: yes"});
        }
        lines.push_back("bcr after one block of one word: 1");
        testsupport::expect_console_lines(r.output, lines);
    }
}

}  // namespace
