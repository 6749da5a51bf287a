// The real program in a hidden window under Xvfb (started by the test's launcher), driven over the
// debug port: injected host keys reach the host's own event handling, the host pause stack, the
// numbered debug keys, the window size and the display aspect.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

std::string ask(int port, const std::string& line) { return debugclient::request_first(port, line, 60000); }

TEST(DebugHostRun, HostServicesInAHiddenWindow) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("tour.cue", "dbg_tour");
    const fs::path settings = p.dir / "settings.toml";
    const std::vector<std::string> argv = {p.exe.string(), "--no-launcher", "--hidden-window", "--renderer",
                                           "software",     "--disc",        disc.string()};
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    const bool listening = run.listening();
    struct Exchange {
        const char* request;
        std::string want;  // a prefix of the reply
    };
    const std::vector<Exchange> exchanges = {
        // Keypad minus lowers the volume on its press and keeps it in settings.toml on its release.
        {R"({"cmd":"host_key","id":1,"name":"Keypad -"})", R"({"id":1,"ok":true})"},
        {R"({"cmd":"host_key","id":2,"name":"No Such Key"})", R"({"id":2,"ok":false})"},
        {R"({"cmd":"host_button","id":3,"name":"nonsense"})", R"({"id":3,"ok":false})"},
        {R"({"cmd":"host_mouse","id":4,"x":10,"y":20})", R"({"id":4,"ok":true})"},
        {R"({"cmd":"host_mouse","id":5,"x":10,"y":20,"wheel":3})", R"({"id":5,"ok":true})"},
        {R"({"cmd":"host_pause","id":6,"on":1})", R"({"id":6,"ok":true,"depth":1})"},
        {R"({"cmd":"host_pause","id":7,"on":1})", R"({"id":7,"ok":true,"depth":2})"},
        {R"({"cmd":"host_pause","id":8,"on":0})", R"({"id":8,"ok":true,"depth":1})"},
        {R"({"cmd":"host_pause","id":9})", R"({"id":9,"ok":true,"depth":1})"},
        // The pause holds the guest; released, the frames (and the volume's release below) go on.
        {R"({"cmd":"host_pause","id":90,"on":0})", R"({"id":90,"ok":true,"depth":0})"},
        {R"({"cmd":"menu_host","id":10})", R"({"id":10,"ok":true,"provider":"","attached":0,)"},
        {R"({"cmd":"debug_key","id":11,"key":10})", R"({"id":11,"ok":false,"state":""})"},
        {R"({"cmd":"debug_key","id":12,"key":111})",
         R"j({"id":12,"ok":false,"state":"unavailable (debug tools not built)"})j"},
        {R"({"cmd":"display_aspect","id":13,"num":16,"den":9})",
         R"({"id":13,"ok":true,"num":16,"den":9,"adaptive":0})"},
        {R"({"cmd":"display_aspect","id":14,"num":3,"den":4})",
         R"j({"id":14,"ok":false,"error":"invalid display aspect (4:3 or wider, terms 1..99)"})j"},
        {R"({"cmd":"display_aspect","id":15,"num":5,"den":4})",
         R"j({"id":15,"ok":false,"error":"invalid display aspect (4:3 or wider, terms 1..99)"})j"},
        {R"({"cmd":"display_aspect","id":16,"num":100,"den":1})",
         R"j({"id":16,"ok":false,"error":"invalid display aspect (4:3 or wider, terms 1..99)"})j"},
        {R"({"cmd":"display_aspect","id":17,"num":4,"den":3})", R"({"id":17,"ok":true,"num":4,"den":3,"adaptive":0})"},
        {R"({"cmd":"window_size","id":18,"w":63,"h":600})",
         R"({"id":18,"ok":false,"error":"need a window and 64<=w,h<=16384"})"},
        {R"({"cmd":"window_size","id":19,"w":16384,"h":64})", R"({"id":19,"ok":true,"w":16384,"h":64})"},
        {R"({"cmd":"window_size","id":20,"w":640,"h":480})", R"({"id":20,"ok":true,"w":640,"h":480})"},
        // The presenter's ring: the newest presents, at most 4,096 however many are asked for.
        {R"({"cmd":"present_ring","id":21,"n":10000})", R"({"id":21,"ok":true,"total":)"},
        {R"({"cmd":"present_ring","id":22,"n":0})", R"({"id":22,"ok":true,"total":)"},
    };
    std::vector<std::string> replies;
    std::string kept;
    if (listening) {
        debugclient::wait_frame(port, 10, 30000);
        for (const Exchange& e : exchanges) replies.push_back(ask(port, e.request));
        // The release is handled at the next frame's event drain.
        const auto start = std::chrono::steady_clock::now();
        do {
            kept = fs::exists(settings) ? testsupport::read_text(settings) : "";
            if (kept.find("volume = 95") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20));
    }
    const platform::ProcessResult& result = run.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    ASSERT_EQ(replies.size(), exchanges.size());
    for (size_t i = 0; i < exchanges.size(); i++)
        EXPECT_EQ(replies[i].rfind(exchanges[i].want, 0), 0u) << exchanges[i].request << "\n" << replies[i];
    EXPECT_NE(kept.find("volume = 95"), std::string::npos) << kept;
    const std::string& ring = replies[replies.size() - 2];
    const long long total = std::stoll(ring.substr(ring.find("\"total\":") + 8));
    // Pictures of the display: native 4:3 until the game starts, canonical once widescreen (at 4:3)
    // is engaged.
    size_t events = 0;
    for (const char* kind : {"\"native43\"", "\"canonical\""})
        for (size_t at = ring.find(kind); at != std::string::npos; at = ring.find(kind, at + 1)) events++;
    EXPECT_GT(total, 10) << ring.substr(0, 300);
    EXPECT_GT(events, 10u) << ring.substr(0, 300);
    EXPECT_LE(events, 4096u);
    // n 0 lists the newest present only.
    EXPECT_EQ(replies.back().find("],["), std::string::npos) << replies.back();
    EXPECT_NE(replies.back().find(",\"events\":[["), std::string::npos) << replies.back();
    EXPECT_NE(result.output.find("kestrivel: mod selected fixed display aspect 16:9\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("kestrivel: mod rejected invalid display aspect 5:4\n"), std::string::npos)
        << result.output;
}

}  // namespace
