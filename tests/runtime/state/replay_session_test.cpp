// The replay session and its slots against a scripted host record: stick order through a recording
// and its playback, cancelling before the anchor, the takeover rule, restoring the player's cards and
// settings once per playback, slot names, rename, export and power-on file names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx/input_route_file.h"
#include "psx/replay.h"
#include "psx/replay_file.h"
#include "psx/replay_host.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The fake callbacks read and write this record, so a test steers the session by changing a field
// between calls: at_power_on, for example, is looked up each time the session asks, not once at
// the start.
struct FakeHost {
    std::vector<std::string> osd;
    std::vector<uint8_t> ram = std::vector<uint8_t>(kReplayRamBytes, 0);
    uint64_t cycle = 1000;
    int anchor_after = 0;  // boundaries until the anchor is ready
    int restores = 0, card_restores = 0;
    std::string folder;
    bool at_power_on = true;
};
// The callbacks capture nothing, so they reach the running test's FakeHost through this pointer.
// It must be set whenever the session can call the host.
FakeHost* g_fake = nullptr;

PsxReplayHost fake_host() {
    PsxReplayHost h = psx_replay_host_defaults();
    h.osd = [](const char* text, int) { g_fake->osd.push_back(text); };
    h.can_record = [](char*, size_t) { return 1; };
    h.identity = [](InputRouteMeta* r, char*, size_t) {
        r->identity_present = 1;
        // The temporary string lives until the end of the full expression, so its pointer stays
        // valid for the whole snprintf call.
        std::snprintf(r->pin, sizeof r->pin, "%s", std::string(40, '0').c_str());
        std::snprintf(r->serial, sizeof r->serial, "SLUS-00001");
        std::snprintf(r->bios, sizeof r->bios, "openbios");
        std::snprintf(r->boot_mode, sizeof r->boot_mode, "hle");
        r->digest_kind = 2;
        return 1;
    };
    h.request_anchor = [] { return 1; };
    // The post-decrement makes the countdown: with anchor_after = 1 the first call returns 0 and
    // the second delivers, while the default 0 delivers at once. The buffer comes from malloc and
    // the fake keeps no pointer to it, so it belongs to the caller.
    h.take_anchor = [](uint8_t** bytes, size_t* size) {
        if (g_fake->anchor_after-- > 0) return 0;
        *bytes = static_cast<uint8_t*>(std::malloc(8));
        std::memcpy(*bytes, "BXSPdata", 8);
        *size = 8;
        return 1;
    };
    h.load_anchor = [](const uint8_t*, size_t) { return 1; };
    h.take_load_result = [] { return 1; };
    h.ram = []() -> const uint8_t* { return g_fake->ram.data(); };
    h.cycle = []() -> uint64_t { return g_fake->cycle; };
    // Constant digests make a recording and its playback agree at each compared frame, which the
    // in-sync test depends on.
    h.state_digest = [](ReplayStateDigests* d) {
        *d = ReplayStateDigests{1, 2, 3, 4};
        return 1;
    };
    // Here fs is the size of the folder buffer and hides the filesystem alias of the same name, so
    // fs:: cannot be used inside this lambda.
    h.slot_base = [](char* folder, size_t fs, char* base, size_t bs) {
        std::snprintf(folder, fs, "%s", g_fake->folder.c_str());
        std::snprintf(base, bs, "replay_80010000");
        return 1;
    };
    h.export_dir = [] {
        // Static because the returned pointer must stay valid after the lambda ends; the next call
        // overwrites the text.
        static std::string dir;
        dir = g_fake->folder + "/replays";
        return dir.c_str();
    };
    h.at_power_on = [] { return g_fake->at_power_on ? 1 : 0; };
    h.cards_capture = [](uint8_t*, uint32_t* mask) {
        *mask = 0;
        return 1;
    };
    h.cards_install = [](const uint8_t*, uint32_t) { return 1; };
    h.cards_restore = [] { g_fake->card_restores++; };
    // Counted so that tests can prove one restore for a playback that began and none for one that
    // was refused.
    h.settings_restore = [] { g_fake->restores++; };
    return h;
}

