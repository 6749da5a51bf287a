// Request readers, reply helpers, the trace-range parser, output paths and the PNG writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "tests/support/test_support.h"

namespace {

TEST(JsonGetInt, ReadsValuesAndFallsBack) {
    struct Case {
        const char* line;
        int want;
    } cases[] = {
        {R"({"cmd":"frame","id":7})", 7},
        {R"({"id":"12"})", 12},
        {R"({"id" : -3})", -3},
        {R"({"id":0x1F})", 31},
        {R"({"id":010})", 8},  // a leading 0 reads as octal
        {R"({"cmd":"frame"})", -99},
        {R"({"id":"abc"})", -99},
        {R"({"id":})", -99},
        {R"({"args":{"id":5},"id":6})", 5},  // the first occurrence counts, even in a nested object
    };
    // The fallback -99 is no row's real value, so a row that expects it can only pass when the
    // reader gave up on a missing or unreadable number.
    for (const auto& c : cases) EXPECT_EQ(json_get_int(c.line, "id", -99), c.want) << c.line;
}

// The size is the capacity including the closing NUL: with 5, "0123456789" is cut to the four
// characters "0123". A bare decimal comes out as hex text (12 becomes "0xC"), while a quoted value
// is passed on as written.
TEST(JsonGetStr, QuotedBareAndMissingValues) {
    struct Case {
        const char* line;
        size_t size;
        const char* want;  // null: key missing
    } cases[] = {
        {R"({"addr":"80010000"})", 32, "80010000"},
        {R"({"addr":4096})", 32, "0x1000"},
        {R"({"addr":"1000"})", 32, "1000"},
        {R"({"addr":abc})", 32, "abc"},
        {R"({"addr":,"x":1})", 32, ""},
        {R"({"addr":})", 32, ""},
        // JSON escapes are decoded; \uXXXX (surrogate pairs joined) comes out as UTF-8.
        {R"({"path":"a\"b"})", 32, "a\"b"},
        {R"({"path":"a\nb.png"})", 32, "a\nb.png"},
        {R"({"path":"\\\/\t\b\f\r"})", 32, "\\/\t\b\f\r"},
        {R"({"path":"caf\u00e9\u20AC"})", 32, "caf\xC3\xA9\xE2\x82\xAC"},
        {R"({"path":"\ud83d\ude00"})", 32, "\xF0\x9F\x98\x80"},
        {R"({"path":"\ud83dx"})", 32, "\xEF\xBF\xBDx"},  // a lone surrogate is U+FFFD
        {R"({"path":"\u00zz"})", 32, "u00zz"},
        {R"({"path":"ab\u00e9"})", 4, "ab"},  // a character that does not fit is left out whole
        {R"({"addr":"0123456789"})", 5, "0123"},
        {R"({"addr":12 })", 32, "0xC"},
        {R"({"other":1})", 32, nullptr},
        {R"({"addr":"unterminated)", 32, "unterminated"},
    };
    for (const auto& c : cases) {
        char out[64];
        const char* got = json_get_str(c.line, "addr", out, c.size);
        // A row uses either addr or path. For a path row the first call finds no addr, and this
        // second call replaces its result.
        if (std::strstr(c.line, "\"path\"")) got = json_get_str(c.line, "path", out, c.size);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(got, nullptr) << c.line;
        EXPECT_STREQ(got, c.want) << c.line;
    }
}

// A bare number is decimal and a quoted one is hex, so 4096 and "0x1000" must both give 0x1000. A
// quoted value without hex digits makes the reader return false.
TEST(JsonGetStr, BareDecimalAndHexStringNameTheSameAddress) {
    char a[32], b[32];
    uint32_t x = 0, y = 0;
    json_get_str(R"({"addr":4096})", "addr", a, sizeof a);
    json_get_str(R"({"addr":"1000"})", "addr", b, sizeof b);
    ASSERT_TRUE(debug_get_hex(R"({"addr":4096})", "addr", &x));
    ASSERT_TRUE(debug_get_hex(R"({"addr":"0x1000"})", "addr", &y));
    EXPECT_EQ(x, 0x1000u);
    EXPECT_EQ(y, 0x1000u);
    EXPECT_FALSE(debug_get_hex(R"({"addr":"zz"})", "addr", &x));
}

