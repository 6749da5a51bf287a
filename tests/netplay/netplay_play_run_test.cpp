// Two copies of the program doing what players do during a match: a key held through rollback
// corrections in a window, pads that change on both sides while the host loads a state, and a match
// between different games.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "netplay_run_support.h"
#include "osd_picture.h"
#include "test_support.h"
#include "time_scale.h"

using namespace netplayrun;
namespace fs = std::filesystem;

namespace {

// The link of a rollback match between two players a continent apart.
const std::vector<std::string> kRollbackLink = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=60",
                                                "QNET_SIM_JITTER_MS=30", "QNET_SIM_LOSS_PCT=5", "ZIZ_RB_AUTO_DELAY=0"};

// A player's command line: its slot, its own port and the port it dials.
using Args = std::function<std::vector<std::string>(const Player&, int slot, int bind, int peer)>;

std::vector<std::string> delay_sync_args(const Player& p, int slot, int bind, int peer) {
    return p.argv(slot, bind, peer);
}

Args mode_args(bool rollback) { return rollback ? Args(rollback_argv) : Args(delay_sync_args); }

// Two players' programs over 127.0.0.1 and what each prints as it arrives. A relay between them
// changes the port each side dials.
struct Match {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    LiveOutput live_a, live_b;
    std::unique_ptr<debugclient::ProgramRun> ra, rb;

    explicit Match(const std::string& program_b = "np_pads", const std::string& program_a = "np_pads")
        : a(program_a), b(program_b) {}
    void start(const Args& args, const std::vector<std::string>& env_a, const std::vector<std::string>& env_b,
               int dial_a = 0, int dial_b = 0) {
        ra = std::make_unique<debugclient::ProgramRun>(args(a, 0, pa, dial_a ? dial_a : pb),
                                                       live_a.listen(a.options(env_a)));
        rb = std::make_unique<debugclient::ProgramRun>(args(b, 1, pb, dial_b ? dial_b : pa),
                                                       live_b.listen(b.options(env_b)));
    }
    bool listening() const { return ra->listening() && rb->listening(); }
    bool run_to_tick(long tick, int seconds) const {
        return testsupport::wait_until([&] { return tick_of(ra->port()) >= tick && tick_of(rb->port()) >= tick; },
                                       seconds);
    }
    // Once one side quits, the other ends the match itself: only what both printed before counts.
    std::string finish() {
        const std::string playing = live_a.text() + live_b.text();
        rb->finish();
        ra->finish();
        return playing;
    }
};

// KEEP_LOGS=<folder> keeps both players' logs whole once a check of the test failed: what parted the
// games lies far from the tails (nothing is left in TMPDIR, which a clean run must leave empty). With
// KEEP_LOGS_ALWAYS=1 a passing match's are kept too, to count what its corrections were.
void keep_logs_of_failure(const std::string& name, const std::string& out_a, const std::string& out_b) {
    const char* keep = std::getenv("KEEP_LOGS");
    const char* always = std::getenv("KEEP_LOGS_ALWAYS");
    if (!keep || (!::testing::Test::HasFailure() && !(always && always[0] == '1'))) return;
    testsupport::write_text(std::filesystem::path(keep) / (name + "-a.log"), out_a);
    testsupport::write_text(std::filesystem::path(keep) / (name + "-b.log"), out_b);
}

// The on-screen message in the picture a player's window presents next, read back from the picture
// file. KEEP_LOGS keeps the picture beside the logs, as it keeps them.
std::string window_notice(int port, const fs::path& file) {
    std::string staged, done;
    debugclient::present_shot_wait(port, file.string(), &staged, &done);
    const std::string text = testsupport::osd_text_in_picture(file);
    const char* keep = std::getenv("KEEP_LOGS");
    const char* always = std::getenv("KEEP_LOGS_ALWAYS");
    if (keep && fs::exists(file) && (::testing::Test::HasFailure() || (always && always[0] == '1')))
        fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing);
    return text;
}

// The delay each "auto delay D → N" line of out moved to, in order.
std::vector<int> auto_delays(const std::string& out) {
    std::vector<int> to;
    for (const std::string& line : lines_with(out, "ziz: auto delay ")) {
        int from = 0, next = 0;
        if (std::sscanf(line.c_str(), "ziz: auto delay %d \xE2\x86\x92 %d", &from, &next) == 2) to.push_back(next);
    }
    return to;
}

}  // namespace

// Two windows (software presenter): the host holds one key the whole time, the guest plays a scripted
// pad, so the host's predictions of the guest are corrected again and again. Every replayed tick reads
// the agreed inputs, never the host's live pad: no replay diverges, the match keeps going and both
// machines keep the same timeline. While a correction holds live play, the pads of the live ticks
// falling due are still read and sent, and the ticks played from them agree too.
TEST(PlayRun, AKeyHeldThroughCorrectionsIsReplayedFromTheAgreedInputs) {
    Match m;
    const std::vector<std::string> env = with(with(kRollbackLink, "SDL_VIDEODRIVER=dummy"), "PSX_HOST_REFRESH_HZ=60");
    m.start([](const Player& p, int slot, int bind, int peer) { return windowed(rollback_argv(p, slot, bind, peer)); },
            env, with(env, "PSX_NET_TEST_INPUT_SEED=29"));
    bool reached = false;
    std::string held;
    if (m.listening()) {
        held = m.ra->request(R"({"cmd":"set_input","id":3,"port":1,"buttons":"0xBFFF"})");
        reached = m.run_to_tick(900, 200);
    }
    const long tick_a = tick_of(m.ra->port());
    const bool going = reached && testsupport::wait_until([&] { return tick_of(m.ra->port()) > tick_a + 30; }, 20);
    const std::string playing = m.finish();
    const std::string out_a = m.live_a.text(), out_b = m.live_b.text();
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    EXPECT_NE(held.find("\"ok\":true"), std::string::npos) << held;
    EXPECT_TRUE(going) << tail_of(out_a);
    size_t replays = 0;
    for (const std::string* out : {&out_a, &out_b}) {
        replays += lines_with(*out, "kestrivel: rb replay ").size();
        EXPECT_TRUE(lines_with(*out, "resim core diverge").empty()) << tail_of(*out);
        EXPECT_TRUE(lines_with(*out, "rb DESYNC").empty()) << tail_of(*out);
    }
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
    EXPECT_GE(replays, 2u) << "no correction was replayed\n" << tail_of(out_a);
    // The replays armed the held key as the host's agreed input.
    EXPECT_FALSE(lines_with(out_a + out_b, " s0=bfff").empty()) << tail_of(out_a);
    EXPECT_GE(expect_kept_timelines_agree(out_a, out_b), 20u);
}