// GoogleTest builds a new fixture for each test, so the folder and the fake start fresh. The
// session's own state lives outside the fixture and has to be ended in TearDown.
class ReplaySession : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    FakeHost fake;
    void SetUp() override {
        g_fake = &fake;
        fake.folder = dir.path().string();
        g_replay_host = fake_host();
        replay_session_set_verdict_path((dir.path() / "verdict.json").c_str());
    }
    void TearDown() override {
        // Shutdown comes first because ending a running playback calls settings_restore, which
        // writes through g_fake. Clearing the pointer or the host earlier would crash or lose that
        // call.
        replay_session_shutdown();
        g_replay_host = psx_replay_host_defaults();
        g_fake = nullptr;
    }
    // Runs one frame boundary. The result is 1 when the session records or supplies this frame and
    // 0 when it is idle, waiting for its anchor or has given control back. Buttons are active low,
    // so 0xFFFF means none pressed, and sticks must hold four bytes.
    int step(uint16_t buttons, std::vector<uint8_t> sticks, uint16_t* out_b = nullptr, uint8_t* out_s = nullptr) {
        uint16_t b = 0;
        uint8_t s[4] = {0, 0, 0, 0};
        const int owned = replay_session_boundary(buttons, sticks.data(), &b, s);
        if (out_b) *out_b = b;
        if (out_s) std::memcpy(out_s, s, 4);
        return owned;
    }
    // Records frames with the given sticks (SIO order), then stops.
    std::string record(const std::vector<std::vector<uint8_t>>& frames, const char* name = "r.psxrpl") {
        const std::string path = (dir.path() / name).string();
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(replay_session_record_to(path.c_str()), 1);
        for (const auto& s : frames) EXPECT_EQ(step(0xFFFF, s), 1);
        // The toggle only asks for the stop; the next boundary carries it out and returns 0. That
        // extra boundary is not recorded, so the file holds exactly frames.size() frames.
        replay_session_toggle_record();
        EXPECT_EQ(step(0xFFFF, {128, 128, 128, 128}), 0);
        EXPECT_EQ(replay_session_state(), 0);
        return path;
    }
    std::string verdict() { return testsupport::read_text(dir.path() / "verdict.json"); }
};

TEST_F(ReplaySession, SticksAreStoredYBeforeXAndPlayedBackInPortOrder) {
    const std::string path = record({{10, 20, 30, 40}, {128, 128, 128, 128}});
    const std::vector<uint8_t> bytes = testsupport::read_file(path);
    // The 32-bit value at offset 24 is the length of the extension area, which starts at 28, so
    // the first frame record is at 28 + ext. Its stick bytes are at 6 to 9, each pair swapped: 10,
    // 20 is stored as 20, 10.
    uint32_t ext;
    std::memcpy(&ext, bytes.data() + 24, 4);
    const uint8_t* first = bytes.data() + 28 + ext;
    EXPECT_EQ(std::vector<uint8_t>(first + 6, first + 10), (std::vector<uint8_t>{20, 10, 40, 30}));

    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    EXPECT_EQ(replay_session_state(), 3);
    uint8_t sticks[4];
    ASSERT_EQ(step(0xFFFF, {128, 128, 128, 128}, nullptr, sticks), 1);
    EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    EXPECT_EQ(step(0xFFFF, {128, 128, 128, 128}), 1);
    // Two frames were recorded, so the third boundary finds none left, ends the playback and
    // writes the verdict.
    EXPECT_EQ(step(0xFFFF, {128, 128, 128, 128}), 0);
    EXPECT_EQ(replay_session_last_result(), 1) << verdict();
    EXPECT_NE(verdict().find("\"result\": \"in_sync\""), std::string::npos);
    EXPECT_EQ(fake.restores, 1);
}

