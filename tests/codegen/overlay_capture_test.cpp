// Overlay capture: the capture file of a synthetic snapshot against its golden bytes, the store's
// naming rules, the durable history, preserve before DMA through the DMA controller's host write,
// and the DMA block table. Capture keeps its settings for the process, so every case runs in a
// child process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "codegen/overlay_capture.h"
#include "platform/atomic_file.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/memory.h"
#include "shard_fixture.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Builds execution evidence by hand, as bitmap marks and words poked into emulated RAM, then
// checks the files that overlay capture writes from it. Cases on Capture take a snapshot and
// commit it on the calling thread, so they can read the capture file, the store and the addendum
// at once. Cases on Dma send writes through the DMA controller, where outgoing code is queued for
// a writer, so they poll the addendum for its records. Both kinds share the global bitmaps, RAM
// and the capture settings, and therefore reset the marks before they set their own.
int s_game_started = 0;
// Dma installs this as the game-started hook, so a case moves from boot to game by setting the
// flag to 1, with no other call.
int game_started() { return s_game_started; }

// The index counts bits, 32 to a word. The RAM word at 0xF004 has index 0x3C01, which is bit 1 of
// bitmap word 0x1E0.
void set_bit(uint32_t* bitmap, uint32_t index) { bitmap[index >> 5] |= 1u << (index & 31); }
bool bit(const uint32_t* bitmap, uint32_t index) { return (bitmap[index >> 5] >> (index & 31)) & 1u; }

// The interpreter's marks for a word it ran; entry: the dispatch reached it through plane
// (0 kuseg, 1 kseg0, 2 kseg1).
void ran(uint32_t offset, int plane = -1) {
    // The two bitmaps differ in grain: one bit for each 4-byte word and one for each 4096-byte
    // page. Offset 0x10010 sets word bit 0x4004 and page bit 16.
    set_bit(g_dirty_ram_exec_pc_bitmap, offset / 4);
    set_bit(g_dirty_ram_exec_page_bitmap, offset / 4096);
    // The default plane of -1 marks a word that ran in sequence without being a dispatch entry, so
    // only the two exec bitmaps get it.
    if (plane >= 0) {
        set_bit(g_dirty_ram_dispatch_pc_bitmap, offset / 4);
        set_bit(g_dirty_ram_dispatch_seg_bitmap[plane], offset / 4);
    }
}

// The offset counts from the start of RAM, not from a kseg0 address. The copy uses host byte order
// and does no bounds check.
void poke(uint32_t offset, uint32_t value) { std::memcpy(memory_get_ram_ptr() + offset, &value, 4); }

// Recomputes a signature from file bytes alone, so a case can check the value returned by a commit
// against the text that reached the disk.
uint64_t fnv_from_start(const std::string& bytes) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// Sixteen digits and the terminator fill the 17 bytes. Upper case and leading zeros matter because
// this text is compared with file names in the store.
std::string sig_text(uint64_t sig) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, sig);
    return text;
}

