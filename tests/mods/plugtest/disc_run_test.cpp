// The mod disc layer and resident packs as a plugin sees them in the real program: test.disc
// appends extents and CD-DA tracks, replaces a file and prepares a resident pack during its
// activation, and reads the game-facing view once the game runs; the mod_disc program reads the
// replaced file through the CD-ROM and the debug server reports the packs and their events.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace {

// Builds a disc and a mod package in a program folder, starts the real program on them as a child
// process and checks what comes out. DiscPlugProgram prepares the folder and the command line.
// run() lets the program end by itself and has() searches its printed lines, while guest_read()
// and the debug server test question a running program before finishing it. A scenario name in the
// environment selects what the plugin does, and many expected numbers follow from the disc size
// the test chose. Runs of one fixture share its folder, which the cache checks depend on.
std::string hex(const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : data) s += digits[b >> 4], s += digits[b & 15];
    return s;
}

// Takes digits in pairs and drops a single one left at the end, so a reply cut short yields fewer
// bytes. A pair that does not start with a number makes stoul throw.
std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string sha256_hex(const std::vector<uint8_t>& data) {
    uint8_t d[32];
    psx_sha256_compute(data.data(), data.size(), d);
    return hex(std::vector<uint8_t>(d, d + 32));
}

// The top byte is widened before the shift, because 0x80 or more shifted left by 24 does not fit a
// signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before a program is started on it.
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The bytes test.disc writes over DATA.BIN.
std::vector<uint8_t> replacement() {
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 5);
    return bytes;
}

// The id serves twice: as the resource's name in the manifest and, with .bin appended, as its file
// name.
struct Resource {
    std::string id;
    std::vector<uint8_t> bytes;
};

// mod_disc on a raw disc of `sectors` sectors (the rest sparse) with DATA.BIN (three sectors),
// RES.BIN (2,049 bytes) and, when asked, a CD-DA track; one package whose feature runs test.disc.
struct DiscPlugProgram : testsupport::ProgramFolder {
    fs::path disc, game;
    // A sectors value of 0 keeps the disc at the size mkdisc gave it, and with audio the value has
    // no effect. The base class is initialised first, so dir can be used for the members.
    explicit DiscPlugProgram(uint32_t sectors, const std::vector<Resource>& resources = {}, bool audio = false)
        : ProgramFolder(KESTRIVEL_PLUGTEST), disc(dir / "disc.cue"), game(game_config("title.toml", "SLUS-00001")) {
        mkdisc::DiscSpec spec;
        const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
        spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        spec.files.push_back({"SLUS_000.01", testsupport::read_file(testsupport::guest_exe("mod_disc"))});
        spec.files.push_back({"DATA.BIN", std::vector<uint8_t>(3 * 2048, 0x5A)});
        // One byte more than a sector, so the file takes up two sectors; the pack status later
        // reports 4,096 bytes for it.
        std::vector<uint8_t> res(2049);
        for (size_t i = 0; i < res.size(); ++i) res[i] = uint8_t(i ^ 0x3C);
        spec.files.push_back({"RES.BIN", res});
        if (audio) spec.audio.push_back({mkdisc::pattern_pcm(20, 7), 0, 0, 0});
        std::string error;
        EXPECT_TRUE(mkdisc::write_disc(spec, disc.string(), error)) << error;
        // Growing the file by its size alone reads back as zeros and lets the file system leave a
        // hole: 200,000 sectors are 470,400,000 bytes that need not be written. The size also sets
        // the first sector behind the image, where the tests expect appended data to start.
        if (!audio && sectors) fs::resize_file(dir / "disc.bin", uint64_t(sectors) * 2352);
        std::string manifest =
            "format_version = 13\nid = \"disc\"\nversion = \"1.0.0\"\nname = \"Disc\"\n"
            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
            "default_enabled = true\n[[plugin]]\nfeature = \"f\"\nid = \"test.disc\"\n";
        const fs::path folder = dir / "mods/installed/disc/1.0.0";
        fs::create_directories(folder);
        for (const Resource& r : resources) {
            // The file and the size and SHA-256 in the manifest come from the same bytes, so the
            // three agree.
            write_bytes(folder / (r.id + ".bin"), r.bytes);
            manifest += "[[resource]]\nfeature = \"f\"\nid = \"" + r.id +
                        "\"\nlabel = \"R\"\nformat = \"file\"\nsize = " + std::to_string(r.bytes.size()) +
                        "\nsha256 = \"" + sha256_hex(r.bytes) + "\"\ndefault = \"" + r.id + ".bin\"\n";
        }
        testsupport::write_text(folder / "manifest.toml", manifest);
    }
    std::vector<std::string> argv() const {
        return {exe.string(), "--headless", "--no-launcher", "--game", game.string(), "--disc", disc.string()};
    }
    platform::ProcessOptions options(const std::string& scenario, std::vector<std::string> env) const {
        env.push_back("PLUGTEST_DISC=" + scenario);
        env.push_back("PLUGTEST_DISC_IMAGE=" + disc.string());
        platform::ProcessOptions o = run_options(std::move(env));
        // A limit for a program that hangs, far above the 1.5 seconds after which run() has it
        // exit.
        o.timeout_ms = testsupport::scaled_ms(120000);
        return o;
    }
    // A run that ends by itself after a while; what it printed.
    std::string run(const std::string& scenario, std::vector<std::string> env = {}) const {
        env.push_back("PSX_EXIT_AFTER_MS=1500");
        const platform::ProcessResult r = platform::run_process(argv(), options(scenario, std::move(env)));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return r.output;
    }
};

