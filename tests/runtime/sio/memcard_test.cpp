// Card images and their files: fresh cards, extension data, refusals, replays, summaries, rebinding.
#include "psx/memcard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Frame n covers bytes n * 128 up to (n + 1) * 128, so frame 2 is bytes 256 to 383. The range is
// not checked: the card must hold at least (n + 1) * 128 bytes.
Bytes frame(const Bytes& card, int n) { return Bytes(card.begin() + n * 128, card.begin() + (n + 1) * 128); }

Bytes formatted() {
    Bytes img(kMemcardSize);
    memcard_format(img.data());
    return img;
}

// Gives each test its own folder. File names count cards from 1 while the memcard calls count
// slots from 0, so card(1) is the file of slot 0. A test writes its files before memcard_init when
// it wants them found at the start.
class Memcard : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fs::path card(int n) const { return dir / ("card" + std::to_string(n) + ".mcd"); }
    // Replay state and the codec belong to the process, not to the fixture, so a test that left
    // one set would change the tests after it. Ending a replay here also covers a test that
    // stopped at a failed ASSERT between begin and end.
    void TearDown() override {
        memcard_replay_end();
        memcard_set_extension_codec(nullptr, nullptr);
    }
    // Sector 0x40 starts at byte 0x40 * 128 = 0x2000, just past the 64 frames that formatting lays
    // out, so the directory stays as it was. Only the image in memory changes; the file follows at
    // a flush. A failed ASSERT leaves this helper alone, and the calling test runs on.
    static void write_one(int slot, uint8_t fill) {
        const Bytes s(128, fill);
        ASSERT_EQ(memcard_write_sector(slot, 0x40, s.data()), 0);
    }
};

TEST_F(Memcard, StartupCreatesFormattedCards) {
    const fs::path nested = dir / "a" / "b";
    // Neither level of the nested folder exists yet, so the start has to create both before it can
    // write the cards.
    memcard_init(nested.c_str());
    for (int n : {1, 2}) {
        const Bytes c = testsupport::read_file(nested / ("card" + std::to_string(n) + ".mcd"));
        ASSERT_EQ(c.size(), kMemcardSize);
        Bytes f0(128, 0x00);
        // The last byte of a frame is the XOR of the 127 before it: 0x4D ^ 0x43 = 0x0E here, and
        // 0xA0 ^ 0xFF ^ 0xFF = 0xA0 in the directory frames below. The six 0xFF bytes of frames 16
        // to 35 cancel out and leave 0.
        f0[0] = 'M', f0[1] = 'C', f0[127] = 0x0E;
        EXPECT_EQ(frame(c, 0), f0);
        Bytes f1(128, 0x00);
        f1[0] = 0xA0, f1[8] = 0xFF, f1[9] = 0xFF, f1[127] = 0xA0;
        for (int i = 1; i <= 15; ++i) EXPECT_EQ(frame(c, i), f1) << "frame " << i;
        Bytes f16(128, 0x00);
        for (int i : {0, 1, 2, 3, 8, 9}) f16[i] = 0xFF;
        for (int i = 16; i <= 35; ++i) EXPECT_EQ(frame(c, i), f16) << "frame " << i;
        EXPECT_EQ(frame(c, 40), Bytes(128, 0x00));
        EXPECT_EQ(frame(c, 63), frame(c, 0));
        EXPECT_EQ(Bytes(c.begin() + 0x2000, c.end()), Bytes(kMemcardSize - 0x2000, 0xFF));
        EXPECT_EQ(memcard_is_present(n - 1), 1);
    }
}

TEST_F(Memcard, OneExtraByteSurvivesAFlush) {
    Bytes file = formatted();
    // A single byte past the image counts as extension data: the flush has to carry it over
    // unchanged although no codec is set.
    file.push_back(0x5A);
    testsupport::write_file(card(1), file);
    memcard_init(dir.path().c_str());
    write_one(0, 0x11);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), 0);
    const Bytes after = testsupport::read_file(card(1));
    ASSERT_EQ(after.size(), kMemcardSize + 1);
    EXPECT_EQ(after.back(), 0x5A);
    EXPECT_EQ(after[0x40 * 128], 0x11);
}

