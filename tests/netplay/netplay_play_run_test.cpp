// Two copies of the program doing what players do during a match: a key held through rollback
// corrections in a window, pads that change on both sides while the host loads a state, and a match
// between different games.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_client.h"
#include "netplay_run_support.h"
#include "test_support.h"

using namespace netplayrun;

namespace {

// The link of a rollback match between two players a continent apart.
const std::vector<std::string> kRollbackLink = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=60",
                                                "QNET_SIM_JITTER_MS=30", "QNET_SIM_LOSS_PCT=5", "ZIZ_RB_AUTO_DELAY=0"};

// Where both sides printed a sim's digests, the timelines they kept agree; the number compared.
size_t expect_final_cores_agree(const std::string& out_a, const std::string& out_b) {
    const std::map<std::string, std::string> ca = final_cores(out_a), cb = final_cores(out_b);
    size_t compared = 0;
    for (const auto& [sim, core] : ca) {
        const auto it = cb.find(sim);
        if (it == cb.end()) continue;
        EXPECT_EQ(core, it->second) << "sim=" << sim;
        ++compared;
    }
    return compared;
}

}  // namespace

// Two windows (software presenter): the host holds one key the whole time, the guest plays a scripted
// pad, so the host's predictions of the guest are corrected again and again. Every replayed tick reads
// the agreed inputs, never the host's live pad: no replay diverges, the match keeps going and both
// machines keep the same timeline.
TEST(PlayRun, AKeyHeldThroughCorrectionsIsReplayedFromTheAgreedInputs) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> env = with(with(kRollbackLink, "SDL_VIDEODRIVER=dummy"), "PSX_HOST_REFRESH_HZ=60");
    LiveOutput live_a, live_b;
    debugclient::ProgramRun ra(windowed(rollback_argv(a, 0, pa, pb)), live_a.listen(a.options(env)));
    debugclient::ProgramRun rb(windowed(rollback_argv(b, 1, pb, pa)),
                               live_b.listen(b.options(with(env, "PSX_NET_TEST_INPUT_SEED=29"))));
    bool reached = false;
    std::string held;
    if (ra.listening() && rb.listening()) {
        held = ra.request(R"({"cmd":"set_input","id":3,"port":1,"buttons":"0xBFFF"})");
        reached = testsupport::wait_until([&] { return tick_of(ra.port()) >= 900 && tick_of(rb.port()) >= 900; }, 200);
    }
    const long tick_a = tick_of(ra.port());
    const bool going = reached && testsupport::wait_until([&] { return tick_of(ra.port()) > tick_a + 30; }, 20);
    rb.finish();
    ra.finish();
    const std::string out_a = live_a.text(), out_b = live_b.text();
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    EXPECT_NE(held.find("\"ok\":true"), std::string::npos) << held;
    EXPECT_TRUE(going) << tail_of(out_a);
    size_t replays = 0;
    for (const std::string* out : {&out_a, &out_b}) {
        replays += lines_with(*out, "kestrivel: rb replay ").size();
        EXPECT_TRUE(lines_with(*out, "resim core diverge").empty()) << tail_of(*out);
        EXPECT_TRUE(lines_with(*out, "rb DESYNC").empty()) << tail_of(*out);
        EXPECT_TRUE(lines_with(*out, "The match ended").empty()) << tail_of(*out);
    }
    EXPECT_GE(replays, 2u) << "no correction was replayed\n" << tail_of(out_a);
    // The replays armed the held key as the host's agreed input.
    EXPECT_FALSE(lines_with(out_a + out_b, " s0=bfff").empty()) << tail_of(out_a);
    EXPECT_GE(expect_final_cores_agree(out_a, out_b), 20u);
}
