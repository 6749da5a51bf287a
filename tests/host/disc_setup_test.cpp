// Disc validation, the original-content check and the settings laid over the title, on fixture
// discs and files made at test time.
#include "host/disc_setup.h"
#include "mods/runtime/disc_content.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "host/command_line.h"
#include "host/disc_roster.h"
#include "host/game_setup.h"
#include "host/input/pad_shortcuts.h"
#include "host/state/host_state.h"
#include "host/paths.h"
#include "host/state/startup_state.h"
#include "host/video/video_settings.h"
#include "netplay/bridge/np_callbacks.h"
#include "test_support.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace {

// Makes small disc images in a temporary folder and clears the disc lists before each test. Those
// lists are process globals, so entries from an earlier test would otherwise change the verdicts.
class DiscFixture : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override {
        g_disc_metadata_roster.clear();
        g_disc_serials.clear();
        g_program_discs.clear();
        g_disc_netplay_fps.clear();
        KestrivelV4::required_disc_sha256().clear();
        KestrivelV4::required_disc_fps().clear();
    }
    // boot empty: a SYSTEM.CNF naming no serial; the volume id can carry one instead.
    fs::path disc(const std::string& name, const std::string& boot, const std::string& volume = "KESTRIVEL",
                  bool pvd = true) {
        const fs::path out = dir / name;
        if (!pvd) {
            // Twenty zeroed sectors of 2048 bytes reach past sector 16, where ISO 9660 keeps its
            // primary volume descriptor: the file can be opened and read but has no header.
            testsupport::write_file(out, std::vector<uint8_t>(2048 * 20, 0));
            return out;
        }
        mkdisc::DiscSpec spec;
        spec.iso.volume_id = volume;
        // The boot file's name is what carries the serial, as in SLUS_000.01; MAIN.EXE contains
        // none.
        const std::string cnf = "BOOT = cdrom:\\" + (boot.empty() ? std::string("MAIN.EXE") : boot) + ";1\r\n";
        spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        spec.files.push_back({boot.empty() ? "MAIN.EXE" : boot, std::vector<uint8_t>(4096, 1)});
        std::string error;
        // A non-fatal check, because the fatal ones can only be used in functions that return
        // void.
        EXPECT_TRUE(mkdisc::write_disc(spec, out.string(), error)) << error;
        return out;
    }
};

TEST_F(DiscFixture, SerialCheckSentences) {
    const fs::path slus = disc("a.iso", "SLUS_000.01"), noserial = disc("b.cue", ""),
                   raw = disc("c.bin", "", "", false);
    struct Case {
        fs::path path;
        const char* expected;
        bool ok;
        const char* sentence;
    } cases[] = {
        {slus, "SLUS-00001", true, ""},
        {slus, "SCES-12345", false, "This disc is SLUS-00001. This build needs SCES-12345."},
        {noserial, "SLES_012.34", false, "No serial was found on this disc. This build needs SLES-01234."},
        {slus, "", true, ""},            // nothing configured: any readable disc
        {raw, "SLUS-00001", false, ""},  // no ISO header: no sentence, the launch check only warns
    };
    for (const Case& c : cases) {
        // The disc spells its serial SLUS_000.01 and the first row expects SLUS-00001, so both are
        // compared as keys, not as text.
        const DiscValidation v = validate_disc_image(c.path, c.expected);
        // Opening and passing are separate results: even the image without a header counts as
        // opened.
        EXPECT_TRUE(v.opened) << c.path;
        EXPECT_EQ(v.ok, c.ok) << c.path << " " << c.expected;
        EXPECT_EQ(v.mismatch_sentence, c.sentence) << c.path << " " << c.expected;
    }
    // The reason quotes the expected serial exactly as configured, whereas the mismatch sentence
    // shows its normalised form, SLES-01234.
    EXPECT_EQ(validate_disc_image(noserial, "SLES_012.34").reason,
              "The disc header is readable, but it does not contain the expected game ID SLES_012.34 in the early "
              "disc metadata.");
}