// The newline is part of the search, so a line must match to its end: "extent 1 200" is not found
// in "extent 1 200000".
bool has(const std::string& output, const std::string& line) {
    return output.find("plugtest: " + line + "\n") != std::string::npos;
}

// Ten 2,336-byte Mode 2 Form 1 sectors and one more, each subheader given twice.
std::vector<uint8_t> extent_sectors() {
    std::vector<uint8_t> bytes(11 * 2336);
    for (size_t s = 0; s < 11; ++s) {
        uint8_t* sector = bytes.data() + s * 2336;
        // Bytes 2 and 6 are the submode in the two copies of the four-byte subheader. 0x08 marks
        // data, and with bit 0x20 clear the sector is Form 1.
        sector[2] = sector[6] = 0x08;
        // The sector number is added in, so no two of the eleven sectors hold the same data.
        for (size_t i = 8; i < 2336; ++i) sector[i] = uint8_t(s + i);
    }
    return bytes;
}

TEST(PlugtestDisc, AnAppendedExtentIsOneMoreTrackBehindTheImage) {
    const DiscPlugProgram p(200000, {{"ext", extent_sectors()}});
    const std::string out = p.run("extent");
    EXPECT_TRUE(has(out, "extent 1 200000")) << out;
    // The ten sectors behind 200,000 bring the total to 200,010, and the extent counts as a second
    // track.
    EXPECT_TRUE(has(out, "view sectors 200010 tracks 2")) << out;
    // A = 200,150: 44:28:50, mode 2.
    EXPECT_TRUE(has(out, "view raw 1 00 ff ff 00 44 28 50 02")) << out;

    // 150 + start + count may reach 450,000 and no further.
    const DiscPlugProgram edge(449840, {{"ext", extent_sectors()}});
    const std::string limit = edge.run("extent-limit");
    // 150 + 449,840 + 10 is exactly 450,000. The eleventh sector would start at 449,850 and make
    // 450,001, so the second append answers 0 and its start stays 0.
    EXPECT_TRUE(has(limit, "extent 1 449840")) << limit;
    EXPECT_TRUE(has(limit, "extent 0 0")) << limit;
}

TEST(PlugtestDisc, AppendedCddaTracksReplaceTheAudioView) {
    // 1,510 sectors, ten more than the 1,000 and 500 the plugin takes from this resource.
    std::vector<uint8_t> audio(1510 * 2352);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i / 2352 + i);
    const DiscPlugProgram p(0, {{"audio", audio}}, true);
    const std::string out = p.run("cdda");
    // The second track follows directly: 150 + 1,000 = 1,150.
    EXPECT_TRUE(has(out, "cdda 1 150 1000 1150 500")) << out;
    // The failing batch took back its own two tracks and zeroed its answers; the first two stay.
    EXPECT_TRUE(has(out, "batch 0 0 0 0")) << out;
    EXPECT_TRUE(has(out, "view cdda 3 0 150 1150 1650")) << out;

    // A new process on the same disc, so the tracks of the run before are gone and the audio
    // starts at 150 again. The 20 in its answer is the length of the disc's own audio track.
    const std::string stock = p.run("cdda-stock");
    EXPECT_TRUE(has(stock, "stock 1 150 20")) << stock;
    EXPECT_TRUE(has(stock, "view redirect 1 1 same")) << stock;
}