// A missing file gives no lines, which lets a case poll the addendum before it exists. A last line
// without a newline still counts as one.
std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> store_names(const fs::path& store) {
    std::vector<std::string> names;
    if (!fs::exists(store)) return names;
    for (const auto& e : fs::directory_iterator(store)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The evidence of the golden snapshot: windows at pages 15 and 16 (split at 64 KiB) and 510 and 511
// (split at the floor; the last one ends at the end of RAM).
void golden_evidence() {
    // Marks and RAM are both cleared first, because the golden bytes depend on each of them.
    // Leftovers from boot or an earlier step would add windows or change words.
    dirty_ram_interp_bitmaps_reset();
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    // The floor lies on the boundary between pages 510 and 511. Both pages hold executed words and
    // would otherwise be neighbours in one window.
    g_overlay_region_floor = 0x1FF000;
    poke(0xF000, 0x27BDFFE8);
    poke(0xF004, 0x03E00008);
    poke(0x10000, 0x11223344);  // the guard word of the first window
    poke(0x10010, 0x24020007);
    poke(0x1FEFFC, 0x0BADC0DE);
    poke(0x1FF000, 0x00000000);
    poke(0x1FFFFC, 0xFFFFFFFF);
    ran(0xF000, 1);
    // ran takes one plane per call, so the second plane of the same entry is set directly.
    set_bit(g_dirty_ram_dispatch_seg_bitmap[0], 0xF000 / 4);  // also reached through kuseg
    ran(0xF004);
    ran(0x10010, 2);
    ran(0x1FEFFC);
    ran(0x1FF000, 1);
}

// Gives a case its own folder, with capture switched on and the three output paths at hand. The
// folder member comes first because the paths below are built from it during construction.
struct Capture {
    testsupport::TempDir dir;
    fs::path file = dir / "caps" / "overlay_captures.json";
    fs::path store = dir / "caps" / "overlay_captures.json.d";
    fs::path addendum = dir / "caps" / "overlay_captures.addendum.jsonl";
    Capture() {
        // Only the parent folder is made here. The store and the addendum are left for capture to
        // create.
        fs::create_directories(file.parent_path());
        EXPECT_EQ(overlay_capture_set_path(file.c_str()), 1);
        overlay_capture_set_enabled(1);
    }
    // Snapshot of the whole RAM committed with the reason; its signature.
    uint64_t commit(const char* reason = "autocap") {
        OverlaySnapshot* s = capture_snapshot_create(0, g_psx_ram_size);
        EXPECT_NE(s, nullptr);
        // The snapshot's own sequence number is passed on, since that number decides whether the
        // commit may replace the capture file. The snapshot still belongs to the caller afterwards
        // and is freed here.
        const uint64_t sig = write_and_commit_snapshot(s, reason, s->sequence);
        overlay_snapshot_free(s);
        return sig;
    }
};

TEST(CaptureFile, GoldenWindowsAndSignature) {
    SHARD_CHILD();
    Capture c;
    golden_evidence();
    const uint64_t sig = c.commit();
    const std::string written = testsupport::read_text(c.file);
    const std::string golden = testsupport::read_text(testsupport::source_path("tests/codegen/golden/overlay_capture.json"));
    // The comparison covers the whole text, so a change in spacing, field order or window split
    // fails here. The next check ties the signature to the same bytes.
    EXPECT_EQ(written, golden);
    EXPECT_EQ(sig, fnv_from_start(golden));
    EXPECT_EQ(store_names(c.store), std::vector<std::string>{sig_text(sig) + ".json"});
    EXPECT_EQ(testsupport::read_text(c.store / (sig_text(sig) + ".json")), golden);
    // Nothing else is left beside the files.
    for (const auto& e : fs::directory_iterator(c.file.parent_path()))
        EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
}

TEST(CaptureFile, WithoutEvidenceTheFileHoldsNoWindow) {
    SHARD_CHILD();
    Capture c;
    dirty_ram_interp_bitmaps_reset();
    // An empty window list still has a signature. The bracketed text below is what gets hashed.
    EXPECT_NE(c.commit(), 0u);
    EXPECT_EQ(testsupport::read_text(c.file), "[\n\n]\n");
}

TEST(CaptureFile, PathsOf767CharactersAreTheLongestTaken) {
    SHARD_CHILD();
    EXPECT_EQ(overlay_capture_set_path(std::string(767, 'a').c_str()), 1);
    testing::internal::CaptureStderr();
    // The refused call reports the length without the terminator and leaves the path set before it
    // in force, as the last check shows.
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrivel: overlay capture path is too long (768 bytes)\n");
    EXPECT_EQ(overlay_capture_path(), std::string(767, 'a'));
}

TEST(CaptureStore, IdenticalSnapshotsAreStoredOnceAndCollisionsGetSuffixes) {
    SHARD_CHILD();
    Capture c;
    // History is on so that the number of addendum lines tells new snapshots from repeated ones.
    // The null folder means no immutable copies are asked for.
    overlay_capture_configure_history(1, nullptr, "GAME");
    golden_evidence();
    const uint64_t sig = c.commit();
    EXPECT_EQ(c.commit(), sig);
    const std::string name = sig_text(sig);
    EXPECT_EQ(store_names(c.store), std::vector<std::string>{name + ".json"});
    EXPECT_EQ(lines_of(c.addendum).size(), 1u) << "the second commit of the same bytes appends no record";

    // Another file already holds this signature's name: the suffixes take the next free names.
    testsupport::write_text(c.store / (name + ".json"), "other bytes");
    EXPECT_EQ(c.commit(), sig);
    // With "-1" spoiled as well, the search passes two names that hold other bytes before it
    // stores under "-2".
    testsupport::write_text(c.store / (name + "-1.json"), "more other bytes");
    EXPECT_EQ(c.commit(), sig);
    EXPECT_EQ(c.commit(), sig);  // "-2" holds these bytes now: nothing new
    // The suffixed names sort first because '-' comes before '.' in ASCII.
    EXPECT_EQ(store_names(c.store),
              (std::vector<std::string>{name + "-1.json", name + "-2.json", name + ".json"}));
    EXPECT_EQ(testsupport::read_text(c.store / (name + "-2.json")), testsupport::read_text(c.file));
}

TEST(CaptureStore, AnOlderSnapshotCommittedLateLeavesTheCaptureFileAlone) {
    SHARD_CHILD();
    Capture c;
    overlay_capture_configure_history(1, nullptr, "GAME");
    golden_evidence();
    OverlaySnapshot* older = capture_snapshot_create(0, g_psx_ram_size);
    // One more executed word makes the second snapshot differ from the first. Without it both
    // would have the same signature and share one stored file.
    ran(0x100000, 1);
    OverlaySnapshot* newer = capture_snapshot_create(0, g_psx_ram_size);
    ASSERT_LT(older->sequence, newer->sequence);
    const uint64_t new_sig = write_and_commit_snapshot(newer, "autocap", newer->sequence);
    const std::string latest = testsupport::read_text(c.file);
    // The commits run in reverse order of creation. The older snapshot still gets its stored file
    // and its record, but its lower sequence number keeps it from replacing the newer capture
    // file.
    const uint64_t old_sig = write_and_commit_snapshot(older, "preserve-outgoing", older->sequence);
    EXPECT_NE(old_sig, 0u);
    EXPECT_NE(old_sig, new_sig);
    EXPECT_EQ(testsupport::read_text(c.file), latest);
    EXPECT_EQ(fnv_from_start(latest), new_sig);
    // Which signature is smaller is not known in advance. Both are fixed-width hex, so text order
    // puts them in the order store_names returns.
    EXPECT_EQ(store_names(c.store), (std::vector<std::string>{std::min(sig_text(old_sig), sig_text(new_sig)) + ".json",
                                                              std::max(sig_text(old_sig), sig_text(new_sig)) + ".json"}));
    EXPECT_EQ(lines_of(c.addendum).size(), 2u);
    overlay_snapshot_free(older);
    overlay_snapshot_free(newer);
}

TEST(CaptureHistory, RecordsPointAtImmutableCopies) {
    SHARD_CHILD();
    Capture c;
    const fs::path immutable = c.dir / "persist";
    fs::create_directories(immutable);
    testing::internal::CaptureStdout();
    // The space and the exclamation mark each become an underscore in the game id, giving "A_B_"
    // in the record and in the file name.
    overlay_capture_configure_history(1, immutable.c_str(), "A B!");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrivel: durable overlay capture history enabled (" + c.addendum.string() +
                  "; immutable dir=" + immutable.string() + ")\n");
    golden_evidence();
    const uint64_t sig = c.commit();
    const std::vector<std::string> lines = lines_of(c.addendum);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    // Group 1 is the whole session, 2 the process id inside it, 3 the signature and 4 the path of
    // the copy. The session holds the time and so can only be matched by shape.
    const std::regex v2(
        R"re(\{"schema":"kestrivel overlay capture addendum v2","game":"A_B_","session":"(\d{8}T\d{6}Z-p(\d+))",)re"
        R"re("sequence":1,"reason":"autocap","fnv64":"([0-9A-F]{16})","snapshot":"(.*)"\})re");
    ASSERT_TRUE(std::regex_match(lines[0], m, v2)) << lines[0];
    EXPECT_EQ(m[2].str(), std::to_string(getpid()));
    EXPECT_EQ(m[3].str(), sig_text(sig));
    // The name joins game, session, four-digit sequence and signature with underscores. The id
    // already ends in one, hence the two in a row after "A_B_".
    const fs::path copy = immutable / ("A_B__" + m[1].str() + "_0001_" + sig_text(sig) + ".json");
    EXPECT_EQ(m[4].str(), copy.string());
    EXPECT_EQ(testsupport::read_text(copy), testsupport::read_text(c.file));

    // An empty game id is "UNKNOWN"; the history starts over with the configuration.
    overlay_capture_configure_history(1, immutable.c_str(), "");
    // The extra mark gives this commit new bytes, so it is recorded as a new snapshot and not
    // taken for a repeat of the first.
    ran(0x100000, 1);
    c.commit();
    const std::vector<std::string> after = lines_of(c.addendum);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after[1].find("\"game\":\"UNKNOWN\""), std::string::npos) << after[1];
    EXPECT_NE(after[1].find("\"sequence\":1,"), std::string::npos) << after[1];
}

TEST(CaptureHistory, ATornLastRecordGetsItsNewlineFirst) {
    SHARD_CHILD();
    Capture c;
    overlay_capture_configure_history(1, nullptr, "GAME");
    // The text stops inside a key and has no newline, like an append that was cut short. A record
    // written straight after it would merge with it into one unreadable line.
    testsupport::write_text(c.addendum, "{\"schema\":\"kestrivel overlay capture addendum v1\",\"gam");
    golden_evidence();
    c.commit();
    const std::vector<std::string> lines = lines_of(c.addendum);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"schema\":\"kestrivel overlay capture addendum v1\",\"gam");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The session that follows varies from run to run.
    EXPECT_EQ(lines[1].rfind("{\"schema\":\"kestrivel overlay capture addendum v1\",\"game\":\"GAME\",", 0), 0u);
}