TEST(JsonEscapeString, EscapesAndStaysBounded) {
    char out[64];
    json_escape_string(out, sizeof out, "a\"b\\c\n\x01");
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u000A\\u0001");
    json_escape_string(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
    // An escape that does not fit with the NUL is dropped and writing stops.
    json_escape_string(out, 6, "abc\ndef");
    EXPECT_STREQ(out, "abc");
    json_escape_string(out, 4, "abcdef");
    EXPECT_STREQ(out, "abc");
    // An escaped quote needs two characters and the NUL, three bytes in all. With room for two
    // nothing is written but the NUL, since half an escape would spoil the JSON around it.
    json_escape_string(out, 2, "\"");
    EXPECT_STREQ(out, "");
}

TEST(AppendWordArray, WritesHexStringsAndStopsNearTheEnd) {
    const uint32_t values[3] = {1, 0xDEADBEEF, 0x80};
    char buf[128] = "x=";
    size_t pos = 2;
    // Writing starts at pos, behind the text already there, and pos is moved to the new end so
    // that calls can be chained.
    append_word_array(buf, sizeof buf, &pos, values, 3);
    EXPECT_STREQ(buf, R"(x=["0x00000001","0xDEADBEEF","0x00000080"])");
    EXPECT_EQ(pos, std::strlen(buf));

    // Each quoted word takes 12 characters. Two words with brackets and comma take 27, but three
    // would take 40 and the NUL a 41st byte, one more than the buffer has. The array is still
    // closed with its bracket, so the shortened reply stays valid JSON.
    char small[40];
    pos = 0;
    append_word_array(small, sizeof small, &pos, values, 3);
    EXPECT_STREQ(small, R"(["0x00000001","0xDEADBEEF"])");
    EXPECT_LT(pos, sizeof small);
}

// Bounds are separated by a comma and pairs by a semicolon, with blanks allowed around both. The
// segment bits are dropped, so 0x80010000 is stored as 0x10000 and matches the physical address.
TEST(TraceRanges, ParsesPairsAndRefusesBadLists) {
    PsxTraceRange r[4];
    ASSERT_EQ(psx_debug_parse_trace_ranges("0x80010000,0x80020000; 0x1000,0x2000", r, 4), 2);
    EXPECT_EQ(r[0].lo, 0x10000u);
    EXPECT_EQ(r[0].hi, 0x20000u);
    EXPECT_EQ(r[1].lo, 0x1000u);
    EXPECT_EQ(r[1].hi, 0x2000u);
    struct Case {
        const char* text;
        int capacity;
        int want;
    } cases[] = {
        {"", 4, 0},      {"  \t", 4, 0}, {"0x10,0x10", 4, -1},      {"-1,5", 4, -1}, {"1,2;3,4;5,6", 2, -2},
        {"1,2;", 4, -1}, {"1 2", 4, -1}, {" 1 , 2 ; 3 , 4 ", 4, 2}, {"1,2", -1, -1},
    };
    // The result is the number of pairs, -1 for a malformed list and -2 when there are more pairs
    // than room, as with three pairs and a capacity of 2. Blank text is a valid empty list, but an
    // empty range such as 0x10,0x10, a trailing semicolon or a negative capacity is refused.
    for (const auto& c : cases) EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, r, c.capacity), c.want) << c.text;
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, r, 4), -1);
}

