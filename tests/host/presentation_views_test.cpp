// Presentation under netplay: the rollback catch-up rule for re-simulated frames, the player's local
// view and split-screen halves with the present ring's kinds, and the crop of a staged picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/presentation.h"

namespace {

// One call to resim_present_hold and what it must leave behind: hold is the expected return value,
// true meaning the frame is not shown, and watermark is the expected
// s_netplay_present_sim_watermark after the call.
struct Step {
    uint32_t remaining, sim;
    bool media;
    uint64_t now;
    bool hold;
    uint32_t watermark;
    const char* what;
};

// The steps share the state that the reset clears, so their order matters. The live frame at 1000
// starts the interval: 1149 is held, and being held does not restart it, so 1150 is live again.
// The new tick at 1000 did not start an interval either, or the catch-up frame in the same
// millisecond would be held.
TEST(PresentationResim, EachTickOnceAndCatchUpFramesAtMostEvery150Ms) {
    presentation_session_reset();
    const Step steps[] = {
        {5, 10, false, 1000, false, 10, "a new tick is shown"},
        {100, 10, false, 1000, false, 10, "a shown tick far from the frontier: one live catch-up frame"},
        {100, 4, false, 1149, true, 10, "149 ms later: held"},
        {100, 5, false, 1150, false, 10, "150 ms later: live again"},
        {24, 6, false, 2000, true, 10, "fewer than 25 confirmed ticks to go: held"},
        {100, 11, true, 3000, true, 11, "a movie's new tick is held but counts as shown"},
        {100, 9, true, 3000, true, 11, "a movie's shown tick is held"},
        {100, 0, false, 4000, false, 11, "tick 0 is no tick: a catch-up frame"},
        {100, 0xFFFFFFFFu, false, 4200, false, 11, "nor is 0xFFFFFFFF"},
        {0, 12, false, 4200, false, 12, "a new tick is shown whatever remains"},
    };
    // The third input, the target tick, stays 40 throughout. The watermark is read after the call
    // because the call itself raises it.
    for (const Step& s : steps) {
        EXPECT_EQ(resim_present_hold({s.remaining, s.sim, 40, s.media, s.now}), s.hold) << s.what;
        EXPECT_EQ(s_netplay_present_sim_watermark, s.watermark) << s.what;
    }
    presentation_session_reset();
    EXPECT_EQ(s_netplay_present_sim_watermark, 0u);
}

// Tick 50 goes first and raises the watermark, so tick 20 counts as already shown. Both later
// calls are far enough apart to be live, yet only the first may write the line.
TEST(PresentationResim, ACatchUpFrameNamesItsTickOnce) {
    presentation_session_reset();
    resim_present_hold({5, 50, 60, false, 100});
    testing::internal::CaptureStderr();
    resim_present_hold({100, 20, 60, false, 1000});
    resim_present_hold({100, 20, 60, false, 2000});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "kestrivel: rb catchup frontier_rem=100 sim=20 target=60 present=live\n");
}

// With 10 confirmed ticks left nothing re-simulated is shown; with 100 left, one frame in 150 ms.
TEST(PresentationResim, CatchUpOverOneSecond) {
    for (const uint32_t remaining : {10u, 100u}) {
        presentation_session_reset();
        resim_present_hold({5, 500, 600, false, 1});
        int shown = 0;
        // With 100 remaining, the frames shown are those at 10, 160, 310, 460, 610, 760 and 910
        // ms, which makes 7; the next would be due at 1060. Tick 400 lies below the watermark of
        // 500, so it never counts as new.
        for (uint64_t ms = 10; ms <= 1000; ms += 10) shown += resim_present_hold({remaining, 400, 600, false, ms}) ? 0 : 1;
        EXPECT_EQ(shown, remaining == 10 ? 0 : 7) << remaining;
    }
}

PresentViewInputs picture(int w = 320, int h = 240) {
    PresentViewInputs in{};
    in.native43 = true;
    in.width = w;
    in.height = h;
    // Port 0 is a real half, so the zeroed struct needs -1 here to mean no half.
    in.port = -1;
    return in;
}

// The extra columns add to the picture's width: 320 + 106 gives the 426 expected below.
PresentViewInputs widescreen(PresentViewInputs in, int extra = 106) {
    in.native43 = false;
    in.ws_engaged = in.native_wide_active = in.wide_supported = true;
    in.nw_extra = extra;
    return in;
}