TEST_F(DiscFixture, SerialListJudgesDiscsOutsideTheRoster) {
    // These paths need no files behind them; they only place the discs made below outside the
    // roster. With an empty expected serial, the list alone can refuse a disc.
    g_disc_metadata_roster = {dir / "set/1.cue", dir / "set/2.cue"};
    g_disc_serials = {"SLUS-00001", "SLUS-00002"};
    // No serial in SYSTEM.CNF, but the volume id carries the second listed serial: rescued by the list.
    const fs::path rescued = disc("r.iso", "", "SLUS_000.02");
    EXPECT_TRUE(validate_disc_image(rescued, "").ok);
    const fs::path other = disc("o.iso", "SCES_123.45");
    const DiscValidation v = validate_disc_image(other, "");
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.mismatch_sentence, "This disc is SCES-12345. This build needs SLUS-00001, SLUS-00002.");
    // A list with a gap cannot prove that a disc is foreign, so the disc refused a moment ago now
    // passes.
    g_disc_serials = {"SLUS-00001", ""};  // an empty entry: no list verdict
    EXPECT_TRUE(validate_disc_image(other, "").ok);
}

TEST_F(DiscFixture, ContentCheckRunsTheTocStepFirst) {
    const fs::path d = disc("d.cue", "SLUS_000.01");
    std::string digest, error;
    ASSERT_TRUE(KestrivelV4::disc_content_sha256(d, digest, &error)) << error;
    EXPECT_EQ(digest.size(), 64u);
    std::string same;
    // Writing d.cue also made d.bin beside it. The error pointer may be null.
    ASSERT_TRUE(KestrivelV4::disc_content_sha256(dir / "d.bin", same, nullptr));
    EXPECT_EQ(same, digest);  // the cue sheet and its track file give one digest
    // An empty path counts as success with an empty digest. The string still held the digest from
    // the call before, so this also shows that it is cleared.
    EXPECT_TRUE(KestrivelV4::disc_content_sha256("", same, nullptr));
    EXPECT_TRUE(same.empty());

    // The layout fingerprint is read from the disc itself, so the rows meant to match do not
    // depend on a fixed value.
    const KestrivelV4::DiscIdentity id = KestrivelV4::identify_disc(d, "", 0, false, false, nullptr);
    const std::string fp = id.toc_fingerprint, other(64, 'a');
    // Empty lists require nothing, which is why the first row passes with a path that does not
    // exist. Once either list has an entry, an empty or unreadable path is refused with the
    // sentence for the check that could not be made.
    struct Case {
        std::vector<std::string> hashes, fps;
        fs::path path;
        bool ok;
        std::string error;
    } cases[] = {
        {{}, {}, "/no/such.cue", true, ""},
        {{digest}, {fp}, d, true, ""},
        {{},
         {other},
         d,
         false,
         "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods."},
        // The layout is refused before any digest is taken.
        {{other},
         {other},
         d,
         false,
         "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods."},
        {{other},
         {fp},
         d,
         false,
         "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " + digest},
        {{},
         {fp},
         "",
         false,
         "Cannot verify the required original disc layout. Select the original supported disc image."},
        {{digest},
         {},
         "",
         false,
         "Cannot verify the required original disc. Select the original supported disc image."},
        {{digest},
         {},
         dir / "missing.iso",
         false,
         "Cannot verify the required original disc. cannot fingerprint image: " + (dir / "missing.iso").string()},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(KestrivelV4::required_disc_content_matches(c.path, c.hashes, &err, c.fps), c.ok) << c.error;
        // Compared for passing rows too: success must leave the error text empty.
        EXPECT_EQ(err, c.error);
    }
}

TEST_F(DiscFixture, NetplayExpectationPerDisc) {
    g_netplay_disc_expect.required_disc_fp = "title";
    g_netplay_disc_expect.required_tracks = 2;
    g_disc_metadata_roster = {"/set/1.cue", "/set/2.cue"};
    // Runs parallel to the roster. An empty entry, like a disc outside the roster, falls back to
    // the title's own fingerprint.
    g_disc_netplay_fps = {"", "second"};
    EXPECT_EQ(netplay_expect_for_disc("/set/1.cue").required_disc_fp, "title");
    EXPECT_EQ(netplay_expect_for_disc("/set/2.cue").required_disc_fp, "second");
    EXPECT_EQ(netplay_expect_for_disc("/elsewhere/x.cue").required_disc_fp, "title");
    // Only the fingerprint is replaced per disc; the track count still comes from the title.
    EXPECT_EQ(netplay_expect_for_disc("/set/2.cue").required_tracks, 2);
}

