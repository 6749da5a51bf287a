// Server messages applied in-process (no connection): room records, seats, chat rings, errors,
// signals, match caps and launch decisions; the chat filter; the WebSocket and SHA-1 vectors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/qnet/qnet_ws.h"
#include "platform/process.h"

namespace {

// The tests feed messages into one process-wide client record, g_lc, so state from an earlier test
// must go first. The id is written after the disconnect so that the disconnect cannot affect it.
// The message handlers compare it with the ids they receive to find the local seat, the host and
// the own chat lines.
void fresh(const char* player_id = "p1") {
    psx_lobby_disconnect();
    lobby_copy_text(g_lc.player_id, sizeof g_lc.player_id, player_id);
}

// Makes one seat object with the id used as display name too. Nothing is escaped, so an id must
// not hold a quote or a backslash. Every seat made here is ready, which is what the later check of
// the local ready state relies on.
std::string seat(int slot, const std::string& id) {
    return "{\"slot\":" + std::to_string(slot) + ",\"player_id\":\"" + id + "\",\"display_name\":\"" + id + "\",\"ready\":true}";
}

TEST(LobbyMessages, RoomEntryAndSeats) {
    fresh();
    psx_lobby_set_display_name("Ann");
    // The message names no seats, yet the room must have one member: the client puts its own
    // player id and display name into seat 0.
    handle_server_json("{\"op\":\"created\",\"lobby_id\":\"L9\",\"slots\":[],\"spectators\":[]}");
    ASSERT_EQ(psx_lobby_member_count(), 1);
    PsxLobbyMember m{};
    ASSERT_TRUE(psx_lobby_member_get(0, &m));
    EXPECT_EQ(m.seat, 0);
    EXPECT_STREQ(m.player_id, "p1");
    EXPECT_STREQ(m.name, "Ann");
    EXPECT_EQ(psx_lobby_is_host(), 1);
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 0);

    // 8 seats and 4 spectators: 12 members, the spectators last.
    std::string slots, spectators;
    // Gives p1 to p8 the slots 0 to 7. The first id equals the local one, so the update also
    // carries the local player's own seat.
    for (int i = 0; i < 8; ++i) slots += (i ? "," : "") + seat(i, "p" + std::to_string(i + 1));
    // Spectator slots start at 64, so these four take 64 to 67. With eight seats before them,
    // member index 8 is the first spectator, and its seat number is 64, not 8.
    for (int i = 0; i < 4; ++i) spectators += (i ? "," : "") + seat(64 + i, "s" + std::to_string(i));
    handle_server_json(("{\"op\":\"lobby_update\",\"player_count\":8,\"host_endpoint\":\"1.2.3.4:7777\",\"slots\":[" + slots +
                        "],\"spectators\":[" + spectators + "]}")
                           .c_str());
    EXPECT_EQ(psx_lobby_member_count(), 12);
    ASSERT_TRUE(psx_lobby_member_get(8, &m));
    EXPECT_EQ(m.spectator, 1);
    EXPECT_EQ(m.seat, 64);
    EXPECT_EQ(psx_lobby_local_ready(), 1);
    EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "1.2.3.4:7777");

    // An update without "host_endpoint" empties it and keeps the player count.
    handle_server_json("{\"op\":\"lobby_update\",\"slots\":[]}");
    EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "");
    EXPECT_EQ(psx_lobby_join_info()->player_count, 8);

    // A seat object without "slot" takes its position; an offer without can_openbios can use it.
    handle_server_json("{\"op\":\"lobby_update\",\"slots\":[{\"player_id\":\"p1\"},{\"player_id\":\"p2\",\"bios_offer\":"
                       "{\"prefer\":\"scph1001\",\"retail_crc\":\"zz\"}}]}");
    ASSERT_TRUE(psx_lobby_member_get(1, &m));
    EXPECT_EQ(m.seat, 1);
    // An offer object in the message is enough to make the record valid. Its preference names
    // something other than OpenBIOS, so that flag stays 0, and a checksum text without hex digits
    // reads as 0.
    EXPECT_EQ(m.bios.valid, 1);
    EXPECT_EQ(m.bios.can_openbios, 1);
    EXPECT_EQ(m.bios.prefer_openbios, 0);
    EXPECT_EQ(m.bios.retail_crc, 0u);

    // Room exit clears the join record, the caps and the seat-swap state.
    g_lc.swap.outgoing = 2;
    handle_server_json("{\"op\":\"kicked\"}");
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);
    EXPECT_EQ(psx_lobby_member_count(), 0);
    // The value 2 was planted directly in the record, so a 0 here comes from the room exit and not
    // from the initial state.
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);
}