// The capture JSON without whitespace outside its strings.
std::string compact(const std::string& json) {
    std::string out;
    bool in_string = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char ch = json[i];
        if (in_string) {
            out += ch;
            // The character after a backslash is copied together with it, so an escaped quote does
            // not end the string. The backslash must have a character after it, as it does in
            // well-formed JSON.
            if (ch == '\\') out += json[++i];
            if (ch == '"') in_string = false;
        } else if (!std::isspace(static_cast<unsigned char>(ch))) {
            out += ch;
            // Outside a string a quote can only open one; any other character leaves the state as
            // it was.
            in_string = ch == '"';
        }
    }
    return out;
}

TEST(CaptureHistory, AFailedImmutableCopyPutsTheCaptureInline) {
    SHARD_CHILD();
    Capture c;
    // Three levels are absent, so the copy fails until the case creates them itself.
    const fs::path missing = c.dir / "no" / "such" / "folder";
    overlay_capture_configure_history(1, missing.c_str(), "GAME");
    golden_evidence();
    testing::internal::CaptureStderr();
    const uint64_t sig = c.commit();
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the start of the path is checked, because the rest of the file name contains the
    // session.
    EXPECT_NE(err.find("kestrivel: failed to persist overlay capture snapshot " + missing.string() + "/GAME_"),
              std::string::npos)
        << err;
    const std::vector<std::string> lines = lines_of(c.addendum);
    ASSERT_EQ(lines.size(), 1u);
    const std::string head = "\"sequence\":1,\"reason\":\"autocap\",\"fnv64\":\"" + sig_text(sig) + "\",\"captures\":";
    const size_t at = lines[0].find(head);
    ASSERT_NE(at, std::string::npos) << lines[0].substr(0, 300);
    // Everything after the head is compared, including the closing brace, so the inline record
    // must hold the complete capture and no further field.
    EXPECT_EQ(lines[0].substr(at + head.size()), compact(testsupport::read_text(c.file)) + "}");
    // The same snapshot tries the immutable copy again, and succeeds once the folder exists.
    fs::create_directories(missing);
    // The bytes are unchanged, yet this commit appends a record, unlike a repeat whose first
    // commit succeeded. It carries sequence 2 because the failed attempt used up 1.
    c.commit();
    const std::vector<std::string> again = lines_of(c.addendum);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(again[1].find("addendum v2"), std::string::npos);
    EXPECT_NE(again[1].find("\"sequence\":2,"), std::string::npos);
}