// Two dumps of one size and layout that hold different programs: the fingerprint a lobby room
// compares tells them apart, as the match's own content check does, so the guest is refused at the
// door; the same dump twice gives the same one.
TEST_F(DiscFixture, TheLobbyFingerprintTellsSameSizeDumpsApart) {
    // File names, sizes and layout are the same for every dump, and only the byte that fills the
    // program differs.
    const auto dump = [&](const std::string& name, uint8_t fill) {
        mkdisc::DiscSpec spec;
        const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\n";
        spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        spec.files.push_back({"SLUS_000.01", std::vector<uint8_t>(4096, fill)});
        std::string error;
        EXPECT_TRUE(mkdisc::write_disc(spec, (dir / name).string(), error)) << error;
        return dir / name;
    };
    const fs::path a = dump("a.cue", 1), b = dump("b.cue", 2), again = dump("again.cue", 1);
    // The premise of the test: if the sizes differed, unequal fingerprints would prove nothing
    // about the contents.
    ASSERT_EQ(fs::file_size(dir / "a.bin"), fs::file_size(dir / "b.bin"));
    g_lnch_netplay_available = true;
    std::string fp[3], layout[3];
    int i = 0;
    for (const fs::path& d : {a, b, again}) {
        DravikLauncherCDiscVerify r{};
        // The fingerprints are read from globals that the next call sets again, so they are copied
        // out before the loop goes on.
        zq_disc_verify(d.string().c_str(), &r);
        fp[i] = g_lnch_session_disc_fp;
        layout[i++] = g_session_disc_fp;
    }
    g_lnch_netplay_available = false;
    EXPECT_EQ(layout[0], layout[1]);  // the track layout alone cannot tell them apart
    // Also guards the comparisons below, since two empty strings would count as equal
    // fingerprints.
    EXPECT_EQ(fp[0].size(), 64u);
    EXPECT_NE(fp[0], fp[1]);
    EXPECT_EQ(fp[0], fp[2]);
}

TEST_F(DiscFixture, OtherProgramsDiscs) {
    g_disc_metadata_roster = {"/set/1.cue", "/set/2.cue"};
    g_disc_serials = {"SLUS-00001", "SLUS-00002"};
    EXPECT_FALSE(disc_belongs_to_other_program("/set/2.cue"));  // no program discs: never
    // Positions count from 1, so this program runs the first disc only and the second belongs to
    // another.
    g_program_discs = {1};
    EXPECT_TRUE(disc_belongs_to_other_program("/set/2.cue"));
    EXPECT_FALSE(disc_belongs_to_other_program("/set/1.cue"));
    // These two images are outside the roster, so their serials decide: SLUS_000.02 is the second
    // entry of the list, SLUS_000.01 this program's own.
    EXPECT_TRUE(disc_belongs_to_other_program(disc("copy.iso", "SLUS_000.02")));
    EXPECT_FALSE(disc_belongs_to_other_program(disc("mine.iso", "SLUS_000.01")));
}

// The second argument is the default that replaces a refused code. The rows stand at the edges: 26
// and 111 are kept while 27 and 112 are not, and 1000 is refused while 1001 is kept.
TEST(HotkeyPads, CodeRule) {
    struct Case {
        long code;
        unsigned kept;
    } cases[] = {{0, 0},     {1, 1},      {26, 26},     {27, 1272},   {100, 100},
                 {111, 111}, {112, 1272}, {1000, 1272}, {1001, 1001}, {1272, 1272}};
    for (const Case& c : cases) EXPECT_EQ(hotkey_pad_code(c.code, 1272), c.kept) << c.code;
}