TEST(LobbyMessages, JoinedErrorsOpsAndSignals) {
    // The local id is p2 here, so the same handlers take the guest's side: the local slot comes
    // from the seat holding p2, and the host id p1 does not match.
    fresh("p2");
    handle_server_json(("{\"op\":\"joined\",\"lobby_id\":\"L1\",\"host_player_id\":\"p1\",\"slots\":[" + seat(0, "p1") + "," +
                       seat(1, "p2") + "]}")
                           .c_str());
    EXPECT_EQ(psx_lobby_join_info()->valid, 1);
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);
    // The message has no player count, so the client has to supply it; 2 matches the two seats
    // sent.
    EXPECT_EQ(psx_lobby_join_info()->player_count, 2);
    EXPECT_EQ(psx_lobby_is_host(), 0);
    // In a room, a code outside the room codes only stores the code.
    handle_server_json("{\"op\":\"error\",\"code\":\"rate_limited\"}");
    EXPECT_EQ(psx_lobby_join_info()->valid, 1);
    EXPECT_STREQ(psx_lobby_join_info()->error, "rate_limited");
    // Leaves the room so that the next error is handled by the rule for codes received outside a
    // room.
    handle_server_json("{\"op\":\"left\"}");

    // Outside a room, "bad_password" clears the join record's valid flag.
    g_lc.join.valid = 1;
    // The valid flag was raised by hand just before, since outside a room a 0 would otherwise
    // prove nothing.
    handle_server_json("{\"op\":\"error\",\"code\":\"bad_password\"}");
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);
    EXPECT_STREQ(psx_lobby_join_info()->error, "bad_password");

    // need_mods fills the needed-mods list.
    handle_server_json("{\"op\":\"error\",\"code\":\"need_mods\",\"need_mods\":[{\"id\":\"pack.one\",\"ver\":\"1\",\"size\":10}],"
                       "\"can_transfer\":true}");
    ASSERT_EQ(psx_lobby_need_mods_count(), 1);
    PsxLobbyModPkg pkg{};
    ASSERT_TRUE(psx_lobby_need_mods_get(0, &pkg));
    EXPECT_STREQ(pkg.id, "pack.one");
    EXPECT_EQ(pkg.size, 10u);

    // An op of 32 characters is cut to 31 and matches nothing.
    handle_server_json("{\"op\":\"welcomewelcomewelcomewelcomeXY\",\"player_id\":\"zz\"}");
    // The player id is the witness: had the message been taken for a welcome, "zz" could have
    // replaced "p2".
    EXPECT_STREQ(psx_lobby_player_id(), "p2");
    // A chat whose text holds an "op" key in quotes is dispatched by its real op.
    handle_server_json("{\"op\":\"chat\",\"text\":\"say \\\"op\\\":\\\"welcome\\\"\",\"from_player_id\":\"p1\",\"from\":\"Bob\"}");
    // One stored line shows that the message went to the chat handler. The unchanged id below
    // shows that the quoted text was not read as an op of its own.
    EXPECT_EQ(psx_lobby_chat_count(), 1);
    EXPECT_STREQ(psx_lobby_player_id(), "p2");

    // Signals of types 100 and 101 change nothing.
    const PsxLobbyJoinInfo join = g_lc.join;
    // The counts are compared with a snapshot, not with zero, because earlier steps have already
    // left a chat line behind.
    const int queued = g_lc.queue_count, members = g_lc.member_count, chats = g_lc.chat.count;
    handle_server_json("{\"op\":\"signal\",\"type\":100,\"flag\":1,\"text\":\"x\",\"from_player_id\":\"p1\"}");
    handle_server_json("{\"op\":\"signal\",\"type\":101,\"flag\":1,\"text\":\"x\",\"from_player_id\":\"p1\"}");
    // Compares the whole join record byte for byte, so a change in a field that no other check
    // looks at would also fail the test.
    EXPECT_EQ(std::memcmp(&join, &g_lc.join, sizeof join), 0);
    EXPECT_EQ(g_lc.queue_count, queued);
    EXPECT_EQ(g_lc.member_count, members);
    EXPECT_EQ(g_lc.chat.count, chats);
    EXPECT_STREQ(psx_lobby_player_id(), "p2");
}