TEST(BulkWrite, RefusesBadRequestsBeforeWriting) {
    // 2050 hex digits are 1025 bytes, one more than a request may carry.
    const std::string big(2050, 'a');
    struct Case {
        std::string request;
        const char* error;
    } cases[] = {
        {R"({"hex":"00"})", "missing or invalid addr"},
        {R"({"addr":true,"hex":"00"})", "missing or invalid addr"},
        {R"({"addr":"12345678a","hex":"00"})", "bad addr"},
        {R"({"addr":"","hex":"00"})", "bad addr"},
        {R"({"addr":"8g","hex":"00"})", "bad addr"},
        {R"({"addr":0100,"hex":"00"})", "bad addr"},
        {R"({"addr":4294967296,"hex":"00"})", "bad addr"},
        {R"({"addr":100x,"hex":"00"})", "bad addr"},
        {R"({"addr":"100"})", "missing or invalid hex string"},
        {R"({"addr":"100","hex":"0\n0"})", "missing or invalid hex string"},
        {R"({"addr":"100","hex":"0\\0"})", "missing or invalid hex string"},
        {R"({"addr":"100","hex":"abc"})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"addr":"100","hex":""})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"addr":"100","hex":")" + big + "\"}", "hex must contain 1 to 1024 complete bytes"},
        {R"({"addr":"100","hex":"0g"})", "bad hex"},
        {R"({"addr":"1F800000","hex":"00"})", "write outside contiguous main RAM"},
        {R"({"addr":"801FFFFF","hex":"0000"})", "write outside contiguous main RAM"},
    };
    // A refusal is returned as its error text. In the last row the address is the final byte of
    // the 2 MB main RAM, so the first of the two bytes would fit and the second would not; the
    // whole write is refused.
    for (const auto& c : cases) {
        const char* got = debug_bulk_write(c.request.c_str());
        ASSERT_NE(got, nullptr) << c.request;
        EXPECT_STREQ(got, c.error) << c.request;
    }
}

// Only a whole path component of two dots counts as traversal, so "a..b.png" and "dir/..x/a.png"
// pass while "a/../b.png" does not. The suffix is compared without regard to case and needs a name
// in front of it.
TEST(OutputPath, AcceptsPicturesAndRefusesTraversal) {
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {
        {"shot.png", true},     {"/tmp/x/SHOT.PNG", true},
        {"a..b.png", true},     {"dir/..x/a.png", true},
        {"../shot.png", false}, {"a/../b.png", false},
        {"a/..", false},        {"shot.txt", false},
        {".png", false},        {"", false},
        {"a\nb.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_output_path_ok(c.path, ".png"), c.ok) << c.path;
}

// An id that does not fit an int is clamped when read as a number: 2147483648 becomes 2147483647.
// The text form keeps the digits as sent, so a reply can still name the request. The hex row gives
// "0", the digits ahead of the x.
TEST(RequestId, OutOfRangeIdsAreReportedAsGiven) {
    struct Case {
        const char* line;
        const char* text;  // null: in range or absent
        int value;
    } cases[] = {
        {R"({"id":2147483647})", nullptr, 2147483647},
        {R"({"id":-2147483648})", nullptr, -2147483647 - 1},
        {R"({"id":2147483648})", "2147483648", 2147483647},
        {R"({"id":-99999999999})", "-99999999999", -2147483647 - 1},
        {R"({"id":"123456789012345678901234567890"})", "123456789012345678901234567890", 2147483647},
        {R"({"id":0x100000000})", "0", 2147483647},
        {R"({"cmd":"frame"})", nullptr, 0},
    };
    for (const auto& c : cases) {
        // The preset text makes the comparison below fail if an id is reported without its digits
        // having been written.
        char text[64] = "untouched";
        EXPECT_EQ(json_id_out_of_range(c.line, text, sizeof text), c.text != nullptr) << c.line;
        if (c.text) {
            EXPECT_STREQ(text, c.text) << c.line;
        }
        EXPECT_EQ(json_get_int(c.line, "id", 0), c.value) << c.line;
    }
}

// ---- PNG ----

struct Png {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> idat;
    std::vector<std::string> chunks;
    bool crc_ok = true;
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Walks the chunks, each made of a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so a
// step is 12 + len bytes. The final check on the offset catches bytes left over after the last
// chunk.
Png parse_png(const std::vector<uint8_t>& f) {
    Png png;
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_GE(f.size(), 8u);
    EXPECT_EQ(std::memcmp(f.data(), kSig, 8), 0);
    size_t o = 8;
    while (o + 12 <= f.size()) {
        const uint32_t len = be32(&f[o]);
        const std::string type(reinterpret_cast<const char*>(&f[o + 4]), 4);
        const uint32_t crc = be32(&f[o + 8 + len]);
        // The CRC covers the type and the data but not the length, hence len + 4 bytes from the
        // type on.
        if (crc != crc32(0, &f[o + 4], len + 4)) png.crc_ok = false;
        if (type == "IHDR") {
            png.width = be32(&f[o + 8]);
            png.height = be32(&f[o + 12]);
            // Bit depth 8 and colour type 2 mean three bytes per pixel with no alpha, which the
            // row arithmetic in png_pixels relies on.
            EXPECT_EQ(f[o + 16], 8);
            EXPECT_EQ(f[o + 17], 2);
        }
        if (type == "IDAT") png.idat.insert(png.idat.end(), &f[o + 8], &f[o + 8 + len]);
        png.chunks.push_back(type);
        o += 12 + len;
    }
    EXPECT_EQ(o, f.size());
    return png;
}

// The RGB rows of a PNG written by png_write_channels, inflated with zlib.
std::vector<uint8_t> png_pixels(const Png& png) {
    std::vector<uint8_t> raw(static_cast<size_t>(png.height) * (png.width * 3 + 1));
    uLongf len = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &len, png.idat.data(), png.idat.size()), Z_OK);
    EXPECT_EQ(len, raw.size());
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < png.height; y++) {
        const uint8_t* row = &raw[y * (png.width * 3 + 1)];
        // Filter 0 means the row holds plain samples, so they can be copied without being rebuilt
        // from their neighbours.
        EXPECT_EQ(row[0], 0);
        rgb.insert(rgb.end(), row + 1, row + 1 + png.width * 3);
    }
    return rgb;
}

