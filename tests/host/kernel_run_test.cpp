// A program shaped like a game on the console's libraries, run by the real program headless on
// the bundled kernel and watched over the debug port: its VBlank handler in a priority chain, its
// pads answering a press, the file it loaded through "cdrom:", and the census of its kernel calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace {

std::string request(int port, const std::string& line) { return debugclient::request_first(port, line); }

uint64_t frame_of(const std::string& reply) {
    const size_t at = reply.find("\"frame\":");
    return at == std::string::npos ? 0 : std::strtoull(reply.c_str() + at + 8, nullptr, 10);
}

// The mailbox's result words, read over the debug port.
std::vector<uint32_t> results(int port) {
    const std::string reply = request(port, R"({"cmd":"read_ram","id":1,"addr":"0x800F0010","len":24})");
    std::vector<uint32_t> out;
    const size_t at = reply.find("\"hex\":\"");
    for (size_t w = 0; at != std::string::npos && w < 6; ++w) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b)
            v = v << 8 | uint32_t(std::stoul(reply.substr(at + 7 + 8 * w + 2 * size_t(b), 2), nullptr, 16));
        out.push_back(v);
    }
    return out;
}

TEST(KernelRun, AGameOnTheKernelRunsPastItsHundredTwentiethFrame) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    mkdisc::DiscSpec spec;
    std::vector<uint8_t> data(0x3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    spec.files = {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
                  {"SLUS_000.01", testsupport::read_file(testsupport::guest_exe("kernel_game"))},
                  {"DATA.BIN", data}};
    std::string error;
    ASSERT_TRUE(mkdisc::write_disc(spec, (p.dir / "game.cue").string(), error)) << error;

    platform::ProcessOptions o;
    o.working_dir = p.dir.path().string();
    o.env = {"KESTRIVEL_BIOS_DIR=" + (p.dir / "store").string(), "PSX_FORCE_INTERP=1", "PSX_DEBUG_SERVER=1"};
    o.timeout_ms = testsupport::scaled_ms(60000);
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                 (p.dir / "data").string(), "--disc", (p.dir / "game.cue").string()},
                                o);
    ASSERT_TRUE(run.listening()) << run.finish().output;
    const int port = run.port();
    uint64_t frame = 0;
    testsupport::wait_until(
        [&] {
            frame = frame_of(request(port, R"({"cmd":"frame","id":2})"));
            return frame >= 120;
        },
        60);
    EXPECT_GE(frame, 120u);

    std::vector<uint32_t> r = results(port);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_GT(r[0], 100u) << "the program's VBlank handler";
    EXPECT_EQ(r[3], 0x3000u);
    EXPECT_EQ(r[4], 1u) << "DATA.BIN through cdrom:";
    // Headless, port 1 holds player 1's default device (a pad, nothing pressed) and port 2, whose
    // player has none, says "no pad".
    EXPECT_EQ(r[1], 0xFFFF4100u) << std::hex << r[1];
    EXPECT_EQ(r[2] & 0xFF, 0xFFu) << std::hex << r[2];
    EXPECT_EQ(r[5], 0xFFFFFFFFu) << std::hex << r[5];

    // A press from outside reaches the program on either port: Up and Cross on port 2 plug a digital
    // pad in there at a later VBlank (PAD_dr gives its buttons byte-swapped in its upper half), and
    // Start on port 1 shows in the first buffer.
    struct Press {
        const char* request;
        int buffer;
        uint32_t want;
    } presses[] = {
        {R"({"cmd":"press","id":3,"port":2,"buttons":"0xBFEF","frames":0})", 2, 0xBFEF4100u},
        {R"({"cmd":"press","id":3,"port":1,"buttons":"0xFFF7","frames":0})", 1, 0xFFF74100u},
    };
    for (const Press& press : presses) {
        EXPECT_EQ(request(port, press.request), "{\"id\":3,\"ok\":true}");
        const bool seen = testsupport::wait_until(
            [&] {
                r = results(port);
                return r.size() == 6 && r[size_t(press.buffer)] == press.want;
            },
            60);
        EXPECT_TRUE(seen) << press.request << std::hex << " " << r[size_t(press.buffer)];
    }
    EXPECT_EQ(r[5], 0xEFBFF7FFu) << std::hex << r[5];

    // The census over the debug port names the calls the program made.
    const std::string census = request(port, R"({"cmd":"bioscall_dump","id":4})");
    for (const char* call : {"{\"table\":\"0x000000B0\",\"index\":18,", "{\"table\":\"0x000000B0\",\"index\":19,",
                             "{\"table\":\"0x000000C0\",\"index\":2,", "{\"table\":\"0x000000A0\",\"index\":0,",
                             "{\"table\":\"0x000000A0\",\"index\":2,", "{\"table\":\"0x000000B0\",\"index\":22,"})
        EXPECT_NE(census.find(call), std::string::npos) << call << "\n" << census;
    EXPECT_NE(census.find("\"unique\":7,"), std::string::npos) << census;

    EXPECT_EQ(request(port, R"({"cmd":"quit","id":5})"), "{\"id\":5,\"ok\":true}");
    const platform::ProcessResult& result = run.wait();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.find("FATAL"), std::string::npos) << result.output;
    const std::string report = testsupport::read_text(p.dir / "data" / "psx_last_run_report.json");
    EXPECT_NE(report.find("{\"call\": \"B(13h)\", \"name\": \"StartPAD2\", \"count\": 1}"), std::string::npos)
        << report;
}

}  // namespace