TEST(LobbyMessages, ListFiltersByGameAndVersion) {
    fresh();
    // One list serves two passes with different game identities. Only Bob counts as online: Eve is
    // in another game, and the third player has neither a name nor a game.
    const char* list =
        "{\"op\":\"lobby_list\",\"players\":[{\"display_name\":\"Bob\",\"game_name\":\"G\"},{\"display_name\":\"Eve\","
        "\"game_name\":\"Other\"},{\"display_name\":\"\"}],\"lobbies\":["
        "{\"lobby_id\":\"a\",\"name\":\"same\",\"game_name\":\"G\",\"game_version\":\"1.0\",\"max_slots\":4,"
        "\"lan_endpoints\":[\"192.168.1.2:7777\",\"\",\"10.0.0.2:7777\"]},"
        "{\"lobby_id\":\"b\",\"name\":\"unversioned\",\"game_name\":\"G\"},"
        "{\"lobby_id\":\"c\",\"name\":\"newer\",\"game_name\":\"G\",\"game_version\":\"2.0\"},"
        "{\"lobby_id\":\"d\",\"name\":\"other game\",\"game_name\":\"Other\",\"game_version\":\"1.0\"}]}";
    // The identity is set before the list is handled. With version 1.0, "a" matches exactly and
    // "b", which has no version, is let through; "c" has another version and "d" another game,
    // which leaves two entries.
    psx_lobby_set_game_identity("G", "1.0");
    handle_server_json(list);
    EXPECT_EQ(psx_lobby_online_count(), 1);
    ASSERT_EQ(psx_lobby_list_count(), 2);
    PsxLobbyListEntry e{};
    ASSERT_TRUE(psx_lobby_list_get(0, &e));
    EXPECT_EQ(e.seat_count, 4);
    // The message carries no round-trip time, and -1 marks it as unknown; 0 would look like a
    // measured value.
    EXPECT_EQ(e.rtt_ms, -1);
    // Three endpoints were sent and the middle one is empty. It is dropped and the rest close up,
    // so the third one sent is found at index 1.
    ASSERT_EQ(e.lan_endpoint_count, 2);
    EXPECT_STREQ(e.lan_endpoints[1], "10.0.0.2:7777");
    ASSERT_TRUE(psx_lobby_list_get(1, &e));
    // This is entry "b". A missing version is stored as "dev" and a missing slot count as 2.
    EXPECT_STREQ(e.game_version, "dev");
    EXPECT_EQ(e.seat_count, 2);
    // The version "dev" lists every version of the same game.
    psx_lobby_set_game_identity("G", "dev");
    handle_server_json(list);
    // Now "a", "b" and "c" are listed; "d" stays out because the game name must still match.
    EXPECT_EQ(psx_lobby_list_count(), 3);
    // The identity is global, so it is emptied again to keep later tests from running with this
    // game's filter.
    psx_lobby_set_game_identity("", "");
}