// ---- The DMA controller's side ----

struct Dma : Capture {
    Dma() {
        // The hook is set before any DMA is made. Until a case raises the flag, the controller's
        // writes count as boot traffic.
        g_debug_hooks.fntrace_is_game_started = game_started;
        overlay_capture_configure_history(1, nullptr, "GAME");
        dirty_ram_interp_bitmaps_reset();
    }
    static int write(uint32_t address, uint32_t words) {
        // The length is given in words and the transfer in bytes, so 8 words write 32 bytes of
        // 0x5A.
        std::vector<uint8_t> bytes(words * 4, 0x5A);
        return dma_host_cdrom_write(address, bytes.data(), uint32_t(bytes.size()), 100);
    }
    std::string queue_report() const {
        char text[512];
        EXPECT_GT(overlay_capture_queue_report_json(text, sizeof text), 0);
        return text;
    }
    // Waits until the addendum holds n records.
    std::vector<std::string> records(size_t n) const {
        // The writer commits on its own time, so the file is polled for up to 500 waits of 10 ms,
        // about 5 seconds. On timeout the lines found so far are returned, and the caller must
        // check their number.
        for (int i = 0; i < 500 && lines_of(addendum).size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return lines_of(addendum);
    }
};

TEST(PreserveBeforeDma, NothingIsCapturedBeforeTheGameStarts) {
    SHARD_CHILD();
    Dma d;
    ran(0x100000, 1);
    // The write lands on a page with executed code, which would be saved if the game were running.
    // Here it neither enters the block table nor queues a snapshot.
    ASSERT_EQ(Dma::write(0x100000, 64), 1);
    EXPECT_EQ(overlay_capture_count(), 0);
    EXPECT_EQ(overlay_capture_is_active(), 0);
    overlay_capture_write_json();
    EXPECT_FALSE(fs::exists(d.file));
    EXPECT_NE(d.queue_report().find("\"queued\": 0,"), std::string::npos);
}

// A program that loads nothing after it starts (its code came with the boot loader or its own
// stores) is captured all the same, from the start of the game's code on.
TEST(PreserveBeforeDma, CaptureStartsWithTheGameWithoutAnyDma) {
    SHARD_CHILD();
    Dma d;
    ran(0x100000, 1);
    EXPECT_EQ(overlay_capture_is_active(), 0);
    s_game_started = 1;
    // No DMA came between the two queries; the change of the flag alone is enough to turn capture
    // on.
    EXPECT_EQ(overlay_capture_is_active(), 1);
    overlay_capture_write_json();
    ASSERT_TRUE(fs::exists(d.file));
    const std::string text = testsupport::read_text(d.file);
    EXPECT_NE(text.find("\"load_addr\": \"0x80100000\""), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("\"0x80100000\""), std::string::npos) << text.substr(0, 400);
    // The block table counts DMA blocks, not captures, so it stays at 0 although a file was
    // written.
    EXPECT_EQ(overlay_capture_count(), 0);
}

TEST(PreserveBeforeDma, ExecutedCodeIsSavedBeforeItIsOverwritten) {
    SHARD_CHILD();
    Dma d;
    s_game_started = 1;
    ASSERT_EQ(Dma::write(0x180000, 16), 1);  // the first DMA after the start turns capture on
    EXPECT_EQ(overlay_capture_is_active(), 1);
    EXPECT_EQ(overlay_capture_count(), 1);

    ran(0x0FF800);  // the page before: saved with it, and kept
    ran(0x100000, 1);
    ran(0x100FFC);
    ran(0x120000, 1);  // elsewhere: neither saved nor touched
    // The write covers 0x100010 to 0x10002F and hits neither executed word of that page. It is
    // saved and cleared all the same, because the decision is made by page.
    ASSERT_EQ(Dma::write(0x100010, 8), 1);
    const std::vector<std::string> lines = d.records(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"reason\":\"preserve-outgoing\""), std::string::npos);
    EXPECT_NE(d.queue_report().find("\"queued\": 1,"), std::string::npos);
    // The saved capture holds the overwritten page with the code it had.
    const std::string saved = testsupport::read_text(d.file);
    // The size is two pages of 4096 bytes, 0xFF000 and 0x100000, and one 4-byte word after them:
    // 8196.
    EXPECT_NE(saved.find("\"load_addr\": \"0x800FF000\",\n    \"size\": 8196,"), std::string::npos) << saved.substr(0, 200);
    EXPECT_NE(saved.find("\"executed_pcs\": [\"0x800FF800\", \"0x80100000\", \"0x80100FFC\"]"), std::string::npos);
    EXPECT_EQ(saved.find("0x80120000"), std::string::npos);
    // That page's evidence belongs to the old code: gone; the other page keeps its own.
    EXPECT_FALSE(bit(g_dirty_ram_exec_pc_bitmap, 0x100000 / 4));
    EXPECT_FALSE(bit(g_dirty_ram_dispatch_pc_bitmap, 0x100000 / 4));
    EXPECT_FALSE(bit(g_dirty_ram_dispatch_seg_bitmap[1], 0x100000 / 4));
    EXPECT_FALSE(bit(g_dirty_ram_exec_page_bitmap, 0x100000 / 4096));
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x0FF800 / 4));
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x120000 / 4));
    EXPECT_TRUE(bit(g_dirty_ram_exec_page_bitmap, 0x120000 / 4096));

    // A DMA over RAM where nothing ran changes nothing.
    ASSERT_EQ(Dma::write(0x140000, 8), 1);
    // Absence cannot be polled for, so the writer gets 50 ms in which a wrongly queued snapshot
    // would show up as a second record.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(d.queue_report().find("\"queued\": 1,"), std::string::npos);
    EXPECT_EQ(lines_of(d.addendum).size(), 1u);
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x120000 / 4));
}

