// The patched disc in a real run without plugins: the mod_disc program reads a file through the
// CD-ROM, cooked and whole, while the committed plan patches and overlays its sectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

// Three sectors of 2048 user bytes, 6144 in all: enough for one overlay to end a sector, fill the
// next and start a third. The size the guest reports is compared with it.
constexpr uint32_t kFileBytes = 3 * 2048;

// A file that cannot be opened gives an empty vector, not an error, so a wrong path shows up later
// as a wrong hash or size.
std::vector<uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string hex(const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : data) s += digits[b >> 4], s += digits[b & 15];
    return s;
}

std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    // A lone last digit is dropped, so "abc" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string sha256_hex(const std::vector<uint8_t>& data) {
    uint8_t d[32];
    psx_sha256_compute(data.data(), data.size(), d);
    return hex(std::vector<uint8_t>(d, d + 32));
}

// The last byte is widened before its shift, because an int shifted by 24 would reach the sign bit
// for values from 0x80 on. 78 56 34 12 gives 0x12345678.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The first sector of DATA.BIN in a raw Mode 2 Form 1 image, from its root directory.
uint32_t data_lba(const std::vector<uint8_t>& image) {
    // A raw sector has 2352 bytes: 12 of sync, 4 of header and 8 of subheader come before the user
    // data, hence the 24.
    auto user = [&](uint32_t lba) { return image.data() + size_t(lba) * 2352 + 24; };
    // Sector 16 holds the ISO 9660 primary volume descriptor. Its root directory record starts at
    // byte 156, and the little-endian sector number is 2 bytes into the record, at 158.
    const uint8_t* dir = user(le32(user(16) + 158));
    // Each record begins with its own length, which is the step to the next one; a zero length
    // ends the list. The name is at byte 33, and comparing eight characters leaves out a version
    // suffix such as ";1". Names beyond the directory's first sector are not looked at.
    for (uint32_t at = 0; at < 2048 && dir[at]; at += dir[at])
        if (std::string(reinterpret_cast<const char*>(dir + at + 33), 8) == "DATA.BIN") return le32(dir + at + 2);
    return 0;
}