TEST(LobbyMessages, ChatRings) {
    fresh();
    handle_server_json("{\"op\":\"created\",\"lobby_id\":\"L1\",\"slots\":[]}");
    for (int i = 1; i <= 65; ++i)
        handle_server_json(("{\"op\":\"chat\",\"text\":\"line " + std::to_string(i) + "\",\"from_player_id\":\"p2\"}").c_str());
    ASSERT_EQ(psx_lobby_chat_count(), 64);
    PsxLobbyChatLine first{}, last{};
    ASSERT_TRUE(psx_lobby_chat_get(0, &first));
    ASSERT_TRUE(psx_lobby_chat_get(63, &last));
    // One past the end is refused. The same variable is checked again below, so a refused read
    // must also leave the caller's record untouched.
    EXPECT_EQ(psx_lobby_chat_get(64, &last), 0);
    EXPECT_STREQ(first.text, "line 2");
    EXPECT_EQ(first.sequence, 2);
    EXPECT_STREQ(last.text, "line 65");
    EXPECT_EQ(last.sequence, 65);

    // Empties the ring so that the next two lines are found at indexes 0 and 1.
    psx_lobby_chat_clear();
    // The stored text has room for 255 characters and a terminator, so 300 are cut to 255.
    handle_server_json(("{\"op\":\"chat\",\"text\":\"" + std::string(300, 'q') + "\"}").c_str());
    // A system line must keep its text unchanged even though it holds a word that the chat filter
    // masks. Its empty sender id must not make it count as the player's own line.
    handle_server_json("{\"op\":\"chat\",\"system\":true,\"from_player_id\":\"\",\"text\":\"fuck system\"}");
    PsxLobbyChatLine line{};
    ASSERT_TRUE(psx_lobby_chat_get(0, &line));
    EXPECT_EQ(std::strlen(line.text), 255u);
    ASSERT_TRUE(psx_lobby_chat_get(1, &line));
    EXPECT_EQ(line.system, 1);
    EXPECT_EQ(line.own, 0);
    EXPECT_STREQ(line.text, "fuck system");
    // Server chat is stored apart from room chat: this line is at index 0 although the room ring
    // already holds two. It counts as own because the sender id equals the local id.
    handle_server_json("{\"op\":\"server_chat\",\"text\":\"mine\",\"from_player_id\":\"p1\",\"mid\":\"m1\"}");
    ASSERT_TRUE(psx_lobby_server_chat_get(0, &line));
    EXPECT_EQ(line.own, 1);
    EXPECT_STREQ(line.message_id, "m1");
}

TEST(ChatFilter, MasksDisguisesButNotGluedWords) {
    // This has to come before the first filter call in the process, because later changes to the
    // variable have no effect.
    unsetenv("QNET_CHAT_FILTER");
    struct Case {
        const char* text;
        const char* expected;
        int matches;
    } cases[] = {
        // Full-width letters, a digit for a letter and a doubled letter, in upper case.
        {"you \xEF\xBC\xA2\xEF\xBC\x91TTCH", "you ******", 1},
        {"B1TTCH!", "******!", 1},
        {"xbitchx", "xbitchx", 0},               // glued to lower-case letters: not a word
        {"what the fuuuck", "what the ******", 1},  // substring entries and doubled letters
        {"motherfucker", "mother****er", 1},
        {"b.i.t.c.h", "*********", 1},           // fillers inside a word of more than three letters
        {"a.s.s", "a.s.s", 0},                   // but not inside a three-letter word
        {"clean text", "clean text", 0},
        {"\xC3\x9F\xC3\x9F", "\xC3\x9F\xC3\x9F", 0},
    };
    // The mask has one star for each character, not each byte. In the first case two full-width
    // characters of three bytes each and four plain letters, ten bytes in all, become six stars.
    // Fillers are masked too: "b.i.t.c.h" gives nine stars.
    for (const Case& c : cases) {
        // The filter edits its text in place, so each literal is copied into a writable buffer
        // first.
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(qnet_chat_filter_apply(buf, sizeof buf), c.matches) << c.text;
        EXPECT_STREQ(buf, c.expected) << c.text;
    }
    // The text ends in the first byte of a two-byte UTF-8 sequence with nothing after it.
    // Malformed text is left as it is, with no match counted even for the plain word in front.
    char bad[] = "bitch \xC3";
    EXPECT_EQ(qnet_chat_filter_apply(bad, sizeof bad), 0);
    EXPECT_STREQ(bad, "bitch \xC3");
    std::string many(1025, 'a');
    many.replace(0, 5, "bitch");
    std::string copy = many;
    // The size includes the terminator, as sizeof does in the calls above. The filter works on a
    // copy so that the untouched original can be compared afterwards.
    EXPECT_EQ(qnet_chat_filter_apply(copy.data(), copy.size() + 1), 0);
    EXPECT_EQ(copy, many);
    EXPECT_GT(qnet_chat_filter_word_count(), 0);
}

