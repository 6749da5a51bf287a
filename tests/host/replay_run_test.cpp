// Input replays in the real program on the state_soak workload: a scripted power-on recording plays
// back in sync and names the program by its file's digest, a flipped digest or END checkpoint is caught, an anchored mid-game recording plays
// from start-up, and replays that cannot be played are refused with the player's cards and settings
// left in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "psx/checksum.h"
#include "psx/replay_file.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

struct Program : testsupport::SoakProgram {
    Program() : SoakProgram(KESTRIVEL_PROGRAM) {}
    // Power-on recordings land here, because data is the folder that run() passes as --data-dir.
    fs::path replays() const { return data / "replays"; }
};

// Starts the program headless and without its launcher. An empty disc means the workload's own
// one; extra arguments go after the fixed ones.
platform::ProcessResult run(const Program& p, std::vector<std::string> env, std::vector<std::string> extra = {},
                            const fs::path& disc = {}) {
    std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher",     "--data-dir",
                                     p.data.string(), "--game",      p.game.string(), "--disc",
                                     (disc.empty() ? p.disc : disc).string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // A fixed time zone keeps local time in the program from depending on the host's setting.
    env.push_back("TZ=UTC");
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(600000);  // sanitizer builds on a loaded machine
    return platform::run_process(argv, o);
}

// The value after "key=" on the first output line that starts with `line`.
std::string out_value(const std::string& output, const std::string& line, const std::string& key) {
    // The first match counts. A missing line and a missing key both give an empty string, so a
    // comparison with an expected value fails instead of throwing.
    const size_t at = output.find(line);
    if (at == std::string::npos) return "";
    const size_t end = output.find('\n', at);
    // Without a final newline end is npos, and the length end - at is then so large that substr
    // stops at the end of the output.
    const std::string l = output.substr(at, end - at);
    // The space before the key keeps a longer key that ends in the same letters from matching.
    const size_t k = l.find(" " + key + "=");
    if (k == std::string::npos) return "";
    // Skips the space, the key and the equals sign: with " frames=" found at 10, the value starts
    // at 10 + 6 + 2 = 18. It runs to the next space or the end of the line, so a path with a space
    // in it would be cut.
    const size_t v = k + key.size() + 2;
    return l.substr(v, l.find(' ', v) - v);
}

// Gives the value as it is written, quotes included, which is why tests compare strings with
// "\"in_sync\"" but numbers, true and null bare. A missing key gives <absent>, which differs from
// a JSON null.
std::string json_value(const std::string& text, const std::string& key) {
    const size_t at = text.find("\"" + key + "\": ");
    if (at == std::string::npos) return "<absent>";
    // The 4 covers the key's two quotes, the colon and the space. The value ends at the next comma
    // or newline, even one inside a string, so this suits simple values only.
    const size_t v = at + key.size() + 4;
    return text.substr(v, text.find_first_of(",\n", v) - v);
}

// The replay a scripted power-on recording leaves (the path from its log line).
struct Recorded {
    platform::ProcessResult result;
    // Empty if the run logged no replay_recorded line.
    fs::path path;
};

// The frame count is text, so that a test can also pass something that is not a number. The run
// ends by itself once the recording window is over.
Recorded record_boot(const Program& p, const std::string& seed = "1234", const std::string& frames = "600",
                     std::vector<std::string> env = {}) {
    Recorded r;
    env.insert(env.end(), {"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_TEST_INPUT_SEED=" + seed,
                           "PSX_REPLAY_RECORD_FRAMES=" + frames, "PSX_REPLAY_EXIT_AT_END=1"});
    r.result = run(p, env);
    r.path = out_value(r.result.output, "replay_recorded:", "path");
    return r;
}

struct Played {
    platform::ProcessResult result;
    // The verdict file's text, or empty if the run wrote none; json_value then answers <absent>
    // for any key.
    std::string verdict;
};