// The vectors stay empty when the guest did not finish in time, which is why the test checks the
// size of directory and whole before indexing them.
struct GuestRead {
    std::string output;
    uint32_t lba = 0, size = 0;
    std::vector<uint8_t> directory, file, whole;
};

// Runs mod_disc until it read DATA.BIN through the CD-ROM; the directory sector, the file's cooked
// sectors and its first whole sector.
GuestRead guest_read(const DiscPlugProgram& p, const std::string& scenario) {
    debugclient::ProgramRun run(p.argv(), p.options(scenario, {"PSX_DEBUG_SERVER=1"}), 30000);
    GuestRead seen;
    if (run.listening()) {
        // Requests guest memory as hex text and decodes the digits behind the seven characters of
        // the key. A reply without that key gives an empty vector, so callers can tell a failed
        // read by its size.
        auto ram = [&](uint32_t address, uint32_t length) {
            char text[96];
            std::snprintf(text, sizeof text, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":%u,\"id\":1}", address,
                          length);
            const std::string r = run.request(text);
            const size_t at = r.find("\"hex\":\"");
            return at == std::string::npos ? std::vector<uint8_t>() : unhex(r.substr(at + 7, length * 2));
        };
        // The seek to a far file takes seconds of guest time: the wait lasts as long as the run may.
        std::vector<uint8_t> box;
        // The guest reports in a block of words at 0x800F000C, and the other words are used once
        // the first one is 6. The wait ends ten seconds before the process limit, 110 of 120 at
        // normal scale, to leave time for the reads below.
        testsupport::wait_until(
            [&] {
                box = ram(0x800F000C, 28);
                return box.size() == 28 && le32(box.data()) == 6;
            },
            p.options(scenario, {}).timeout_ms / 1000 - 10);
        // Tested again because the wait also returns when its time is up.
        if (box.size() == 28 && le32(box.data()) == 6) {
            seen.lba = le32(&box[4]);
            seen.size = le32(&box[8]);
            // The block holds the guest addresses of three buffers, each fetched with a request of
            // its own. The last is 2,340 bytes long: a raw sector of 2,352 without its 12 sync
            // bytes.
            seen.directory = ram(le32(&box[12]), 2048);
            seen.file = ram(le32(&box[16]), 3 * 2048);
            seen.whole = ram(le32(&box[20]), 2340);
        }
    }
    // Finishing ends the program, so the memory reads have to come first.
    seen.output = run.finish().output;
    return seen;
}