TEST_F(Memcard, OversizedFileIsUsedButNeverRewritten) {
    Bytes file = formatted();
    // Only the appended bytes become 0x33, so the image at the front is still a good card. The
    // total is one byte more than two whole images.
    file.resize(2 * kMemcardSize + 1, 0x33);
    testsupport::write_file(card(1), file);
    testing::internal::CaptureStderr();
    memcard_init(dir.path().c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(card(1).string()), std::string::npos) << err;
    EXPECT_EQ(memcard_is_present(0), 1);
    // Two rounds show that the refusal lasts: the first one must not clear it. The fills 0 and 1
    // each differ from what the sector held, so there is a real change to flush both times.
    for (int i = 0; i < 2; ++i) {
        write_one(0, static_cast<uint8_t>(i));
        memcard_flush(0);
        EXPECT_EQ(memcard_last_flush_result(0), -2);
    }
    EXPECT_EQ(testsupport::read_file(card(1)), file);
}

TEST_F(Memcard, ShortFileLeavesTheSlotEmptyAndTheFileAlone) {
    const Bytes file(1000, 0x42);
    testsupport::write_file(card(1), file);
    testing::internal::CaptureStderr();
    memcard_init(dir.path().c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(card(1).string()), std::string::npos) << err;
    EXPECT_EQ(memcard_is_present(0), 0);
    // With no card in the slot even a sector inside the range is refused, so the flush below has
    // nothing to put over the short file.
    EXPECT_EQ(memcard_write_sector(0, 1, Bytes(128).data()), -1);
    memcard_flush_all();
    EXPECT_EQ(testsupport::read_file(card(1)), file);
    // Slot 1 had no file and got a fresh card, so trouble with one slot does not stop the other.
    EXPECT_EQ(memcard_is_present(1), 1);
}

TEST_F(Memcard, FilesThatCannotBeReadAreNeverReplaced) {
    // Neither a FIFO (which would block the start) nor an unreadable card is opened or recreated.
    ASSERT_EQ(mkfifo(card(1).c_str(), 0600), 0);
    testsupport::write_file(card(2), formatted());
    // Mode 0200 leaves the owner write access only: replacing the card would be possible, reading
    // it is not.
    chmod(card(2).c_str(), 0200);
    const bool root = geteuid() == 0;  // root reads any file
    testing::internal::CaptureStderr();
    memcard_init(dir.path().c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("memory card " + card(1).string() +
                       " cannot be read (is a FIFO, not a regular file); slot 1 "
                       "stays empty and the file is not touched"),
              std::string::npos)
        << err;
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_TRUE(fs::is_fifo(card(1)));
    if (!root) {
        EXPECT_NE(err.find("memory card " + card(2).string() + " cannot be read (Permission denied)"),
                  std::string::npos)
            << err;
        EXPECT_EQ(memcard_is_present(1), 0);
    }
    // Read access has to come back before the contents can be compared, which shows that the start
    // did not format the card anew.
    chmod(card(2).c_str(), 0600);
    EXPECT_EQ(testsupport::read_file(card(2)), formatted());
    MemcardSummary summary;
    // The call itself succeeds and reports the unopened file through file_opened. It must also
    // return at once, since opening a FIFO for reading would wait for a writer.
    EXPECT_EQ(memcard_summary_path(card(1).c_str(), &summary), 0);
    EXPECT_EQ(summary.file_opened, 0);
}