Png write_and_parse(const std::vector<uint8_t>& rgb, unsigned w, unsigned h) {
    testsupport::TempDir dir;
    const auto path = dir / "p.png";
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(png_write_channels(f, rgb.data(), w, h), 1);
    // The file is closed before it is read back, since buffered bytes may not have reached it
    // until then.
    std::fclose(f);
    return parse_png(testsupport::read_file(path));
}

TEST(PngWriter, OnePixelIsOneStoredBlock) {
    const std::vector<uint8_t> rgb = {0x11, 0x22, 0x33};
    const Png png = write_and_parse(rgb, 1, 1);
    EXPECT_TRUE(png.crc_ok);
    EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // zlib header, one final stored block of 4 bytes, Adler-32.
    ASSERT_EQ(png.idat.size(), 2u + 5 + 4 + 4);
    // Byte 2 is the block header, 1 for a final stored block. Bytes 3 and 4 are its length, low
    // byte first: one filter byte and three samples make 4.
    EXPECT_EQ(png.idat[2], 1);
    EXPECT_EQ(png.idat[3], 4);
    EXPECT_EQ(png.idat[4], 0);
    EXPECT_EQ(png_pixels(png), rgb);
}

TEST(PngWriter, LargeImagesSplitIntoStoredBlocks) {
    const unsigned w = 200, h = 120;  // 72,120 raw bytes: two blocks
    std::vector<uint8_t> rgb(w * h * 3);
    // The shifted term changes the pattern every 512 bytes. Without it the data would repeat every
    // 256 bytes, and a block copied from the wrong offset could go unnoticed.
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    const Png png = write_and_parse(rgb, w, h);
    EXPECT_TRUE(png.crc_ok);
    EXPECT_EQ(png.width, w);
    EXPECT_EQ(png.height, h);
    EXPECT_EQ(png.idat[2], 0);  // first block not final
    // A stored block's length is a 16-bit field, so 65535 bytes is the most it can hold. The other
    // 6585 of the 72,120 go into the second block, whose header follows the first block's data.
    EXPECT_EQ(png.idat[3] | (png.idat[4] << 8), 65535);
    const size_t second = 2 + 5 + 65535;
    EXPECT_EQ(png.idat[second], 1);
    EXPECT_EQ(png_pixels(png), rgb);
}

}  // namespace
