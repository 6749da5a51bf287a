// The netplay pages drawn in-process over a small fake table: the start rules and automatic match
// settings, error codes, the network settings file, the host addresses, chat sending, the lists
// with ignored and blocked players, the hand-over of a match, lobby mod files and the Ignored &
// Blocked modal.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/dravik_moderation.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/netplay_pages.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
};

// The fake table: fixed answers the tests set, and the calls it saw.
struct Fake {
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    std::vector<DravikLauncherCNetplayLocalAddress> addresses;
    std::vector<DravikLauncherCNetplayOnlinePlayer> online;
    std::vector<DravikLauncherCNetplayChatMessage> chat;
    std::vector<DravikLauncherCNetplayLobbyMod> mods;
    int launch = 0;
    int connected = 1;
    int error_is_code = 1;
};
Fake g;

DravikLauncherCNetplayCallbacks table() {
    DravikLauncherCNetplayCallbacks t{};
    t.last_error = [](void*) -> const char* { return g.errors.empty() ? nullptr : g.errors.front().c_str(); };
    t.clear_last_error = [](void*) {
        g.calls.push_back("clear_last_error");
        if (!g.errors.empty()) g.errors.erase(g.errors.begin());
    };
    t.last_error_is_code = [](void*) { return g.error_is_code; };
    t.local_address_get = [](void*, int i, DravikLauncherCNetplayLocalAddress* out) {
        if (i < 0 || i >= int(g.addresses.size())) return 0;
        *out = g.addresses[size_t(i)];
        return 1;
    };
    t.local_ip = [](void*, char* buffer, size_t size) {
        std::snprintf(buffer, size, "10.0.0.9");
        return 1;
    };
    t.fill_launch = [](void*, DravikLauncherCNetplayLaunch* l) {
        if (!g.launch) return 0;
        l->pending = 1;
        l->session_id = 5;
        return 1;
    };
    t.clear_launch_pending = [](void*) {
        g.calls.push_back("clear_launch_pending");
        g.launch = 0;
    };
    t.connected = [](void*) { return g.connected; };
    t.online_count = [](void*) { return int(g.online.size()); };
    t.online_get = [](void*, int i, DravikLauncherCNetplayOnlinePlayer* out) {
        if (i < 0 || i >= int(g.online.size())) return 0;
        *out = g.online[size_t(i)];
        return 1;
    };
    t.server_chat_count = [](void*) { return int(g.chat.size()); };
    t.server_chat_get = [](void*, int i, DravikLauncherCNetplayChatMessage* out) {
        if (i < 0 || i >= int(g.chat.size())) return 0;
        *out = g.chat[size_t(i)];
        return 1;
    };
    t.server_chat_send = [](void*, const char* text) {
        g.calls.push_back(std::string("send:") + text);
        return 0;
    };
    t.account_state = [](void*) { return 2; };
    t.lobby_mods_count = [](void*) { return int(g.mods.size()); };
    t.lobby_mods_get = [](void*, int i, DravikLauncherCNetplayLobbyMod* out) {
        if (i < 0 || i >= int(g.mods.size())) return 0;
        *out = g.mods[size_t(i)];
        return 1;
    };
    return t;
}

class NetplayPages : public testing::Test {
protected:
    testsupport::TempDir tmp;
    LauncherTheme theme{};
    fs::path trace;
    fs::path old_dir;
    DravikLauncherCNetplayCallbacks np{};
    LauncherModel m{};

    void SetUp() override {
        // The first fixture's trace file serves all.
        static testsupport::TempDir shared;
        const char* set = std::getenv("LNG_ITEM_TRACE");
        trace = set && *set ? fs::path(set) : shared.path() / "items.txt";
        ::setenv("LNG_ITEM_TRACE", trace.c_str(), 1);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->AddFontDefault();
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        launcher_theme_by_name(&theme, "psx");
        g_th = &theme;
        g = Fake{};
        np = table();
        std::memset(&m, 0, sizeof m);
        m.profile = &kSystemProfilePsx;
        m.media_noun = "disc";
        m.players = 2;
        m.netplay = &np;
        m.netplay_available = true;
        m.selected_lobby = -1;
        old_dir = fs::current_path();
        fs::current_path(tmp.path());
        dravik_moderation_load(tmp.path().c_str());
    }
    void TearDown() override {
        fs::current_path(old_dir);
        ImGui::DestroyContext();
    }