TEST_F(Memcard, ARewrittenCardKeepsItsPermissions) {
    memcard_init(dir.path().c_str());
    // Several modes are tried so that a default mode cannot pass by chance. The low bytes of the
    // modes, 0xA4, 0xA0 and 0x80, differ, so the byte read back tells which round's flush reached
    // the file.
    for (const mode_t mode : {0644, 0640, 0600}) {
        chmod(card(1).c_str(), mode);
        write_one(0, uint8_t(mode));
        memcard_flush(0);
        ASSERT_EQ(memcard_last_flush_result(0), 0);
        struct stat st;
        ASSERT_EQ(stat(card(1).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(testsupport::read_file(card(1))[0x40 * 128], uint8_t(mode));
    }
    // Formatting over a card replaces it whole, keeping its mode too.
    EXPECT_EQ(memcard_format_file(card(1).c_str()), 0);
    EXPECT_EQ(testsupport::read_file(card(1)), formatted());
    struct stat st;
    ASSERT_EQ(stat(card(1).c_str(), &st), 0);
    // 0600 is the mode the last round of the loop left on the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".kestrivel-"), std::string::npos) << e.path();
}

// A card the player keeps elsewhere and links into the card folder (through two links, the last
// one relative) is updated where it lies; the links stay links and no temporary file is left in
// either folder.
TEST_F(Memcard, ACardBehindLinksIsWrittenAtItsTarget) {
    testsupport::TempDir elsewhere;
    fs::create_directories(elsewhere / "saves");
    testsupport::write_file(elsewhere / "saves" / "mine.mcd", formatted());
    // A relative target is resolved from the folder that holds the link, here saves, and not from
    // the card folder or the working directory.
    fs::create_symlink("mine.mcd", elsewhere / "saves" / "current.mcd");
    fs::create_symlink(elsewhere / "saves" / "current.mcd", card(1));
    memcard_init(dir.path().c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    write_one(0, 0x5A);
    memcard_flush(0);
    ASSERT_EQ(memcard_last_flush_result(0), 0);
    // Renaming a new file over the card path itself would have put a regular file in place of the
    // link and left mine.mcd with its old contents.
    EXPECT_TRUE(fs::is_symlink(card(1)));
    EXPECT_TRUE(fs::is_symlink(elsewhere / "saves" / "current.mcd"));
    EXPECT_EQ(testsupport::read_file(elsewhere / "saves" / "mine.mcd")[0x40 * 128], 0x5A);
    for (const fs::path& folder : {dir.path(), elsewhere / "saves"})
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_EQ(e.path().filename().string().find(".kestrivel-"), std::string::npos) << e.path();
}

TEST_F(Memcard, SectorAccessBounds) {
    memcard_init(dir.path().c_str());
    uint8_t buf[128];
    // Sector 1023 is the last one. This read also fills buf before it is handed to the write
    // below.
    EXPECT_EQ(memcard_read_sector(0, 1023, buf), 0);
    EXPECT_EQ(memcard_read_sector(0, 1024, buf), -1);
    EXPECT_EQ(memcard_write_sector(0, 1024, buf), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, buf), -1);
    // A debug read is cut at the end of the image: 4 bytes are left, so 4 of the 100 asked for are
    // returned. Starting exactly at the end gives 0.
    EXPECT_EQ(memcard_debug_read_buffer(0, kMemcardSize - 4, 100, buf), 4u);
    EXPECT_EQ(memcard_debug_read_buffer(0, kMemcardSize, 1, buf), 0u);
}

TEST_F(Memcard, CleanSlotsAreNotWritten) {
    memcard_init(dir.path().c_str());
    // With the file gone, any write would show as a new file. None appears, because nothing has
    // changed since the card was loaded.
    fs::remove(card(1));
    memcard_flush_all();
    EXPECT_FALSE(fs::exists(card(1)));
}

TEST_F(Memcard, ReplayCardsStayInMemory) {
    memcard_init(dir.path().c_str());
    write_one(1, 0x77);  // dirty live card: flushed before the swap
    const Bytes live1 = testsupport::read_file(card(1));
    Bytes images(2 * kMemcardSize, 0xEE);
    // The second argument is a bit mask of slots: 2 is bit 1, so slot 1 gets a replay card and
    // slot 0 counts as empty.
    ASSERT_EQ(memcard_replay_begin(images.data(), 2), 0);
    EXPECT_EQ(testsupport::read_file(card(2))[0x40 * 128], 0x77);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    write_one(1, 0x99);
    memcard_flush_all();
    EXPECT_EQ(testsupport::read_file(card(1)), live1);
    EXPECT_EQ(testsupport::read_file(card(2))[0x40 * 128], 0x77);
    // The folder cannot be changed while a replay holds the slots.
    EXPECT_EQ(memcard_rebind_dir(dir.path().c_str()), -1);
    memcard_replay_end();
    uint8_t s[128];
    ASSERT_EQ(memcard_read_sector(1, 0x40, s), 0);
    // The live image is back: neither the replay's 0xEE fill nor the 0x99 written during it
    // remains.
    EXPECT_EQ(s[0], 0x77);
    // No replay is running now, so these refusals come from the arguments: mask 4 names a slot
    // that does not exist, and mask 1 asks for an image that is not given.
    EXPECT_EQ(memcard_replay_begin(images.data(), 4), -1);
    EXPECT_EQ(memcard_replay_begin(nullptr, 1), -1);
}

TEST_F(Memcard, SummaryCountsUsedDirectoryBlocks) {
    Bytes img = formatted();
    // Bytes 128 and 256 open directory frames 1 and 2, where a fresh card has 0xA0. The frame
    // checksums are left as they were, and the card still counts as valid.
    img[128] = 0x51;
    img[256] = 0x52;
    testsupport::write_file(card(1), img);
    MemcardSummary s{};
    ASSERT_EQ(memcard_summary_path(card(1).c_str(), &s), 0);
    EXPECT_EQ(s.file_opened, 1u);
    EXPECT_EQ(s.valid_card, 1u);
    EXPECT_EQ(s.used_blocks, 2u);
    EXPECT_EQ(s.total_blocks, 15u);
    EXPECT_EQ(s.used[0] + s.used[1] + s.used[2], 2);
    EXPECT_EQ(s.file_size, static_cast<int64_t>(kMemcardSize));
    EXPECT_GT(s.mtime, 0);
    // The same struct is used again, so file_opened has to be reset from 1 to 0 for a file that
    // does not exist.
    ASSERT_EQ(memcard_summary_path((dir / "missing.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.file_opened, 0u);
    EXPECT_EQ(memcard_summary_path(card(1).c_str(), nullptr), -1);
}

int g_save_calls = 0;
int codec_load(int, const uint8_t*, const uint8_t*, uint32_t) { return 0; }
// The return value is the number of bytes placed in out, which is how far the card file grows past
// the image.
int codec_save(int, const uint8_t*, uint8_t* out, uint32_t) {
    ++g_save_calls;
    out[0] = 0xC0;
    out[1] = 0xDE;
    return 2;
}

TEST_F(Memcard, ExtensionCodecRefusesCardsReadWithoutIt) {
    g_save_calls = 0;
    memcard_init(dir.path().c_str());
    // The order matters: slot 0 was loaded before the codec was set, so its extension data never
    // went through codec_load and a flush is refused.
    memcard_set_extension_codec(codec_load, codec_save);
    EXPECT_TRUE(memcard_extension_codec_active());
    EXPECT_FALSE(memcard_replay_supported());
    write_one(0, 1);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), -2);
    // An import re-decodes the card, after which the codec's bytes follow the image.
    EXPECT_EQ(memcard_import_raw(0, formatted().data()), 0);
    // A count of 1 shows both that the refused flush did not call the codec and that the import
    // wrote the file without a flush of its own.
    EXPECT_EQ(g_save_calls, 1);
    const Bytes file = testsupport::read_file(card(1));
    ASSERT_EQ(file.size(), kMemcardSize + 2);
    EXPECT_EQ(file[kMemcardSize], 0xC0);
}

TEST_F(Memcard, RebindingMovesAndUnbindsCards) {
    memcard_init(dir.path().c_str());
    const fs::path sandbox = dir / "sandbox";
    ASSERT_EQ(memcard_rebind_dir(sandbox.c_str()), 0);
    EXPECT_EQ(fs::file_size(sandbox / "card1.mcd"), kMemcardSize);
    EXPECT_EQ(fs::file_size(sandbox / "card2.mcd"), kMemcardSize);
    // An empty path unbinds the slot, which then counts as empty.
    ASSERT_EQ(memcard_rebind_path(1, ""), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    // Binding to a path creates its folder but not the card, so the slot stays empty until a file
    // is there and the bound paths are loaded again.
    ASSERT_EQ(memcard_rebind_path(0, (dir / "other" / "x.mcd").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "other"));
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(memcard_is_present(0), 0);  // x.mcd does not exist
    EXPECT_EQ(memcard_format_file((dir / "other" / "x.mcd").c_str()), 0);
    memcard_reload_bound();
    EXPECT_EQ(memcard_is_present(0), 1);
}

}  // namespace