// The settings file of the user folder laid over the title's values.
class SettingsFixture : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    StartOptions options;
    void SetUp() override {
        // Makes settings.toml in the temporary folder the one that is read, in place of the user's
        // own.
        run_folders_set_data_dir(dir.path());
        g_headless = 1;
        // The run state and the two values below are globals that applying settings can change, so
        // each test starts from known ones.
        g_run = HostRunState{};
        g_fov_scale = 1.0;
        g_hotkey_pad_rewind = 1272;
    }
    // Runs before the TempDir member is destroyed, so the global does not keep naming a deleted
    // folder.
    void TearDown() override { run_folders_set_data_dir({}); }
    // Writes the file and applies it at once; -1 means that start-up goes on. A failed check here
    // leaves only this helper, not the test that called it.
    void settings(const std::string& text) {
        testsupport::write_text(dir / "settings.toml", text);
        ASSERT_EQ(apply_user_settings(options), -1);
    }
};

TEST_F(SettingsFixture, FovScaleBounds) {
    struct Case {
        const char* value;
        double scale;
    } cases[] = {{"0", 1.0}, {"-1", 1.0}, {"inf", 1.0}, {"8.01", 1.0}, {"8", 8.0}, {"0.5", 0.5}};
    for (const Case& c : cases) {
        // Put back for every row, since a refused value leaves the current scale as it is. The
        // upper bound is inclusive and nothing is clamped: 8 is taken, while 8.01 gives 1.0 and
        // not 8.
        g_fov_scale = 1.0;
        settings(std::string("[video]\nfov_scale = ") + c.value + "\n");
        EXPECT_DOUBLE_EQ(g_fov_scale, c.scale) << c.value;
    }
}

// The file goes by the same rule as hotkey_pad_code: 27 and 1000 give the default 1272, while 0 is
// a valid choice and is kept.
TEST_F(SettingsFixture, RewindPadFallsBackToItsDefault) {
    struct Case {
        const char* value;
        unsigned pad;
    } cases[] = {{"27", 1272}, {"1000", 1272}, {"0", 0}, {"1272", 1272}, {"5", 5}};
    for (const Case& c : cases) {
        settings(std::string("[hotkeys]\nrewind_pad = ") + c.value + "\n");
        EXPECT_EQ(g_hotkey_pad_rewind, c.pad) << c.value;
    }
}

TEST_F(SettingsFixture, MemcardDirReplacesTheSettingsCards) {
    // A relative folder is placed under the data folder and created there. The card named in the
    // settings is then dropped, which the empty card path shows.
    options.memcard_dir = "cards";
    settings("[memcard]\ncard1 = \"elsewhere/a.mcd\"\n");
    EXPECT_EQ(g_run.memcard_dir, dir / "cards");
    EXPECT_TRUE(fs::is_directory(dir / "cards"));
    EXPECT_TRUE(g_run.card_path[0].empty());
}

}  // namespace

namespace {

// The [runtime] cards folder of game.toml follows the data folder when it lies inside the install root.
TEST(ConfigPush, MemcardDirFollowsTheDataFolder) {
    testsupport::TempDir dir;
    // The relative folder lies inside the install root and moves to data/cards/slot; the absolute
    // one lies outside and stays as written.
    struct Case {
        std::string configured;
        fs::path expected;
    } cases[] = {
        {"cards/slot", dir / "data/cards/slot"},
        {"/elsewhere/cards", "/elsewhere/cards"},
    };
    for (const Case& c : cases) {
        testsupport::write_text(dir / "game.toml",
                                "[game]\nname = \"Demo\"\nexe = \"GAME.EXE\"\nload_address = \"80010000\"\ntext_size = "
                                "\"1000\"\n[runtime]\nmemcard_dir = \"" +
                                    c.configured + "\"\n[recompiler]\nseeds = \"s.txt\"\n");
        // The global keeps only a pointer into this string, so it is set back to null before the
        // string ends with the loop pass.
        const std::string config = (dir / "game.toml").string();
        g_active_config_path = config.c_str();
        run_folders_set_data_dir(dir / "data");
        StartOptions options;
        options.data_dir = "data";
        // Cleared for each row so that a folder left by the row before cannot satisfy the check.
        g_run = HostRunState{};
        EXPECT_EQ(push_game_config(nullptr, options), -1);
        EXPECT_EQ(g_run.memcard_dir, c.expected) << c.configured;
        g_active_config_path = nullptr;
        run_folders_set_data_dir({});
    }
}

}  // namespace
