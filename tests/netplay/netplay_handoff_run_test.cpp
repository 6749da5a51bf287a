// The real program started by another process: a launch hand-off record (DRAVIK_NETPLAY_LAUNCH)
// settled without a window, headless included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "lobby_test_server.h"
#include "program_folder.h"
#include "qnet_turn_server.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

// Finds the first `"key":"` written without spaces and copies the raw characters up to the next
// quote. With the key player_id, {"op":"welcome","player_id":"p7"} gives p7. A key that is absent,
// or whose value is not a string, gives an empty string.
std::string json_text(const std::string& message, const std::string& key) {
    const std::string quoted = "\"" + key + "\":\"";
    const size_t at = message.find(quoted);
    if (at == std::string::npos) return "";
    const size_t begin = at + quoted.size();
    return message.substr(begin, message.find('"', begin) - begin);
}

// The server's messages for one player as a launch hand-off record.
std::string handoff_record(const std::string& player_id, const std::string& seat, const std::string& launch) {
    // Only the player id is put in quotes here. The seat and the launch go in as they are, so
    // callers pass whole JSON objects: the "created" or "joined" message as the seat, the "launch"
    // message as the launch.
    return "{\"handoff_player_id\":\"" + player_id + "\",\"handoff_seat\":" + seat + ",\"handoff_launch\":" + launch +
           "}";
}

// Asks the debug server of a running program for len bytes at addr and decodes the hex text of its
// reply. A reply without a hex member gives an empty vector, so callers check the size before they
// index or compare. The program must still be running when this is called.
std::vector<uint8_t> read_ram(int port, uint32_t addr, int len) {
    char a[16];
    std::snprintf(a, sizeof a, "%08X", addr);
    const std::string reply =
        debugclient::request_first(port, "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x" + std::string(a) +
                                             "\",\"len\":" + std::to_string(len) + "}");
    std::vector<uint8_t> out;
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos) return out;
    // The digits begin 7 characters in, the length of `"hex":"`, and are taken in pairs up to the
    // closing quote: 0aff becomes 0x0a, 0xff. The i + 1 bound stops a reply that is cut short from
    // being read past its end.
    for (size_t i = at + 7; i + 1 < reply.size() && reply[i] != '"'; i += 2)
        out.push_back(uint8_t(std::stoul(reply.substr(i, 2), nullptr, 16)));
    return out;
}

// One program folder with its own disc and game configuration, so two players can run side by
// side. The fields are initialised in the order they are declared: folder has to stay first,
// because disc and game are made through it.
struct Player {
    testsupport::ProgramFolder folder{KESTRIVEL_PROGRAM};
    fs::path disc = folder.boot_disc("np.cue", "np_pads");
    fs::path game = folder.game_config("game.toml", "SLUS-00001", "players = 2\n");

    // Gives the run a home and a runtime directory inside the player's own folder, so that two
    // programs running at once do not share per-user files.
    platform::ProcessOptions options(std::vector<std::string> env) const {
        const fs::path home = folder.dir / "home", run_dir = folder.dir / "run";
        fs::create_directories(home);
        fs::create_directories(run_dir);
        // XDG_RUNTIME_DIR is expected to be accessible to its owner only, whatever the umask left
        // on the new directory.
        chmod(run_dir.c_str(), 0700);
        env.insert(env.begin(),
                   {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run_dir.string(), "SDL_AUDIODRIVER=dummy"});
        platform::ProcessOptions o = folder.run_options(env);
        // This limit has to stay above the 200 passed to wait_until in the match test, or the
        // programs would be stopped while the test still waits for them.
        o.timeout_ms = testsupport::scaled_ms(240000);
        return o;
    }
    // The fixed options come first and the caller's after them, so every run is headless and has
    // the folder's game and disc, also when it only answers a query.
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> a = {
            folder.exe.string(), "--headless", "--data-dir", (folder.dir / "data").string(), "--game",
            game.string(),       "--disc",     disc.string()};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }
    // Starts the program and blocks until it has ended, for the cases that are settled without a
    // match. The shorter limit replaces the one set in options(), so a program that hangs fails
    // sooner.
    platform::ProcessResult run(const std::vector<std::string>& args, std::vector<std::string> env) const {
        env.push_back("PSX_EXIT_AFTER_MS=3000");
        platform::ProcessOptions o = options(env);
        o.timeout_ms = testsupport::scaled_ms(60000);
        return platform::run_process(argv(args), o);
    }
};

}  // namespace