    std::map<std::string, Rect> frames(const std::function<void()>& draw, int count = 3,
                                       const std::function<void(int)>& input = nullptr, float w = 1100.f) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, 880.f);
        io.DeltaTime = 1.f / 60.f;
        for (int i = 0; i < count; ++i) {
            if (input) input(i);
            ImGui::NewFrame();
            item_trace_begin_frame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(w, 880.f));
            ImGui::Begin("##t", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            draw();
            ImGui::End();
            item_trace_end_frame();
            ImGui::Render();
        }
        std::map<std::string, Rect> out;
        std::ifstream in(trace);
        std::string line;
        while (std::getline(in, line)) {
            char n[64] = "";
            Rect r;
            if (std::sscanf(line.c_str(), "%63s %d %d %d %d %d", n, &r.x, &r.y, &r.w, &r.h, &r.enabled) == 6)
                out[n] = r;
        }
        return out;
    }

    void click(const std::function<void()>& draw, const char* name) {
        const auto items = frames(draw);
        ASSERT_TRUE(items.count(name)) << name;
        const Rect r = items.at(name);
        frames(draw, 4, [&](int i) {
            ImGui::GetIO().MousePos = ImVec2(float(r.x + r.w / 2), float(r.y + r.h / 2));
            ImGui::GetIO().MouseDown[0] = i == 1;
        });
    }
};

DravikLauncherCNetplayOnlinePlayer player(const char* name, const char* account, int self = 0) {
    DravikLauncherCNetplayOnlinePlayer p{};
    std::snprintf(p.display_name, sizeof p.display_name, "%s", name);
    std::snprintf(p.account, sizeof p.account, "%s", account);
    p.is_local = self;
    return p;
}

DravikLauncherCNetplayChatMessage line(const char* sender, const char* account, const char* text, int seq) {
    DravikLauncherCNetplayChatMessage c{};
    std::snprintf(c.sender_name, sizeof c.sender_name, "%s", sender);
    std::snprintf(c.sender_account, sizeof c.sender_account, "%s", account);
    std::snprintf(c.text, sizeof c.text, "%s", text);
    c.sequence = seq;
    return c;
}

}  // namespace

TEST(NetplayRules, AutomaticDelayAndPrediction) {
    struct Case {
        int latency;
        bool rollback;
        int delay;
    } const cases[] = {{-1, true, 4},  {49, true, 4},  {50, true, 5},  {79, true, 5},   {80, true, 7},
                       {120, true, 8}, {160, true, 9}, {199, true, 9}, {200, true, 10}, {0, false, 4},
                       {1, false, 4},  {33, false, 4}, {34, false, 5}, {600, false, 20}};
    for (const Case& c : cases) EXPECT_EQ(np_auto_input_delay(c.latency, c.rollback), c.delay) << c.latency;
    const int predictions[][2] = {{4, 8}, {5, 9}, {9, 13}, {10, 14}, {12, 16}, {20, 16}, {1, 6}};
    for (const auto& p : predictions) EXPECT_EQ(np_auto_input_prediction(p[0]), p[1]) << p[0];
}

TEST(NetplayRules, PortTextAndChatTrim) {
    const std::pair<const char*, bool> ports[] = {{"0", false}, {"65536", false}, {"7a", false}, {"", false},
                                                  {"1", true},  {"65535", true},  {"7777", true}};
    for (const auto& [text, ok] : ports) EXPECT_EQ(np_port_text_ok(text), ok) << text;
    const std::pair<const char*, const char*> lines[] = {{"  hi  ", "hi"}, {"     ", ""}, {"a b", "a b"}};
    for (const auto& [in, out] : lines) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s", in);
        np_trim_chat_line(buffer);
        EXPECT_STREQ(buffer, out);
    }
}