Played play(const Program& p, const fs::path& file, std::vector<std::string> env = {}, const fs::path& disc = {}) {
    const fs::path verdict = p.dir / "verdict.json";
    // All plays share this file name, so an old verdict has to go before the run or it could pass
    // for the new one.
    fs::remove(verdict);
    env.push_back("PSX_REPLAY_EXIT_AT_END=1");
    Played out;
    out.result = run(p, env, {"--replay", file.string(), "--replay-verdict", verdict.string()}, disc);
    if (fs::exists(verdict)) out.verdict = testsupport::read_text(verdict);
    return out;
}

// Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by 24
// would not fit an int. Bytes 58 02 00 00 give 0x258, or 600. There is no bounds check: four bytes
// must exist from at onward.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Offsets of one extension entry's payload (tag found by walking the area), or 0.
size_t entry_payload(const std::vector<uint8_t>& b, uint32_t tag, uint32_t* length = nullptr) {
    // The extension area starts after the 28-byte header, and the header's last four bytes, at 24,
    // give its length. Each entry is a tag, a payload length and the payload.
    const uint32_t ext = le32(b, 24);
    for (size_t at = 28; at + 8 <= 28 + size_t(ext);) {
        const uint32_t t = le32(b, at), len = le32(b, at + 4);
        if (t == tag) {
            if (length) *length = len;
            // A found payload starts at 36 or later, behind the header and its own tag and length,
            // so 0 is free to mean not found. In that case *length is left as it was.
            return at + 8;
        }
        // The stored length leaves out the padding, so it is rounded up to a multiple of four: a
        // payload of 5 bytes takes 8, and the next entry starts 16 bytes after this one.
        at += 8 + ((len + 3) & ~3u);
    }
    return 0;
}

// Returns the whole payload: a 32-bit count followed by 20-byte entries, each of which starts with
// its frame number. A file without the entry gives an empty table.
std::vector<uint8_t> digest_table(const std::vector<uint8_t>& b) {
    uint32_t len = 0;
    const size_t at = entry_payload(b, kReplayTagDigests, &len);
    return at ? std::vector<uint8_t>(b.begin() + at, b.begin() + at + len) : std::vector<uint8_t>();
}

std::string file_sha256(const fs::path& path) {
    const std::vector<uint8_t> bytes = testsupport::read_file(path);
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    char text[65];
    // Each call writes two digits and a NUL, and the next call overwrites that NUL. The last one
    // lands in text[64], the 65th byte.
    for (int i = 0; i < 32; ++i) std::snprintf(text + 2 * i, 3, "%02x", d[i]);
    return text;
}

// Takes everything behind the header and the extension area, so two recordings can be compared by
// input alone, whatever their descriptive entries say.
std::vector<uint8_t> records(const std::vector<uint8_t>& b) {
    return std::vector<uint8_t>(b.begin() + 28 + le32(b, 24), b.end());
}

// One program folder serves the whole suite, and one scripted power-on recording every test that
// plays it (made when the first of them asks). The tests that edit a recording take a short one: the
// digest they flip (frame 120) and the end checkpoint come as well after 180 frames as after 600.
class ReplayRun : public ::testing::Test {
protected:
    static Program* program;
    static Recorded* boot;
    static Recorded* short_boot;
    static void SetUpTestSuite() { program = new Program; }
    static void TearDownTestSuite() {
        // A recording no test asked for is still null, and delete does nothing on null.
        delete boot;
        boot = nullptr;
        delete short_boot;
        short_boot = nullptr;
        delete program;
    }
    // The outcome is not checked here. A failed recording is kept and handed to each test that
    // asks, and the run is not repeated.
    static const Recorded* recorded() {
        if (!boot) boot = new Recorded(record_boot(*program));
        return boot;
    }
    static const Recorded* short_recorded() {
        if (!short_boot) {
            // Kept outside the replays folder, where a test counts the power-on recordings.
            short_boot = new Recorded(record_boot(*program, "1234", "180"));
            const fs::path kept = program->dir / "short-boot.psxrpl";
            std::error_code ec;
            // If the move fails, path goes on naming the file where the program left it.
            fs::rename(short_boot->path, kept, ec);
            if (!ec) short_boot->path = kept;
        }
        return short_boot;
    }
};
Program* ReplayRun::program = nullptr;
Recorded* ReplayRun::boot = nullptr;
Recorded* ReplayRun::short_boot = nullptr;