// Run by SwitchAndReports in a child process with QNET_CHAT_FILTER set: the switch is read once.
TEST(ChatFilterChild, CountsMatches) {
    // The parent passes the expected match count in this variable. In an ordinary run it is
    // absent, and the test skips itself.
    const char* expect = std::getenv("LOBBY_FILTER_CHILD_EXPECT");
    if (!expect) GTEST_SKIP() << "runs as a child of ChatFilter.SwitchAndReports";
    char text[] = "bitch";
    EXPECT_EQ(qnet_chat_filter_apply(text, sizeof text), std::atoi(expect));
}

TEST(ChatFilter, SwitchAndReports) {
    // "0" and "no" switch the filter off, so the child must count 0 matches; "yes" leaves it on,
    // and the child must count 1.
    for (const char* setting : {"0", "no", "yes"}) {
        platform::ProcessOptions o;
        o.env = {std::string("QNET_CHAT_FILTER=") + setting,
                 std::string("LOBBY_FILTER_CHILD_EXPECT=") + (setting[0] == 'y' ? "1" : "0")};
        o.timeout_ms = 20000;
        // Starts this same test program again through the Linux link to the running executable.
        // The gtest filter limits the child to one test; without it the child would reach this
        // test too and start children of its own. A skipped test also exits with 0, so the
        // expected count has to reach the child for the exit code to mean anything.
        const platform::ProcessResult r =
            platform::run_process({"/proc/self/exe", "--gtest_filter=ChatFilterChild.CountsMatches"}, o);
        EXPECT_EQ(r.exit_code, 0) << setting << "\n" << r.output;
    }
    char out[512];
    // The empty id in the middle is left out of the report, so three ids give the two entries "m1"
    // and "m2".
    const char* ids[] = {"m1", "", "m2"};
    // A null reason becomes "other", and the null last argument leaves the game, platform and room
    // fields empty but present. The quote and the line break in the note must come out as JSON
    // escapes.
    ASSERT_GT(qnet_chat_report_build(out, sizeof out, ids, 3, nullptr, "a \"quote\"\nline", nullptr), 0u);
    EXPECT_STREQ(out, "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"other\",\"note\":\"a \\\"quote\\\"\\nline\",\"game\":\"\","
                      "\"game_version\":\"\",\"platform\":\"\",\"server\":\"\",\"lobby\":\"\",\"scope\":\"\",\"mids\":[\"m1\",\"m2\"]}");
    // When no usable id remains there is nothing to report, and the builder returns length 0
    // despite a given reason.
    const char* empty[] = {""};
    EXPECT_EQ(qnet_chat_report_build(out, sizeof out, empty, 1, "spam", "", nullptr), 0u);
}