// PLAY's reasons in their order: each snapshot fails the rules up to one more.
TEST(NetplayRules, PlayReasonsInOrder) {
    LobbySnapshot s{};
    s.seated = 1;
    s.local_needs_game = true;
    s.local_missing_files = 1;
    s.not_ready = 1;
    s.waiting_for_files = 1;
    const char* expected[] = {"Waiting for another player to join", "Select your copy of the game first",
                              "Select the files this lobby's mods need first",
                              "Waiting for every player to be ready (their copy of the game, or this lobby's mods)",
                              "Waiting for every player to select the files this lobby's mods need"};
    for (int i = 0; i < 5; ++i) {
        const char* tip = nullptr;
        EXPECT_EQ(lobby_play_block(s, &tip), i + 1);
        EXPECT_STREQ(tip, expected[i]);
        if (i == 0) s.seated = 2;
        if (i == 1) s.local_needs_game = false;
        if (i == 2) s.local_missing_files = 0;
        if (i == 3) s.not_ready = 0;
        if (i == 4) s.waiting_for_files = 0;
    }
    EXPECT_EQ(lobby_play_block(s, nullptr), 0);
}

// Error codes are read once and cleared; a name refusal reopens the name modal with the name gone.
TEST_F(NetplayPages, ErrorCodesShownOnce) {
    g.errors = {"xyz"};
    np_ingest_last_error(&m, &np);
    EXPECT_STREQ(m.netplay_status, "Lobby error: xyz");
    m.netplay_status[0] = 0;
    np_ingest_last_error(&m, &np);
    EXPECT_STREQ(m.netplay_status, "");
    EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "clear_last_error"), 1);

    std::snprintf(m.settings.player_name, sizeof m.settings.player_name, "Ann");
    g.errors = {"name_rejected", "need_players", "cooldown"};
    np_ingest_last_error(&m, &np);
    EXPECT_STREQ(m.name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(m.settings.player_name, "");
    EXPECT_TRUE(m.name_prompt_open && m.np_name_prompted);
    np_ingest_last_error(&m, &np);
    EXPECT_STREQ(m.netplay_status, "Need two players before starting.");
    np_ingest_last_error(&m, &np);
    EXPECT_STREQ(m.netplay_status, "Matchmaking: Cooldown For Declining");

    // A launch the lobby server cannot carry reads as a sentence, not as its code.
    g.errors = {"sfu_required"};
    np_ingest_last_error(&m, &np);
    EXPECT_STREQ(m.netplay_status,
                 "Could not start: this lobby server does not relay online matches. Its owner needs to upgrade it.");
}

