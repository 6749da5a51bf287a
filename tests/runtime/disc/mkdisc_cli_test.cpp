// The mkdisc command line, as later disc tests and developers use it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "psx/iso_reader.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The arguments go through a shell, so paths need their own quotes. The result is the status from
// std::system, not a plain exit code, so callers compare it only with zero.
int run(const std::string& args) {
    const std::string cmd = testsupport::build_path("tools/mkdisc").string() + " " + args + " 2>/dev/null";
    return std::system(cmd.c_str());
}

TEST(MkdiscCli, SplitTracksWithGapsOpenAsOneDisc) {
    testsupport::TempDir dir;
    // Ten sectors and 5 bytes of sound take up 11 sectors on the disc.
    testsupport::write_file(dir / "tone.pcm", std::vector<uint8_t>(2352 * 10 + 5, 9));
    std::filesystem::create_directories(dir / "root" / "DATA");
    testsupport::write_text(dir / "root" / "SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\n");
    testsupport::write_text(dir / "root" / "DATA" / "a.txt", "abc");
    const std::string out = (dir / "g.cue").string();
    // Gap options come before the audio track they shape: track 2 gets 30 stored pregap sectors,
    // track 3 none stored and 150 unstored.
    ASSERT_EQ(run("--root '" + (dir / "root").string() + "' --volume-id 'MY DISC' --min-sectors 200 --postgap 10 " +
                  "--index0 30 --audio '" + (dir / "tone.pcm").string() + "' --index0 0 --pregap 150 " +
                  "--audio-sectors 20 --split '" + out + "'"),
              0);
    EXPECT_TRUE(fs::exists(dir / "g (Track 01).bin"));
    EXPECT_TRUE(fs::exists(dir / "g (Track 03).bin"));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(out));
    // The space is dropped from the volume ID.
    EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    ASSERT_EQ(r.TrackCount(), 3);
    // 200 data sectors, a 10-sector postgap, 30 stored pregap sectors + 11 audio, 150 unstored, 20 audio.
    EXPECT_EQ(r.TrackPregapLBA(2), 210u);
    EXPECT_EQ(r.TrackStartLBA(2), 240u);
    EXPECT_EQ(r.TrackPregapLBA(3), 251u);
    EXPECT_EQ(r.TrackStartLBA(3), 401u);
    EXPECT_EQ(r.GetSectorCount(), 421u);
    PS1::ISOFileEntry e;
    EXPECT_TRUE(r.FindFile("DATA/A.TXT", e));
    EXPECT_EQ(e.size, 3u);
}

// Refusals cover no arguments, audio in an .iso, a count that is not a number, an output type it
// does not take and an unreadable input file. Asking for help counts as success.
TEST(MkdiscCli, RefusesBadCommandLines) {
    testsupport::TempDir dir;
    EXPECT_NE(run(""), 0);
    EXPECT_NE(run("--audio-sectors 5 '" + (dir / "x.iso").string() + "'"), 0);
    EXPECT_NE(run("--min-sectors many '" + (dir / "x.iso").string() + "'"), 0);
    EXPECT_NE(run("'" + (dir / "x.wav").string() + "'"), 0);
    EXPECT_NE(run("--file NAME=/nonexistent '" + (dir / "x.iso").string() + "'"), 0);
    EXPECT_EQ(run("--help"), 0);
}

}  // namespace