TEST(PlugtestDisc, AReplacedFileIsWhatTheGameAndThePluginsRead) {
    const DiscPlugProgram p(300000);
    const GuestRead seen = guest_read(p, "replace");
    const std::string& out = seen.output;
    EXPECT_TRUE(has(out, "replace 1 300000")) << out;
    // Three reads within the nested sessions cost one image open, and the buffer that is one byte
    // short is refused.
    EXPECT_TRUE(has(out, "read 1 5000 same small 0 opens 1")) << out;
    for (const char* path : {"\\data.bin", "//Data.Bin"})
        EXPECT_TRUE(has(out, std::string("extent of [") + path + "] 1 300000 5000")) << out;
    EXPECT_TRUE(has(out, "extent of [DATA.BIN;1] 0 0 0")) << out;
    EXPECT_TRUE(has(out, "extent of [] 0 0 0")) << out;
    EXPECT_TRUE(has(out, "capped DATA.BIN: unsupported size 5000")) << out;

    ASSERT_EQ(seen.directory.size(), 2048u) << out;
    EXPECT_EQ(seen.lba, 300000u);
    EXPECT_EQ(seen.size, 5000u);
    bool record = false;
    // A directory record starts with its own length, which leads to the next one. A zero ends the
    // used part; without that test the loop would stand still on it.
    for (uint32_t at = 0; at < 2048 && seen.directory[at]; at += seen.directory[at]) {
        const uint8_t* r = seen.directory.data() + at;
        // The name starts at offset 33. Comparing eight characters leaves out the version suffix
        // behind it.
        if (std::string(reinterpret_cast<const char*>(r + 33), 8) != "DATA.BIN") continue;
        // ISO 9660 stores start and size in both byte orders: little-endian at 2 and 10,
        // big-endian at 6 and 14. A patch that updated one order alone would fail here.
        record = le32(r + 2) == 300000 && be32(r + 6) == 300000 && le32(r + 10) == 5000 && be32(r + 14) == 5000;
    }
    EXPECT_TRUE(record);
    std::vector<uint8_t> want = replacement();
    // Adds zeros from 5,000 up to 6,144 bytes, so the unused end of the third sector has to read
    // as zero.
    want.resize(3 * 2048);
    EXPECT_EQ(hex(seen.file), hex(want));
    ASSERT_EQ(seen.whole.size(), 2340u);
    // From the header on: the EDC covers the subheader and the user data (raw bytes 16-2071).
    EXPECT_EQ(le32(seen.whole.data() + 2060), cd_sector_edc(seen.whole.data() + 4, 2056));
    // Index 6 is raw byte 18, the submode. A plain data flag without end marks fits the first
    // sector of a file of three.
    EXPECT_EQ(seen.whole[6], 0x08);

    // Nothing of the first run is left in the image: this one places its first replacement at
    // 300,000 again and the second behind those three sectors, with a single patch remaining.
    const std::string twice = p.run("replace2");
    EXPECT_TRUE(has(twice, "replace 1 300003 patches 1")) << twice;
}

// The one pack file in the cache folder of the title, with its name.
std::vector<fs::path> packs_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code overload a missing folder gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".pack") found.push_back(e.path());
    return found;
}

TEST(PlugtestDisc, AResidentPackIsCachedVerifiedAndRebuiltWhenDamaged) {
    const DiscPlugProgram p(0);
    const fs::path cache = p.dir / "resident";
    const std::string env = "PSX_RESIDENT_CACHE=" + cache.string();
    const std::string first = p.run("resident", {env});
    EXPECT_NE(first.find("plugtest: resident pack derive 1 files 1 rejected 0 status [{\"title\":\"plugtest\","
                         "\"format\":\"fmt\",\"state\":\"prepared\",\"error\":\"\",\"path\":\"" +
                         cache.string() + "/plugtest/fmt-"),
              std::string::npos)
        << first;
    const std::vector<fs::path> packs = packs_in(cache / "plugtest");
    ASSERT_EQ(packs.size(), 1u);
    const std::string name = packs[0].filename().string();
    // Four characters for "fmt-", 32 hex digits and five for ".pack". The first character past the
    // prefix that is no hex digit must therefore be the dot at index 36.
    EXPECT_EQ(name.size(), 4 + 32 + 5u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 4), 36u) << name;
    std::vector<uint8_t> file = testsupport::read_file(packs[0]);
    // The data starts at byte 164 and covers two sectors: 164 + 4,096 = 4,260.
    ASSERT_EQ(file.size(), 4260u);
    EXPECT_EQ(hex(std::vector<uint8_t>(file.begin(), file.begin() + 12)),
              "5053585245533031"
              "01000000");

    // Five older packs of the format and one of another: the three newest of the format stay.
    for (int i = 1; i <= 5; ++i) {
        const fs::path older = cache / "plugtest" / ("fmt-" + std::to_string(i) + ".pack");
        testsupport::write_text(older, "old");
        // The age falls as the number rises, from nine hours for 1 to five hours for 5, so 3, 4
        // and 5 are the ones expected to remain.
        fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    testsupport::write_text(cache / "plugtest/other-1.pack", "other");
    // A new process with the same cache folder: no derive call and the state "verified" show that
    // the pack came from the file.
    const std::string second = p.run("resident", {env});
    EXPECT_TRUE(second.find("plugtest: resident pack derive 0 files 1 rejected 0 status [{") != std::string::npos &&
                second.find("\"state\":\"verified\"") != std::string::npos)
        << second;
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(fs::exists(cache / "plugtest" / ("fmt-" + std::to_string(i) + ".pack")), i >= 3) << i;
    EXPECT_TRUE(fs::exists(cache / "plugtest/other-1.pack"));

    // A single flipped bit leaves the size and the bytes before the data as they were, so the
    // damage shows just in the contents.
    file[164] ^= 1;  // the first data byte
    write_bytes(packs[0], file);
    const std::string third = p.run("resident", {env});
    EXPECT_TRUE(third.find("plugtest: resident pack derive 1 files 1 rejected 1 status") != std::string::npos &&
                third.find("\"state\":\"prepared\"") != std::string::npos)
        << third;
    // file still holds the damaged byte; flipping the bit again gives the value the rebuilt pack
    // must have.
    EXPECT_EQ(testsupport::read_file(packs[0])[164], uint8_t(file[164] ^ 1));

    // The three variables are passed empty so that no cache folder is named. The pack is still
    // prepared, with an empty path and no error.
    const std::string nowhere = p.run("resident", {"PSX_RESIDENT_CACHE=", "LOCALAPPDATA=", "XDG_CACHE_HOME="});
    EXPECT_NE(nowhere.find("\"state\":\"prepared (memory only: no cache directory)\",\"error\":\"\",\"path\":\"\""),
              std::string::npos)
        << nowhere;
}

