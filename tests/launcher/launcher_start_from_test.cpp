// The start-from scan over fixture saves folders, and the hand-over through the environment.
#include "launcher/launcher_start_from.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/launcher_game_info_fill.h"
#include "launcher/launcher_model.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Builds state, thumbnail and replay files byte by byte, gives them fixed times and checks what
// the scan makes of them. put32 underlies the three builders, and Scan wraps one call of the scan
// and trims its result to the count. The last test loads such a folder into a launcher model and
// follows a choice into environment variables. Those belong to the whole process, so that test
// clears them before and after use.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    // Lowest byte first on any host: 0x1234 becomes 34 12 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Sets the file's times explicitly, so the order in the list does not depend on how fast the
// fixtures were written.
void touch(const fs::path& p, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A state file: its 36-byte header with the codegen hash at byte 16.
void state(const fs::path& p, time_t when, uint32_t codegen = 0x1234) {
    std::vector<uint8_t> b;
    put32(b, 0x50535842u);
    // With the tag this makes nine words, 36 bytes; word 4 starts at byte 4 * 4 = 16.
    for (int i = 1; i < 9; ++i) put32(b, i == 4 ? codegen : 0);
    testsupport::write_file(p, b);
    // Has to follow the write, which would set the time to now.
    touch(p, when);
}

void thumb(const fs::path& p, int w, int h, int short_by = 0) {
    std::vector<uint8_t> b;
    put32(b, 0x48545350u);
    put32(b, uint32_t(w));
    put32(b, uint32_t(h));
    // 64 by 48 gives 12 + 64 * 48 * 4 = 12300 bytes; short_by cuts the end off without changing
    // the size the header claims.
    b.resize(size_t(12 + w * h * 4 - short_by), 0x80);
    testsupport::write_file(p, b);
}

struct Chunk {
    uint32_t tag;
    std::string data;
};

void replay(const fs::path& p, time_t when, const std::vector<Chunk>& chunks, uint32_t frames = 600) {
    std::vector<uint8_t> ext;
    for (const Chunk& c : chunks) {
        put32(ext, c.tag);
        // The length is stored without the zero padding that brings the next chunk to a multiple
        // of four.
        put32(ext, uint32_t(c.data.size()));
        ext.insert(ext.end(), c.data.begin(), c.data.end());
        while (ext.size() % 4) ext.push_back(0);
    }
    // Eight bytes of signature and five words make a 28-byte header; the chunks follow it.
    std::vector<uint8_t> b = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0};
    put32(b, 3);
    put32(b, 0);
    put32(b, frames);
    put32(b, 0);
    put32(b, uint32_t(ext.size()));
    b.insert(b.end(), ext.begin(), ext.end());
    testsupport::write_file(p, b);
    touch(p, when);
}

// Width and height are 16-bit, low byte first, then four bytes per pixel.
std::string thumb_chunk(int w, int h) {
    std::string d = {char(w & 0xFF), char(w >> 8), char(h & 0xFF), char(h >> 8)};
    return d + std::string(size_t(w * h * 4), '\x40');
}

struct Scan {
    std::vector<LauncherStartEntry> entries = std::vector<LauncherStartEntry>(48);
    LauncherStartScanInfo info{};
    int count = 0;
    Scan(const fs::path& saves, const fs::path& base) {
        count = psx_start_scan(saves.c_str(), base.c_str(), entries.data(), 48, &info);
        entries.resize(size_t(count));
    }
};