TEST_F(ReplaySession, StoppingBeforeTheAnchorCancels) {
    fake.anchor_after = 1;
    const std::string path = (dir.path() / "c.psxrpl").string();
    ASSERT_EQ(replay_session_record_to(path.c_str()), 1);
    EXPECT_EQ(step(0xFFFF, {128, 128, 128, 128}), 0);
    EXPECT_EQ(replay_session_toggle_record(), 1);
    // A second press before the next boundary neither withdraws the cancel nor starts another
    // recording.
    EXPECT_EQ(replay_session_toggle_record(), 1);
    // The countdown has reached 0, so the anchor could be taken now, yet the pending cancel wins
    // and no file appears.
    EXPECT_EQ(step(0xFFFF, {128, 128, 128, 128}), 0);
    EXPECT_EQ(replay_session_state(), 0);
    EXPECT_EQ(fake.osd.back(), "Replay cancelled");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ReplaySession, TakeoverArmsOnANeutralFrameOnly) {
    // Six frames outlast the four boundaries below, so the final 0 can only come from the takeover
    // and not from the end of the recording.
    const std::string path = record(std::vector<std::vector<uint8_t>>(6, {128, 128, 128, 128}));
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    EXPECT_EQ(step(0xFFBF, {128, 128, 128, 128}), 1);  // held from the start: not armed
    EXPECT_EQ(step(0xFFBF, {128, 128, 128, 128}), 1);
    EXPECT_EQ(step(0xFFFF, {80, 176, 80, 176}), 1);  // the edges count as neutral: armed
    // Neutral is 128 plus or minus 48, from 80 to 176 inclusive. 79 is 49 away, one step outside,
    // so this armed frame goes to the player.
    EXPECT_EQ(step(0xFFFF, {79, 128, 128, 128}), 0);
    EXPECT_EQ(replay_session_last_result(), 3);
    EXPECT_EQ(fake.osd.back(), "Playback stopped: you have control");
    EXPECT_NE(verdict().find("\"result\": \"stopped_by_input\""), std::string::npos);
    EXPECT_EQ(fake.restores, 1);
}

TEST_F(ReplaySession, ShutdownDuringPlaybackRestoresOnceAndWritesIncomplete) {
    const std::string path = record({{128, 128, 128, 128}, {128, 128, 128, 128}});
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    // One of the two frames is played, which leaves the playback unfinished when shutdown arrives.
    EXPECT_EQ(step(0xFFFF, {128, 128, 128, 128}), 1);
    replay_session_shutdown();
    // A repeated shutdown must change nothing, since TearDown calls it once more.
    replay_session_shutdown();
    EXPECT_EQ(fake.restores, 1);
    EXPECT_EQ(replay_session_state(), 0);
    EXPECT_NE(verdict().find("\"result\": \"incomplete\""), std::string::npos) << verdict();
    // The closing brace in the pattern also pins reason as the last member of the JSON object.
    EXPECT_NE(verdict().find("\"reason\": \"\"\n}"), std::string::npos) << verdict();
}

TEST_F(ReplaySession, PlaybackRefusals) {
    // Index 12 is outside the slot range; it is reported like an empty slot, and even this early
    // refusal writes a verdict.
    EXPECT_EQ(replay_session_play_slot(12), 0);
    EXPECT_EQ(fake.osd.back(), "Replay not played: that slot is empty");
    EXPECT_NE(verdict().find("\"result\": \"failed\""), std::string::npos);

    fake.at_power_on = false;
    ASSERT_EQ(replay_session_record_power_on((dir.path() / "p.psxrpl").c_str()), 0);
    EXPECT_EQ(fake.osd.back(), "Replay not recorded: a replay from power-on must start at boot");
    fake.at_power_on = true;
    ASSERT_EQ(replay_session_record_power_on((dir.path() / "p.psxrpl").c_str()), 1);
    EXPECT_EQ(step(0xFFFF, {128, 128, 128, 128}), 1);
    replay_session_toggle_record();
    step(0xFFFF, {128, 128, 128, 128});
    // Changed only after the recording has finished, so that the playback check alone sees a
    // machine that is past power-on.
    fake.at_power_on = false;
    EXPECT_EQ(replay_session_play_file((dir.path() / "p.psxrpl").c_str()), 0);
    EXPECT_EQ(fake.osd.back(), "Replay not played: it starts at power-on: play it from startup (--replay FILE)");
    EXPECT_EQ(fake.restores, 0) << "nothing was applied, nothing is restored";
}