// The constructor makes the stock disc and the game configuration. A test then calls put() once
// with its changes, since their offsets need the lba found here, and passes the folder to run().
struct DiscProgram : testsupport::ProgramFolder {
    fs::path mods, disc, game;
    std::vector<uint8_t> stock;  // DATA.BIN
    uint32_t lba = 0;
    // form2: the file's first sector is marked Mode 2 Form 2 in the image.
    explicit DiscProgram(bool form2 = false) : ProgramFolder(KESTRIVEL_PROGRAM), mods(dir / "mods") {
        // The pattern repeats every 256 bytes. Bytes 10 and 11, which the tests patch, are 71 and
        // 78, so their guard text is "474e".
        for (uint32_t i = 0; i < kFileBytes; ++i) stock.push_back(uint8_t(i * 7 + 1));
        const fs::path data = dir / "data.bin";
        std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(stock.data()), kFileBytes);
        disc = boot_disc("disc.cue", "mod_disc", "SLUS_000.01", {{"DATA.BIN", data}});
        game = game_config("title.toml", "SLUS-00001");
        std::vector<uint8_t> image = bytes_of(dir / "disc.bin");
        lba = data_lba(image);
        if (form2) {
            // The subheader is stored twice, at bytes 16 to 19 and 20 to 23. Its third byte is the
            // submode, where 0x20 means Form 2, so both copies are changed to agree.
            image[size_t(lba) * 2352 + 18] |= 0x20;
            image[size_t(lba) * 2352 + 22] |= 0x20;
            std::ofstream(dir / "disc.bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        }
    }
    // One package with the given patches and overlays, its payload file beside it.
    void put(const std::string& body, const std::vector<uint8_t>& payload) const {
        const fs::path folder = mods / "installed/p/1.0.0";
        fs::create_directories(folder);
        std::ofstream(folder / "payload.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
        // The target is tied to the hash of disc.bin at this moment, so put() has to come after
        // the last change to the image. The Form 2 marks are already in, as the constructor sets
        // them.
        testsupport::write_text(folder / "manifest.toml",
                                "format_version = 13\nid = \"p\"\nversion = \"1.0.0\"\nname = \"p\"\n"
                                "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" +
                                    sha256_hex(bytes_of(dir / "disc.bin")) +
                                    "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n" + body);
    }
    // The offset counts in the target's own space: sector times 2048 for disc_user, sector times
    // 2352 for disc_raw. The hash covers the payload, so put() must be given the same bytes.
    std::string overlay(const char* target, uint64_t offset, const std::vector<uint8_t>& payload) const {
        return std::string("[[overlay]]\nfeature = \"f\"\ntarget = \"") + target +
               "\"\noffset = " + std::to_string(offset) + "\nfile = \"payload.bin\"\nsha256 = \"" +
               sha256_hex(payload) + "\"\n";
    }
    static std::string patch(const char* target, uint64_t offset, const std::string& expected,
                             const std::string& replace) {
        return std::string("[[patch]]\nfeature = \"f\"\ntarget = \"") + target +
               "\"\noffset = " + std::to_string(offset) + "\nexpected = \"" + expected + "\"\nreplace = \"" + replace +
               "\"\n";
    }
};

struct Seen {
    platform::ProcessResult result;
    uint32_t lba = 0, size = 0, errors = 0;
    std::vector<uint8_t> cooked, whole;  // the file's three cooked sectors; its first sector from the header on
};

// Waits for the guest to report, then copies its buffers out of RAM before finish() ends the
// program. If the report does not come, the vectors stay empty and the tests' size assertions stop
// with the program's output.
Seen run(const DiscProgram& p) {
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun program(
        {p.exe.string(), "--headless", "--no-launcher", "--game", p.game.string(), "--disc", p.disc.string()}, o,
        30000);
    Seen seen;
    if (program.listening()) {
        const int port = program.port();
        auto ram = [&](uint32_t address, uint32_t length) {
            const std::string r = debugclient::request_first(
                port,
                "{\"cmd\":\"read_ram\",\"addr\":\"0x" +
                    hex({uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)}) +
                    "\",\"len\":" + std::to_string(length) + ",\"id\":1}");
            const size_t at = r.find("\"hex\":\"");
            return at == std::string::npos ? std::vector<uint8_t>() : unhex(r.substr(at + 7, length * 2));
        };
        std::vector<uint8_t> box;
        testsupport::wait_until(
            [&] {
                // Seven little-endian words: the state, which is 6 when the guest is done, the
                // file's sector, its size, one word not used here, the addresses of the cooked and
                // whole buffers, and the error count.
                box = ram(0x800F000C, 28);
                return box.size() == 28 && le32(box.data()) == 6;
            },
            60);
        if (box.size() == 28 && le32(box.data()) == 6) {
            seen.lba = le32(&box[4]);
            seen.size = le32(&box[8]);
            seen.errors = le32(&box[24]);
            seen.cooked = ram(le32(&box[16]), kFileBytes);
            // 2340 is a raw sector without its 12 sync bytes, so raw byte 24, the first user byte,
            // is at index 12 here.
            seen.whole = ram(le32(&box[20]), 2340);
        }
    }
    seen.result = program.finish();
    return seen;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The stock bytes of DATA.BIN at a position, as hex text.
std::string stock_hex(const DiscProgram& p, size_t at, size_t n) {
    return hex(std::vector<uint8_t>(p.stock.begin() + long(at), p.stock.begin() + long(at + n)));
}

TEST(ModDiscRun, PatchesAndAnOverlayReachCookedAndWholeReads) {
    DiscProgram p;
    std::vector<uint8_t> payload(4096);
    // Cut to eight bits the values run C0, C1, C2 and so on, so a piece copied from a wrong
    // position within 256 bytes does not match.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(0xC0 ^ i);
    const uint64_t user = uint64_t(p.lba) * 2048;
    // The overlay runs from file byte 1000 to 5095: 1048 bytes in the first sector, 2048 in the
    // second and 1000 in the third.
    p.put(DiscProgram::patch("disc_user", user + 10, stock_hex(p, 10, 2), "abcd") +
              p.overlay("disc_user", user + 1000, payload),
          payload);
    const Seen seen = run(p);
    ASSERT_EQ(seen.cooked.size(), kFileBytes) << seen.result.output;
    EXPECT_EQ(seen.lba, p.lba);
    EXPECT_EQ(seen.size, kFileBytes);
    EXPECT_EQ(seen.errors, 0u);
    std::vector<uint8_t> want = p.stock;
    want[10] = 0xAB;
    want[11] = 0xCD;
    // The overlay covers the end of the first sector, the second whole and the start of the third:
    // each read gets its own piece.
    std::copy(payload.begin(), payload.end(), want.begin() + 1000);
    EXPECT_EQ(hex(seen.cooked), hex(want));
    ASSERT_EQ(seen.whole.size(), 2340u);
    EXPECT_EQ(hex(std::vector<uint8_t>(seen.whole.begin() + 12, seen.whole.begin() + 12 + 2048)),
              hex(std::vector<uint8_t>(want.begin(), want.begin() + 2048)));
    EXPECT_EQ(seen.result.output.find("rejected at LBA"), std::string::npos) << seen.result.output;
}

TEST(ModDiscRun, AFailedGuardIsReportedOnceAndLaterReadsAreUnpatched) {
    DiscProgram p;
    std::vector<uint8_t> payload(100, 0xEE);
    const uint64_t user = uint64_t(p.lba) * 2048;
    // The guard must differ from the stock byte whatever the pattern is. Byte 10 is 0x47, so "00"
    // is taken.
    const std::string wrong = stock_hex(p, 10, 1) == "00" ? "01" : "00";
    // The overlay lies in the second sector, at file bytes 2100 to 2199, away from the failing
    // patch. The cooked bytes equal the stock ones only if the refusal in the first sector turns
    // it off too.
    p.put(DiscProgram::patch("disc_user", user + 10, wrong, "ab") + p.overlay("disc_user", user + 2100, payload),
          payload);
    const Seen seen = run(p);
    ASSERT_EQ(seen.cooked.size(), kFileBytes) << seen.result.output;
    EXPECT_EQ(hex(seen.cooked), hex(p.stock));
    const std::string message =
        "rejected at LBA " + std::to_string(p.lba) + "+10 (expected-byte guard failed; disc overlay disabled)\n";
    // The first sector is read twice, cooked and whole, yet the refusal is printed once.
    EXPECT_EQ(occurrences(seen.result.output, message), 1u) << seen.result.output;
    EXPECT_NE(seen.result.output.find("kestrivel: disc mod plan "), std::string::npos);
}

TEST(ModDiscRun, AForm2SectorGetsRawChangesButNoUserPass) {
    DiscProgram p(true);
    const std::vector<uint8_t> payload = {0x11, 0x22, 0x33};
    const uint64_t raw = uint64_t(p.lba) * 2352;
    const uint64_t user = uint64_t(p.lba) * 2048;
    // Raw byte 24 is user byte 0 of a Form 1 sector.
    p.put(DiscProgram::patch("disc_raw", raw + 24, stock_hex(p, 0, 2), "beef") +
              DiscProgram::patch("disc_user", user + 10, stock_hex(p, 10, 2), "abcd") +
              p.overlay("disc_raw", raw + 40, payload),
          payload);
    const Seen seen = run(p);
    ASSERT_EQ(seen.whole.size(), 2340u) << seen.result.output;
    // Raw offsets move down by 12 in this buffer: 24 becomes 12 and 40 becomes 28. User byte 10
    // would be raw byte 34, index 22, and keeps its stock value because the user patch is passed
    // over.
    EXPECT_EQ(hex(std::vector<uint8_t>(seen.whole.begin() + 12, seen.whole.begin() + 14)), "beef");
    EXPECT_EQ(hex(std::vector<uint8_t>(seen.whole.begin() + 22, seen.whole.begin() + 24)), stock_hex(p, 10, 2));
    EXPECT_EQ(hex(std::vector<uint8_t>(seen.whole.begin() + 28, seen.whole.begin() + 31)), "112233");
}

}  // namespace