TEST(PreserveBeforeDma, AtTheCapTheEmulationThreadCommits) {
    SHARD_CHILD();
    Dma d;
    s_game_started = 1;
    ASSERT_EQ(Dma::write(0x180000, 16), 1);
    // The writer cannot write snapshots 1 to 64: their temporary names are taken by folders.
    for (int seq = 1; seq <= 64; ++seq)
        fs::create_directories(platform::temp_file_name(d.file.string(), seq));
    // Each DMA clears the marks of the page, so the word must be marked again before the next one.
    // Otherwise the later writes would find no evidence and queue nothing.
    for (int i = 0; i < 64; ++i) {
        ran(0x100000);
        ASSERT_EQ(Dma::write(0x100000, 4), 1);
    }
    EXPECT_NE(d.queue_report().find("\"held_now\": 64, \"most_at_once\": 64,"), std::string::npos)
        << d.queue_report();
    ran(0x100000, 1);
    // This is snapshot 65. The queue is full, but its temporary name is not blocked, so the direct
    // commit can succeed while the other 64 cannot.
    ASSERT_EQ(Dma::write(0x100000, 4), 1);
    // The addendum is read once and without polling. That is what proves the commit happened
    // inside the DMA call and not later on the writer.
    const std::vector<std::string> lines = lines_of(d.addendum);
    ASSERT_EQ(lines.size(), 1u) << "committed before the DMA returned";
    EXPECT_NE(lines[0].find("\"reason\":\"preserve-sync-fallback\""), std::string::npos);
    EXPECT_NE(d.queue_report().find("\"committed_at_cap\": 1, \"commit_at_cap_failed\": 0,"), std::string::npos)
        << d.queue_report();
    EXPECT_FALSE(bit(g_dirty_ram_exec_pc_bitmap, 0x100000 / 4));

    // At shutdown every queued snapshot gets its last attempts; those that still fail are given up.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The folders are still in the way, so the last attempts fail too. The call must return even
    // so, and its summary counts all 64 as given up.
    overlay_capture_wait_pending();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("outgoing overlay snapshot could not be retained after shutdown retries"), std::string::npos);
    EXPECT_NE(out.find("kestrivel: overlay capture: 64 outgoing snapshots queued (most at once 64, cap 64), 1 committed "
                       "on the emulation thread at the cap, 0 dropped and 64 given up at quit"),
              std::string::npos)
        << out;
}