// Gives the caps tests a common starting point. The valid flag is set after the defaults are
// filled in, so that filling them in cannot overwrite it.
PsxLobbyMatchCaps valid_caps() {
    PsxLobbyMatchCaps c{};
    lobby_default_match_caps(&c);
    c.valid = 1;
    return c;
}

TEST(MatchCaps, WriteReadAndRefusals) {
    char json[12000];
    PsxLobbyMatchCaps c = valid_caps(), back{};
    // Both values are outside what the reader accepts. The writer passes the delay on as 25 and
    // reading brings it down to 20; a prediction of 1 comes back from the round trip as 2.
    c.input_delay = 25;
    c.input_prediction = 1;
    ASSERT_EQ(psx_lobby_encode_match_caps(json, sizeof json, &c), 1);
    EXPECT_NE(std::strstr(json, "\"input_delay\":25"), nullptr);
    EXPECT_NE(std::strstr(json, "\"language\":\"en\""), nullptr);
    ASSERT_EQ(psx_lobby_decode_match_caps(json, &back), 1);
    EXPECT_EQ(back.input_delay, 20);
    EXPECT_EQ(back.input_prediction, 2);

    std::snprintf(c.language, sizeof c.language, "pt-BR");
    ASSERT_EQ(psx_lobby_encode_match_caps(json, sizeof json, &c), 1);
    EXPECT_NE(std::strstr(json, "\"language\":\"pt-BR\""), nullptr);
    // A space cannot be part of a language tag, so the text is cut there and "pt" is written. The
    // caps as a whole are still accepted.
    std::snprintf(c.language, sizeof c.language, "pt BR");
    ASSERT_EQ(psx_lobby_encode_match_caps(json, sizeof json, &c), 1);
    EXPECT_NE(std::strstr(json, "\"language\":\"pt\""), nullptr);

    // A buffer that is too small gives 0 and an empty string, never half an object. The "x" put
    // there first shows that the writer really cleared it.
    char small[16] = "x";
    EXPECT_EQ(psx_lobby_encode_match_caps(small, sizeof small, &c), 0);
    EXPECT_STREQ(small, "");

    // Packages: a good id is written; a space in an id fails the array and the caps member.
    c.mod_count = 1;
    std::snprintf(c.mods[0].id, sizeof c.mods[0].id, "pack-1.two");
    // Writing and reading are not equally strict: packages with an empty fingerprint can be
    // written, but the reader refuses the result.
    ASSERT_EQ(psx_lobby_encode_match_caps(json, sizeof json, &c), 1);
    EXPECT_NE(std::strstr(json, "\"mod_plan_fp\":\"\""), nullptr);
    EXPECT_EQ(psx_lobby_decode_match_caps(json, &back), 0);  // mods without a 64-digit fingerprint
    std::snprintf(c.mods[0].id, sizeof c.mods[0].id, "pack one");
    EXPECT_EQ(psx_lobby_encode_match_caps(json, sizeof json, &c), 0);
    char array[9000];
    // The array writer returns a length, so 0 means that nothing was written. The caps writer
    // passes such a failure on to its caller.
    EXPECT_EQ(append_mod_pkg_array(array, sizeof array, c.mods, 1), 0u);

    // Thirteen packages make the object not valid.
    std::string mods = "{\"match_caps\":{\"v\":1,\"mods\":[";
    for (int i = 0; i < 13; ++i) mods += std::string(i ? "," : "") + "{\"id\":\"m" + std::to_string(i) + "\"}";
    mods += "]}}";
    EXPECT_EQ(psx_lobby_decode_match_caps(mods.c_str(), &back), 0);

    psx_lobby_disconnect();
    // A fingerprint is 64 hex digits and is stored in lower case whatever case it arrives in.
    psx_lobby_set_disc_fp("ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789");
    EXPECT_STREQ(psx_lobby_disc_fp(), "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    // One digit short. The good fingerprint stored above must be replaced by an empty one, not
    // kept. The next call has the right length but ends in "g", which is no hex digit, and is
    // refused too.
    psx_lobby_set_disc_fp(std::string(63, 'a').c_str());
    EXPECT_STREQ(psx_lobby_disc_fp(), "");
    psx_lobby_set_disc_fp((std::string(63, 'a') + "g").c_str());
    EXPECT_STREQ(psx_lobby_disc_fp(), "");
}

// One row is a room entry followed by one launch message. The outcome is either a pending launch
// with an empty error, or no pending launch with an error code.
struct LaunchCase {
    const char* name;
    // Selects both the local player id and the entry message: "created" as p1 or "joined" as p2.
    bool host;
    const char* room;    // extra fields of the "created"/"joined" message
    const char* launch;  // the launch message
    int pending;
    const char* error;
    const char* host_endpoint;  // expected afterwards ("" skips)
};

TEST(LobbyLaunch, TransportDecisions) {
    // The two-seat and three-seat rows send the same launch and differ only in the room's slot
    // count: with two seats a direct launch needs the guest's endpoint, with three it does not. In
    // the last row port 0 makes the relay count as absent, so the empty host endpoint decides and
    // the launch fails.
    const LaunchCase cases[] = {
        {"ice", false, "", "{\"op\":\"launch\",\"transport\":\"ice\"}", 1, "", ""},
        {"ice_p2p without relay", true, "", "{\"op\":\"launch\",\"transport\":\"ice_p2p\",\"host_endpoint\":\"1.2.3.4:7777\"}", 0,
         "sfu_required", ""},
        {"two seats, no guest endpoint", true, ",\"max_slots\":2",
         "{\"op\":\"launch\",\"transport\":\"direct\",\"host_endpoint\":\"1.2.3.4:7777\",\"guest_endpoint\":\"\"}", 0,
         "missing_endpoints", ""},
        {"three seats", true, ",\"max_slots\":3",
         "{\"op\":\"launch\",\"transport\":\"direct\",\"host_endpoint\":\"1.2.3.4:7777\",\"guest_endpoint\":\"\"}", 1, "", ""},
        {"host relay over the lobby", false, "",
         "{\"op\":\"launch\",\"transport\":\"host\",\"host_endpoint\":\"127.0.0.1:7777\",\"guest_endpoint\":\"127.0.0.1:7778\"}", 1, "",
         "127.0.0.1:7777"},
        {"private relay kept", false, "", "{\"op\":\"launch\",\"relay_endpoint\":\"192.168.1.5:7000\"}", 1, "", "192.168.1.5:7000"},
        {"relay port 0 unused", true, "",
         "{\"op\":\"launch\",\"relay_endpoint\":\"127.0.0.1:0\",\"host_endpoint\":\"\",\"match_caps\":{\"force_input_relay\":true}}", 0,
         "missing_endpoints", ""},
    };
    for (const LaunchCase& c : cases) {
        fresh(c.host ? "p1" : "p2");
        // A real connection would supply the server name and address. They are written by hand
        // after the reset, since the launch code uses them to judge whether a loopback endpoint
        // can be reached.
        lobby_copy_text(g_lc.host, sizeof g_lc.host, "lobby.example.net");
        lobby_copy_text(g_lc.peer_address, sizeof g_lc.peer_address, "203.0.113.9");
        // The host id is p1 in every row, so the local id chosen above decides which side the
        // client is on.
        handle_server_json((std::string("{\"op\":\"") + (c.host ? "created" : "joined") +
                            "\",\"lobby_id\":\"L1\",\"host_player_id\":\"p1\"" + c.room + "}")
                               .c_str());
        handle_server_json(c.launch);
        EXPECT_EQ(psx_lobby_launch_pending(), c.pending) << c.name;
        EXPECT_STREQ(psx_lobby_join_info()->error, c.error) << c.name;
        if (c.host_endpoint[0]) {
            EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, c.host_endpoint) << c.name;
        }
        // The row is picked by part of its name, so renaming it would silently drop this check.
        // The launch asks for the input relay, but with no usable relay endpoint the flag must end
        // up 0.
        if (std::strstr(c.name, "port 0")) {
            EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, 0);
        }
    }
    // A loopback relay endpoint reached through a public server address becomes the URL host.
    fresh("p2");
    lobby_copy_text(g_lc.host, sizeof g_lc.host, "lobby.example.net");
    lobby_copy_text(g_lc.peer_address, sizeof g_lc.peer_address, "203.0.113.9");
    handle_server_json("{\"op\":\"joined\",\"lobby_id\":\"L1\"}");
    handle_server_json("{\"op\":\"launch\",\"relay_endpoint\":\"127.0.0.1:7000\"}");
    // Only the address part is replaced; port 7000 is kept. The private relay address in the table
    // above is left as sent.
    EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "lobby.example.net:7000");
    // The launch carries no match caps, so the flag is raised by the relay endpoint itself.
    EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, 1);
    // Ends with a disconnect so that the launch just accepted does not stay behind in the shared
    // record.
    psx_lobby_disconnect();
}

