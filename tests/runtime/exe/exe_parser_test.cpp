/*
 * Builds PS-X EXE images in memory or on disk, feeds them to the parser and pins the exact text of
 * its refusals, warnings and notices. Most cases start from a valid default description, change a
 * few fields and turn it into bytes, so a failure points at the changed field. The later tests
 * work on parsed results: they decode the guard size from header words, cut a parsed image to a
 * given bound, and check that the guest toolchain's output parses without a warning.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "psx/ps1_exe.h"
#include "test_support.h"

using Kestrivel::PS1Executable;
using Kestrivel::PS1ExeParser;

namespace {

// The defaults describe a valid image: 0x800 bytes loaded and entered at 0x80010000, with no BSS.
// Tests override fields with designated initialisers, which C++ requires in declaration order, so
// reordering these members breaks the cases below.
struct ExeSpec {
    // Entry and load are independent: a case that moves the load address out of the default image
    // must usually move the entry too, or another check may answer first.
    uint32_t entry = 0x80010000, load = 0x80010000, size = 0x800;
    uint32_t bss = 0, bss_size = 0;
    size_t file_extra = 0;  // bytes beyond the declared length (negative via short_by)
    // Subtracted from an unsigned length, so it must leave at least the 2048-byte header that
    // make_exe writes into.
    size_t short_by = 0;
    // Must point at 8 or more readable characters, because make_exe copies exactly 8.
    const char* magic = "PS-X EXE";
};

// The buffer's length follows size, file_extra and short_by, while the header declares size alone;
// that gap is how length mismatches are made. The non-zero default fill matters to the BSS overlap
// case, which needs occupied program bytes.
std::vector<uint8_t> make_exe(const ExeSpec& s, uint8_t fill = 0x11) {
    std::vector<uint8_t> b(2048 + size_t(s.size) + s.file_extra - s.short_by, 0);
    std::memcpy(b.data(), s.magic, 8);
    // Stores a word little-endian whatever the host's byte order: 0x80010000 becomes 00 00 01 80.
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0x10, s.entry);
    put(0x18, s.load);
    put(0x1C, s.size);
    put(0x28, s.bss);
    put(0x2C, s.bss_size);
    // Fills the program and any extra bytes after it, leaving the rest of the header zero.
    for (size_t i = 2048; i < b.size(); ++i) b[i] = fill;
    return b;
}

// An accepted image gives an empty string even if the parser left a warning in error, so a test
// that cares about warnings must call parse_buffer itself.
std::string parse_error(const std::vector<uint8_t>& bytes) {
    std::string error;
    const auto exe = PS1ExeParser::parse_buffer(bytes, error);
    return exe ? "" : error;
}

// Texts are compared whole, which also fixes how ends are computed: 0x80010800 + 0xFFFFFFFF is
// printed as 0x1800107FF, so the sum must not wrap at 32 bits.
TEST(PS1ExeParser, RefusedHeadersGiveExactTexts) {
    struct Case {
        const char* what;
        ExeSpec spec;
        const char* text;
    } cases[] = {
        {"bad magic", {.magic = "SONY EXE"}, "Invalid magic identifier. Expected 'PS-X EXE', got 'SONY EXE'"},
        {"load outside RAM",
         {.entry = 0x1F000000, .load = 0x1F000000},
         "Invalid load address 0x1F000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load above 8 MiB",
         {.load = 0x80800000},
         "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"overflow",
         {.entry = 0x807FF000, .load = 0x807FF000, .size = 0x2000},
         "Load region overflows RAM: 0x807FF000-0x80801000 (beyond 0x80800000)"},
        {"entry outside RAM",
         {.entry = 0xBFC00000},
         "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"entry in another segment",
         {.entry = 0xA0010000},
         "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; an image "
         "has one link segment"},
        {"size mismatch",
         {.short_by = 4},
         "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4092"},
        {"BSS before code",
         {.bss = 0x8000F000, .bss_size = 0x100},
         "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80010800)"},
        {"BSS over non-zero code",
         {.bss = 0x80010400, .bss_size = 0x800},
         "BSS section [0x80010400, 0x80010C00) overlaps non-zero code/data [0x80010000, 0x80010800)"},
        // A loader clears the BSS byte by byte: 4 GiB of it would take minutes.
        {"BSS beyond RAM",
         {.bss = 0x80010800, .bss_size = 0xFFFFFFFF},
         "BSS section [0x80010800, 0x1800107FF) does not lie in main RAM (0x00000000-0x007FFFFF)"},
        {"BSS outside RAM",
         {.bss = 0x1F800000, .bss_size = 0x100},
         "BSS section [0x1F800000, 0x1F800100) does not lie in main RAM (0x00000000-0x007FFFFF)"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(make_exe(c.spec)), c.text) << c.what;

    // One byte below the minimum of a 2048-byte header plus one 4-byte instruction. The buffer has
    // no magic either, so the length must be checked first.
    std::vector<uint8_t> tiny(2051, 0);
    EXPECT_EQ(parse_error(tiny), "Buffer too small: 2051 bytes (minimum 2052 bytes)");
    // The 4 extra bytes bring the buffer to 2052, enough to pass the minimum and reach the
    // zero-size check.
    ExeSpec zero{.size = 0, .file_extra = 4};
    EXPECT_EQ(parse_error(make_exe(zero)), "Invalid file size: 0 bytes");
    // The declared size is 4 bytes over 8 MiB but short_by leaves a 2052-byte buffer, so the size
    // limit must be tested before the length mismatch.
    ExeSpec huge{.size = 0x800004, .short_by = 0x800004 - 4};
    EXPECT_EQ(parse_error(make_exe(huge)), "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)");
}

TEST(PS1ExeParser, AcceptedShapes) {
    // Smallest file, last page of RAM, BSS over a zero tail, entry just past the image (a warning only).
    ExeSpec smallest{.size = 4};
    std::string error;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(make_exe(smallest), error)) << error;

    // 0x807FF000 + 0x1000 ends exactly at 0x80800000; the end is exclusive, so this still fits.
    ExeSpec top{.entry = 0x807FF000, .load = 0x807FF000, .size = 0x1000};
    EXPECT_EQ(parse_error(make_exe(top)), "");

    // The same BSS range is refused above when the bytes under it are 0x11; here they are zero.
    ExeSpec bss_in_zero_tail{.bss = 0x80010400, .bss_size = 0x800};
    auto bytes = make_exe(bss_in_zero_tail, 0);
    bytes[2048] = 0x42;  // non-zero code before the BSS start is fine
    EXPECT_EQ(parse_error(bytes), "");

    // 0x80010000 + 0x800 is the first address past the image, still in RAM and in the same
    // segment.
    ExeSpec outside{.entry = 0x80010800};
    error.clear();
    auto exe = PS1ExeParser::parse_buffer(make_exe(outside), error);
    ASSERT_TRUE(exe);
    EXPECT_EQ(error,
              "Warning: Entry point 0x80010800 is outside loaded range [0x80010000, 0x80010800). This may indicate "
              "overlay-based loading.");
}

TEST(PS1ExeParser, TrailingBytesAreIgnoredWithANotice) {
    ExeSpec longer{.file_extra = 100};
    std::string error;
    // The notice about trailing bytes goes to stderr, not to error, so it is captured around the
    // parse and the capture ended before any assertion can return early.
    testing::internal::CaptureStderr();
    const auto exe = PS1ExeParser::parse_buffer(make_exe(longer), error);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->program.size(), 0x800u);
    EXPECT_EQ(err,
              "kestrivel: PS-X EXE is 4196 bytes on disc; header declares 4096 (2048 + 2048). Using the "
              "header-declared program length and ignoring 100 trailing bytes.\n");
}

TEST(PS1ExeParser, FileErrors) {
    testsupport::TempDir dir;
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_file((dir / "none.exe").string(), error));
    EXPECT_EQ(error, "Failed to open file: " + (dir / "none.exe").string() + ": does not exist");
    testsupport::write_file(dir / "small.exe", std::vector<uint8_t>(2051));
    EXPECT_FALSE(PS1ExeParser::parse_file((dir / "small.exe").string(), error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");
    // Neither read nor waited for: a file longer than any EXE, and a FIFO.
    testsupport::write_file(dir / "huge.exe", {});
    // Growing the empty file sets its length without writing 8 MiB of data.
    std::filesystem::resize_file(dir / "huge.exe", PS1ExeParser::kMaxFileBytes + 1);
    EXPECT_FALSE(PS1ExeParser::parse_file((dir / "huge.exe").string(), error));
    EXPECT_EQ(error, "File too large: 8390657 bytes (a PS-X EXE holds at most 8390656 bytes)");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // parser that simply opened the path would hang the test.
    ASSERT_EQ(mkfifo((dir / "fifo.exe").c_str(), 0600), 0);
    EXPECT_FALSE(PS1ExeParser::parse_file((dir / "fifo.exe").string(), error));
    EXPECT_EQ(error, "Failed to open file: " + (dir / "fifo.exe").string() + ": is a FIFO, not a regular file");
    // Reading this device to its end would not finish; the file type has to be refused first.
    EXPECT_FALSE(PS1ExeParser::parse_file("/dev/zero", error));
    EXPECT_EQ(error, "Failed to open file: /dev/zero: is a character device, not a regular file");
}

// With the marker present, a guard counts if it is non-zero, a multiple of 4 and leaves at least
// one instruction: 0x800 in 0x804 bytes is accepted, in 0x803 it is not. 0x1004 in 0x2000 meets
// those conditions and still yields 0.
TEST(PS1ExeParser, AnalysisGuardBytes) {
    struct Case {
        uint32_t g, size, expected;
    } cases[] = {{0x800, 0x803, 0}, {0x800, 0x804, 0x800}, {0x802, 0x1000, 0}, {0, 0x1000, 0}, {0x1004, 0x2000, 0}};
    for (const auto& c : cases) {
        Kestrivel::PS1ExeHeader h;
        std::memcpy(h.bytes.data() + 0x7E0, "PSXKGRD1", 8);
        h.set_word(0x7E8, c.g);
        EXPECT_EQ(Kestrivel::decode_analysis_guard_bytes(h, c.size), c.expected) << std::hex << c.g << " " << c.size;
    }
    // The same guard word without the marker at 0x7E0 must count for nothing, although 0x800 fits
    // in 0x1000 bytes.
    Kestrivel::PS1ExeHeader plain;
    plain.set_word(0x7E8, 0x800);
    EXPECT_EQ(Kestrivel::decode_analysis_guard_bytes(plain, 0x1000), 0u);
}

// For an image of 0x1234 bytes, 0x2000 is its size rounded up to a 4 KiB page and changes nothing,
// while 0x1000 cuts it. Refused bounds must leave the image as it was.
TEST(PS1ExeParser, StaticAnalysisBound) {
    ExeSpec spec{.size = 0x1234};
    std::string error;
    const auto base = PS1ExeParser::parse_buffer(make_exe(spec), error);
    ASSERT_TRUE(base) << error;
    struct Case {
        uint32_t n;
        const char* text;
        uint32_t size_after;
    } cases[] = {
        {0x2000, "", 0x1234},
        {0x1234, "", 0x1234},
        {0x1000, "", 0x1000},
        {0x3000, "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation",
         0x1234},
        {0x1200, "truncated game.text_size 0x1200 must be 4 KiB page-aligned", 0x1234},
        {0, "game.text_size must be nonzero", 0x1234},
        {0x1002, "game.text_size 0x1002 is not instruction-aligned", 0x1234},
        {0x800000, "game.text_size 0x800000 extends past PS1 RAM", 0x1234},
    };
    for (const auto& c : cases) {
        // The bound edits the executable in place, so each case gets a fresh copy of the parsed
        // image.
        PS1Executable exe = *base;
        // A recognisable value that shows whether the call touched the guard: it is reset to 0
        // when the image is cut and kept otherwise.
        exe.analysis_guard_bytes = 0x40;
        error.clear();
        const bool ok = Kestrivel::apply_static_analysis_bound(exe, c.n, error);
        // An empty expected text stands for success.
        EXPECT_EQ(ok, c.text[0] == 0) << std::hex << c.n;
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(exe.header.text_size(), c.size_after);
        EXPECT_EQ(exe.program.size(), c.size_after);
        EXPECT_EQ(exe.analysis_guard_bytes, c.size_after == 0x1000 ? 0u : 0x40u);
    }
    PS1Executable late = *base;
    // Word 0x10 is the entry point. 0x80011100 lies inside the full image, which ends at
    // 0x80011234, but beyond the 0x80011000 that a 0x1000-byte cut would leave.
    late.header.set_word(0x10, 0x80011100);
    EXPECT_FALSE(Kestrivel::apply_static_analysis_bound(late, 0x1000, error));
    EXPECT_EQ(error, "game.text_size 0x1000 excludes entry_pc 0x80011100");
}

TEST(GuestToolchain, BuildsAnExeTheParserAccepts) {
    std::string error;
    const auto exe = PS1ExeParser::parse_file(testsupport::guest_exe("smoke").string(), error);
    ASSERT_TRUE(exe) << error;
    // A successful parse can still leave a warning here, so this also proves the entry lies within
    // the image.
    EXPECT_EQ(error, "");
    EXPECT_EQ(exe->header.load_address(), 0x80010000u);
    EXPECT_EQ(exe->header.entry_pc(), 0x80010000u);  // crt0 leads the image
    // The program is padded to whole 2048-byte units.
    EXPECT_EQ(exe->header.text_size() % 2048, 0u);
    EXPECT_EQ(exe->header.stack_base(), 0x801FFFF0u);
    // The first instruction is crt0's stack adjustment: addiu sp, sp, -24.
    const uint32_t first = uint32_t(exe->program[0]) | uint32_t(exe->program[1]) << 8 |
                           uint32_t(exe->program[2]) << 16 | uint32_t(exe->program[3]) << 24;
    // The bytes in the image are E8 FF BD 27; the low half 0xFFE8 is -24 as a signed 16-bit
    // immediate.
    EXPECT_EQ(first, 0x27BDFFE8u);
}

}  // namespace
