/*
 * Checks how a path chosen by the user is turned into the one to mount. Each test lays out small
 * files in a temporary folder, calls resolve_disc_path and compares the mount path, data path,
 * flags, note and fault it is interested in. Track files may be swapped for the sheet that names
 * them, and a sheet may give way to a data file when it is not usable. The track files hold a
 * single byte, so the outcomes rest on names, sheet text and which files exist.
 */
#include "psx/disc_path.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using KestrivelV4::DiscPathFault;
using KestrivelV4::resolve_disc_path;

namespace {

// One FILE per track, so the sheet is the sole link between the three files.
const char kThreeTracks[] =
    "FILE \"g (Track 1).bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
    "FILE \"g (Track 2).bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n"
    "FILE \"g (Track 3).bin\" BINARY\n TRACK 03 AUDIO\n INDEX 01 00:00:00\n";

void touch(const fs::path& p) { testsupport::write_text(p, "x"); }

TEST(DiscPath, TrackFileIsReplacedByItsCue) {
    testsupport::TempDir dir;
    for (int i = 1; i <= 3; ++i) touch(dir / ("g (Track " + std::to_string(i) + ").bin"));
    testsupport::write_text(dir / "g.cue", kThreeTracks);
    // The choice is a track file, yet the sheet is mounted. data_path still points to the file
    // with the data track, so the two paths differ here.
    const auto r = resolve_disc_path(dir / "g (Track 1).bin");
    EXPECT_EQ(r.mount_path, dir / "g.cue");
    EXPECT_EQ(r.data_path, dir / "g (Track 1).bin");
    EXPECT_TRUE(r.uses_cue);
    EXPECT_TRUE(r.bin_replaced_by_cue);
    EXPECT_FALSE(r.cue_fallback);
    EXPECT_EQ(r.note,
              "Mounting \"g.cue\" instead of \"g (Track 1).bin\" so the disc's 3 tracks (including CD audio) are "
              "available.");
}

TEST(DiscPath, OwningSheetIsFoundByContentNotStem) {
    testsupport::TempDir dir;
    touch(dir / "game.BIN");
    touch(dir / "other.bin");
    // This sheet shares the stem of game.BIN but names another file, so picking by stem would
    // mount the wrong disc. real.cue is the one that names it.
    testsupport::write_text(dir / "game.cue", "FILE \"other.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    testsupport::write_text(dir / "real.cue", "FILE \"GAME.BIN\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "game.BIN");
    EXPECT_EQ(r.mount_path, dir / "real.cue");
    EXPECT_TRUE(r.bin_replaced_by_cue);
    EXPECT_EQ(r.note, "");  // a one-track sheet is mounted silently
}

TEST(DiscPath, FilesMountedUnchanged) {
    testsupport::TempDir dir;
    touch(dir / "a.iso");
    touch(dir / "b.CHD");
    touch(dir / "c.txt");
    touch(dir / "w.bin");
    // The only sheet naming w.bin is unusable (WAVE audio), so w.bin stays as chosen.
    testsupport::write_text(dir / "w.cue",
                            "FILE \"w.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                            "FILE \"w.wav\" WAVE\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n");
    // missing.img is not created: a path that does not exist is handed back unchanged as well,
    // without a note.
    for (const char* name : {"a.iso", "b.CHD", "c.txt", "w.bin", "missing.img"}) {
        SCOPED_TRACE(name);
        const auto r = resolve_disc_path(dir / name);
        EXPECT_EQ(r.mount_path, dir / name);
        EXPECT_EQ(r.data_path, dir / name);
        EXPECT_FALSE(r.uses_cue);
        EXPECT_FALSE(r.bin_replaced_by_cue);
        EXPECT_EQ(r.note, "");
    }
    // An empty path must stay empty; made absolute like other relative paths, it could turn into
    // the current folder.
    const auto empty = resolve_disc_path("");
    EXPECT_TRUE(empty.requested_path.empty());
    EXPECT_TRUE(empty.mount_path.empty());
    EXPECT_TRUE(empty.data_path.empty());

    // Relative paths are made absolute.
    const auto rel = resolve_disc_path("some/where.iso");
    EXPECT_TRUE(rel.requested_path.is_absolute());
}

struct CueCase {
    const char* label;
    const char* text;
    std::vector<const char*> present;
    const char* mounted;  // file name mounted
    bool fallback;
    const char* note;
    // Rows that leave this out expect no fault, including those that fall back: a fallback
    // explains itself in the note but is not a fault.
    DiscPathFault fault = DiscPathFault::none;
};

TEST(DiscPath, CueSheetsFallBackOrExplain) {
    // An unusable sheet gives way to a data file it names that exists (d.bin) or, naming none, to
    // an image with the sheet's stem (g.iso). With neither, the sheet stays the mount path and the
    // fault tells why. In the WAVE row a.wav is present, so the format is what gets reported, not
    // a missing file.
    const CueCase cases[] = {
        {"usable", "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", {"d.bin"}, "g.cue", false, ""},
        {"audio file missing",
         "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
         "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n",
         {"d.bin"},
         "d.bin",
         true,
         "The cue sheet \"g.cue\" does not resolve to a usable BINARY payload; falling back to \"d.bin\". CD audio "
         "tracks described by the cue will not be available."},
        {"all WAVE",
         "FILE \"a.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
         {"a.wav"},
         "g.cue",
         false,
         "The cue sheet \"g.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted.",
         DiscPathFault::payload_not_binary},
        {"no FILE, sibling image",
         "REM nothing\n",
         {"g.iso"},
         "g.iso",
         true,
         "The cue sheet \"g.cue\" does not resolve to a usable BINARY payload; falling back to \"g.iso\". CD audio "
         "tracks described by the cue will not be available."},
        {"no FILE",
         "REM nothing\n",
         {},
         "g.cue",
         false,
         "The cue sheet \"g.cue\" names no FILE.",
         DiscPathFault::no_file},
        {"two missing",
         "FILE \"one.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
         "FILE \"two (x).bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n",
         {},
         "g.cue",
         false,
         "The cue sheet \"g.cue\" references files that are not next to it: \"one.bin\", \"two (x).bin\".",
         DiscPathFault::tracks_missing},
    };
    for (const CueCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each row, or a d.bin or g.iso left by an earlier row could serve as a
        // fallback and hide a fault.
        testsupport::TempDir dir;
        for (const char* p : c.present) touch(dir / p);
        testsupport::write_text(dir / "g.cue", c.text);
        const auto r = resolve_disc_path(dir / "g.cue");
        EXPECT_EQ(r.mount_path, dir / c.mounted);
        EXPECT_EQ(r.cue_fallback, c.fallback);
        EXPECT_EQ(r.note, c.note);
        EXPECT_EQ(r.fault, c.fault);
    }
    // A sheet gone from its place (moved or deleted) is told from one that is there but cannot be read.
    testsupport::TempDir dir;
    // A folder with a sheet's name exists but cannot be read as text, which gives sheet_broken
    // instead of sheet_missing.
    fs::create_directories(dir / "folder.cue");
    const struct {
        const char* name;
        DiscPathFault fault;
        const char* note;
    } unread[] = {
        {"none.cue", DiscPathFault::sheet_missing,
         "The cue sheet \"none.cue\" is not where it was: it has been moved or deleted."},
        {"folder.cue", DiscPathFault::sheet_broken, "The cue sheet \"folder.cue\" is broken (Is a directory)."},
    };
    for (const auto& c : unread) {
        SCOPED_TRACE(c.name);
        const auto r = resolve_disc_path(dir / c.name);
        EXPECT_EQ(r.fault, c.fault);
        EXPECT_EQ(r.note, c.note);
        EXPECT_EQ(r.mount_path, dir / c.name);
    }
}

// A sheet reached through a link (from another folder) finds its tracks beside the sheet itself; a
// missing track is then named with the folder it was looked for in.
TEST(DiscPath, ASheetThroughALinkFindsItsTracksBesideItself) {
    const char* sheet = "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n";
    // The second row puts the track where the link is, to show that the link's own folder does not
    // make the sheet usable.
    const struct {
        const char* label;
        bool track_beside_sheet, track_beside_link;
        bool usable;
    } cases[] = {
        {"track beside the sheet", true, false, true},
        {"track beside the link only", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TempDir dir;
        fs::create_directories(dir / "real");
        fs::create_directories(dir / "links");
        testsupport::write_text(dir / "real/g.cue", sheet);
        if (c.track_beside_sheet) touch(dir / "real/d.bin");
        if (c.track_beside_link) touch(dir / "links/d.bin");
        // The link has the same file name as the sheet, so the two differ in their folder alone.
        fs::create_symlink(dir / "real/g.cue", dir / "links/g.cue");
        const auto r = resolve_disc_path(dir / "links/g.cue");
        EXPECT_EQ(r.uses_cue, c.usable);
        if (c.usable) {
            // Both sides are made canonical because the same file can be spelled through the
            // link's folder or through the real one.
            EXPECT_EQ(fs::canonical(r.data_path), fs::canonical(dir / "real/d.bin"));
            EXPECT_EQ(r.note, "");
        } else {
            // The folder is named here, unlike in the note for a sheet opened directly, since
            // "next to it" would otherwise point the user to the link's folder.
            EXPECT_EQ(r.note, "The cue sheet \"g.cue\" references files that are not next to it (in " +
                                  fs::canonical(dir / "real").string() + "): \"d.bin\".");
        }
    }
}

}  // namespace