TEST(NetplayHandoffRun, ARecordThatCannotStartAMatchIsAnsweredInItsStatusFile) {
    Player p;
    const fs::path record = p.folder.dir / "rec_0.json";
    testsupport::write_text(record, "");
    // The refusal is an answer, not a crash: the exit code stays 0, and the reason is read from
    // the file named after the record with .status added.
    const auto r = p.run({}, {"DRAVIK_NETPLAY_LAUNCH=" + record.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(testsupport::read_text(record.string() + ".status"),
              "{\"ok\":false,\"why\":\"the launch record " + record.string() + " is empty or too large\"}\n");
    EXPECT_NE(r.output.find("netplay handoff: the launch record " + record.string() + " is empty or too large\n"),
              std::string::npos)
        << r.output;
    // Settled without a window and without a game.
    EXPECT_EQ(r.output.find("loading BIOS"), std::string::npos) << r.output;
}

TEST(NetplayHandoffRun, AQueryIsAnsweredInItsAnswerFileWithoutStartingAGame) {
    Player p;
    const fs::path q = p.folder.dir / "q.json";
    // The three queries share one file name, so the answer is read after each run and before the
    // next one replaces it.
    const std::string answer = q.string() + ".answer";

    testsupport::write_text(q, "");
    auto r = p.run({"--netplay-query", q.string()}, {});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(testsupport::read_text(answer),
              "{\"v\":1,\"engine\":\"kestrivel\",\"handoff\":1,\"error\":\"unknown query\"}\n");
    EXPECT_EQ(r.output.find("loading BIOS"), std::string::npos) << r.output;

    // What this program would send when joining, for the disc of the run.
    testsupport::write_text(q, "{\"handoff_query\":\"identity\"}");
    r = p.run({"--netplay-query", q.string()}, {});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string identity = testsupport::read_text(answer);
    // rfind with position 0 matches only at the very start, so this is a prefix test. It stops
    // where the disc's fingerprint begins, because that value is not fixed in the test.
    EXPECT_EQ(identity.rfind("{\"v\":1,\"engine\":\"kestrivel\",\"handoff\":1,\"join_fields\":{\"disc_fp\":\"", 0), 0u)
        << identity;
    for (const char* member :
         {"\"disc_ok\":true", "\"disc_detail\":\"", "\"ready\":{\"op\":\"set_ready\"", "\"start\":{\"op\":\"start\""})
        EXPECT_NE(identity.find(member), std::string::npos) << member << "\n" << identity;
    EXPECT_EQ(identity.find("\"error\""), std::string::npos) << identity;
    EXPECT_EQ(identity.substr(identity.size() - 2), "}\n");

    // A room without a seat cannot be settled: the lobby client says why.
    testsupport::write_text(q, "{\"handoff_query\":\"settle\",\"handoff_player_id\":\"p1\"}");
    r = p.run({"--netplay-query", q.string()}, {});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(testsupport::read_text(answer),
              "{\"v\":1,\"engine\":\"kestrivel\",\"handoff\":1,\"error\":\"the launch "
              "record has no seat\"}\n");
}

// The server's own "created"/"joined" and "launch" messages become one record per player; two
// programs started from them play the match in lockstep.
TEST(NetplayHandoffRun, TwoProgramsStartedFromLaunchRecordsPlayTheMatch) {
    LobbyTestServer server;
    ASSERT_GT(server.port(), 0);
    RawLobbyPeer ann(server.port()), bob(server.port());
    const std::string ann_id = json_text(ann.wait_for("welcome"), "player_id");
    const std::string bob_id = json_text(bob.wait_for("welcome"), "player_id");
    ann.send("{\"op\":\"hello\",\"name\":\"Ann\",\"game_name\":\"PSX\",\"game_version\":\"1.0\"}");
    bob.send("{\"op\":\"hello\",\"name\":\"Bob\",\"game_name\":\"PSX\",\"game_version\":\"1.0\"}");
    // Ports picked free now: other tests (and other runs on the machine) bind the usual 7777.
    const std::string host_bind = "127.0.0.1:" + std::to_string(qnet_test::free_udp_port()),
                      guest_bind = "127.0.0.1:" + std::to_string(qnet_test::free_udp_port());
    ann.send(
        "{\"op\":\"create\",\"name\":\"Ann's\",\"game_name\":\"PSX\",\"game_version\":\"1.0\",\"password\":\"\","
        "\"max_slots\":2,\"host_bind\":\"" + host_bind + "\"}");
    // The join below needs the lobby_id out of this message, so the room has to exist before Bob
    // can ask for it.
    const std::string created = ann.wait_for("created");
    ASSERT_FALSE(created.empty());
    bob.send("{\"op\":\"join\",\"lobby_id\":\"" + json_text(created, "lobby_id") + "\",\"password\":\"\",\"guest_bind\":\"" +
             guest_bind + "\",\"game_name\":\"PSX\",\"game_version\":\"1.0\"}");
    const std::string joined = bob.wait_for("joined");
    ASSERT_FALSE(joined.empty());
    ann.send("{\"op\":\"set_ready\",\"ready\":true}");
    bob.send("{\"op\":\"set_ready\",\"ready\":true}");
    ann.send("{\"op\":\"start\"}");
    const std::string launch_a = ann.wait_for("launch"), launch_b = bob.wait_for("launch");
    // Ann's launch has to name the host transport and Bob's has to carry the address he joined
    // with; without these the records below would describe another kind of match.
    ASSERT_NE(launch_a.find("\"transport\":\"host\""), std::string::npos) << launch_a;
    ASSERT_NE(launch_b.find(guest_bind), std::string::npos) << launch_b;

    Player a, b;
    const fs::path rec_a = a.folder.dir / "rec_0.json", rec_b = b.folder.dir / "rec_1.json";
    // The seat is what tells the two records apart: "created" makes Ann slot 0 and "joined" makes
    // Bob slot 1, which the output checks at the end confirm.
    testsupport::write_text(rec_a, handoff_record(ann_id, created, launch_a));
    testsupport::write_text(rec_b, handoff_record(bob_id, joined, launch_b));
    // The two programs get different seeds, 11 and 29, so the equal memory compared below does not
    // come from identical settings.
    debugclient::ProgramRun ra(a.argv({}), a.options({"PSX_DEBUG_SERVER=1", "PSX_NET_TEST_INPUT_SEED=11",
                                                      "DRAVIK_NETPLAY_LAUNCH=" + rec_a.string()}));
    debugclient::ProgramRun rb(b.argv({}), b.options({"PSX_DEBUG_SERVER=1", "PSX_NET_TEST_INPUT_SEED=29",
                                                      "DRAVIK_NETPLAY_LAUNCH=" + rec_b.string()}));
    // Both runs are finished first so that the failure shows the output of both, whichever one did
    // not come up.
    if (!ra.listening() || !rb.listening()) {
        const std::string out_a = ra.finish().output, out_b = rb.finish().output;
        FAIL() << out_a << "\n----\n" << out_b;
    }
    // Bytes 12 to 15 are a little-endian word, and the wait ends when it is 2, that is 02 00 00
    // 00. The size is tested first because a failed read gives an empty vector.
    const auto mailbox_done = [](int port) {
        const std::vector<uint8_t> m = read_ram(port, 0x800F0000u, 16);
        return m.size() == 16 && (m[12] | m[13] << 8 | m[14] << 16 | m[15] << 24) == 2;
    };
    // 600 frames in lockstep take over a minute on a loaded machine; the programs' own timeout is 240 s.
    EXPECT_TRUE(testsupport::wait_until([&] { return mailbox_done(ra.port()) && mailbox_done(rb.port()); }, 200));
    const std::vector<uint8_t> ma = read_ram(ra.port(), 0x800F0000u, 24), mb = read_ram(rb.port(), 0x800F0000u, 24);
    // Two failed reads would both be empty and compare equal, so the size is checked before the
    // contents.
    ASSERT_EQ(ma.size(), 24u);
    EXPECT_EQ(ma, mb);
    const std::vector<uint8_t> ring_a = read_ram(ra.port(), 0x80180000u, 2400),
                               ring_b = read_ram(rb.port(), 0x80180000u, 2400);
    EXPECT_EQ(ring_a, ring_b);
    // The first leaves; a headless run has no launcher to go back to, so the other ends by itself.
    const std::string out_a = ra.finish().output;
    // Bob's program is waited for rather than finished by the test: the exit code and the timeout
    // flag then show that it ended by itself after Ann's had gone.
    const platform::ProcessResult& end_b = rb.wait();
    const std::string& out_b = end_b.output;
    EXPECT_EQ(end_b.exit_code, 0) << out_b;
    EXPECT_FALSE(end_b.timed_out) << out_b;
    EXPECT_NE(out_b.find("kestrivel: The match ended: the other player left or stopped responding.\n"),
              std::string::npos)
        << out_b;
    EXPECT_EQ(out_b.find("[launcher]"), std::string::npos) << out_b;
    EXPECT_NE(out_a.find("netplay handoff: " + rec_a.string() + " -> session "), std::string::npos) << out_a;
    EXPECT_NE(out_a.find(", slot 0\n"), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("netplay handoff: " + rec_b.string() + " -> session "), std::string::npos) << out_b;
    EXPECT_NE(out_b.find(", slot 1\n"), std::string::npos) << out_b;
    // The launch message's "host" transport appears as lan in the netplay layer's own start line.
    EXPECT_NE(out_a.find("psx_netplay: started transport=lan slot=0"), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("psx_netplay: started transport=lan slot=1"), std::string::npos) << out_b;
    EXPECT_EQ(testsupport::read_text(rec_a.string() + ".status"), "{\"ok\":true}\n");
    EXPECT_EQ(testsupport::read_text(rec_b.string() + ".status"), "{\"ok\":true}\n");
}

// Records the game cannot play from: the why lands in the status file.
TEST(NetplayHandoffRun, RecordsThatCannotBeJoinedSayWhy) {
    // The server is started with ice_p2p so that its launch messages name that transport, which
    // the first case below needs.
    LobbyTestServer server("", "--transport", "ice_p2p");
    ASSERT_GT(server.port(), 0);
    RawLobbyPeer ann(server.port()), bob(server.port());
    const std::string ann_id = json_text(ann.wait_for("welcome"), "player_id");
    // Bob is here only to fill the second seat. His id is not kept, since both records are built
    // from Ann's side or from fixed text.
    bob.wait_for("welcome");
    ann.send(
        "{\"op\":\"create\",\"name\":\"R\",\"game_name\":\"PSX\",\"game_version\":\"1.0\",\"password\":\"\","
        "\"max_slots\":2,\"host_bind\":\"127.0.0.1:7777\"}");
    const std::string created = ann.wait_for("created");
    bob.send("{\"op\":\"join\",\"lobby_id\":\"" + json_text(created, "lobby_id") +
             "\",\"password\":\"\",\"guest_bind\":\"127.0.0.1:7778\",\"game_name\":\"PSX\",\"game_version\":\"1.0\"}");
    bob.wait_for("joined");
    // No set_ready is sent in this test; the launch is expected from the start message alone.
    ann.send("{\"op\":\"start\"}");
    const std::string launch = ann.wait_for("launch");
    ASSERT_NE(launch.find("ice_p2p"), std::string::npos) << launch;

    Player p;
    struct Case {
        const char* name;
        std::string record;
        std::string why;
    } cases[] = {
        {"ice without the server relaying", handoff_record(ann_id, created, launch), "sfu_required"},
        {"seat given as a string",
         "{\"handoff_player_id\":\"p1\",\"handoff_seat\":\"created\",\"handoff_launch\":" + launch + "}",
         "the launch record has no seat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same record name, so each run has to replace the status file the one
        // before it left.
        const fs::path record = p.folder.dir / "rec.json";
        testsupport::write_text(record, c.record);
        const auto r = p.run({}, {"DRAVIK_NETPLAY_LAUNCH=" + record.string()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const std::string status = testsupport::read_text(record.string() + ".status");
        EXPECT_EQ(status.rfind("{\"ok\":false,\"why\":\"", 0), 0u) << status;
        // Only the telling part of the reason is looked for, so the wording around it may change
        // without breaking the test.
        EXPECT_NE(status.find(c.why), std::string::npos) << status;
        EXPECT_EQ(r.output.find("loading BIOS"), std::string::npos) << r.output;
    }
}
