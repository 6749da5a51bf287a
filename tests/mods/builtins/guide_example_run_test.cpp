// The complete example of docs/mods.md, taken from the guide's own text: made into a .psxmod,
// installed as the launcher's Install does, and run on the bundled sample disc, whose greeting it
// changes; its option picks the other word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_packages/mod_packages.h"
#include "program_folder.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

// The first TOML block after the guide's marker line.
std::string guide_example() {
    // A failed search gives an empty string, not a half-cut block, and the test's first ASSERT
    // then stops it before anything is installed.
    const std::string guide = testsupport::read_text(fs::path(KESTRIVEL_SOURCE_DIR) / "docs/mods.md");
    const size_t marker = guide.find("<!-- The tests read the next block");
    if (marker == std::string::npos) return "";
    const size_t open = guide.find("```toml\n", marker);
    // An opening fence must be found first: npos + 8 would wrap round to offset 7 and match some
    // earlier fence.
    const size_t close = open == std::string::npos ? open : guide.find("```\n", open + 8);
    // The 8 is the length of the opening fence with its newline. With open at 100 and close at 150
    // this takes 42 characters from 108, the last newline included.
    return close == std::string::npos ? "" : guide.substr(open + 8, close - open - 8);
}

// ZIP numbers are little-endian, so the low byte goes first: put32 of 0x04034B50 appends 50 4B 03
// 04, the "PK" signature of a local header.
void put16(std::string& s, uint32_t v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); }
void put32(std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// A ZIP holding one stored file, as `zip` makes for a small text.
std::string stored_zip(const std::string& name, const std::string& data) {
    const uint32_t crc = crc32_compute(data.data(), data.size());
    std::string local;
    put32(local, 0x04034B50);
    // Version needed (2.0), flags, method 0 for stored, then time and date left at zero.
    for (uint32_t v : {20u, 0u, 0u, 0u, 0u}) put16(local, v);
    put32(local, crc);
    // The compressed and the plain size are equal because the data is stored as it is.
    put32(local, uint32_t(data.size()));
    put32(local, uint32_t(data.size()));
    put16(local, uint32_t(name.size()));
    put16(local, 0);
    local += name + data;
    std::string central;
    put32(central, 0x02014B50);
    // The central entry has one field more than the local header, the version that made it, so 20
    // stands twice.
    for (uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) put16(central, v);
    put32(central, crc);
    put32(central, uint32_t(data.size()));
    put32(central, uint32_t(data.size()));
    put16(central, uint32_t(name.size()));
    for (uint32_t v : {0u, 0u, 0u, 0u}) put16(central, v);
    put32(central, 0);
    put32(central, 0);
    central += name;
    std::string end;
    put32(end, 0x06054B50);
    for (uint32_t v : {0u, 0u, 1u, 1u}) put16(end, v);
    put32(end, uint32_t(central.size()));
    // The central directory starts right after the local entry, so its offset is the local part's
    // length; this holds as long as the return below joins the parts in this order.
    put32(end, uint32_t(local.size()));
    put16(end, 0);
    return local + central + end;
}

TEST(ModsGuide, TheCompleteExampleChangesTheSamplesGreeting) {
    const std::string manifest = guide_example();
    ASSERT_NE(manifest.find("id = \"example.sample-greeting\""), std::string::npos) << manifest;
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    testsupport::write_text(p.dir / "greeting.psxmod", stored_zip("manifest.toml", manifest));
    KestrivelV4::ModPackageManager mods(p.dir / "mods");
    std::string id, version, error;
    ASSERT_TRUE(mods.install_archive(p.dir / "greeting.psxmod", &id, &version, &error)) << error;
    EXPECT_EQ(id, "example.sample-greeting");

    const fs::path data = p.dir / "data";
    fs::create_directories(data);
    // Both runs share one command line and data folder, so the state file written between them is
    // what changes the word.
    const auto run = [&] {
        platform::ProcessOptions o = p.run_options({"PSX_EXIT_AFTER_MS=1500"});
        o.timeout_ms = testsupport::scaled_ms(60000);
        return platform::run_process({p.exe.string(), "--headless", "--no-launcher", "--data-dir", data.string(),
                                      "--disc", KESTRIVEL_SAMPLE_DISC},
                                     o);
    };
    // No state file has been written yet, so this run shows the option's default word.
    platform::ProcessResult r = run();
    EXPECT_NE(r.output.find("kestrivel: mods: no game configuration; 1 RAM patch(es) apply at the disc's boot "
                            "executable entry 0x80010000"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("tty: Jello from Kestrivel"), std::string::npos) << r.output;

    // The option, as the guide says to set it in the mods state.
    testsupport::write_text(data / "mods/state.toml",
                            "format_version = 2\n[[feature]]\npackage_id = \"example.sample-greeting\"\n"
                            "id = \"greeting\"\nenabled = true\n[feature.values]\nword = \"yello\"\n");
    r = run();
    EXPECT_NE(r.output.find("tty: Yello from Kestrivel"), std::string::npos) << r.output;
}

}  // namespace