TEST_F(ReplayRun, PowerOnRecordingPlaysBackInSync) {
    const Program& p = *program;
    // The recording may have been made here or by an earlier test, so nothing below relies on
    // being the first run in this data folder.
    const Recorded& a = *recorded();
    ASSERT_EQ(a.result.exit_code, 0) << a.result.output;
    EXPECT_NE(a.result.output.find("replay_recording: path=" + p.replays().string() + "/"), std::string::npos)
        << a.result.output;
    EXPECT_NE(a.result.output.find(" power_on=1 cards="), std::string::npos) << a.result.output;
    EXPECT_EQ(out_value(a.result.output, "replay_recorded:", "frames"), "600") << a.result.output;
    EXPECT_NE(a.path.filename().string().find("-boot-"), std::string::npos) << a.path;
    EXPECT_EQ(a.path.extension(), ".psxrpl");
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(p.replays()))
        if (e.path().filename().string().find("-boot-") != std::string::npos) left.push_back(e.path());
    // Exactly one file may carry the boot mark. This holds in any test order only because the
    // other tests move or delete the power-on recordings they make, as this one does with its
    // second.
    EXPECT_EQ(left, std::vector<fs::path>{a.path}) << "a partial copy or temporary file was left behind";

    const std::vector<uint8_t> bytes = testsupport::read_file(a.path);
    // The header fields below are read without bounds checks, so a shorter file has to stop the
    // test here.
    ASSERT_GT(bytes.size(), 28u);
    // Eight bytes are compared, so the NUL after the seven characters counts as well.
    EXPECT_EQ(std::memcmp(bytes.data(), "PSXRTI3\0", 8), 0);
    EXPECT_EQ(le32(bytes, 8), 3u);
    EXPECT_EQ(le32(bytes, 12), 12u);
    // The header's own frame count has to agree with the one in the log line.
    EXPECT_EQ(le32(bytes, 16), 600u);
    uint32_t product_len = 0;
    const size_t product = entry_payload(bytes, kReplayTagProduct, &product_len);
    ASSERT_NE(product, 0u);
    const std::string product_text(bytes.begin() + product, bytes.begin() + product + product_len);
    EXPECT_NE(product_text.find("input_seed=1234\n"), std::string::npos) << product_text;
    EXPECT_NE(product_text.find("platform=linux-x64\n"), std::string::npos) << product_text;
    const std::vector<uint8_t> digests = digest_table(bytes);
    // The entry count takes the first four bytes and is read without a bounds check.
    ASSERT_GE(digests.size(), 4u);
    const uint32_t digest_count = le32(digests, 0);
    EXPECT_EQ(digest_count, 11u);  // frames 0, 60 ... 600
    // Entry i starts 4 + 20 * i bytes into the table: entry 3 is at 64 and must name frame 180.
    for (uint32_t i = 0; i < digest_count; ++i) EXPECT_EQ(le32(digests, 4 + 20 * i), 60 * i);

    const Played b = play(p, a.path);
    EXPECT_EQ(b.result.exit_code, 0) << b.result.output;
    EXPECT_EQ(json_value(b.verdict, "schema"), "\"kestrivel-replay-verdict/1\"") << b.verdict;
    EXPECT_EQ(json_value(b.verdict, "result"), "\"in_sync\"") << b.verdict << b.result.output;
    EXPECT_EQ(json_value(b.verdict, "frames_played"), "600");
    // Every digest in the file must have been compared; a player that skipped them could report
    // in_sync too.
    EXPECT_EQ(json_value(b.verdict, "digests_checked"), std::to_string(digest_count));
    EXPECT_EQ(json_value(b.verdict, "first_divergence_frame"), "null");
    EXPECT_EQ(json_value(b.verdict, "power_on"), "true");
    // The program's identity is its file's SHA-256, hashed by the recording's start and taken from
    // the digest cache by the playing one, which hashes no second line into it.
    const std::string exe_sha256 = file_sha256(p.exe);
    EXPECT_NE(product_text.find("exe_sha256=" + exe_sha256 + "\n"), std::string::npos) << product_text;
    EXPECT_EQ(json_value(b.verdict, "recorded_exe_sha256"), "\"" + exe_sha256 + "\"") << b.verdict;
    EXPECT_EQ(json_value(b.verdict, "player_exe_sha256"), "\"" + exe_sha256 + "\"") << b.verdict;
    const std::string cache = testsupport::read_text(p.data / "disc_digests.tsv");
    size_t program_lines = 0;
    // Counts each place where the digest occurs, going on one character after the last hit.
    // Several runs have used this cache by now, and one occurrence shows that the later ones added
    // no line of their own.
    for (size_t at = cache.find(exe_sha256); at != std::string::npos; at = cache.find(exe_sha256, at + 1))
        ++program_lines;
    EXPECT_EQ(program_lines, 1u) << cache;

    // The same seed records the same input and the same machine states.
    const Recorded c = record_boot(p);
    ASSERT_EQ(c.result.exit_code, 0) << c.result.output;
    // The second recording must get a name of its own; otherwise it would have replaced the first,
    // and the comparison below would read one file twice.
    ASSERT_NE(c.path, a.path);
    const std::vector<uint8_t> again = testsupport::read_file(c.path);
    // Comparing inside EXPECT_TRUE keeps the raw bytes out of the failure message.
    EXPECT_TRUE(records(again) == records(bytes)) << "records differ";
    EXPECT_TRUE(digest_table(again) == digests) << "digest tables differ";
    fs::remove(c.path);
}