TEST(DmaBlockTable, HoldsDistinctBlocksUpToItsCap) {
    SHARD_CHILD();
    Dma d;
    s_game_started = 1;
    const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The table is called directly here, without the controller, so nothing but the block list is
    // tested. The same address with the same bytes counts once.
    overlay_capture_on_dma(0x1000, 8, a);
    overlay_capture_on_dma(0x1000, 8, a);
    EXPECT_EQ(overlay_capture_count(), 1);
    overlay_capture_on_dma(0x1008, 8, b);
    // The region runs from 0xFFC to 0x1013. Block a fills 0x1000 to 0x1007 and b the next 8 bytes;
    // the 4 bytes on either side belong to no block and count as zero.
    const uint8_t expected[24] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0};
    EXPECT_EQ(overlay_capture_get_region_crc(0xFFC, 24), crc32_compute(expected, sizeof expected));
    overlay_capture_on_dma(0x1000, 8, b);  // the same address with new bytes replaces the copy
    EXPECT_EQ(overlay_capture_count(), 2);
    const uint8_t replaced[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(overlay_capture_get_region_crc(0x1000, 16), crc32_compute(replaced, sizeof replaced));
    // The loop offers 4095 new addresses. With the two already held that makes 4097, one more than
    // the cap, so the last is not added.
    for (uint32_t i = 2; i < 4097; ++i) overlay_capture_on_dma(0x10000 + i * 8, 8, a);
    EXPECT_EQ(overlay_capture_count(), 4096);
    overlay_capture_on_dma(0x1000, 8, a);  // a known address is still updated at the cap
    // A new address at the cap is not taken and pushes no older block out, so the count stays at
    // 4096.
    overlay_capture_on_dma(0x7F000, 8, a);
    EXPECT_EQ(overlay_capture_count(), 4096);
    EXPECT_EQ(overlay_capture_get_region_crc(0x1000, 8), crc32_compute(a, 8));
}

TEST(CaptureQueueReport, IsRefusedWhenItDoesNotFit) {
    SHARD_CHILD();
    char text[256];
    EXPECT_EQ(overlay_capture_queue_report_json(nullptr, 10), -1);
    EXPECT_EQ(overlay_capture_queue_report_json(text, 0), -1);
    const int n = overlay_capture_queue_report_json(text, sizeof text);
    EXPECT_EQ(std::string(text),
              "{\"cap\": 64, \"queued\": 0, \"held_now\": 0, \"most_at_once\": 0, \"committed_at_cap\": 0, "
              "\"commit_at_cap_failed\": 0, \"writer_failed_attempts\": 0, \"dropped\": 0, \"given_up_at_quit\": 0}");
    EXPECT_EQ(n, int(std::strlen(text)));
    // n is the length without the terminator, so a buffer of n bytes is one short. The report is
    // refused whole and the buffer left as an empty string, never as cut-off JSON.
    EXPECT_EQ(overlay_capture_queue_report_json(text, n), -1);
    EXPECT_EQ(text[0], '\0');
}

}  // namespace
