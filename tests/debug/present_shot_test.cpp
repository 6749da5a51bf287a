// The present-shot slot and its two debug commands; the present is played by the test (take, then
// done), as the software presenter does it.
#include "debug/present_shot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/debug/debug_machine.h"

namespace {

// Plays both sides of a one-place mailbox: requests or debug commands put a path in, and the test
// takes it out and reports the result in place of a presenter. The fixture gives each of its tests
// a booted machine, an empty slot and headless mode off, because slot, mode and counter are shared
// by the whole process. Sequence numbers are therefore compared with a starting value read in the
// test. The last test checks the text image command, which gets its pixels from an installed
// callback.
class PresentShot : public testing::Test {
protected:
    void SetUp() override {
        debug_boot_machine();
        char drain[512];
        // A take returns 1 as long as a request was waiting, so this ends once a leftover from an
        // earlier test is gone.
        while (present_shot_take(drain, sizeof drain)) {
        }
        present_shot_set_headless(0);
    }
    // Other tests in this binary expect the default: no presenter.
    void TearDown() override { present_shot_set_headless(1); }
};

TEST_F(PresentShot, SlotTakesTheNewestRequestOnce) {
    char buf[1024];
    EXPECT_EQ(present_shot_request(nullptr), 0);
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);

    ASSERT_EQ(present_shot_request("first.png"), 1);
    // Both requests report success, but the later one replaces the path still waiting.
    ASSERT_EQ(present_shot_request("second.png"), 1);
    // A null or empty buffer takes nothing and leaves the request for the next present.
    EXPECT_EQ(present_shot_take(nullptr, 64), 0);
    EXPECT_EQ(present_shot_take(buf, 0), 0);
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "second.png");
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);

    // The buffer holds 1024 bytes, so the cut from 600 to 511 characters comes from the slot and
    // not from the reader.
    const std::string long_path(600, 'a');
    ASSERT_EQ(present_shot_request(long_path.c_str()), 1);
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), long_path.substr(0, 511));

    ASSERT_EQ(present_shot_request("abcdef.png"), 1);
    // Four bytes hold three characters and the terminator; the shortened take still uses up the
    // request.
    ASSERT_EQ(present_shot_take(buf, 4), 1);
    EXPECT_STREQ(buf, "abc");

    present_shot_set_headless(1);
    EXPECT_EQ(present_shot_request("late.png"), 0);
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
}

TEST_F(PresentShot, DoneCountsEveryOutcome) {
    const uint32_t seq = present_shot_seq();
    present_shot_done(1);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    present_shot_done(0);
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);
}

TEST_F(PresentShot, CommandsStageAndReport) {
    // The reply to a staged request names the count that its own done call will reach: if the
    // counter stands at 2, both replies below say 3.
    const int next = int(present_shot_seq()) + 1;
    // A picture in the temporary folder, wherever TMPDIR puts it.
    const std::string shot = (std::filesystem::temp_directory_path() / "a b.png").string();
    EXPECT_EQ(
        debug_run(R"({"cmd":"present_shot","id":3,"path":")" + shot + "\"}"),
        "{\"id\":3,\"ok\":true,\"path\":\"" + shot + "\",\"staged\":true,\"seq\":" + std::to_string(next) + "}\n");
    char buf[512];
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), shot);
    present_shot_done(1);
    EXPECT_EQ(debug_run(R"({"cmd":"present_shot_seq","id":4})"),
              "{\"id\":4,\"ok\":true,\"seq\":" + std::to_string(next) + ",\"wrote\":1}\n");

    // Without a path the default name in the working folder is staged.
    EXPECT_NE(debug_run(R"({"cmd":"present_shot"})").find("\"path\":\"psx_present_shot.png\",\"staged\":true"),
              std::string::npos);
    // Empties the slot, so that the last take in this test can show that no refused request staged
    // anything.
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);

    struct Case {
        // Requests without an id are answered with id 0.
        const char* request;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"present_shot","path":"../up.png"})",
         "path refused (needs a name without control characters or '..' parts)"},
        {R"({"cmd":"present_shot","path":"shot.txt"})",
         "path refused (needs a .png name without control characters or '..' parts)"},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(debug_run(c.request), std::string("{\"id\":0,\"ok\":false,\"error\":\"") + c.error + "\"}\n")
            << c.request;
    present_shot_set_headless(1);
    EXPECT_EQ(debug_run(R"({"cmd":"present_shot","path":"x.png"})"),
              "{\"id\":0,\"ok\":false,\"error\":\"present_shot unavailable (headless, or the Vulkan backend which has "
              "no present readback)\"}\n");
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
}

// The on-screen display's text image, as the host hands it over, written as a PNG.
int fake_osd_image(const uint32_t** pixels, int* width, int* height) {
    // Static, because the caller reads the pixels through the pointer after this function has
    // returned; six values make the 3 by 2 image.
    static const uint32_t px[6] = {0xFF202020u, 0xFFFFFFFFu, 0xFF102030u, 0xFF202020u, 0xFF202020u, 0xFF202020u};
    *pixels = px;
    *width = 3;
    *height = 2;
    return 1;
}
int no_osd_image(const uint32_t**, int*, int*) { return 0; }

TEST(HostOsdShot, WritesTheTextImage) {
    debug_boot_machine();
    testsupport::TempDir dir;
    const std::string path = (dir / "osd.png").string();
    const std::string request = R"({"cmd":"host_osd_shot","id":5,"path":")" + path + "\"}";
    debug_set_osd_image_source(no_osd_image);
    EXPECT_EQ(debug_run(request), "{\"id\":5,\"ok\":false,\"error\":\"no host OSD text image\"}\n");
    debug_set_osd_image_source(fake_osd_image);
    EXPECT_EQ(debug_run(request), "{\"id\":5,\"ok\":true,\"width\":3,\"height\":2}\n");
    const std::vector<uint8_t> png = testsupport::read_file(path);
    // A PNG signature is eight bytes long and has 'P' as its second, so more than eight means that
    // data follows it.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    // The source outlives the test, so it is taken out again.
    debug_set_osd_image_source(nullptr);
}

}  // namespace