// Works on its own copy, so the caller's bytes stay good for the next case. Flipping a bit always
// changes the byte, and at() throws if the offset lies outside the file.
std::vector<uint8_t> flipped(std::vector<uint8_t> b, size_t at) {
    b.at(at) ^= 0x01;
    return b;
}

// Edited files go into the program folder, not into replays, where the power-on recordings are
// counted.
fs::path write_copy(const Program& p, const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = p.dir / name;
    testsupport::write_file(path, bytes);
    return path;
}

TEST_F(ReplayRun, DivergenceIsCaught) {
    const Program& p = *program;
    const std::vector<uint8_t> bytes = testsupport::read_file(short_recorded()->path);
    const size_t digests = entry_payload(bytes, kReplayTagDigests);
    ASSERT_NE(digests, 0u);
    // The count takes 4 bytes and two entries of 20 come before this one, so frame 120 starts 44
    // bytes into the table. The next check confirms it before any byte is flipped.
    const size_t at120 = digests + 4 + 20 * 2;  // frames 0, 60, 120
    ASSERT_EQ(le32(bytes, at120), 120u);

    // The four bytes after the frame number belong to the core part, the one that decides whether
    // a run is in sync.
    const Played core = play(p, write_copy(p, "core.psxrpl", flipped(bytes, at120 + 4)));
    EXPECT_EQ(core.result.exit_code, 3) << core.result.output;
    EXPECT_NE(core.result.output.find("replay_diverged: frame=120 parts=core core="), std::string::npos)
        << core.result.output;
    // The divergence at frame 120 does not stop the run: it goes on to frame 180 and reports
    // there. The log says out_of_sync where the verdict file says diverged.
    EXPECT_NE(core.result.output.find("replay_end: frames=180 result=out_of_sync "), std::string::npos);
    EXPECT_EQ(json_value(core.verdict, "result"), "\"diverged\"") << core.verdict;
    EXPECT_EQ(json_value(core.verdict, "first_divergence_frame"), "120");
    EXPECT_EQ(json_value(core.verdict, "divergence_parts"), "\"core\"");

    // Pictures and sound may differ between players: a run whose RAM and cycle match stays in sync.
    // (Played fast, and a boot recording asked for at the same time gives way to the playback.)
    const Played av = play(p, write_copy(p, "av.psxrpl", flipped(bytes, at120 + 8)),
                           {"PSX_REPLAY_FAST=1", "PSX_REPLAY_RECORD_BOOT=1"});
    EXPECT_EQ(av.result.exit_code, 0) << av.result.output;
    EXPECT_EQ(av.result.output.find("replay_recording:"), std::string::npos) << av.result.output;
    EXPECT_EQ(json_value(av.verdict, "result"), "\"in_sync\"") << av.verdict;
    // The difference is still recorded with its frame and part, although the result is in_sync and
    // the exit code 0.
    EXPECT_EQ(json_value(av.verdict, "first_divergence_frame"), "120");
    EXPECT_EQ(json_value(av.verdict, "divergence_parts"), "\"av\"");

    const size_t end = entry_payload(bytes, 0x80000111);
    ASSERT_NE(end, 0u);
    // Only a value stored in the end checkpoint is changed, so the machine itself matches: the
    // message counts 0 pages and a cycle difference of 0, yet the run is out of sync.
    const Played sha = play(p, write_copy(p, "end.psxrpl", flipped(bytes, end + 16)));
    EXPECT_EQ(sha.result.exit_code, 3) << sha.result.output;
    EXPECT_NE(sha.result.output.find("replay_osd: Replay finished (out of sync: 0 RAM pages, cycle +0)"),
              std::string::npos)
        << sha.result.output;
    // The digests along the way all matched, so no frame can be named.
    EXPECT_EQ(json_value(sha.verdict, "first_divergence_frame"), "null");

    // Without digests the flipped core entry goes unseen; the end still compares RAM and cycle.
    const Played none = play(p, p.dir / "core.psxrpl", {"PSX_REPLAY_NO_DIGESTS=1"});
    EXPECT_EQ(none.result.exit_code, 0) << none.result.output;
    EXPECT_EQ(json_value(none.verdict, "digests_checked"), "0");
    EXPECT_EQ(json_value(none.verdict, "result"), "\"in_sync\"");
}

