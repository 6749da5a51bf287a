/*
 * Checks the cue sheet parser by writing small sheets into a temporary folder and comparing the
 * parsed result with expected values. parse_text() is the usual way in: it places a file named
 * x.bin beside the sheet, so a case chooses whether its FILE entry exists by the name it uses.
 * Most tests walk a table of cases with a fresh folder for each, and SCOPED_TRACE puts the case
 * label in a failure. The last tests cover path lookup and extension matching, which the parser's
 * callers can use directly.
 */
#include "psx/cue_sheet.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using KestrivelV4::CueSheet;
using KestrivelV4::CueTrack;
using KestrivelV4::parse_cue_sheet;

namespace {

// x.bin has to be there before parsing so that sheets naming it can be usable. text is a
// std::string, so sheets with embedded NUL bytes reach the disk whole.
CueSheet parse_text(const testsupport::TempDir& dir, const std::string& text) {
    testsupport::write_text(dir / "x.bin", "data");
    testsupport::write_text(dir / "disc.cue", text);
    return parse_cue_sheet(dir / "disc.cue");
}

// name and is_binary are not checked when files is 0, as there is no entry to compare. usable is
// apart from is_binary: a BINARY line naming a missing file is binary but not usable.
struct FileCase {
    const char* label;
    const char* text;
    std::size_t files;
    const char* name;  // of the first entry
    bool is_binary;
    bool usable;
};

TEST(CueSheetFiles, FileLinesAreRecognisedAsWritten) {
    const FileCase cases[] = {
        {"plain", "FILE \"x.bin\" BINARY\n", 1, "x.bin", true, true},
        {"lower case line", "file \"x.bin\" binary\n", 1, "x.bin", true, true},
        {"inside a REM", "REM FILE \"x.bin\" BINARY\n", 1, "x.bin", true, true},
        {"unquoted", "FILE x.bin BINARY\n", 1, "x.bin", true, true},
        {"motorola", "FILE \"x.bin\" MOTOROLA\n", 1, "x.bin", false, false},
        {"wave", "FILE \"x.bin\" WAVE\n", 1, "x.bin", false, false},
        {"binary prefix only", "FILE \"x.bin\" BINARYX\n", 1, "x.bin", false, false},
        {"missing file", "FILE \"gone.bin\" BINARY\n", 1, "gone.bin", true, false},
        {"spaces and parentheses", "FILE \"My Game (Track 1).bin\" BINARY\n", 1, "My Game (Track 1).bin", true, false},
        {"empty quotes", "FILE \"\" BINARY\n", 0, "", false, false},
        {"unclosed quote", "FILE \"x.bin BINARY\n", 0, "", false, false},
        {"no name", "FILE\n", 0, "", false, false},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TempDir dir;
        const CueSheet sheet = parse_text(dir, c.text);
        // Expected even for sheets that yield no file entry: opened tells that the sheet was read,
        // not that its lines made sense.
        EXPECT_TRUE(sheet.opened);
        // Must be an ASSERT, since files[0] is read below; a wrong count ends the whole test and
        // not just this case.
        ASSERT_EQ(sheet.files.size(), c.files);
        EXPECT_EQ(sheet.usable(), c.usable);
        if (c.files == 0) continue;
        EXPECT_EQ(sheet.files[0].name, c.name);
        EXPECT_EQ(sheet.files[0].is_binary, c.is_binary);
        // Holds because every case that gets here has exactly one entry.
        EXPECT_EQ(sheet.has_non_binary_file(), !c.is_binary);
    }
}

// With no tracks the data file index falls back to 0, so that value alone does not prove a data
// track exists.
TEST(CueSheetFiles, UnopenableSheetIsEmpty) {
    testsupport::TempDir dir;
    const CueSheet sheet = parse_cue_sheet(dir / "none.cue");
    EXPECT_FALSE(sheet.opened);
    EXPECT_FALSE(sheet.usable());
    EXPECT_EQ(sheet.data_file_index(), 0u);
}

// An empty tracks list means that the sheet must produce no track at all.
struct TrackCase {
    const char* label;
    const char* text;
    std::vector<CueTrack> tracks;
};

// Arguments are positional, with index1 before index0. Positions and gaps are in disc frames, 75
// to the second.
CueTrack track(int number, bool audio, std::size_t file, int index1, int index0, bool has0, int pregap, int postgap,
               int size) {
    CueTrack t;
    t.number = number;
    t.audio = audio;
    t.file_index = file;
    t.index1 = index1;
    t.index0 = index0;
    t.has_index0 = has0;
    t.pregap = pregap;
    t.postgap = postgap;
    t.sector_size = size;
    return t;
}

TEST(CueSheetTracks, TrackTableFollowsTheSheet) {
    // Times become frames: 03:12:20 is (3 * 60 + 12) * 75 + 20 = 14420, and a gap of 00:02:00 is
    // 150. A track appears in the table only once its INDEX 01 is read, which is why a PREGAP
    // after it changes nothing and a POSTGAP after it belongs to that track. MODE2/2324 is
    // expected with sector size 0, and two FILE lines with the same name still count as two files.
    const TrackCase cases[] = {
        {"audio with index 0",
         "FILE \"x.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 03:10:20\n  INDEX 01 03:12:20\n",
         {track(2, true, 0, 14420, 14270, true, 0, 0, 2352)}},
        {"CR LF and no final line end",
         "FILE \"x.bin\" BINARY\r\n TRACK 02 AUDIO\r\n  INDEX 00 03:10:20\r\n  INDEX 01 03:12:20",
         {track(2, true, 0, 14420, 14270, true, 0, 0, 2352)}},
        {"track before any FILE", " TRACK 01 MODE2/2352\n INDEX 01 00:00:00\nFILE \"x.bin\" BINARY\n", {}},
        {"pregap before index 1 counts, after is ignored",
         "FILE \"x.bin\" BINARY\n TRACK 01 MODE1/2048\n PREGAP 00:02:00\n INDEX 01 00:00:00\n PREGAP 00:03:00\n",
         {track(1, false, 0, 0, 0, false, 150, 0, 2048)}},
        {"postgap attaches to the track just completed",
         "FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n POSTGAP 00:02:00\n"
         " TRACK 02 MODE2/2324\n POSTGAP 00:02:00\n INDEX 01 00:10:00\n",
         {track(1, false, 0, 0, 0, false, 0, 150, 2336), track(2, false, 0, 750, 0, false, 0, 0, 0)}},
        {"a FILE line resets the pending track",
         "FILE \"x.bin\" BINARY\n TRACK 01 CDG\nFILE \"x.bin\" BINARY\n INDEX 01 00:00:00\n"
         " TRACK 02 AUDIO\n INDEX 01 00:00:00\n",
         {track(2, true, 1, 0, 0, false, 0, 0, 2352)}},
        {"index after index 1 is ignored",
         "FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:01\n INDEX 01 00:00:05\n",
         {track(1, false, 0, 1, 0, false, 0, 0, 2352)}},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TempDir dir;
        const CueSheet sheet = parse_text(dir, c.text);
        // Guards the indexing below, which trusts both lists to be equally long.
        ASSERT_EQ(sheet.tracks.size(), c.tracks.size());
        for (std::size_t i = 0; i < c.tracks.size(); ++i) {
            const CueTrack& got = sheet.tracks[i];
            const CueTrack& want = c.tracks[i];
            EXPECT_EQ(got.number, want.number);
            EXPECT_EQ(got.audio, want.audio);
            EXPECT_EQ(got.file_index, want.file_index);
            EXPECT_EQ(got.index1, want.index1);
            EXPECT_EQ(got.index0, want.index0);
            EXPECT_EQ(got.has_index0, want.has_index0);
            EXPECT_EQ(got.pregap, want.pregap);
            EXPECT_EQ(got.postgap, want.postgap);
            EXPECT_EQ(got.sector_size, want.sector_size);
        }
    }
}

// The first file holds only audio, so the index must skip to the second. a.bin is never created,
// which shows that the lookup does not depend on every file being present.
TEST(CueSheetTracks, DataFileIndexIsTheFirstDataTrack) {
    testsupport::TempDir dir;
    const CueSheet sheet = parse_text(dir,
                                      "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"
                                      "FILE \"x.bin\" BINARY\n TRACK 02 MODE2/2352\n INDEX 01 00:00:00\n");
    EXPECT_EQ(sheet.data_file_index(), 1u);
}

// Sheets no disc could mean: the parser still reads them as written, and names the first line
// that is wrong and why, so the caller refuses them instead of guessing.
TEST(CueSheetProblems, BrokenSheetsNameTheirLineAndReason) {
    const std::string head = "FILE \"x.bin\" BINARY\n";
    std::string many = head;
    for (int i = 1; i <= 120; ++i) many += "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
    // The length is given because the text holds NUL bytes, which would otherwise end it early.
    // The literal is split after \xFE since the F that follows would be read as another hex digit.
    const std::string utf16("\xFF\xFE" "F\0I\0L\0E\0", 10);
    // Messages are compared in full, so a change of wording in the parser has to be repeated here.
    // Times are quoted back as parsed numbers without padding: -1:00:00 is reported as -1:0:0.
    const struct {
        const char* label;
        std::string text;
        std::string problem;  // empty for a sound sheet
    } cases[] = {
        {"sound", head + "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", ""},
        {"no TRACK", head, "the sheet has no TRACK line"},
        {"no INDEX", head + "TRACK 01 MODE2/2352\n", "line 2: TRACK 1 has no INDEX 01"},
        {"INDEX 99:99:99", head + "TRACK 01 MODE2/2352\nINDEX 01 99:99:99\n",
         "line 3: INDEX time 99:99:99 is not a disc position (minutes 0-99, seconds 0-59, frames 0-74)"},
        {"negative INDEX", head + "TRACK 01 MODE2/2352\nINDEX 01 -1:00:00\n",
         "line 3: INDEX time -1:0:0 is not a disc position (minutes 0-99, seconds 0-59, frames 0-74)"},
        {"INDEX without a time", head + "TRACK 01 MODE2/2352\nINDEX 01\n",
         "line 3: INDEX needs a number and a time mm:ss:ff"},
        {"MODE9", head + "TRACK 01 MODE9\nINDEX 01 00:00:00\n", "line 2: unknown TRACK mode MODE9"},
        {"track 0", head + "TRACK 00 MODE2/2352\nINDEX 01 00:00:00\n", "line 2: TRACK number 0 is outside 1..99"},
        {"120 tracks", many, "line 200: more than 99 tracks"},
        {"UTF-16", utf16, "line 1: the sheet is UTF-16 text; save it as plain (UTF-8 or ASCII) text"},
        {"open quote", "FILE \"x.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
         "line 1: FILE has an opening quote without a closing one"},
        {"TRACK before FILE", "TRACK 01 MODE2/2352\n" + head + "INDEX 01 00:00:00\n", "line 1: TRACK before any FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TempDir dir;
        EXPECT_EQ(parse_text(dir, c.text).first_problem(), c.problem);
    }
    // A sheet too long to be one is not read, and says why.
    testsupport::TempDir dir;
    // One byte above the limit. The problem has no line prefix because no line was parsed.
    const CueSheet big = parse_text(dir, std::string(KestrivelV4::kMaxCueSheetBytes + 1, '#'));
    EXPECT_FALSE(big.opened);
    EXPECT_EQ(big.first_problem(), "is larger than 65536 bytes");
    // A sheet that cannot be opened reports no problem text, so an empty first_problem() does not
    // by itself mean a good sheet; opened has to be checked too.
    EXPECT_EQ(parse_cue_sheet(dir / "none.cue").first_problem(), "");
}

TEST(CueSheetPaths, NamesResolveAgainstTheSheetFolder) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    testsupport::write_text(dir / "sub" / "track.bin", "x");
    testsupport::write_text(dir / "game.bin", "x");
    using KestrivelV4::resolve_cue_relative_file;
    // Case differs from the file on disk: the existing file wins.
    EXPECT_EQ(resolve_cue_relative_file(dir.path(), "GAME.BIN"), dir / "game.bin");
    // Backslashes work as folder separators, and the match ignores case inside subfolders as well.
    EXPECT_EQ(resolve_cue_relative_file(dir.path(), "sub\\TRACK.BIN"), dir / "sub" / "track.bin");
    // With no match on disk the path is still returned, with separators converted and the name as
    // given, so a caller can report what is missing.
    EXPECT_EQ(resolve_cue_relative_file(dir.path(), "sub\\none.bin"), dir / "sub" / "none.bin");
    // An absolute path is not joined to the sheet folder.
    EXPECT_EQ(resolve_cue_relative_file(dir.path(), "/abs/x.bin"), std::filesystem::path("/abs/x.bin"));

    testsupport::write_text(dir / "DISC.CUE", "FILE \"GAME.BIN\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    const CueSheet sheet = parse_cue_sheet(dir / "DISC.CUE");
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_TRUE(sheet.files[0].exists);
    // The entry keeps the spelling of the sheet even though the file found on disk is game.bin.
    EXPECT_EQ(sheet.files[0].name, "GAME.BIN");
    EXPECT_TRUE(sheet.usable());
}

// Only the last extension counts, so game.cue.bak does not match, and a name that is nothing but
// .cue has no extension, as in std::filesystem.
TEST(CueSheetPaths, ExtensionComparisonIgnoresCase) {
    using KestrivelV4::path_has_extension_ci;
    EXPECT_TRUE(path_has_extension_ci("/a/GAME.CUE", ".cue"));
    EXPECT_TRUE(path_has_extension_ci("game.cue", ".CUE"));
    EXPECT_FALSE(path_has_extension_ci("game.cue.bak", ".cue"));
    EXPECT_FALSE(path_has_extension_ci(".cue", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game.cuex", ".cue"));
}

}  // namespace