TEST_F(ReplaySession, PowerOnRecordingsKeepAPartialCopyWhileTheyRun) {
    const std::string path = (dir.path() / "boot.psxrpl").string();
    const std::string partial = (dir.path() / "boot.partial.psxrpl").string();
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    // A power-on recording needs no anchor, so it is in state 2 before any boundary has run.
    EXPECT_EQ(replay_session_state(), 2);
    for (int i = 0; i < 1800; ++i) ASSERT_EQ(step(0xFFFF, {128, 128, 128, 128}), 1);
    EXPECT_FALSE(fs::exists(partial));
    ASSERT_EQ(step(0xFFFF, {128, 128, 128, 128}), 1);  // the boundary after frame 1,800 writes the copy
    ASSERT_TRUE(fs::exists(partial));
    InputRouteMeta meta;
    ReplayFileInfo info;
    // A null result means the file was read; the partial copy is therefore a complete, readable
    // replay in itself.
    EXPECT_EQ(replay_file_read_path(partial.c_str(), &meta, &info), nullptr);
    EXPECT_EQ(meta.frame_count, 1800u);
    EXPECT_FALSE(fs::exists(partial + ".tmp"));
    replay_session_toggle_record();
    step(0xFFFF, {128, 128, 128, 128});
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(partial)) << "a finished recording removes its partial copy";
    EXPECT_EQ(replay_file_read_path(path.c_str(), &meta, &info), nullptr);
    // The 1,800 looped frames plus the one that wrote the copy; the stopping boundary adds none.
    EXPECT_EQ(meta.frame_count, 1801u);
    // Index 1,800 is the last of the 1,801 frames, so it still gets a digest: 1800 / 60 + 1 = 31.
    EXPECT_EQ(info.digest_count, 31u);  // frames 0, 60 ... 1,800
}