// The file with one entry's payload replaced (or added at the end of the extension area).
std::vector<uint8_t> with_entry(const std::vector<uint8_t>& b, uint32_t tag, const std::vector<uint8_t>& payload) {
    const uint32_t ext = le32(b, 24);
    std::vector<uint8_t> area;
    bool replaced = false;
    // Appends one entry: tag and length in little-endian order, the payload, then zeros up to a
    // multiple of four. The area starts empty and each call leaves it aligned, so its own size
    // shows how much padding is due. The length stored is the one without padding.
    auto put = [&area](uint32_t t, const uint8_t* data, uint32_t len) {
        for (uint32_t v : {t, len})
            for (int i = 0; i < 4; ++i) area.push_back(uint8_t(v >> (8 * i)));
        area.insert(area.end(), data, data + len);
        while (area.size() % 4) area.push_back(0);
    };
    // Walks the area as entry_payload does and copies each entry over in its old order, with the
    // new payload in place of the tagged one.
    for (size_t at = 28; at + 8 <= 28 + size_t(ext);) {
        const uint32_t t = le32(b, at), len = le32(b, at + 4);
        if (t == tag) {
            put(tag, payload.data(), uint32_t(payload.size()));
            replaced = true;
        } else {
            put(t, b.data() + at + 8, len);
        }
        at += 8 + ((len + 3) & ~3u);
    }
    if (!replaced) put(tag, payload.data(), uint32_t(payload.size()));
    // The input records behind the area have to survive unchanged, wherever the new area size
    // moves them.
    const size_t tail = b.size() - 28 - ext;
    std::vector<uint8_t> out(28 + area.size() + tail);
    std::memcpy(out.data(), b.data(), 28);
    const uint32_t size = uint32_t(area.size());
    // The header was copied with the old area size, so the new one is written over it afterwards.
    // With the old value a reader would look for the records in the wrong place.
    for (int i = 0; i < 4; ++i) out[24 + i] = uint8_t(size >> (8 * i));
    std::memcpy(out.data() + 28, area.data(), area.size());
    std::memcpy(out.data() + 28 + area.size(), b.data() + 28 + ext, tail);
    return out;
}