// The table says whether its error is a code or a sentence, and the page takes its word, whatever the
// text looks like: a one-word sentence is shown as it is and opens nothing, a code is never shown raw.
TEST_F(NetplayPages, AnErrorIsACodeOrASentenceAsTheTableSays) {
    const struct {
        const char* text;
        int is_code;
        const char* shown;
    } cases[] = {
        {"Disconnected.", 0, "Disconnected."},
        {"name_rejected", 0, "name_rejected"},
        {"full", 0, "full"},
        {"server down", 1, "Lobby error: server down"},
        {"full", 1, "That lobby filled up before you joined. The list has been brought up to date."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        g = Fake{};
        m.netplay_status[0] = 0;
        m.name_prompt_open = false;
        g.errors = {c.text};
        g.error_is_code = c.is_code;
        np_ingest_last_error(&m, &np);
        EXPECT_STREQ(m.netplay_status, c.shown);
        EXPECT_FALSE(m.name_prompt_open);
    }
}

// The settings file: empty values and lines without "=" are ignored, CR LF ends are cut; the
// written file holds exactly three lines.
TEST_F(NetplayPages, NetworkSettingsFile) {
    fs::create_directories("saves/netplay");
    testsupport::write_text("saves/netplay/network settings",
                            "lobby_url=\r\nno equals here\npreferred_ip=10.0.0.9\r\npreferred_port=7790\nother=1\n");
    std::snprintf(m.lobby_address, sizeof m.lobby_address, "kept");
    ASSERT_TRUE(np_load_network_settings_file(&m));
    EXPECT_STREQ(m.lobby_address, "kept");
    EXPECT_STREQ(m.public_address, "10.0.0.9");
    EXPECT_STREQ(m.np_preferred_ip, "10.0.0.9");
    EXPECT_STREQ(m.host_port, "7790");
    m.lobby_address[0] = 0;
    np_save_network_settings(&m);
    EXPECT_EQ(testsupport::read_text("saves/netplay/network settings"),
              "lobby_url=\npreferred_ip=10.0.0.9\npreferred_port=7790\n");
}

// A scan range: kept and written back; with no host port saved a room takes its first port; a range
// the scans cannot take is named with the file and left out, and the LAN page's note names the file,
// the line and the ports the scans keep to.
TEST_F(NetplayPages, NetworkSettingsScanRange) {
    const struct {
        const char* file;
        const char* port;
        const char* written;
    } cases[] = {{"lan_ports=9000-9031\n", "9000", "preferred_port=9000\nlan_ports=9000-9031\n"},
                 {"preferred_port=9010\nlan_ports=9000-9031\n", "9010", "preferred_port=9010\nlan_ports=9000-9031\n"},
                 {"preferred_port=9010\nlan_ports=9000-9999\n", "9010", "preferred_port=9010\n"}};
    fs::create_directories("saves/netplay");
    for (const auto& c : cases) {
        m.np_lan_scan_first = m.np_lan_scan_last = 0;
        m.np_settings_note[0] = 0;
        testsupport::write_text("saves/netplay/network settings", c.file);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(np_load_network_settings_file(&m));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(m.host_port, c.port) << c.file;
        EXPECT_EQ(said.find("network settings: lan_ports=9000-9999 is not a range") != std::string::npos,
                  m.np_lan_scan_first == 0)
            << c.file << said;
        const std::string note = m.np_settings_note;
        EXPECT_EQ(note.empty(), m.np_lan_scan_first != 0) << c.file;
        if (!note.empty()) {
            EXPECT_NE(note.find("network settings, line 2: lan_ports=9000-9999 is not a range"), std::string::npos)
                << note;
            EXPECT_NE(note.find("keep to ports 7777-7808"), std::string::npos) << note;
        }
        m.lobby_address[0] = m.public_address[0] = m.np_preferred_ip[0] = 0;
        np_save_network_settings(&m);
        EXPECT_EQ(testsupport::read_text("saves/netplay/network settings"),
                  std::string("lobby_url=\npreferred_ip=\n") + c.written)
            << c.file;
    }
}

// The LAN page's scan range: a range the scans take is saved as the file's line (none for the usual
// ports) and a room's port outside it moves to its first; a refused one keeps the file and the range
// in force, and says why.
TEST_F(NetplayPages, LanScanRangeChosenOnThePage) {
    const struct {
        int first, last;
        const char* line;  // the file's lan_ports line after it, or the refusal's reason
        bool kept;
    } cases[] = {{9000, 9031, "lan_ports=9000-9031\n", true},
                 {9031, 9000, "the last port comes before the first", false},
                 {9000, 9300, "at most 256 ports, and this range has 301", false},
                 {0, 10, "ports run from 1 to 65535", false},
                 {65535, 65536, "ports run from 1 to 65535", false},
                 {7777, 7808, "", true},
                 {65280, 65535, "lan_ports=65280-65535\n", true}};
    const std::string file = "saves/netplay/network settings";
    std::snprintf(m.host_port, sizeof m.host_port, "7790");
    for (const auto& c : cases) {
        const std::string before = fs::exists(file) ? testsupport::read_text(file) : "";
        const int first = m.np_lan_scan_first;
        EXPECT_EQ(np_lan_ports_apply(&m, c.first, c.last), c.kept) << c.first << "-" << c.last;
        const std::string error = m.np_lan_ports_error;
        if (!c.kept) {
            EXPECT_NE(error.find(c.line), std::string::npos) << error;
            EXPECT_EQ(testsupport::read_text(file), before);
            EXPECT_EQ(m.np_lan_scan_first, first);
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(testsupport::read_text(file),
                  "lobby_url=\npreferred_ip=\npreferred_port=" + std::to_string(c.first) + "\n" + c.line);
    }
}

// Host addresses: duplicates give one row, a preferred address no longer present gives the first,
// and without any adapter the table's local_ip stands in.
TEST_F(NetplayPages, HostAddresses) {
    auto addr = [](const char* a, const char* l) {
        DravikLauncherCNetplayLocalAddress r{};
        std::snprintf(r.address, sizeof r.address, "%s", a);
        std::snprintf(r.adapter, sizeof r.adapter, "%s", l);
        return r;
    };
    g.addresses = {addr("192.168.1.5", "eth0"), addr("192.168.1.5", "eth0 again"), addr("10.1.1.1", "wlan0")};
    std::snprintf(m.np_preferred_ip, sizeof m.np_preferred_ip, "172.16.0.1");
    np_refresh_host_ip(&m);
    EXPECT_EQ(m.np_local_addr_count, 2);
    EXPECT_STREQ(m.public_address, "192.168.1.5");
    EXPECT_STREQ(m.np_preferred_ip, "192.168.1.5");
    std::snprintf(m.np_preferred_ip, sizeof m.np_preferred_ip, "10.1.1.1");
    np_refresh_host_ip(&m);
    EXPECT_STREQ(m.public_address, "10.1.1.1");
    g.addresses.clear();
    np_refresh_host_ip(&m);
    EXPECT_EQ(m.np_local_addr_count, 1);
    EXPECT_STREQ(m.np_local_addrs[0].label, "Local network");
    EXPECT_STREQ(m.public_address, "10.0.0.9");
}

// Online lists: a blocked player is not listed, an ignored one is listed with his chat hidden; the
// players-online panel needs 880 pixels of width.
TEST_F(NetplayPages, IgnoredAndBlockedInTheLists) {
    m.netplay_mode = 2;
    m.netplay_list_requested = true;
    std::snprintf(m.settings.player_name, sizeof m.settings.player_name, "Ann");
    np.server_chat_send = table().server_chat_send;
    dravik_moderation_set("acc-ign", "Ivy", 1);
    dravik_moderation_set("acc-blk", "Bo", 2);
    g.online = {player("Ann", "acc-me", 1), player("Ivy", "acc-ign"), player("Bo", "acc-blk")};
    g.chat = {line("Ivy", "acc-ign", "hidden words", 1), line("Cy", "acc-cy", "shown words", 2)};
    auto draw = [&] { draw_netplay(&m, &theme); };
    const auto items = frames(draw);
    EXPECT_TRUE(items.count("players_online_shown"));
    EXPECT_TRUE(items.count("online_row_0"));
    EXPECT_TRUE(items.count("online_row_1") && items.count("online_ignored_1"));
    EXPECT_FALSE(items.count("online_row_2")) << "a blocked player is listed";
    EXPECT_FALSE(items.count("server_chat_line_0")) << "an ignored player's line is shown";
    EXPECT_TRUE(items.count("server_chat_line_1"));
    // The body narrower than 880 pixels (the window's padding included).
    const auto narrow = frames(draw, 2, nullptr, 879.f + 2.f * ImGui::GetStyle().WindowPadding.x);
    EXPECT_TRUE(narrow.count("players_online_hidden"));
    const auto wide = frames(draw, 2, nullptr, 880.f + 2.f * ImGui::GetStyle().WindowPadding.x);
    EXPECT_TRUE(wide.count("players_online_shown"));
}

// Chat lines: spaces around a word are cut, a line of spaces is not sent.
TEST_F(NetplayPages, ServerChatSending) {
    m.netplay_mode = 2;
    m.netplay_list_requested = true;
    std::snprintf(m.settings.player_name, sizeof m.settings.player_name, "Ann");
    auto draw = [&] { draw_netplay(&m, &theme); };
    std::snprintf(m.np_server_chat.edit, sizeof m.np_server_chat.edit, "  hi  ");
    click(draw, "server_chat_send");
    std::snprintf(m.np_server_chat.edit, sizeof m.np_server_chat.edit, "     ");
    click(draw, "server_chat_send");
    const std::vector<std::string> sent = [] {
        std::vector<std::string> v;
        for (const std::string& c : g.calls)
            if (c.rfind("send:", 0) == 0) v.push_back(c);
        return v;
    }();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "send:hi");
    EXPECT_STREQ(m.np_server_chat.edit, "     ");

    // A line with an emoji is typed in display form and leaves as the original UTF-8.
    emoji_display("ok \xF0\x9F\x98\x80", m.np_server_chat.edit, sizeof m.np_server_chat.edit);
    click(draw, "server_chat_send");
    EXPECT_EQ(g.calls.back(), "send:ok \xF0\x9F\x98\x80");
}

// Saving a new player name renames a lobby still called by the old name's default, and keeps a
// lobby name the player typed.
TEST_F(NetplayPages, RenamingKeepsTheDefaultLobbyName) {
    np.set_player_name = [](void*, const char* name) { g.calls.push_back(std::string("name:") + name); };
    auto draw = [&] { draw_top_level_modals(&m, &theme); };
    struct Case {
        const char* lobby;
        const char* after;
    } const cases[] = {{"Ann's Lobby", "Anna's Lobby"}, {"", "Anna's Lobby"}, {"Friday fights", "Friday fights"}};
    for (const Case& c : cases) {
        std::snprintf(m.settings.player_name, sizeof m.settings.player_name, "Ann");
        std::snprintf(m.lobby_title, sizeof m.lobby_title, "%s", c.lobby);
        std::snprintf(m.name_edit, sizeof m.name_edit, "Anna");
        m.name_prompt_open = true;
        click(draw, "player_name_save");
        EXPECT_STREQ(m.settings.player_name, "Anna");
        EXPECT_STREQ(m.lobby_title, c.after) << c.lobby;
        EXPECT_FALSE(m.name_prompt_open);
        EXPECT_EQ(g.calls.back(), "name:Anna");
    }
}

// The hand-over: without verified media the launch is dropped with the refusal; a lobby-mod commit
// refusal keeps it pending; a commit that succeeds copies the record and asks to play.
TEST_F(NetplayPages, LaunchHandOver) {
    g.launch = 1;
    testing::internal::CaptureStderr();
    np_try_launch(&m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "netplay: launch refused: no verified disc selected\n");
    EXPECT_STREQ(m.netplay_status, "Cannot start: select your disc first.");
    EXPECT_EQ(g.launch, 0);

    // A selected disc the host accepted.
    static int commit_answer;
    commit_answer = 0;  // every run of the case starts refused
    DravikLauncherCModProvider provider{};
    provider.commit_netplay = [](void*, const char*) { return commit_answer; };
    provider.error = [](void*) -> const char* { return "needs Foo 1.2"; };
    m.mod_provider = &provider;
    m.rom_loaded = true;
    std::snprintf(m.rom_path, sizeof m.rom_path, "%s", "game.cue");
    std::snprintf(m.rom_size_text, sizeof m.rom_size_text, "1 KB");
    m.disc_status = 1;
    g.launch = 1;
    np_try_launch(&m);
    EXPECT_STREQ(m.netplay_status, "Cannot start: needs Foo 1.2");
    EXPECT_EQ(g.launch, 1) << "the launch was dropped";
    commit_answer = 1;
    np_try_launch(&m);
    EXPECT_EQ(g.launch, 0);
    EXPECT_EQ(m.outcome, 1);
    EXPECT_EQ(m.settings.netplay_launch.session_id, 5);
}

// Two lobby mods needing the same file (same label) give one missing file.
TEST_F(NetplayPages, LobbyModsShareOneMissingFile) {
    auto mod = [](const char* id) {
        DravikLauncherCNetplayLobbyMod r{};
        std::snprintf(r.id, sizeof r.id, "%s", id);
        r.installed = 1;
        std::snprintf(r.features + 192, sizeof r.features - 192, "%s", "needs_rom");
        return r;
    };
    g.mods = {mod("pkg.a"), mod("pkg.b")};
    DravikLauncherCModProvider provider{};
    provider.feature_resource_count = [](void*, const char*, const char*) { return 1; };
    provider.feature_resource_get = [](void*, const char*, const char*, int32_t, DravikLauncherCModResource* r) {
        *r = {};
        std::snprintf(r->id, sizeof r->id, "rom");
        std::snprintf(r->label, sizeof r->label, "Other game ROM");
        r->required = 1;
        return 1;
    };
    m.mod_provider = &provider;
    const auto files = lobby_local_missing_files(&m, &np);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].package_id, "pkg.a");
    EXPECT_EQ(lobby_files_labels(&m, "pkg.a/needs_rom;pkg.b/needs_rom;bad"), "Other game ROM");
}