TEST_F(ReplaySession, SlotsSitBesideTheSaveStates) {
    char path[1024];
    ASSERT_EQ(replay_session_slot_path(0, path, sizeof path), 1);
    // Slot indices count from 0 but file names and messages count from 1, so index 0 is slot01.
    EXPECT_EQ(std::string(path), fake.folder + "/replay_80010000_slot01.psxrpl");
    EXPECT_EQ(replay_session_slot_path(12, path, sizeof path), 0);
    EXPECT_EQ(replay_session_next_free_slot(), 0);

    // The hotkey records into the first free slot.
    EXPECT_EQ(replay_session_toggle_record(), 1);
    EXPECT_EQ(step(0xFFFF, {128, 128, 128, 128}), 1);
    replay_session_toggle_record();
    step(0xFFFF, {128, 128, 128, 128});
    EXPECT_EQ(fake.osd.back(), "Replay saved: slot 1");
    EXPECT_EQ(replay_session_slot_exists(0), 1);
    EXPECT_EQ(replay_session_next_free_slot(), 1);

    // Rename: every other entry and all records stay byte for byte; the name entry goes last.
    replay_session_slot_path(0, path, sizeof path);
    const std::vector<uint8_t> before = testsupport::read_file(path);
    // A name may have at most 96 bytes; 97 is refused and the file keeps its old name entry.
    EXPECT_EQ(replay_session_rename_slot(0, std::string(97, 'n').c_str()), 0);
    const std::string name96(96, 'n');
    ASSERT_EQ(replay_session_rename_slot(0, name96.c_str()), 1);
    // Room for the 96 bytes and the terminating null.
    char name[97];
    ASSERT_EQ(replay_session_slot_info(0, name, sizeof name, nullptr), 1);
    EXPECT_EQ(std::string(name), name96);
    const std::vector<uint8_t> after = testsupport::read_file(path);
    uint32_t ext_before, ext_after;
    std::memcpy(&ext_before, before.data() + 24, 4);
    std::memcpy(&ext_after, after.data() + 24, 4);
    // The new name changes the extension length, so the records move and each file needs its own
    // offset.
    EXPECT_TRUE(std::equal(before.begin() + 28 + ext_before, before.end(), after.begin() + 28 + ext_after));
    // An entry is an 8-byte header, tag first, and then its data. The extension area ends at 28 +
    // ext_after, so a last entry with 96 bytes of name starts 104 bytes before that.
    const size_t name_entry = 28 + ext_after - 8 - 96;
    uint32_t tag;
    std::memcpy(&tag, after.data() + name_entry, 4);
    EXPECT_EQ(tag, kReplayTagName);
    EXPECT_FALSE(fs::exists(std::string(path) + ".rename"));

    // Export: the cleaned name, then "-1", "-2".
    std::vector<std::string> exported;
    for (int i = 0; i < 3; ++i) {
        char out[1024];
        ASSERT_EQ(replay_session_export_slot(0, out, sizeof out), 1);
        exported.push_back(fs::path(out).filename().string());
    }
    EXPECT_EQ(exported, (std::vector<std::string>{name96 + ".psxrpl", name96 + "-1.psxrpl", name96 + "-2.psxrpl"}));
    // An export copies the slot byte for byte, name entry included; only the file name differs.
    EXPECT_TRUE(testsupport::read_file(fake.folder + "/replays/" + exported[2]) == after);
    EXPECT_EQ(replay_session_delete_slot(0), 1);
    EXPECT_EQ(replay_session_slot_exists(0), 0);
}

TEST_F(ReplaySession, PowerOnNamesTakeTheFirstFreeSuffix) {
    char path[1024];
    const std::string folder = dir.path().string();
    // Blanks, dots and the colon at the ends are dropped and the two slashes become one
    // underscore. Time 0 is the Unix epoch, which gives the 1970 stamp.
    ASSERT_EQ(replay_session_boot_path(folder.c_str(), "  ..My//Game: ", 0, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), folder + "/My_Game-boot-19700101T000000Z.psxrpl");
    // Nothing usable is left of this title, so the name falls back to "replay".
    ASSERT_EQ(replay_session_boot_path(folder.c_str(), "?!", 0, path, sizeof path), 1);
    EXPECT_EQ(fs::path(path).filename(), "replay-boot-19700101T000000Z.psxrpl");
    char partial[1024];
    ASSERT_EQ(replay_session_partial_path(path, partial, sizeof partial), 1);
    EXPECT_EQ(fs::path(partial).filename(), "replay-boot-19700101T000000Z.partial.psxrpl");
    // Only the partial copy exists, yet it reserves the name: the next path gets -2, so a later
    // recording cannot overwrite what an interrupted one left behind.
    testsupport::write_text(partial, "x");
    ASSERT_EQ(replay_session_boot_path(folder.c_str(), "?!", 0, path, sizeof path), 1);
    EXPECT_EQ(fs::path(path).filename(), "replay-boot-19700101T000000Z-2.psxrpl");
    // Takes the suffixes 2 to 99. With the plain name still held by its partial copy, no candidate
    // is left and the call returns 0.
    for (int i = 2; i <= 99; ++i)
        testsupport::write_text(folder + "/replay-boot-19700101T000000Z-" + std::to_string(i) + ".psxrpl", "x");
    EXPECT_EQ(replay_session_boot_path(folder.c_str(), "?!", 0, path, sizeof path), 0);
}

}  // namespace