// The player's memory-card files, by name with their SHA-256.
std::vector<std::string> card_hashes(const Program& p) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(p.data, ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || (e.path().extension() != ".mcd" && e.path().extension() != ".mcr")) continue;
        const std::vector<uint8_t> bytes = testsupport::read_file(e.path());
        uint8_t d[32];
        psx_sha256_compute(bytes.data(), bytes.size(), d);
        // The name is part of the entry, so two cards that swapped their contents would show up as
        // a change.
        std::string hex = name + ":";
        for (uint8_t x : d) hex += "0123456789abcdef"[x >> 4], hex += "0123456789abcdef"[x & 15];
        out.push_back(hex);
    }
    return out;
}

TEST_F(ReplayRun, RefusedReplaysLeaveThePlayersCards) {
    Program& p = *program;
    const std::vector<uint8_t> bytes = testsupport::read_file(short_recorded()->path);
    // Taken after the recording run above, so anything that run wrote to the cards is already part
    // of the state to be kept.
    const std::vector<std::string> cards = card_hashes(p);
    EXPECT_EQ(cards.size(), 2u);
    struct Case {
        const char* name;
        fs::path file;
        std::vector<std::string> env;
        fs::path disc;
        // The full reason: the check puts the fixed prefix before it and a newline after it, so
        // extra words at either end fail the test.
        std::string message;
    };
    const fs::path other = p.boot_disc("other.cue", "state_soak");
    // The file lacks its last byte, while its header and extension area are untouched.
    std::vector<uint8_t> cut = bytes;
    cut.pop_back();
    // The start of an anchor payload is enough, because the file is refused for having both kinds
    // of start. The recording already carries the power-on one.
    const std::vector<uint8_t> anchor = {'B', 'X', 'S', 'P'};
    const fs::path fifo = p.dir / "pipe.psxrpl";
    // Nothing ever writes to this FIFO, and a plain blocking open for reading would wait for a
    // writer. The program has to look at the file's type first for this case to end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"missing file", p.dir / "none.psxrpl", {}, {}, "cannot open the file (" + (p.dir / "none.psxrpl").string() + ": does not exist)"},
        {"a FIFO", fifo, {}, {}, "cannot open the file (" + fifo.string() + ": is a FIFO, not a regular file)"},
        {"another disc", short_recorded()->path, {}, other, "it was recorded on a different game or disc image"},
        {"truncated", write_copy(p, "cut.psxrpl", cut), {}, {}, "file size"},
        {"anchor and power-on", write_copy(p, "both.psxrpl", with_entry(bytes, kReplayTagAnchor, anchor)), {}, {},
         "replay has an anchor and a power-on start"},
        {"past power-on", short_recorded()->path, {"PSX_LOAD_SLOT=0"}, {},
         "it starts at power-on: play it from startup (--replay FILE)"},
    };
    for (const Case& c : cases) {
        const Played r = play(p, c.file, c.env, c.disc);
        // Refusal has an exit code of its own, 4, apart from the 3 of a replay that played and
        // diverged. A verdict file is written all the same.
        EXPECT_EQ(r.result.exit_code, 4) << c.name << r.result.output;
        EXPECT_NE(r.result.output.find(std::string("replay: Replay not played: ") + c.message + "\n"), std::string::npos)
            << c.name << r.result.output;
        EXPECT_EQ(json_value(r.verdict, "result"), "\"failed\"") << c.name << r.verdict;
        // Checked after every case, so a change is reported under the name of the replay that
        // caused it.
        EXPECT_EQ(card_hashes(p), cards) << c.name;
    }

    // A setting this program does not know plays, with a warning.
    uint32_t len = 0;
    const size_t settings = entry_payload(bytes, kReplayTagSettings, &len);
    ASSERT_NE(settings, 0u);
    std::vector<uint8_t> text(bytes.begin() + settings, bytes.begin() + settings + len);
    const std::string extra = "frame_blend=1\n";
    // The settings payload is text with one setting to a line. The added line makes it 14 bytes
    // longer, and with_entry adjusts the area size to match.
    text.insert(text.end(), extra.begin(), extra.end());
    const Played unknown = play(p, write_copy(p, "unknown.psxrpl", with_entry(bytes, kReplayTagSettings, text)));
    EXPECT_EQ(unknown.result.exit_code, 0) << unknown.result.output;
    EXPECT_NE(unknown.result.output.find("replay_osd: Replay may go out of sync: different frame_blend\n"),
              std::string::npos)
        << unknown.result.output;
    EXPECT_EQ(card_hashes(p), cards);

    // A 60-frame recording runs 61 host frames (the last ends it): a header and 60 timing lines.
    const fs::path times = p.dir / "times.csv";
    // The small frame count keeps the timing file short enough to check line by line.
    const Recorded short_one = record_boot(p, "5", "60", {"PSX_REPLAY_FRAME_TIMES=" + times.string()});
    EXPECT_EQ(short_one.result.exit_code, 0) << short_one.result.output;
    const std::string csv = fs::exists(times) ? testsupport::read_text(times) : "";
    // The heading line is 27 characters long with its newline. An absent file gives an empty
    // string and fails here, not with an exception.
    EXPECT_EQ(csv.substr(0, 27), "vblank,us,state,cycles,pal\n");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 61) << csv;
    // Rows are numbered from 0, so the sixtieth and last one starts with 59.
    EXPECT_NE(csv.find("\n59,"), std::string::npos);
    // Removed because it carries the boot mark and would upset the count in the test of the
    // power-on recording.
    fs::remove(short_one.path);

    // A recording needs pads (or the keyboard) in both ports.
    testsupport::write_text(p.data / "settings.toml", "[controller]\np2_device = \"mouse\"\n");
    const Recorded mouse = record_boot(p, "1", "60");
    // The data folder is shared, so the mouse setting is taken away right after the run and before
    // any check; later runs would otherwise be refused as well.
    fs::remove(p.data / "settings.toml");
    EXPECT_EQ(mouse.result.exit_code, 5) << mouse.result.output;
    EXPECT_NE(mouse.result.output.find("replay_osd: Replay not recorded: port 2 needs a pad or the keyboard\n"),
              std::string::npos)
        << mouse.result.output;

    // A recording window that is not a frame count records nothing rather than starting at frame 0.
    const Recorded typo = record_boot(p, "1", "6O", {"PSX_EXIT_AFTER_MS=2000"});
    EXPECT_EQ(typo.result.exit_code, 0) << typo.result.output;
    EXPECT_NE(typo.result.output.find("replay: PSX_REPLAY_RECORD_FRAMES=6O is not a frame count\n"), std::string::npos)
        << typo.result.output;
    EXPECT_NE(typo.result.output.find("replay: not recording: the recording window is not a frame count\n"),
              std::string::npos);
    EXPECT_EQ(typo.result.output.find("replay_recording:"), std::string::npos) << typo.result.output;
}