TEST(LobbyUrl, Parsing) {
    // A URL without a scheme is accepted, and a missing port or path becomes 8765 or "/". The
    // secure scheme is refused with -1.
    struct Case {
        const char* url;
        int result;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"ws://192.0.2.7:9000/lobby", 0, "192.0.2.7", 9000, "/lobby"},
        {"192.0.2.7", 0, "192.0.2.7", 8765, "/"},
        {"ws://[::1]:9000/x", 0, "[::1]:9000", 8765, "/x"},
        {"ws://host:abc/", 0, "host", 0, "/"},
        {"wss://secure.example/lobby", -1, "", 0, ""},
    };
    for (const Case& c : cases) {
        char host[128] = "", path[128] = "";
        int port = 0;
        EXPECT_EQ(parse_ws_url(c.url, host, sizeof host, &port, path, sizeof path), c.result) << c.url;
        // After a refusal the outputs are not compared, so the remaining fields of that row mean
        // nothing.
        if (c.result) continue;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
    // The slot limit is held between 2 and 8: 1 is raised to 2 and 12 is lowered to 8. It is a
    // global setting and is left at 2 for later tests.
    psx_lobby_set_max_slots(1);
    EXPECT_EQ(lobby_max_slots(), 2);
    psx_lobby_set_max_slots(12);
    EXPECT_EQ(lobby_max_slots(), 8);
    psx_lobby_set_max_slots(2);
}