TEST(StartFromScan, StatesOfTheGamePlayedLastWithThumbnailsThenReplays) {
    testsupport::TempDir dir;
    const fs::path saves = dir / "saves", open = saves / "openbios";
    fs::create_directories(open);
    fs::create_directories(saves / "replays");
    fs::create_directories(saves / "scph1001");
    // This is the hash the entries are compared with: 1 means equal, 2 different and 0 not known.
    testsupport::write_text(dir / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x1234\n");

    state(open / "state_1A2B3C4D_slot03.pst", 1000);
    thumb(open / "state_1A2B3C4D_slot03.thumb", 64, 48);
    // The newest valid state, so its game, 1A2B3C4D, is the one listed. The differing hash marks
    // the entry but does not drop it.
    state(open / "state_1A2B3C4D_disc2_slot01.pst", 1200, 0x9999);
    thumb(open / "state_1A2B3C4D_disc2_slot01.thumb", 64, 48, 1);  // one byte short
    state(open / "state_1A2B3C4D_slot05.pst", 900);
    // The file is complete; the width of 513 alone rules the picture out.
    thumb(open / "state_1A2B3C4D_slot05.thumb", 513, 2);
    // This state and the next four are newer than every valid one, so any that was accepted would
    // head the list. Their names or the empty content disqualify them.
    state(open / "state_1A2B3C4D_disc0_slot04.pst", 1500);
    state(open / "state_1A2B3C4D_slot12.pst", 1500);
    state(open / "state_1A2B3C4D_slot 7.pst", 1500);
    state(open / "state_1A2B3C4D_slot07.pst.bak", 1500);
    testsupport::write_text(open / "state_1A2B3C4D_slot06.pst", "");
    touch(open / "state_1A2B3C4D_slot06.pst", 1500);
    state(open / "state_0000BEEF_slot00.pst", 800);                // another game
    state(saves / "scph1001" / "state_1A2B3C4D_slot00.pst", 700);  // the other BIOS
    replay(open / "replay_1A2B3C4D_slot02.psxrpl", 950, {{0x306, ""}});
    replay(saves / "replays" / "run.partial.psxrpl", 1100,
           {{0x80000308u, "title=x codegen=1234\n"}, {0x80000304u, thumb_chunk(8, 6)}});
    // The literal is split because \x01f would be read as one escape. The explicit length of 15
    // keeps the zero byte and the tail, which the label must leave out; the control byte becomes a
    // space.
    replay(saves / "replays" / "named.psxrpl", 1300,
           {{0x80000305u, std::string("Boss\x01"
                                      "fight\0tail",
                                      15)},
            {0x80000308u, "build\ncodegen=1234\n"}});
    replay(saves / "replays" / "bad.psxrpl", 1400, {}, 0);  // no frames

    const Scan s(saves, dir.path());
    // Three states by age, 1200, 1000 and 900, and then three replays, 1300, 1100 and 950. The
    // groups are not mixed, although one replay is newer than any listed state.
    ASSERT_EQ(s.count, 6);
    EXPECT_EQ(s.info.codegen_known, 1);
    // One state of another game and one in the other BIOS folder.
    EXPECT_EQ(s.info.other_states, 2);
    EXPECT_EQ(s.info.states_dropped, 0);
    EXPECT_EQ(s.info.replays_dropped, 0);

    const auto& disc2 = s.entries[0];
    EXPECT_EQ(disc2.kind, 1);
    EXPECT_STREQ(disc2.label, "Slot 2");
    EXPECT_EQ(disc2.slot, 1);
    EXPECT_EQ(disc2.disc, 2);
    EXPECT_EQ(disc2.codegen, 2);
    EXPECT_STREQ(disc2.thumb_path, "");

    const auto& slot3 = s.entries[1];
    EXPECT_STREQ(slot3.label, "Slot 4");
    EXPECT_EQ(slot3.slot, 3);
    // A name without a disc part reads as disc 0, whereas a literal disc0 is refused.
    EXPECT_EQ(slot3.disc, 0);
    EXPECT_EQ(slot3.codegen, 1);
    EXPECT_EQ(slot3.mtime, 1000);
    EXPECT_EQ(fs::path(slot3.thumb_path), open / "state_1A2B3C4D_slot03.thumb");
    EXPECT_EQ(slot3.thumb_offset, 12);
    EXPECT_EQ(slot3.thumb_w, 64);
    EXPECT_EQ(slot3.thumb_h, 48);

    EXPECT_STREQ(s.entries[2].label, "Slot 6");
    EXPECT_STREQ(s.entries[2].thumb_path, "");  // 513 wide

    const auto& named = s.entries[3];
    EXPECT_EQ(named.kind, 2);
    EXPECT_STREQ(named.label, "Boss fight");
    EXPECT_EQ(named.slot, -1);
    EXPECT_EQ(named.codegen, 1);
    EXPECT_EQ(named.frames, 600);

    const auto& partial = s.entries[4];
    EXPECT_STREQ(partial.label, "run.partial");
    EXPECT_EQ(partial.partial, 1);
    EXPECT_EQ(partial.codegen, 0);  // "codegen=" in mid-line
    // The picture is inside the replay, so the path is the replay itself and the offset leads into
    // it.
    EXPECT_EQ(fs::path(partial.thumb_path), saves / "replays" / "run.partial.psxrpl");
    EXPECT_EQ(partial.thumb_w, 8);
    EXPECT_EQ(partial.thumb_h, 6);
    // 28 for the file header, 8 for the first chunk's header, 24 for its 21 bytes of text after
    // padding, and 12 for the second chunk's header and picture size.
    EXPECT_EQ(partial.thumb_offset, 28 + 8 + 24 + 12);

    const auto& slot_replay = s.entries[5];
    EXPECT_STREQ(slot_replay.label, "Replay 2");
    // Replay file names count slots from one, unlike those of states: slot02 here is slot 1, while
    // a state's slot03 is slot 3.
    EXPECT_EQ(slot_replay.slot, 1);
    EXPECT_EQ(slot_replay.power_on, 1);
    EXPECT_EQ(slot_replay.codegen, 0);
}

TEST(StartFromScan, NewestTwentyFourEqualTimesByPathAndEmptyFolders) {
    testsupport::TempDir dir;
    const fs::path open = dir / "saves" / "openbios";
    fs::create_directories(open);
    // Filled with nines to show that the scan resets the counts even when it finds nothing.
    LauncherStartScanInfo info{9, 9, 9, 9};
    LauncherStartEntry one[1];
    EXPECT_EQ(psx_start_scan((dir / "saves").c_str(), dir.path().c_str(), one, 1, &info), 0);
    EXPECT_EQ(info.codegen_known, 0);
    EXPECT_EQ(info.other_states + info.states_dropped + info.replays_dropped, 0);
    EXPECT_EQ(psx_start_scan("", nullptr, one, 1, &info), 0);

    // 30 states over 12 slots and 3 discs; two share the newest time.
    for (int i = 0; i < 30; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "state_00000001_disc%d_slot%02d.pst", i / 12 + 1, i % 12);
        // The first two files get 2100 and the others 2002 to 2029.
        state(open / name, 2000 + (i < 2 ? 100 : i));
    }
    const Scan s(dir / "saves", dir.path());
    ASSERT_EQ(s.count, 24);
    EXPECT_EQ(s.info.states_dropped, 6);
    EXPECT_EQ(s.info.codegen_known, 0);
    EXPECT_EQ(s.entries[0].codegen, 0);
    // Both have time 2100, so the path decides.
    EXPECT_EQ(fs::path(s.entries[0].path).filename(), "state_00000001_disc1_slot00.pst");
    EXPECT_EQ(fs::path(s.entries[1].path).filename(), "state_00000001_disc1_slot01.pst");
    EXPECT_EQ(s.entries[2].mtime, 2029);
    // After the two at 2100 come 22 more, from 2029 down to 2008; the six from 2007 to 2002 are
    // dropped.
    EXPECT_EQ(s.entries[23].mtime, 2008);
}