TEST_F(ReplayRun, AnchoredMidGameRecordingPlaysFromStartUp) {
    const Program& p = *program;
    const fs::path file = p.dir / "anchored.psxrpl";
    // The recording starts at frame 300 and lasts 180 frames. Its file is named outright, so
    // nothing is added to the replays folder.
    const platform::ProcessResult rec =
        run(p, {"PSX_REPLAY_RECORD_FILE=" + file.string(), "PSX_REPLAY_RECORD_AT=300", "PSX_REPLAY_RECORD_FRAMES=180",
                "PSX_REPLAY_TEST_INPUT_SEED=77", "PSX_REPLAY_EXIT_AT_END=1"});
    ASSERT_EQ(rec.exit_code, 0) << rec.output;
    // The anchor is a save and an immediate quiet reload: the recording starts from a loaded machine.
    EXPECT_NE(rec.output.find("savestate: LOADED slot 0 -> resuming pc=0x"), std::string::npos) << rec.output;
    EXPECT_NE(rec.output.find(" [blob]"), std::string::npos) << rec.output;
    EXPECT_NE(rec.output.find("replay_recording: path=" + file.string() + "\n"), std::string::npos) << rec.output;
    EXPECT_NE(rec.output.find("replay_recorded: path=" + file.string() + " frames=180 "), std::string::npos);
    const std::vector<uint8_t> bytes = testsupport::read_file(file);
    uint32_t anchor_len = 0;
    const size_t anchor = entry_payload(bytes, kReplayTagAnchor, &anchor_len);
    // The next line reads four bytes at this offset, and 0 would point it at the file's header.
    ASSERT_NE(anchor, 0u);
    EXPECT_EQ(std::string(bytes.begin() + anchor, bytes.begin() + anchor + 4), "BXSP");
    // A replay has one kind of start only; a file with both is what the refusal test above expects
    // to be turned down.
    EXPECT_EQ(entry_payload(bytes, kReplayTagPowerOn), 0u);
    EXPECT_NE(entry_payload(bytes, kReplayTagThumb), 0u);

    // No save slot or other state is given: the anchor inside the file has to bring the machine to
    // where the recording began.
    const Played play_back = play(p, file);
    EXPECT_EQ(play_back.result.exit_code, 0) << play_back.result.output;
    EXPECT_NE(play_back.result.output.find("power_on=0"), std::string::npos) << play_back.result.output;
    EXPECT_EQ(json_value(play_back.verdict, "result"), "\"in_sync\"") << play_back.verdict;
    EXPECT_EQ(json_value(play_back.verdict, "frames_played"), "180");
    EXPECT_EQ(json_value(play_back.verdict, "power_on"), "false");
}