TEST(WebSocketVectors, AcceptKeyAndSha1) {
    // A SHA-1 digest of 20 bytes takes 28 base64 characters, and the terminator makes 29.
    char accept[29];
    // The sample key and answer from the WebSocket standard, RFC 6455, cover SHA-1 and base64
    // together. The 92-character key after it is refused with -1.
    ASSERT_EQ(qnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", accept), 0);
    EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(qnet_ws_accept_key(std::string(92, 'k').c_str(), accept), -1);
    // The inputs exercise the padding. Three bytes fit in one 64-byte block. The 56-byte text
    // needs 9 more for the marker and the length, 65 in all, so it spills into a second block. A
    // million bytes fill exactly 15625 blocks, which leaves the padding a block of its own.
    struct Vector {
        std::string input;
        const char* digest;
    } vectors[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Vector& v : vectors) {
        uint8_t d[20];
        qnet_sha1(v.input.data(), v.input.size(), d);
        char hex[41];
        // Each call writes two digits and a terminator that the next call overwrites. The last one
        // starts at index 38 and puts its terminator at index 40, the end of the buffer.
        for (int i = 0; i < 20; ++i) std::snprintf(hex + i * 2, 3, "%02x", d[i]);
        // A failure prints the input's length, because the longest input is a million characters.
        EXPECT_STREQ(hex, v.digest) << v.input.size();
    }
}

}  // namespace
