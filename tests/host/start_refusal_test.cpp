/*
 * Checks how a refused start is recorded and reported: folders cut from messages, strings escaped
 * into a bounded buffer, and one refusal held until a reset. The record is shared by the whole
 * process, so tests that use it call psx_start_refusal_reset first and last. Two helpers test the
 * folder filter and the escaper alone.
 */
#include "host/start_refusal.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/state/startup_state.h"

namespace {

std::string filtered(const char* src, size_t size = 1024) {
    std::vector<char> buf(size);
    psx_start_refusal_without_folders(buf.data(), buf.size(), src);
    return buf.data();
}

// The X filling makes sure the zero found at pos was written by put_json_string and not left over
// from the allocation.
std::string json(const char* text, size_t size = 256) {
    std::vector<char> buf(size, 'X');
    size_t pos = 0;
    if (!put_json_string(buf.data(), buf.size(), &pos, text)) return "<no fit>";
    EXPECT_EQ(buf[pos], 0);
    return std::string(buf.data(), pos);
}

TEST(StartRefusal, FolderFilter) {
    // The paths that are cut begin the text or follow a space, a quote or a line break. A slash
    // after a letter or a colon, as in and/or and word:/x/y, changes nothing.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Cannot open C:\\Games\\PS1\\disc.cue (missing)", "Cannot open disc.cue (missing)"},
        {"\\\\server\\share\\game.bin", "game.bin"},
        {"path=\"/home/a/x.bin", "path=\"x.bin"},
        {"open /home/user/games/a.cue failed", "open a.cue failed"},
        {"and/or", "and/or"},
        {"see http://x/y", "see http://x/y"},
        {"word:/x/y", "word:/x/y"},
        {"line C:\\a\\b.txt\nnext /d/e/f.bin", "line b.txt\nnext f.bin"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(filtered(c.in), c.out) << c.in;
    EXPECT_EQ(filtered(nullptr), "");
    EXPECT_EQ(filtered("abcdef", 4), "abc");
}

TEST(StartRefusal, JsonStrings) {
    EXPECT_EQ(json("a\"b\\c\td\re\nf"), "\"a\\\"b\\\\c de\\nf\"");
    EXPECT_EQ(json("\xFF"), "\"\\u00ff\"");
    EXPECT_EQ(json("\xC3\xA9"), "\"\xC3\xA9\"");                   // well-formed UTF-8 kept
    EXPECT_EQ(json("\xE0\x80\x80"), "\"\\u00e0\\u0080\\u0080\"");  // overlong form escaped byte by byte
    // Two quotes, three letters and the terminator take 6 bytes, so 5 fails and 6 is an exact fit.
    EXPECT_EQ(json("abc", 5), "<no fit>");
    EXPECT_EQ(json("abc", 6), "\"abc\"");
}

TEST(StartRefusal, RecordAndJsonForms) {
    psx_start_refusal_reset();
    char buf[8192];
    EXPECT_EQ(psx_start_refusal_json(buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "null");
    EXPECT_EQ(psx_start_refusal_json(nullptr, 10), 0u);

    psx_start_refusal_set("", "t", "m");
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    psx_start_refusal_set("no_disc", "No disc selected", "Pick one in /home/me/games/x.cue");
    psx_start_refusal_set("no_bios", "ignored", "ignored");  // the first refusal wins
    EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
    const size_t n = psx_start_refusal_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "{\"kind\": \"no_disc\", \"title\": \"No disc selected\", \"message\": \"Pick one in x.cue\"}");
    EXPECT_EQ(n, std::strlen(buf));

    // The full record is 80 characters here, too long for all three sizes. Sizes 9 and 40 fall
    // back to null, which needs 5 bytes with its terminator; size 4 gets an empty string.
    struct Case {
        size_t size;
        const char* text;
        size_t len;
    } small[] = {{4, "", 0}, {9, "null", 4}, {40, "null", 4}};
    for (const auto& c : small) {
        EXPECT_EQ(psx_start_refusal_json(buf, c.size), c.len) << c.size;
        EXPECT_STREQ(buf, c.text);
    }

    // A title keeps 95 bytes: 94 letters and the first half of the two-byte character. The lone
    // 0xC3 is no longer well-formed UTF-8, so it is escaped.
    std::string long_title(120, 'a');
    long_title[94] = '\xC3';
    long_title[95] = '\xA9';  // cut inside the sequence at 95 bytes
    psx_start_refusal_reset();
    psx_start_refusal_set("k", long_title.c_str(), "");
    psx_start_refusal_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find(std::string(94, 'a') + "\\u00c3\""), std::string::npos);

    psx_start_refusal_reset();
    EXPECT_EQ(psx_start_launcher_status_json(buf, sizeof buf), 4u);
    psx_start_note_launcher("bios", "BIOS ok: /bios/scph.bin");
    psx_start_launcher_status_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "{\"bios\": \"BIOS ok: scph.bin\", \"disc\": \"\"}");
    psx_start_refusal_reset();
}

TEST(StartRefusal, RefuseStartUsesTheMessageAlreadyShown) {
    psx_start_refusal_reset();
    g_headless = 1;
    // The count taken before the message is passed as the last argument. It has moved on since, so
    // the shown title and text are recorded in place of the two passed in.
    const uint32_t stale = s_player_message_seq;
    ++s_player_message_seq;
    s_player_message_title = "Disc verification failed";
    s_player_message_text = "Wrong disc";
    testing::internal::CaptureStderr();
    EXPECT_EQ(refuse_start("wrong_disc", "other title", "other text", stale), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrivel: start refused (wrong_disc)\n");
    char buf[512];
    psx_start_refusal_json(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"kind\": \"wrong_disc\", \"title\": \"Disc verification failed\", \"message\": \"Wrong disc\"}");
    psx_start_refusal_reset();
    g_headless = 0;
}

}  // namespace