// The player's card is not part of an anchored replay: a guest that reads it makes the run go out
// of sync at the first digest after the read when another card is inserted.
TEST_F(ReplayRun, AnchoredReplayWithAnotherCardDiverges) {
    const Program& p = *program;
    const fs::path disc = p.boot_disc("peek.cue", "card_peek");
    const fs::path file = p.dir / "peek.psxrpl";
    const platform::ProcessResult rec =
        run(p, {"PSX_REPLAY_RECORD_FILE=" + file.string(), "PSX_REPLAY_RECORD_AT=60", "PSX_REPLAY_RECORD_FRAMES=180",
                "PSX_REPLAY_EXIT_AT_END=1"},
            {}, disc);
    ASSERT_EQ(rec.exit_code, 0) << rec.output;
    // This play with the card untouched is the control: it shows that the divergence further down
    // comes from the changed card and not from the workload.
    const Played same = play(p, file, {}, disc);
    EXPECT_EQ(json_value(same.verdict, "result"), "\"in_sync\"") << same.verdict << same.result.output;

    fs::path card;
    for (const auto& e : fs::recursive_directory_iterator(p.data))
        if (e.path().filename() == "card1.mcd") card = e.path();
    ASSERT_FALSE(card.empty());
    // The original bytes are kept because the card belongs to the data folder the whole suite
    // uses.
    const std::vector<uint8_t> original = testsupport::read_file(card);
    std::vector<uint8_t> other = original;
    // A card image is 1024 frames of 128 bytes, which puts the range changed below well inside it.
    ASSERT_EQ(other.size(), 131072u);
    // Covers the 1024 bytes from 8192 to 9215, that is card frames 64 to 71. XOR with a value
    // other than zero changes every one of them, so any byte the guest reads there differs.
    for (size_t i = 0x40 * 128; i < 0x48 * 128; ++i) other[i] ^= 0xA5;
    testsupport::write_file(card, other);
    const Played changed = play(p, file, {}, disc);
    // The card is put back before the first check, so a failure below cannot leave the changed one
    // to other tests.
    testsupport::write_file(card, original);
    EXPECT_EQ(changed.result.exit_code, 3) << changed.result.output;
    EXPECT_EQ(json_value(changed.verdict, "result"), "\"diverged\"") << changed.verdict;
    const std::string frame = json_value(changed.verdict, "first_divergence_frame");
    // Digests are 60 frames apart, so the divergence shows at the first one after the read. Both
    // of the first two are accepted, since the exact frame of the read is not fixed here.
    EXPECT_TRUE(frame == "0" || frame == "60") << frame;
    // Other parts may differ along with the core, so the list only has to contain it.
    EXPECT_NE(json_value(changed.verdict, "divergence_parts").find("core"), std::string::npos) << changed.verdict;
}

}  // namespace