// Ignored & Blocked lists the entries and Remove drops one from the next frame on.
TEST_F(NetplayPages, IgnoredAndBlockedModal) {
    auto draw = [&] { draw_top_level_modals(&m, &theme); };
    m.np_moderation_open = true;
    frames(draw);
    dravik_moderation_set("acc-1", "Ivy", 1);
    dravik_moderation_set("acc-2", "Bo", 2);
    click(draw, "moderation_remove_0");
    EXPECT_EQ(dravik_moderation_count(), 1);
    EXPECT_EQ(dravik_moderation_level("acc-1"), 0);
    EXPECT_EQ(dravik_moderation_level("acc-2"), 2);
    EXPECT_TRUE(m.np_moderation_open);
}

// Report Message sends the one message id with the reason's code and the note; a refusal keeps the
// modal open with its error, a reason index out of range falls back to the first reason.
TEST_F(NetplayPages, ReportMessage) {
    static int answer;
    static std::string sent;
    answer = -1;  // every run of the case starts refused
    sent.clear();
    np.chat_report = [](void*, const char* const* ids, int count, const char* reason, const char* note) {
        sent = std::string(ids[0]) + "|" + std::to_string(count) + "|" + reason + "|" + note;
        return answer;
    };
    auto draw = [&] { draw_top_level_modals(&m, &theme); };
    m.np_report_open = true;
    m.np_report_reason = 9;
    std::snprintf(m.np_report_msg_id, sizeof m.np_report_msg_id, "msg-7");
    std::snprintf(m.np_report_sender, sizeof m.np_report_sender, "Bob");
    std::snprintf(m.np_report_note, sizeof m.np_report_note, "rude");
    click(draw, "report_send");
    EXPECT_EQ(sent, "msg-7|1|harassment|rude");
    EXPECT_STREQ(m.np_report_error, "Could not send the report. Are you still connected?");
    EXPECT_TRUE(m.np_report_open);
    answer = 0;
    click(draw, "report_send");
    EXPECT_FALSE(m.np_report_open);
    EXPECT_STREQ(m.netplay_status, "Report sent to the moderation queue.");
}

// Automatch: each ruleset is a button that queues for its id; the server's refusal text becomes
// the status.
TEST_F(NetplayPages, AutomatchQueues) {
    static std::string queued;
    np.automatch_ruleset_count = [](void*) { return 2; };
    np.automatch_ruleset_get = [](void*, int i, DravikLauncherCNetplayRuleset* r) {
        *r = {};
        std::snprintf(r->id, sizeof r->id, "rs%d", i);
        std::snprintf(r->label, sizeof r->label, "Queue %d", i);
        return 1;
    };
    np.automatch_queue = [](void*, const char* id) {
        queued = id;
        return queued == "rs1" ? -1 : 0;
    };
    np.automatch_error = [](void*) -> const char* { return "cooldown 30 s"; };
    auto draw = [&] { draw_top_level_modals(&m, &theme); };
    m.automatch_open = true;
    click(draw, "automatch_rs1");
    EXPECT_EQ(queued, "rs1");
    EXPECT_STREQ(m.netplay_status, "cooldown 30 s");
    EXPECT_FALSE(m.automatch_open);
    m.automatch_open = true;
    click(draw, "automatch_rs0");
    EXPECT_EQ(queued, "rs0");
    EXPECT_STREQ(m.netplay_status, "");
}