namespace {

// Presses a random set of buttons on a player's port every 50 to 250 ms until stopped, as a player's
// hands do while the match loads a state.
class MovingPad {
public:
    MovingPad(int port, uint32_t seed)
        : thread_([this, port, seed] {
              uint32_t x = seed;
              const auto next = [&x] {
                  x ^= x << 13;
                  x ^= x >> 17;
                  x ^= x << 5;
                  return x;
              };
              while (!stop_) {
                  char line[96];
                  std::snprintf(line, sizeof line, R"({"cmd":"set_input","id":7,"port":1,"buttons":"0x%04X"})",
                                unsigned(0xFFFF & ~(next() & 0xF0F8)));
                  debugclient::request_first(port, line, 2000);
                  const int ms = 50 + int(next() % 201);
                  for (int t = 0; t < ms && !stop_; t += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~MovingPad() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The digest lines of each stretch of play after a load: every load starts the sims again at 0.
std::vector<std::vector<std::string>> digests_per_load(const std::string& out) {
    std::vector<std::vector<std::string>> parts(1);
    for (const std::string& l : lines_with(out, "kestrivel: rb live dig local sim=")) {
        if (field_of(l, "sim=") == "0" && !parts.back().empty()) parts.emplace_back();
        parts.back().push_back(l);
    }
    return parts;
}

// The host saves once, then loads that slot ten times while both players' pads keep changing; after
// each load both machines run the same game: their digests agree tick for tick until the next load.
// KEEP_LOGS names the pair of logs after the match they come from.
void ten_loads_with_moving_pads(const std::vector<std::string>& mode_env, bool rollback, const std::string& keep_name) {
    Match m;
    m.start(mode_args(rollback), mode_env, mode_env);
    ASSERT_TRUE(m.listening());
    debugclient::ProgramRun &ra = *m.ra, &rb = *m.rb;
    LiveOutput &live_a = m.live_a, &live_b = m.live_b;
    ASSERT_TRUE(testsupport::wait_until([&] { return tick_of(ra.port()) > 120 && tick_of(rb.port()) > 120; }, 90));
    const std::string resumed = "kestrivel: netplay load slot=3 \xE2\x80\x94 peer ready, resuming lockstep\n";
    int loads = 0;
    {
        MovingPad pad_a(ra.port(), 0x1234567u), pad_b(rb.port(), 0x7654321u);
        EXPECT_NE(ra.request(R"({"cmd":"savestate","id":9,"slot":3,"op":"save"})").find("\"ok\":true"),
                  std::string::npos);
        ASSERT_TRUE(live_b.wait_for("kestrivel: netplay guest save slot=3 \xE2\x80\x94 ", 1, 60))
            << tail_of(live_b.text());
        for (int i = 1; i <= 10; ++i) {
            // A request while the previous barrier still runs is dropped: ask until it is taken.
            const bool taken = testsupport::wait_until(
                [&] {
                    ra.request(R"({"cmd":"savestate","id":10,"slot":3,"op":"load"})");
                    return live_a.wait_for(resumed, size_t(i), 3);
                },
                90);
            if (!taken) break;
            loads = i;
            // Play on past five digest lines with the pads still moving, long enough for the last one's
            // inputs to arrive: a line is written once its tick is settled.
            testsupport::wait_until([&] { return tick_of(ra.port()) > 150 && tick_of(rb.port()) > 150; }, 60);
        }
    }
    // The pads rest: the last corrections end before the programs quit.
    testsupport::wait_until([&] { return tick_of(ra.port()) > 260 && tick_of(rb.port()) > 260; }, 60);
    const std::string playing = m.finish();
    const std::string out_a = live_a.text(), out_b = live_b.text();
    struct Keep {
        const std::string &a, &b;
        const std::string& name;
        ~Keep() { keep_logs_of_failure(name, a, b); }
    } keep{out_a, out_b, keep_name};
    ASSERT_EQ(loads, 10) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    const std::vector<std::vector<std::string>> da = digests_per_load(out_a), db = digests_per_load(out_b);
    ASSERT_GE(std::min(da.size(), db.size()), 11u) << tail_of(out_a);
    for (size_t load = 1; load <= 10; ++load) {
        std::map<std::string, std::string> core_a, core_b;
        for (const std::string& l : da[load]) core_a[field_of(l, "sim=")] = field_of(l, "core=");
        for (const std::string& l : db[load]) core_b[field_of(l, "sim=")] = field_of(l, "core=");
        size_t compared = 0;
        // A difference shows every line both sides wrote for that sim in that stretch, parts and all.
        const auto lines_of = [](const std::vector<std::string>& part, const std::string& sim) {
            std::string said;
            for (const std::string& l : part)
                if (field_of(l, "sim=") == sim) said += l + "\n";
            return said;
        };
        for (const auto& [sim, core] : core_a) {
            const auto it = core_b.find(sim);
            if (it == core_b.end()) continue;
            EXPECT_EQ(core, it->second) << "load " << load << " sim=" << sim << "\n"
                                        << lines_of(da[load], sim) << "----\n"
                                        << lines_of(db[load], sim);
            ++compared;
        }
        EXPECT_GE(compared, 4u) << "load " << load;
    }
    for (const std::string* out : {&out_a, &out_b}) {
        // A rollback match commits predicted ticks too: only lockstep never disagrees.
        if (!rollback) {
            EXPECT_TRUE(lines_with(*out, "FIRST CORE DIVERGE").empty()) << tail_of(*out);
        }
        // A correction found good is kept at once: play never waits at its tip for the pads to rest.
        EXPECT_TRUE(lines_with(*out, "tip_hold_buttons").empty()) << tail_of(*out);
    }
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
}

}  // namespace

TEST(PlayRun, TenDelaySyncLoadsWhilePadsChangeKeepBothGamesEqual) {
    ten_loads_with_moving_pads({}, false, "ten-loads");
}

TEST(PlayRun, TenRollbackLoadsWhilePadsChangeKeepBothGamesEqual) {
    const struct {
        const char* name;
        const char* keep;
        std::vector<std::string> env;
    } links[] = {{"40 ms", "ten-loads-40ms", {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=40"}},
                 {"60 +/- 30 ms, 5 % loss", "ten-loads-lossy", kRollbackLink}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        ten_loads_with_moving_pads(link.env, true, link.keep);
    }
}

// Both pads move over a link that mispredicts: no difference is said. Then, with the pads at rest (a
// correction would load a snapshot from before the write), a byte is written into one side's RAM
// through the debug server: the next ticks both machines play from real inputs differ, and both say
// so within a second of play; the match then mends the difference or ends with its sentence, never
// plays on apart. Before that, both sides' status says the link's round trip.
TEST(PlayRun, ADifferencePlantedInOneSidesRamIsSaidWithinASecond) {
    Match m;
    m.start(rollback_argv, kRollbackLink, kRollbackLink);
    ASSERT_TRUE(m.listening());
    debugclient::ProgramRun &ra = *m.ra, &rb = *m.rb;
    LiveOutput &live_a = m.live_a, &live_b = m.live_b;
    ASSERT_TRUE(testsupport::wait_until([&] { return tick_of(ra.port()) > 240 && tick_of(rb.port()) > 240; }, 90));
    // Each side holds what it receives 30 to 90 ms: the round trip each says is at least the quickest
    // the link makes, and near it rather than past its slowest.
    for (debugclient::ProgramRun* run : {&ra, &rb}) {
        const std::string early = run->request(R"({"cmd":"netplay_status","id":4})");
        EXPECT_GE(debugclient::int_field(early, "rtt_ms"), 55) << early;
        EXPECT_LE(debugclient::int_field(early, "rtt_ms"), 180) << early;
    }
    const std::string said = "kestrivel: netplay the two games differ from frame ";
    std::string status;
    {
        MovingPad pad_a(ra.port(), 0x2468ACEu), pad_b(rb.port(), 0x13579BDu);
        testsupport::wait_until([&] { return tick_of(ra.port()) > 900; }, 90);
    }
    EXPECT_TRUE(lines_with(live_a.text() + live_b.text(), said).empty()) << tail_of(live_a.text());
    {
        const long rest = tick_of(ra.port());
        testsupport::wait_until([&] { return tick_of(ra.port()) > rest + 120 && tick_of(rb.port()) > rest + 120; }, 60);
        EXPECT_NE(rb.request(R"({"cmd":"write_ram","id":5,"addr":"0x80180000","val":"0x5A"})").find("\"ok\":true"),
                  std::string::npos);
        // The status says it while the two differ, and for a moment after a quick mend: a mend seen
        // before a status was asked leaves that status to show it.
        testsupport::wait_until(
            [&] {
                const bool mended = live_b.text().find("back in step") != std::string::npos;
                status = rb.request(R"({"cmd":"netplay_status","id":6})");
                return status.find("\"games_differ\":1") != std::string::npos || mended;
            },
            20);
        EXPECT_TRUE(live_a.wait_for(said, 1, 20) && live_b.wait_for(said, 1, 20)) << tail_of(live_b.text());
        testsupport::wait_until(
            [&] {
                const std::string out = live_a.text() + live_b.text();
                return out.find("back in step") != std::string::npos || out.find("netplay_desync") != std::string::npos;
            },
            30);
    }
    m.finish();
    const std::string out_a = live_a.text(), out_b = live_b.text();
    struct Keep {
        const std::string &a, &b;
        ~Keep() { keep_logs_of_failure("planted", a, b); }
    } keep{out_a, out_b};
    for (const std::string* out : {&out_a, &out_b}) {
        const std::vector<std::string> lines = lines_with(*out, "rb GAMES DIFFER sim=");
        ASSERT_FALSE(lines.empty()) << tail_of(*out);
        const long from = std::stol(field_of(lines[0], "sim=")), at = std::stol(field_of(lines[0], "said_at="));
        EXPECT_LE(at - from, 60) << lines[0];
        EXPECT_TRUE(out->find("back in step") != std::string::npos || out->find("netplay_desync") != std::string::npos)
            << tail_of(*out);
    }
    EXPECT_NE(status.find("\"games_differ\":1"), std::string::npos) << status << "\n" << tail_of(out_b);
}

// A byte written into the guest's RAM through its debug server, with the difference taken as found
// beyond the ticks a realign reaches (the test switch counts every difference so): both machines say it
// within a second, the host sends its game through the load's barrier while both pads change, both go
// on from it and the match plays on with both games the same. Both windows say so while the host's
// game is on its way, and that the games are back in step once both go on from it.
TEST(PlayRun, ADifferenceFoundTooFarBackIsResyncedFromTheHostsGame) {
    Match m;
    const std::vector<std::string> env = with(
        with(with(kRollbackLink, "PSX_NET_TEST_FAR_DIFFERENCES=1"), "SDL_VIDEODRIVER=dummy"), "PSX_HOST_REFRESH_HZ=60");
    m.start([](const Player& p, int slot, int bind, int peer) { return windowed(rollback_argv(p, slot, bind, peer)); },
            env, env);
    ASSERT_TRUE(m.listening());
    debugclient::ProgramRun &ra = *m.ra, &rb = *m.rb;
    LiveOutput &live_a = m.live_a, &live_b = m.live_b;
    ASSERT_TRUE(testsupport::wait_until([&] { return tick_of(ra.port()) > 240 && tick_of(rb.port()) > 240; }, 90));
    const std::string said = "kestrivel: netplay the two games differ from frame ";
    const std::string resynced = "kestrivel: netplay resynced \xE2\x80\x94 both games go on from the host's";
    const std::string resyncing = "Putting the games back in step: loading the host's game...";
    const std::string in_step = "The two games are back in step";
    // The pads rest while the byte is written: a correction would load a snapshot from before it.
    EXPECT_NE(rb.request(R"({"cmd":"write_ram","id":5,"addr":"0x80180000","val":"0x5A"})").find("\"ok\":true"),
              std::string::npos);
    EXPECT_TRUE(live_a.wait_for(said, 1, 20)) << tail_of(live_a.text());
    bool both = false, played = false;
    std::string during_a, during_b, after_a, after_b;
    {
        // Both players' pads change while the host's game is taken, sent and loaded.
        MovingPad pad_a(ra.port(), 0x2468ACEu), pad_b(rb.port(), 0x13579BDu);
        // Each window is looked at until it shows the resync, or both machines have gone on from it.
        const auto& dir = m.a.folder.dir;
        testsupport::wait_until(
            [&] {
                if (during_a != resyncing) during_a = window_notice(ra.port(), dir / "resyncing_a.png");
                if (during_b != resyncing) during_b = window_notice(rb.port(), dir / "resyncing_b.png");
                return (during_a == resyncing && during_b == resyncing) ||
                       (live_a.text().find(resynced) != std::string::npos &&
                        live_b.text().find(resynced) != std::string::npos);
            },
            30);
        EXPECT_TRUE(live_b.wait_for(said, 1, 20)) << tail_of(live_b.text());
        both = live_a.wait_for(resynced, 1, 30) && live_b.wait_for(resynced, 1, 30);
        if (both) {
            after_a = window_notice(ra.port(), dir / "resynced_a.png");
            after_b = window_notice(rb.port(), dir / "resynced_b.png");
        }
        played = both && m.run_to_tick(150, 60);
    }
    // The pads rest: the new timeline plays on past four digest lines, long enough for the last to settle.
    played = played && m.run_to_tick(260, 60);
    const std::string playing = m.finish();
    const std::string out_a = live_a.text(), out_b = live_b.text();
    struct Keep {
        const std::string &a, &b;
        ~Keep() { keep_logs_of_failure("resynced", a, b); }
    } keep{out_a, out_b};
    ASSERT_TRUE(both) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    EXPECT_TRUE(played) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    EXPECT_EQ(during_a, resyncing);
    EXPECT_EQ(during_b, resyncing);
    EXPECT_EQ(after_a, in_step);
    EXPECT_EQ(after_b, in_step);
    EXPECT_EQ(lines_with(out_a, "kestrivel: rb resync begin: the games differ from sim=").size(), 1u) << tail_of(out_a);
    for (const std::string* out : {&out_a, &out_b}) {
        const std::vector<std::string> lines = lines_with(*out, "rb GAMES DIFFER sim=");
        ASSERT_FALSE(lines.empty()) << tail_of(*out);
        const long from = std::stol(field_of(lines[0], "sim=")), at = std::stol(field_of(lines[0], "said_at="));
        EXPECT_LE(at - from, 60) << lines[0];
        EXPECT_EQ(lines_with(*out, "kestrivel: rb resynced: both games go on").size(), 1u) << tail_of(*out);
        EXPECT_NE(out->find("the two games are back in step"), std::string::npos) << tail_of(*out);
        EXPECT_TRUE(lines_with(*out, "rb DIVERGED").empty()) << tail_of(*out);
    }
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
    // After the resync both machines' digests agree tick for tick (a replayed tick's last line counts).
    const std::vector<std::vector<std::string>> da = digests_per_load(out_a), db = digests_per_load(out_b);
    ASSERT_GE(std::min(da.size(), db.size()), 2u) << tail_of(out_a);
    std::map<std::string, std::string> core_a, core_b;
    for (const std::string& l : da.back()) core_a[field_of(l, "sim=")] = field_of(l, "core=");
    for (const std::string& l : db.back()) core_b[field_of(l, "sim=")] = field_of(l, "core=");
    size_t compared = 0;
    for (const auto& [sim, core] : core_a) {
        const auto it = core_b.find(sim);
        if (it == core_b.end()) continue;
        EXPECT_EQ(core, it->second) << "sim=" << sim;
        ++compared;
    }
    EXPECT_GE(compared, 5u) << tail_of(out_a);
}

// The same difference, with the guest unable to load what the host sends: the resync fails, and only
// then does the match end, with its sentence on both sides.
TEST(PlayRun, AResyncThatCannotBeLoadedEndsTheMatchSayingSo) {
    Match m;
    const std::vector<std::string> env = with(kRollbackLink, "PSX_NET_TEST_FAR_DIFFERENCES=1");
    m.start(rollback_argv, env, with(env, "PSX_NET_TEST_FAIL_LOAD_APPLY=1"));
    ASSERT_TRUE(m.listening());
    ASSERT_TRUE(m.run_to_tick(240, 90));
    EXPECT_NE(m.rb->request(R"({"cmd":"write_ram","id":5,"addr":"0x80180000","val":"0x5A"})").find("\"ok\":true"),
              std::string::npos);
    const std::string ended = "kestrivel: The match ended: ";
    const bool both = m.live_a.wait_for(ended, 1, 40) && m.live_b.wait_for(ended, 1, 40);
    m.finish();
    const std::string out_a = m.live_a.text(), out_b = m.live_b.text();
    ASSERT_TRUE(both) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    EXPECT_EQ(lines_with(out_a, "kestrivel: rb resync begin: ").size(), 1u) << tail_of(out_a);
    EXPECT_EQ(lines_with(out_b, "kestrivel: rb resync FAILED ").size(), 1u) << tail_of(out_b);
    for (const std::string* out : {&out_a, &out_b})
        EXPECT_TRUE(lines_with(*out, "netplay resynced").empty()) << tail_of(*out);
    const std::vector<std::string> said = lines_with(out_b, ended);
    EXPECT_TRUE(said[0].find("could not load the shared save state") != std::string::npos ||
                said[0].find("could not be put back in step") != std::string::npos)
        << said[0];
}

// Two windows paced at 60 Hz on the turning room, both pads scripted, over a link that mispredicts: the
// corrections the other player refuses or ends, some right after a realign loaded its snapshot, go on
// from that snapshot. The match plays 40 s through with both games the same; a resume lost there let a
// side run on from the replaced timeline and stop at address 0, which such a run shows about every
// other time. The pads of the live ticks falling due while a correction or a freeze at the end of
// prediction holds live play are read and sent meanwhile, and the games still agree.
TEST(PlayRun, TheTurningRoomPlaysThroughCorrectionsOverASlowLossyLink) {
    Match m("np_room", "np_room");
    const auto env = [](const char* seed) {
        return std::vector<std::string>{
            "SDL_VIDEODRIVER=dummy", "PSX_FORCE_INTERP=1",     "PSX_HOST_REFRESH_HZ=60",
            "PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=60", "QNET_SIM_JITTER_MS=30",
            "QNET_SIM_LOSS_PCT=5",   "PSX_NETPLAY_TIMING=1",   std::string("PSX_NET_TEST_INPUT_SEED=") + seed};
    };
    m.start([](const Player& p, int slot, int bind, int peer) { return windowed(rollback_argv(p, slot, bind, peer)); },
            env("11"), env("29"));
    ASSERT_TRUE(m.listening());
    const auto ended = [&] {
        const std::string out = m.live_a.text() + m.live_b.text();
        return out.find("execution completed") != std::string::npos || out.find("The match ended") != std::string::npos;
    };
    const auto at = [&](long tick) { return tick_of(m.ra->port()) >= tick && tick_of(m.rb->port()) >= tick; };
    // Kept once seen: a correction's replay reports the ticks it plays again, below the tip.
    bool played = false;
    testsupport::wait_until([&] { return ended() || (played = at(2400)); }, 150);
    const std::string playing = m.finish();
    const std::string out_a = m.live_a.text(), out_b = m.live_b.text();
    struct Keep {
        const std::string &a, &b;
        ~Keep() { keep_logs_of_failure("room", a, b); }
    } keep{out_a, out_b};
    EXPECT_TRUE(played) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    for (const std::string* out : {&out_a, &out_b})
        EXPECT_TRUE(lines_with(*out, "execution completed").empty()) << tail_of(*out);
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
    EXPECT_GE(expect_kept_timelines_agree(out_a, out_b), 40u);
    // The live ticks' pads read while a correction, or a freeze at the end of prediction, held live play.
    const auto reads_in = [&](const char* lines) {
        unsigned long n = 0;
        for (const std::string* out : {&out_a, &out_b})
            for (const std::string& line : lines_with(*out, lines))
                if (const size_t at = line.find(" live_reads="); at != std::string::npos)
                    n += std::strtoul(line.c_str() + at + 12, nullptr, 10);
        return n;
    };
    EXPECT_GT(reads_in("rb timing episode "), 0u) << tail_of(out_a);
    EXPECT_GT(reads_in("rb timing freeze end "), 0u) << tail_of(out_a);
}

// On a quiet loopback link, both pads scripted, the automatic delay sheds the floor of 3 the match
// started at, since the other player's inputs come before their ticks, and the two games stay the same
// at the lower delay.
TEST(PlayRun, AQuietLinkShedsItsRollbackDelayAndBothGamesAgree) {
    Match m;
    const std::vector<std::string> env = {"PSX_NET_MODE=rollback", "SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"};
    m.start([](const Player& p, int slot, int bind, int peer) { return windowed(rollback_argv(p, slot, bind, peer)); },
            with(env, "PSX_NET_TEST_INPUT_SEED=11"), with(env, "PSX_NET_TEST_INPUT_SEED=29"));
    ASSERT_TRUE(m.listening());
    // The automatic delay judges 5 s windows. On a busy machine a player's program may be held long
    // enough that the other's inputs trail in one of them, which raises the delay rightly; a later
    // quiet window sheds it, 30 s after a change at the earliest.
    const auto below_floor = [](const std::vector<int>& to) {
        return std::any_of(to.begin(), to.end(), [](int d) { return d < 3; });
    };
    const bool shed = testsupport::wait_until([&] { return below_floor(auto_delays(m.live_a.text())); }, 150);
    const long now = tick_of(m.ra->port());
    const bool played = shed && m.run_to_tick(now + 300, 60);
    const std::string playing = m.finish();
    const std::string out_a = m.live_a.text(), out_b = m.live_b.text();
    struct Keep {
        const std::string &a, &b;
        ~Keep() { keep_logs_of_failure("quiet", a, b); }
    } keep{out_a, out_b};
    const std::vector<std::string> moves = lines_with(out_a, "ziz: auto delay ");
    std::string each;
    for (const std::string& line : moves) each += line + "\n";
    ASSERT_TRUE(shed) << each << tail_of(out_a);
    EXPECT_TRUE(played) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    for (const int to : auto_delays(out_a)) EXPECT_GE(to, 1) << each;
    for (const std::string* out : {&out_a, &out_b})
        EXPECT_TRUE(lines_with(*out, "rb GAMES DIFFER").empty()) << tail_of(*out);
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
    EXPECT_GE(expect_kept_timelines_agree(out_a, out_b), 10u);
}

// On a quiet loopback link at a delay of 3 held fixed, the host's own presses, set through its debug
// server while the guest's pad keeps changing, reach its game's pad ring the delay's number of frames
// later: its pad is read after the frame's wait, not a frame earlier before it.
TEST(PlayRun, AHostsPressReachesItsOwnGameTheDelaysFramesLater) {
    Match m;
    const std::vector<std::string> env = {"PSX_NET_MODE=rollback", "SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60",
                                          "ZIZ_RB_AUTO_DELAY=0"};
    m.start([](const Player& p, int slot, int bind, int peer) { return windowed(rollback_argv(p, slot, bind, peer)); },
            env, env);
    ASSERT_TRUE(m.listening());
    const int host = m.ra->port();
    constexpr uint32_t kRing = 0x80180000u;
    constexpr int kFrames = 600;
    const auto written = [&] {
        const std::vector<uint8_t> ring = read_ram(host, kRing, kFrames * 4);
        size_t n = 0;
        while (n + 4 <= ring.size() && word_at(ring, n)) n += 4;
        return std::make_pair(ring, long(n / 4));
    };
    ASSERT_TRUE(testsupport::wait_until([&] { return written().second >= 90; }, 60)) << tail_of(m.live_a.text());
    std::vector<long> delays;
    {
        MovingPad guest(m.rb->port(), 0x13579BDu);
        const uint16_t bits[] = {0x0010, 0x0020, 0x0040, 0x0080, 0x1000, 0x2000, 0x4000, 0x8000};
        for (const uint16_t bit : bits) {
            const uint16_t word = uint16_t(~bit);
            char set[96];
            std::snprintf(set, sizeof set, R"({"cmd":"set_input","id":7,"port":1,"buttons":"0x%04X"})", word);
            m.ra->request(set);
            const long after = written().second;
            if (after + 30 >= kFrames) break;
            long found = -1;
            testsupport::wait_until(
                [&] {
                    const auto [ring, n] = written();
                    for (long k = std::max(after - 5, 0L); k < n && found < 0; ++k)
                        if ((word_at(ring, size_t(k) * 4) & 0xFFFF) == word) found = k;
                    return found >= 0;
                },
                5);
            if (found >= 0) delays.push_back(found - after);
            m.ra->request(R"({"cmd":"set_input","id":8,"port":1,"buttons":"0xFFFF"})");
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    const std::string playing = m.finish();
    ASSERT_GE(delays.size(), 6u) << tail_of(m.live_a.text());
    EXPECT_EQ(lines_with(m.live_a.text(), "netplay mode=rollback (D=3 ").size(), 1u) << tail_of(m.live_a.text());
    std::string each;
    for (const long d : delays) each += std::to_string(d) + " ";
    std::vector<long> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LE(sorted[sorted.size() / 2], 3) << "frames from each press to the host's ring: " << each;
    EXPECT_GE(sorted.front(), 2) << "frames from each press to the host's ring: " << each;
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
}

// One player passes the pad program's VBlank waits (the default), the other runs every instruction of
// them (PSX_POLL_PASS=0), while both pads keep changing: the pass moves no cycle and no result, so the
// two machines stay in step tick for tick, in lockstep and through rollback replays alike.
TEST(PlayRun, APlayerWhoPassesTheWaitsAndOneWhoRunsThemStayInStep) {
    const struct {
        const char* name;
        bool rollback;
        std::vector<std::string> env;
    } modes[] = {{"delay-sync", false, {}}, {"rollback", true, kRollbackLink}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        Match m;
        m.start(mode_args(mode.rollback), with(mode.env, "PSX_POLL_PASS=0"), mode.env);
        ASSERT_TRUE(m.listening());
        debugclient::ProgramRun &ra = *m.ra, &rb = *m.rb;
        LiveOutput &live_a = m.live_a, &live_b = m.live_b;
        std::string skips_a, skips_b;
        {
            MovingPad pad_a(ra.port(), 0x2468ACEu), pad_b(rb.port(), 0x13579BDu);
            testsupport::wait_until([&] { return tick_of(ra.port()) >= 600 && tick_of(rb.port()) >= 600; }, 180);
            skips_a = ra.request(R"({"cmd":"idle_skip","id":4})");
            skips_b = rb.request(R"({"cmd":"idle_skip","id":4})");
        }
        // The pads rest: the last corrections end before the programs quit.
        const long rest = tick_of(ra.port());
        testsupport::wait_until([&] { return tick_of(ra.port()) > rest + 200 && tick_of(rb.port()) > rest + 200; }, 60);
        const std::string playing = m.finish();
        const std::string out_a = live_a.text(), out_b = live_b.text();
        EXPECT_NE(skips_a.find("\"poll_pass\":0,"), std::string::npos) << skips_a;
        EXPECT_EQ(debugclient::int_field(skips_a, "skips"), 0) << skips_a;
        EXPECT_NE(skips_b.find("\"poll_pass\":1,"), std::string::npos) << skips_b;
        EXPECT_GT(debugclient::int_field(skips_b, "skips"), 100) << skips_b;
        for (const std::string* out : {&out_a, &out_b}) {
            EXPECT_TRUE(lines_with(*out, "resim core diverge").empty()) << tail_of(*out);
            EXPECT_TRUE(lines_with(*out, "rb DESYNC").empty()) << tail_of(*out);
            if (!mode.rollback) {
                EXPECT_TRUE(lines_with(*out, "FIRST CORE DIVERGE").empty()) << tail_of(*out);
            }
        }
        EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
        EXPECT_GE(expect_kept_timelines_agree(out_a, out_b), 20u);
    }
}

// Host saves while both pads move over a rollback link that mispredicts and reorders: the host resends
// a save's arm probe until the guest answers, and a copy that arrives after the barrier finished must
// not arm it again; a correction that begins while a save waits for its target tick runs first. Every
// save completes on both machines and play goes on.
TEST(PlayRun, RollbackSavesDuringCorrectionsComplete) {
    Match m;
    m.start(rollback_argv, kRollbackLink, kRollbackLink);
    ASSERT_TRUE(m.listening());
    debugclient::ProgramRun &ra = *m.ra, &rb = *m.rb;
    LiveOutput &live_a = m.live_a, &live_b = m.live_b;
    ASSERT_TRUE(testsupport::wait_until([&] { return tick_of(ra.port()) > 120 && tick_of(rb.port()) > 120; }, 90));
    int saves = 0;
    {
        MovingPad pad_a(ra.port(), 0x2468ACEu), pad_b(rb.port(), 0x13579BDu);
        for (int i = 1; i <= 10; ++i) {
            const long before = tick_of(ra.port());
            const bool taken = testsupport::wait_until(
                [&] {
                    ra.request(R"({"cmd":"savestate","id":9,"slot":3,"op":"save"})");
                    return live_b.wait_for("kestrivel: netplay guest save slot=3 \xE2\x80\x94 armed", size_t(i), 3);
                },
                60);
            if (!taken) break;
            // Both machines play on past the save.
            if (!testsupport::wait_until(
                    [&] { return tick_of(ra.port()) > before + 30 && tick_of(rb.port()) > before + 30; }, 30))
                break;
            saves = i;
        }
    }
    const std::string playing = m.finish();
    EXPECT_EQ(saves, 10) << tail_of(live_a.text()) << "\n----\n" << tail_of(live_b.text());
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
    EXPECT_TRUE(lines_with(playing, "stall=save_coord").empty()) << tail_of(playing);
    keep_logs_of_failure("saves", live_a.text(), live_b.text());
}

// Two windows over a rollback link with both pads scripted and the FPS readout on: with
// PSX_NETPLAY_TIMING each readout line also says where a frame's time went (the guest's own work, the
// wait for inputs, replayed ticks per 100 frames) and how evenly pictures reached the window, and each
// correction how long it held play and where: the seconds with a correction keep presenting. The match
// interprets on both machines: the native-code hold taken at its start is given back at its end.
TEST(PlayRun, TheTimingLineNamesWhereAFramesTimeGoes) {
    Match m;
    const std::vector<std::string> env =
        with(with(with(kRollbackLink, "SDL_VIDEODRIVER=dummy"), "PSX_HOST_REFRESH_HZ=60"), "PSX_FPS_TELEMETRY=1");
    m.start([](const Player& p, int slot, int bind, int peer) { return windowed(rollback_argv(p, slot, bind, peer)); },
            with(with(env, "PSX_NETPLAY_TIMING=1"), "PSX_NET_TEST_INPUT_SEED=7"),
            with(env, "PSX_NET_TEST_INPUT_SEED=29"));
    debugclient::ProgramRun &ra = *m.ra, &rb = *m.rb;
    LiveOutput &live_a = m.live_a, &live_b = m.live_b;
    const bool reached =
        m.listening() &&
        testsupport::wait_until(
            [&] { return live_a.text().find("replay=") != std::string::npos && tick_of(ra.port()) >= 300; }, 120);
    rb.finish();
    // The staying side hears the goodbye and ends its match before it is told to quit itself.
    testsupport::wait_until([&] { return live_a.text().find("overlay tier hold ended: ") != std::string::npos; }, 15);
    ra.finish();
    const std::string out_a = live_a.text(), out_b = live_b.text();
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    const std::vector<std::string> lines = lines_with(out_a, "[FPS] game: ");
    size_t timed = 0, replayed = 0, presented = 0;
    unsigned longest_in_correction = 0;
    for (const std::string& l : lines) {
        if (l.find(" | guest=") == std::string::npos) continue;
        ++timed;
        double guest = -1, admit = -1, replay = -1;
        unsigned p95 = 0, max = 0;
        unsigned long long n = 0;
        ASSERT_EQ(std::sscanf(l.c_str() + l.find(" | guest="),
                              " | guest=%lf ms/f admit=%lf ms/f replay=%lf%% present_gap_p95=%u ms max=%u ms (n=%llu)",
                              &guest, &admit, &replay, &p95, &max, &n),
                  6)
            << l;
        EXPECT_GT(guest, 0.0) << l;
        EXPECT_GE(admit, 0.0) << l;
        EXPECT_GT(n, 0u) << l;
        EXPECT_LE(p95, max) << l;
        if (replay > 0) ++replayed;
        if (p95 > 0) ++presented;
        if (replay > 0) longest_in_correction = std::max(longest_in_correction, max);
    }
    EXPECT_GE(timed, 3u) << tail_of(out_a);
    EXPECT_GE(replayed, 1u) << "no correction was replayed\n" << tail_of(out_a);
    // A correction holds play for its replay, not for round trips of the link (120 ms on average here):
    // the time before its first replayed tick and after its last (the snapshot's load and the saves at
    // the tip, slow on a loaded machine) stays below the two to three a correction waited for before,
    // and a second with a correction still shows pictures.
    std::vector<double> waits;
    for (const std::string& l : lines_with(out_a, "rb timing episode ")) {
        double before = -1, after = -1;
        const size_t at = l.find(" before_ms=");
        if (l.find(" end=commit") == std::string::npos || at == std::string::npos ||
            std::sscanf(l.c_str() + at, " before_ms=%lf after_ms=%lf", &before, &after) != 2)
            continue;
        waits.push_back(before + after);
    }
    ASSERT_FALSE(waits.empty()) << tail_of(out_a);
    std::sort(waits.begin(), waits.end());
    EXPECT_LT(waits[waits.size() / 2], 150.0) << tail_of(out_a);
    EXPECT_LT(longest_in_correction, 1000u) << tail_of(out_a);
    // A correction begins at the end of a live tick whose picture is shown before the replay: a new
    // picture reached the window moments before, not the previous tick's a period earlier.
    std::vector<double> ages;
    for (const std::string& l : lines_with(out_a, "rb timing correction begins ")) {
        double age = -1;
        const size_t at = l.find(" picture_age_ms=");
        if (at != std::string::npos && std::sscanf(l.c_str() + at, " picture_age_ms=%lf", &age) == 1)
            ages.push_back(age);
    }
    ASSERT_FALSE(ages.empty()) << tail_of(out_a);
    std::sort(ages.begin(), ages.end());
    EXPECT_LT(ages[ages.size() / 2], 8.0) << tail_of(out_a);
    // A second taken up by a correction presents nothing new; the others measured their pictures.
    EXPECT_GE(presented, 2u) << tail_of(out_a);
    // A second with a wait also says how late the frame's waits released their ticks.
    size_t waited = 0;
    for (const std::string& l : lines_with(out_a, "[NP-WAIT] ")) {
        double p90 = -1, most = -1;
        const size_t at = l.find(" release_late_p90=");
        ASSERT_NE(at, std::string::npos) << l;
        ASSERT_EQ(std::sscanf(l.c_str() + at, " release_late_p90=%lf ms max=%lf ms", &p90, &most), 2) << l;
        EXPECT_GE(p90, 0.0) << l;
        EXPECT_LE(p90, most) << l;
        ++waited;
    }
    EXPECT_GE(waited, 1u) << tail_of(out_a);
    // Without the switch the readout keeps its short line.
    EXPECT_TRUE(lines_with(out_b, " | guest=").empty()) << tail_of(out_b);
    EXPECT_FALSE(lines_with(out_b, "[FPS] game: ").empty()) << tail_of(out_b);
    // The side whose peer left ends its match itself and gives the hold back (the quitting side exits at once).
    const std::vector<std::string> released = lines_with(out_a, "overlay tier hold ended: ");
    ASSERT_EQ(released.size(), 1u) << tail_of(out_a);
    EXPECT_NE(released[0].find("\"intervals\":1,"), std::string::npos) << released[0];
}

// np_pads and cpu_loops fill the same sectors: two different games on discs of one layout, so one TOC.
// The content check compares what the games read and ends the match before its first tick, with the
// sentence that says why, on both sides.
TEST(PlayRun, DifferentGamesOnSameSizeDiscsAreRefusedBeforeTheMatch) {
    Match m("cpu_loops");
    ASSERT_EQ(std::filesystem::file_size(m.a.folder.dir / "np.bin"),
              std::filesystem::file_size(m.b.folder.dir / "np.bin"));
    m.start(delay_sync_args, {}, {});
    const Player& a = m.a;
    debugclient::ProgramRun &ra = *m.ra, &rb = *m.rb;
    LiveOutput &live_a = m.live_a, &live_b = m.live_b;
    const std::string sentence =
        "kestrivel: The match could not start: the players do not have the same game (their discs, game options or "
        "mods differ).\n";
    const bool said = live_a.wait_for(sentence, 1, 90) && live_b.wait_for(sentence, 1, 30);
    const int code_a = ra.wait().exit_code, code_b = rb.wait().exit_code;
    ASSERT_TRUE(said) << tail_of(live_a.text()) << "\n----\n" << tail_of(live_b.text());
    EXPECT_EQ(code_a, 0);
    EXPECT_EQ(code_b, 0);
    for (const std::string& out : {live_a.text(), live_b.text()}) {
        EXPECT_EQ(debugclient::count_of(out, "LAN content differs between peers"), 1u) << tail_of(out);
        EXPECT_TRUE(lines_with(out, "netplay lockstep armed").empty()) << tail_of(out);
        EXPECT_TRUE(lines_with(out, "rb live dig local sim=").empty()) << tail_of(out);
    }
    const std::string report = testsupport::read_text(a.folder.dir / "data" / "psx_last_run_report.json");
    EXPECT_NE(report.find("netplay_content_mismatch"), std::string::npos) << report;
}

// A bare program file opens as a one-track "disc" but has no volume to compare with the other player's:
// the start is refused before any connection.
TEST(PlayRun, ABareProgramFileIsRefusedForNetplay) {
    Player a;
    const std::filesystem::path exe = a.folder.dir / "GAME.EXE";
    std::filesystem::copy_file(testsupport::guest_exe("np_pads"), exe);
    const int pa = free_udp_port(), pb = free_udp_port();
    std::vector<std::string> argv = a.argv(0, pa, pb, false);
    argv.insert(argv.end(), {"--disc", exe.string()});
    const platform::ProcessResult r = platform::run_process(argv, a.options({}));
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("kestrivel: start refused (netplay_disc)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Netplay needs a PlayStation disc image with SYSTEM.CNF and the program it boots; this "
                            "file has none (a bare program file cannot be compared with the other player's disc)."),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(lines_with(r.output, "psx_netplay: started").empty()) << r.output;
}

// A program that ends by its exit timer in the middle of a match tells the other player goodbye, as the
// debug server's quit does: the other side ends at once instead of waiting out the liveness limit.
TEST(PlayRun, AnExitTimerEndSaysGoodbye) {
    Match m;
    m.start(delay_sync_args, {"PSX_EXIT_AFTER_MS=5000"}, {});
    const LiveOutput& live_b = m.live_b;
    const bool heard = live_b.wait_for("kestrivel: netplay the other player left (goodbye received)\n", 1, 90);
    m.ra->wait();
    m.rb->wait();
    EXPECT_TRUE(heard) << tail_of(live_b.text());
    EXPECT_NE(live_b.text().find("kestrivel: The match ended: the other player left or stopped responding.\n"),
              std::string::npos)
        << tail_of(live_b.text());
}

// A match started from the command line has no launcher to go back to: when the other player leaves,
// the window keeps its last picture with the sentence that says why for a while, then the program ends
// by itself; a SIGTERM meanwhile ends it at once.
TEST(PlayRun, AWindowSaysWhyTheMatchEndedBeforeItCloses) {
    const struct {
        const char* name;
        bool terminate;
    } ends[] = {{"by itself", false}, {"SIGTERM", true}};
    const std::string sentence = "The match ended: the other player left or stopped responding.";
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        Match m;
        const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"};
        m.start([](const Player& p, int slot, int bind, int peer) { return windowed(p.argv(slot, bind, peer)); },
                with(env, "PSX_EXIT_AFTER_MS=5000"), env);
        ASSERT_TRUE(m.listening());
        const bool ended = m.live_b.wait_for("kestrivel: " + sentence + "\n", 1, 90);
        const std::string shown = ended ? window_notice(m.rb->port(), m.a.folder.dir / "ended_b.png") : "";
        const pid_t pid = m.rb->pid();
        if (end.terminate && pid > 0) kill(pid, SIGTERM);
        const auto t0 = std::chrono::steady_clock::now();
        const int code = m.rb->wait().exit_code;
        const auto took = std::chrono::steady_clock::now() - t0;
        m.ra->wait();
        ASSERT_TRUE(ended) << tail_of(m.live_b.text());
        EXPECT_EQ(shown, sentence) << tail_of(m.live_b.text());
        EXPECT_EQ(code, 0);
        EXPECT_GT(pid, 0);
        if (end.terminate) {
            EXPECT_LT(took, testsupport::scaled(std::chrono::milliseconds(2000)));
            EXPECT_NE(m.live_b.text().find("SIGTERM received, exiting"), std::string::npos) << tail_of(m.live_b.text());
        } else {
            EXPECT_LT(took, testsupport::scaled(std::chrono::seconds(20)));
        }
    }
}

// The link between the players goes quiet in the middle of a match, in each mode, for longer and
// longer. An outage of up to five seconds is ridden out: both windows say they wait for the other
// player, what was lost is sent again when the link is back, and the match goes on in step. One of
// eight seconds ends the match on both sides with the sentence that says why.
TEST(PlayRun, AnOutageOfUpToFiveSecondsIsRiddenOutWithANotice) {
    const struct {
        const char* name;
        bool rollback;
    } modes[] = {{"delay-sync", false}, {"rollback", true}};
    const struct {
        int ms;
        bool ridden;
    } cuts[] = {{3000, true}, {5000, true}, {8000, false}};
    const std::string waiting = "kestrivel: netplay waiting for the other player";
    const std::string back = "kestrivel: netplay the other player is back after ";
    const std::string ended = "kestrivel: The match ended: the other player left or stopped responding.\n";
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        Match m;
        OutageRelay relay(m.pa, m.pb);
        std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"};
        if (mode.rollback) env.push_back("PSX_NET_MODE=rollback");
        const Args in_mode = mode_args(mode.rollback);
        m.start([&](const Player& p, int slot, int bind, int peer) { return windowed(in_mode(p, slot, bind, peer)); },
                env, env, relay.end_for_a(), relay.end_for_b());
        ASSERT_TRUE(m.listening());
        const Player& a = m.a;
        debugclient::ProgramRun &ra = *m.ra, &rb = *m.rb;
        LiveOutput &live_a = m.live_a, &live_b = m.live_b;
        ASSERT_TRUE(m.run_to_tick(240, 90)) << tail_of(live_a.text());
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.ms);
            const size_t waits_a = debugclient::count_of(live_a.text(), waiting),
                         waits_b = debugclient::count_of(live_b.text(), waiting);
            const size_t backs_a = debugclient::count_of(live_a.text(), back),
                         backs_b = debugclient::count_of(live_b.text(), back);
            relay.cut_for_ms(cut.ms);
            const long cut_at = std::max(tick_of(ra.port()), tick_of(rb.port()));
            const bool told = live_a.wait_for(waiting, waits_a + 1, 10) && live_b.wait_for(waiting, waits_b + 1, 10);
            EXPECT_TRUE(told) << tail_of(live_a.text());
            const std::string shot = "waiting_" + std::string(mode.name) + "_" + std::to_string(cut.ms);
            EXPECT_EQ(window_notice(ra.port(), a.folder.dir / (shot + "_a.png")), "Waiting for the other player...");
            EXPECT_EQ(window_notice(rb.port(), a.folder.dir / (shot + "_b.png")), "Waiting for the other player...");
            if (cut.ridden) {
                const int seconds = cut.ms / 1000 + 15;
                const bool returned =
                    live_a.wait_for(back, backs_a + 1, seconds) && live_b.wait_for(back, backs_b + 1, seconds);
                const bool going = returned && m.run_to_tick(cut_at + 240, 40);
                const std::string playing = live_a.text() + "\n----\n" + live_b.text();
                EXPECT_TRUE(going) << tail_of(live_a.text()) << "\n----\n" << tail_of(live_b.text());
                EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
                if (!told || !going) break;
                continue;
            }
            const bool both = live_a.wait_for(ended, 1, 30) && live_b.wait_for(ended, 1, 30);
            EXPECT_TRUE(both) << tail_of(live_a.text()) << "\n----\n" << tail_of(live_b.text());
            if (!both) break;
            EXPECT_EQ(ra.wait().exit_code, 0);
            EXPECT_EQ(rb.wait().exit_code, 0);
        }
        rb.finish();
        ra.finish();
        EXPECT_TRUE(lines_with(live_a.text() + live_b.text(), "rb DESYNC").empty()) << tail_of(live_a.text());
        keep_logs_of_failure(std::string("outage-") + mode.name, live_a.text(), live_b.text());
    }
}

// A rollback delay of 3 held fixed (the automatic delay off) over a link whose inputs keep trailing
// past a prediction of 2 ticks: the freeze bump raises it, and both players are told on screen that
// the delay they chose was raised, not left to find it in their hands.
TEST(PlayRun, AFixedRollbackDelayRaisedForFreezesIsToldOnBothSides) {
    Match m;
    std::vector<std::string> env = kRollbackLink;
    env.insert(env.end(), {"SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60", "PSX_NET_PREDICTION=2"});
    m.start(
        [](const Player& p, int slot, int bind, int peer) {
            std::vector<std::string> argv = windowed(rollback_argv(p, slot, bind, peer));
            argv.back() = "3";
            return argv;
        },
        env, env);
    ASSERT_TRUE(m.listening());
    const std::string line = "kestrivel: netplay input delay raised from 3 to 4: the game kept freezing";
    const bool told = m.live_a.wait_for(line, 1, 90) && m.live_b.wait_for(line, 1, 20);
    // What each player's window shows, read back from its picture.
    const std::string notice = "Input delay raised from 3 to 4 frames: the game kept freezing";
    const std::string shown_a = told ? window_notice(m.ra->port(), m.a.folder.dir / "raised_a.png") : "";
    const std::string shown_b = told ? window_notice(m.rb->port(), m.a.folder.dir / "raised_b.png") : "";
    const std::string playing = m.finish();
    ASSERT_TRUE(told) << tail_of(m.live_a.text()) << "\n----\n" << tail_of(m.live_b.text());
    EXPECT_EQ(lines_with(m.live_a.text(), "ziz: adaptive delay bump 3 \xE2\x86\x92 4").size(), 1u);
    EXPECT_EQ(shown_a, notice);
    EXPECT_EQ(shown_b, notice);
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
}

// Both players ask for three seats and a rollback delay of 2: the match plays two seats at delay 3,
// and each window says so once it plays, one sentence after the other, as the debug server's
// netplay_status lists them; the log keeps its lines.
TEST(PlayRun, WhatAMatchFellBackToIsToldOnBothWindows) {
    Match m;
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60", "PSX_NET_MODE=rollback",
                                          "PSX_NET_SLOTS=3"};
    m.start([](const Player& p, int slot, int bind, int peer) { return windowed(rollback_argv(p, slot, bind, peer)); },
            env, env);
    ASSERT_TRUE(m.listening());
    const std::string seats = "Matches are two-player in this build: 3 players were asked for, 2 play.";
    const std::string delay = "Input delay set to 3 frames: rollback plays with at least 3.";
    const auto listed = [](int port) {
        return debugclient::request_first(port, R"({"cmd":"netplay_status","id":9})");
    };
    const auto lists = [&](const std::string& want) {
        return testsupport::wait_until(
            [&] {
                return listed(m.ra->port()).find(want) != std::string::npos &&
                       listed(m.rb->port()).find(want) != std::string::npos;
            },
            60);
    };
    const auto& dir = m.a.folder.dir;
    ASSERT_TRUE(lists("\"notices\":[\"" + seats + "\"]")) << listed(m.ra->port()) << "\n" << tail_of(m.live_a.text());
    const std::string first_a = window_notice(m.ra->port(), dir / "seats_a.png");
    const std::string first_b = window_notice(m.rb->port(), dir / "seats_b.png");
    // The second waits for the first's few seconds.
    ASSERT_TRUE(lists("\"notices\":[\"" + seats + "\",\"" + delay + "\"]")) << listed(m.ra->port());
    const std::string second_a = window_notice(m.ra->port(), dir / "delay_a.png");
    const std::string second_b = window_notice(m.rb->port(), dir / "delay_b.png");
    const std::string playing = m.finish();
    EXPECT_EQ(first_a, seats);
    EXPECT_EQ(first_b, seats);
    EXPECT_EQ(second_a, delay);
    EXPECT_EQ(second_b, delay);
    EXPECT_EQ(lines_with(playing, "PSX_NET_SLOTS=3 plays as 2").size(), 2u) << tail_of(playing);
    EXPECT_TRUE(lines_with(playing, "The match ended").empty()) << tail_of(playing);
}

// Delay-sync over a link whose round trip is longer than the delay: at a fixed delay the window says
// the game runs slowly (and how slowly); with automatic delay the host raises the delay and the match
// runs at full speed again.
TEST(PlayRun, ADelayBelowTheRoundTripIsToldOrRaised) {
    const struct {
        const char* name;
        const char* delay;
        const char* line;
    } cases[] = {
        {"fixed", "2", "kestrivel: netplay delay 2 is below the round trip: the match runs at "},
        {"auto", "auto", "kestrivel: netplay delay 2 is below the round trip ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Match m;
        const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60",
                                              "QNET_SIM_LATENCY_MS=30"};
        m.start(
            [&](const Player& p, int slot, int bind, int peer) {
                std::vector<std::string> argv = windowed(p.argv(slot, bind, peer));
                argv.back() = c.delay;
                return argv;
            },
            env, env);
        ASSERT_TRUE(m.listening());
        const Player& a = m.a;
        debugclient::ProgramRun &ra = *m.ra, &rb = *m.rb;
        LiveOutput &live_a = m.live_a, &live_b = m.live_b;
        // Beside the match, a match of the same game over the same link at a delay no round trip of
        // it reaches: what this machine gives a match at the moment, the network aside.
        std::unique_ptr<Match> control;
        if (std::string(c.delay) == "auto") {
            control = std::make_unique<Match>();
            control->start(
                [](const Player& p, int slot, int bind, int peer) {
                    std::vector<std::string> argv = windowed(p.argv(slot, bind, peer));
                    argv.back() = "20";
                    return argv;
                },
                env, env);
        }
        EXPECT_TRUE(live_a.wait_for(c.line, 1, 60)) << tail_of(live_a.text());
        if (control) {
            // Once the new delay is in force the match keeps up with the display again, as far as
            // the machine lets a match: a delay left below the round trip held it at 51-52 % of the
            // control (under 14 busy loops the two kept within 71-110 % of each other). A window is
            // judged once no raise fell in it or in the two seconds before it (a loaded machine may
            // raise the delay again, and a raise holds play a moment).
            ASSERT_TRUE(control->listening());
            const std::string raised = "kestrivel: netplay delay ";
            // A loaded machine may also share itself unevenly between the two matches for a few
            // seconds: up to five windows are taken, the best judged (a delay below the round
            // trip holds every window near half).
            long ran = 0, ran_control = 1;
            for (int window = 0; window < 5 && double(ran) < 0.7 * double(ran_control); ++window) {
                const size_t raises = debugclient::count_of(live_a.text(), raised);
                std::this_thread::sleep_for(std::chrono::seconds(2));
                const long t0 = tick_of(ra.port()), c0 = tick_of(control->ra->port());
                std::this_thread::sleep_for(std::chrono::seconds(3));
                const long r = tick_of(ra.port()) - t0, rc = tick_of(control->ra->port()) - c0;
                if (debugclient::count_of(live_a.text(), raised) != raises || rc <= 0) continue;
                if (double(r) * double(ran_control) >= double(ran) * double(rc)) ran = r, ran_control = rc;
            }
            // Nor is the raised match said to run slowly for its connection: a raise that is not
            // enough raises again, and a machine too loaded for 50 ticks a second is named as the
            // cause instead, as in the control.
            control->finish();
            EXPECT_GT(ran_control, 0);
            EXPECT_GE(double(ran), 0.7 * double(ran_control))
                << ran_control << " ticks in the control match\n" << tail_of(live_a.text());
            EXPECT_EQ(debugclient::count_of(live_a.text(), "is below the round trip: the match runs at "), 0u)
                << tail_of(live_a.text());
        } else {
            const std::string shot = ra.request(R"({"cmd":"host_osd_shot","id":4,"path":")" +
                                                (a.folder.dir / "slow.png").string() + R"("})");
            EXPECT_NE(shot.find("\"ok\":true"), std::string::npos) << shot;
        }
        rb.finish();
        ra.finish();
        EXPECT_TRUE(lines_with(live_a.text() + live_b.text(), "The match ended: the players").empty());
    }
}

// A computer that runs behind the game slows a delay-sync match as a slow link does, over a link with
// no delay at all: held stopped for most of every 20 ms, as a loaded machine holds a program, it
// finds the other player's input waiting at each tick. With automatic delay the delay stays where it
// is, the slow computer's log says it is the cause, once, and neither side is told of a slow
// connection: the fast side, which waits on the slow one, hears from it how little it waited.
TEST(PlayRun, AComputerBehindTheGameKeepsTheAutomaticDelay) {
    constexpr auto kRun = std::chrono::milliseconds(1), kStopped = std::chrono::milliseconds(19);
    const std::string this_one = "this computer is slower than the game",
                      other = "the other player's computer is slower";
    for (const int slowed : {0, 1}) {
        SCOPED_TRACE(slowed ? "the guest slowed" : "the host slowed");
        Match m;
        const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"};
        m.start(
            [](const Player& p, int slot, int bind, int peer) {
                std::vector<std::string> argv = windowed(p.argv(slot, bind, peer));
                argv.back() = "auto";
                return argv;
            },
            env, env);
        ASSERT_TRUE(m.listening());
        ASSERT_TRUE(m.run_to_tick(120, 60)) << tail_of(m.live_a.text());
        debugclient::ProgramRun& slow = slowed ? *m.rb : *m.ra;
        debugclient::ProgramRun& fast = slowed ? *m.ra : *m.rb;
        const LiveOutput& live_slow = slowed ? m.live_b : m.live_a;
        const LiveOutput& live_fast = slowed ? m.live_a : m.live_b;
        const pid_t pid = slow.pid();
        ASSERT_GT(pid, 0);
        std::atomic<bool> stop{false};
        std::thread hold([&] {
            // Bounded by the waits below; the program always goes on at the end.
            for (int i = 0; i < 1000 && !stop; ++i) {
                kill(pid, SIGSTOP);
                std::this_thread::sleep_for(kStopped);
                kill(pid, SIGCONT);
                std::this_thread::sleep_for(kRun);
            }
            kill(pid, SIGCONT);
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long t0 = tick_of(fast.port());
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const long t1 = tick_of(fast.port());
        const bool said = live_slow.wait_for(this_one, 1, 8);
        // A few more stretches: the line is not said again, and nothing is raised after it.
        if (said) std::this_thread::sleep_for(std::chrono::seconds(4));
        stop = true;
        hold.join();
        const std::string out_slow = live_slow.text(), out_fast = live_fast.text();
        m.finish();
        // The hold must have slowed the match below the 50 ticks/s a slow stretch is, and not stopped it.
        ASSERT_GT(t0, 0);
        EXPECT_GT(t1 - t0, 4 * 5) << tail_of(out_slow);
        EXPECT_LT(t1 - t0, 4 * 50) << "the hold did not slow the match\n" << tail_of(out_slow);
        EXPECT_TRUE(said) << tail_of(out_slow);
        EXPECT_EQ(debugclient::count_of(out_slow, this_one), 1u) << tail_of(out_slow);
        // On a loaded machine the other side runs behind the game at times too: each line is said
        // at most once a match.
        for (const std::string* out : {&out_slow, &out_fast}) {
            EXPECT_LE(debugclient::count_of(*out, other), 1u) << tail_of(*out);
        }
        // The fast side, told how little the slow one waited, names it.
        EXPECT_EQ(debugclient::count_of(out_fast, other), 1u) << tail_of(out_fast);
        EXPECT_LE(debugclient::count_of(out_fast, this_one), 1u) << tail_of(out_fast);
        for (const std::string* out : {&out_slow, &out_fast}) {
            EXPECT_EQ(debugclient::count_of(*out, "is below the round trip"), 0u) << tail_of(*out);
            EXPECT_EQ(debugclient::count_of(*out, "The match ended"), 0u) << tail_of(*out);
        }
    }
}
