// The real program, headless, asked over the debug port: the render-pass and stereo dumps arm, the
// refusal switch answers that the backend is not ready, and a closed game menu stays closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_folder.h"
#include "tests/debug/debug_client.h"

namespace {

TEST(DebugPassCommandsRun, DumpsArmAndAClosedMenuStaysClosed) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const std::string disc = p.boot_disc("tour.cue", "dbg_tour").string();
    const std::string folder = p.dir.path().string();
    struct Exchange {
        std::string request, want;
    };
    const std::vector<Exchange> exchanges = {
        {R"({"cmd":"render_pass_dump","id":1,"count":2,"path":")" + folder + R"("})",
         R"({"id":1,"ok":true,"count":2})"},
        {R"({"cmd":"stereo_dump","id":2,"count":2,"path":")" + folder + R"("})",
         R"({"id":2,"ok":true,"count":2})"},
        // Render passes are built: the refusal switch answers (headless, the backend is not ready).
        {R"({"cmd":"render_pass_refuse","id":3,"on":1})", R"({"id":3,"ok":true,"on":1,"status":1})"},
        // The game menu is built: closing it and navigating a closed menu change nothing.
        {R"({"cmd":"runtime_menu","id":4,"op":"close"})", R"({"id":4,"ok":true,"open":false,)"},
        {R"({"cmd":"runtime_menu","id":5,"op":"input","button":2})", R"({"id":5,"ok":true,"open":false,)"},
        {R"({"cmd":"runtime_menu","id":6,"op":"status"})", R"({"id":6,"ok":true,"open":false,)"},
    };
    std::vector<std::string> replies;
    {
        debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--disc", disc},
                                    p.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"}), 30000);
        if (run.listening()) {
            debugclient::wait_frame(run.port(), 5, 30000);
            for (const Exchange& e : exchanges) replies.push_back(run.request(e.request));
        }
        const platform::ProcessResult& result = run.finish();
        ASSERT_TRUE(run.listening()) << result.output;
        EXPECT_EQ(result.exit_code, 0) << result.output;
    }
    ASSERT_EQ(replies.size(), exchanges.size());
    for (size_t i = 0; i < exchanges.size(); i++)
        EXPECT_EQ(replies[i].rfind(exchanges[i].want, 0), 0u) << exchanges[i].request << "\n" << replies[i];
}

}  // namespace