PresentViewInputs with_view(PresentViewInputs in) {
    in.local_view = true;
    return in;
}

// A viewport_width of 0 leaves a plain half; a positive one, on a wide picture, makes a widened
// half presented at that width.
PresentViewInputs split(PresentViewInputs in, int port, int viewport_width = 0) {
    in.split = true;
    in.port = port;
    in.viewport_width = viewport_width;
    return in;
}

// In these cases kind 1 is a picture that was 4:3 to begin with, 2 is one presented wide, and 3 is
// a widescreen input presented at its plain 320. A plain half still reports the full 320 as
// present_width.
TEST(PresentationViews, LocalViewAndSplitHalvesDecideTheKind) {
    PresentViewInputs movie = picture(320, 240), unsupported = widescreen(picture());
    movie.depth24 = true;
    unsupported.wide_supported = false;
    const struct {
        const char* what;
        PresentViewInputs in;
        bool local_view;
        int split_port;
        bool widened, wide;
        int present_width;
        uint8_t kind;
    } cases[] = {
        {"plain 4:3", picture(), false, -1, false, false, 320, 1},
        {"local view at 4:3 stays native", with_view(picture()), true, -1, false, false, 320, 1},
        {"wide picture", widescreen(picture()), false, -1, false, true, 426, 2},
        {"local view of a wide picture is canonical", with_view(widescreen(picture())), true, -1, false, false, 320,
         3},
        {"local view wins over the split", with_view(split(widescreen(picture()), 0, 214)), true, -1, false, false,
         320, 3},
        {"plain half of a wide picture is canonical", split(widescreen(picture()), 1), false, 1, false, false, 320, 3},
        {"widened half is its own wide picture", split(widescreen(picture()), 0, 214), false, 0, true, true, 214, 2},
        {"plain half at 4:3", split(picture(), 1), false, 1, false, false, 320, 1},
        {"a port beyond the two halves: the whole wide picture", split(widescreen(picture()), 2), false, -1, false,
         true, 426, 2},
        {"24-bit takes no local view", with_view(movie), false, -1, false, false, 320, 1},
        {"24-bit takes the split half", split(movie, 1), false, 1, false, false, 320, 1},
        {"no wide renderer: canonical", unsupported, false, -1, false, false, 320, 3},
        {"a local view of an empty picture", with_view(picture(0, 0)), false, -1, false, false, 0, 1},
    };
    for (const auto& c : cases) {
        const PresentLayout l = present_layout(c.in);
        EXPECT_EQ(l.local_view, c.local_view) << c.what;
        EXPECT_EQ(l.split_port, c.split_port) << c.what;
        EXPECT_EQ(l.widened_half, c.widened) << c.what;
        EXPECT_EQ(l.wide, c.wide) << c.what;
        EXPECT_EQ(l.present_width, c.present_width) << c.what;
        EXPECT_EQ(l.kind, c.kind) << c.what;
    }
}

// Each pixel's value is row * 5 + column, so the result shows where it came from: the 3 x 2 crop
// at (1, 1) starts with 1 * 5 + 1 = 6. Rows end up packed without the old stride, which is why the
// first six entries hold the whole crop.
TEST(PresentationViews, CropsMoveTheRectangleToTheTopLeft) {
    // 5 x 3 pixels numbered by position.
    std::vector<uint32_t> px(15);
    for (uint32_t i = 0; i < 15; i++) px[i] = i;
    present_crop(px.data(), 5, 1, 1, 3, 2);
    EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.begin() + 6), (std::vector<uint32_t>{6, 7, 8, 11, 12, 13}));
    // The right half of an odd width starts at width - width / 2.
    for (uint32_t i = 0; i < 15; i++) px[i] = i;
    // The buffer is numbered afresh above because the first crop overwrote its start. Here 5 / 2
    // is 2, so the half covers columns 3 and 4 and leaves out the middle column 2.
    present_crop(px.data(), 5, 5 - 5 / 2, 0, 5 / 2, 3);
    EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.begin() + 6), (std::vector<uint32_t>{3, 4, 8, 9, 13, 14}));
}

}  // namespace