TEST(StartFromHandover, StagesTheChoiceAndRemovesOnlyItsOwnValues) {
    testsupport::TempDir dir;
    const fs::path open = dir / "saves" / "openbios";
    fs::create_directories(open);
    fs::create_directories(dir / "saves" / "replays");
    state(open / "state_1A2B3C4D_slot03.pst", 1000);
    replay(dir / "saves" / "replays" / "r.psxrpl", 900, {});

    DravikLauncherCGameInfo game{};
    zq_fill_psx_launcher_game_info(&game, "T", nullptr, 2, 0, 0, 0, 1, nullptr, 0, 0);
    static LauncherModel m;
    launcher_model_init(&m, nullptr, &game, nullptr);
    ASSERT_EQ(launcher_model_start_from_available(&m), 1);
    psx_start_from_load(&m, dir.path().c_str(), nullptr);
    ASSERT_EQ(launcher_model_start_count(&m), 2);
    // -1 stands for a power-on start, with no entry chosen.
    EXPECT_EQ(launcher_model_start_selected(&m), -1);

    // Values inherited from the caller's environment would count as the user's own.
    unsetenv("PSX_LOAD_SLOT");
    unsetenv("PSX_REPLAY_FILE");
    m.start_selected = 0;
    PsxStartFromVars vars;
    // The 1 says that the launcher was closed, so nothing is staged even with an entry selected.
    psx_start_from_vars(&m, 1, &vars);
    EXPECT_STREQ(vars.load_slot.value, "");
    testing::internal::CaptureStdout();
    psx_start_from_apply(&m, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrivel: PSX_LOAD_SLOT=3 staged\n");
    ASSERT_NE(std::getenv("PSX_LOAD_SLOT"), nullptr);
    EXPECT_STREQ(std::getenv("PSX_LOAD_SLOT"), "3");

    // The replay replaces the slot this code set.
    m.start_selected = 1;
    testing::internal::CaptureStdout();
    psx_start_from_apply(&m, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr);
    EXPECT_EQ(fs::path(std::getenv("PSX_REPLAY_FILE")), dir / "saves" / "replays" / "r.psxrpl");
    // The replay path was set by the previous call, so closing the launcher takes it back.
    psx_start_from_apply(&m, 1);  // a closed launcher
    EXPECT_EQ(std::getenv("PSX_REPLAY_FILE"), nullptr);

    // A value the user set survives a closed launcher and a power-on start.
    setenv("PSX_LOAD_SLOT", "7", 1);
    psx_start_from_apply(&m, 1);
    // Neither a closed launcher nor a power-on start may touch the 7, because it was set outside
    // psx_start_from_apply.
    m.start_selected = -1;
    psx_start_from_apply(&m, 0);
    EXPECT_STREQ(std::getenv("PSX_LOAD_SLOT"), "7");
    unsetenv("PSX_LOAD_SLOT");
}

}  // namespace