TEST(PlugtestDisc, TheDebugServerReportsPacksAndReadEvents) {
    const DiscPlugProgram p(0);
    // Starts a program of its own for each call, because the scenario is fixed by the environment
    // at start. Replies keep the order of the lines; if the server did not come up they are empty
    // strings, so the checks fail without a request being sent.
    auto ask = [&](const std::string& scenario, const std::vector<std::string>& lines) {
        debugclient::ProgramRun run(
            p.argv(), p.options(scenario, {"PSX_DEBUG_SERVER=1", "PSX_RESIDENT_CACHE=" + (p.dir / "cache").string()}),
            30000);
        std::vector<std::string> replies;
        for (const std::string& line : lines) replies.push_back(run.listening() ? run.request(line) : "");
        run.finish();
        return replies;
    };
    // No branch of the plugin matches "none", so no pack is prepared.
    const auto empty = ask("none", {R"({"cmd":"resident_status","id":1})"});
    EXPECT_NE(empty[0].find("\"packs\":[]"), std::string::npos) << empty[0];

    // 9,000 is more than the ring can hold and must be answered with what is there, while a count
    // of 0 must be refused.
    const auto report =
        ask("report", {R"({"cmd":"resident_status","id":1})", R"({"cmd":"resident_events","count":9000,"id":2})",
                       R"({"cmd":"resident_events","count":0,"id":3})"});
    // The state is "prepared" because the cache folder is still empty: the run before made no
    // pack. Path and time vary between runs and are matched by pattern.
    const std::regex status(
        R"re("packs":\[\{"title":"plugtest","format":"fmt","state":"prepared","error":"","path":"[^"]+\.pack","files":1,)re"
        R"re("modified":1,"derived":0,"blobs":1,"bytes":4096,"ms":\d+\.\d\}\])re");
    EXPECT_TRUE(std::regex_search(report[0], status)) << report[0];
    const std::string& events = report[1];
    // Sequence numbers start at 0, so 8,193 events in 8,192 places push out number 0 and the
    // oldest one left is 1.
    EXPECT_NE(events.find("\"total\":8193,\"capacity\":8192,\"entries\":[{\"seq\":1,"), std::string::npos)
        << events.substr(0, 300);
    size_t entries = 0;
    for (size_t at = events.find("{\"seq\":"); at != std::string::npos; at = events.find("{\"seq\":", at + 1))
        ++entries;
    EXPECT_EQ(entries, 8192u);
    // The final event was recorded with a null name, which is reported as a question mark.
    EXPECT_NE(events.find("\"op\":\"?\",\"file\":-1,"), std::string::npos);
    EXPECT_NE(report[2].find("count must be positive"), std::string::npos) << report[2];

    // The quoted name and byte 0x01 fell out of the ring; the first 8,192 events show them.
    const std::string ring = ask("report-short", {R"({"cmd":"resident_events","id":1})"})[0];
    EXPECT_NE(ring.find(R"("op":"say \"hi\"\u0001","file":3,"lba":20,"bytes":2048,"served":1})"), std::string::npos)
        << ring.substr(0, 400);
}

}  // namespace
