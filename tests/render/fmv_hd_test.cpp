// HD movie frames on a synthetic pack (fmv_hd_pack.h).
#include "render/fmv_hd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "fmv_hd_pack.h"

namespace fs = std::filesystem;

namespace {

using namespace fmvhdpack;

FmvFrameIdentity identity(uint64_t cycle, uint64_t epoch = 1) {
    return FmvFrameIdentity{cycle, cycle / 564480, epoch, 7, 1000, 1055, 3};
}

int look(const std::vector<uint32_t>& px, FmvFrameIdentity id, HdMovieFrame* out) {
    return gpu_fmv_hd_lookup(px.data(), kW, kH, 0, &id, out);
}

// Looks up until a worker has decoded what the answer needs; the red level of the answer or -1.
int lookup_ready(const std::vector<uint32_t>& px, const FmvFrameIdentity& id, HdMovieFrame* out, int want_red = -1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        if (gpu_fmv_hd_lookup(px.data(), kW, kH, 0, &id, out) && (want_red < 0 || out->pixels[0] == want_red))
            return out->pixels[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

std::string debug_json() {
    char buf[1024];
    gpu_fmv_hd_debug_json(buf, sizeof buf);
    return buf;
}

TEST(FmvHd, FrameFiveIsRecognisedAndItsHdFrameFollowsTheGuestClock) {
    Pack pack;
    uint64_t hd = 0, queries = 0, misses = 0, misses0 = 0;
    gpu_fmv_hd_stats(nullptr, nullptr, &misses0);
    HdMovieFrame out{};
    const auto px = picture(5);
    // The first lookup only queues the decode: no answer, and no miss.
    EXPECT_EQ(look(px, identity(100000), &out), 0);
    gpu_fmv_hd_stats(&hd, &queries, &misses);
    EXPECT_EQ(misses, misses0);
    const std::string first = debug_json();
    EXPECT_NE(first.find("\"enabled\":1,\"movies\":1"), std::string::npos) << first;
    EXPECT_NE(first.find("\"last_best_dist\":0,\"last_best_frame\":5"), std::string::npos) << first;

    ASSERT_EQ(lookup_ready(px, identity(100000), &out), 100);  // HD frame 2 x 5
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 36);
    const uint64_t serial = out.serial;
    ASSERT_EQ(lookup_ready(px, identity(100000), &out), 100);
    EXPECT_EQ(out.serial, serial) << "a repeated frame keeps its serial";

    // 15 source frames a second, 2 HD frames each: the next HD frame after 1/30 s of guest time.
    EXPECT_EQ(lookup_ready(px, identity(100000 + 1128959), &out), 100);
    EXPECT_EQ(lookup_ready(px, identity(100000 + 1128960), &out, 110), 110);
    EXPECT_NE(out.serial, serial);

    // Distance 10 is kept by the tracking pass, but a new epoch searches again and misses.
    const auto near = picture(5, 10);
    EXPECT_GE(lookup_ready(near, identity(100000 + 1128961), &out), 100);
    gpu_fmv_hd_stats(&hd, &queries, &misses);
    EXPECT_EQ(misses, misses0);
    EXPECT_EQ(look(near, identity(100000 + 1128962, 2), &out), 0);
    gpu_fmv_hd_stats(&hd, &queries, &misses);
    EXPECT_EQ(misses, misses0 + 1);
    EXPECT_GE(hd, 1u);
}

TEST(FmvHd, DirectoryZeroDisablesTheModule) {
    Pack pack;
    setenv("PSX_FMV_HD_DIR", "0", 1);
    HdMovieFrame out{};
    const auto px = picture(5);
    EXPECT_EQ(look(px, identity(1), &out), 0);
    EXPECT_NE(debug_json().find("\"init\":1,\"enabled\":0,\"movies\":0"), std::string::npos) << debug_json();
}

// A FIFO in place of a movie's index is skipped like any unreadable index, not waited on: the
// movie after it still loads.
TEST(FmvHd, AFifoInPlaceOfAnIndexIsSkipped) {
    Pack pack;
    fs::create_directories(pack.dir.path() / "stuck");
    ASSERT_EQ(mkfifo((pack.dir.path() / "stuck" / "index.bin").c_str(), 0600), 0);
    testsupport::write_text(pack.dir.path() / "liste.txt", "stuck\nintro\n");
    HdMovieFrame out{};
    EXPECT_EQ(look(picture(5), identity(1), &out), 0);
    EXPECT_NE(debug_json().find("\"init\":1,\"enabled\":1,\"movies\":1"), std::string::npos) << debug_json();
}

// Every list line that names no usable movie says why it was skipped, naming the list.
TEST(FmvHd, SkippedListLinesSayWhy) {
    Pack pack;
    const fs::path dir = pack.dir.path();
    fs::create_directories(dir / "short");
    testsupport::write_text(dir / "short" / "index.bin", "FMVHD003");
    testsupport::write_text(dir / "liste.txt", "# comment\n../up\nabsent\nshort\nintro\n");
    testing::internal::CaptureStderr();
    HdMovieFrame out{};
    look(picture(5), identity(1), &out);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string list = dir.string() + "/liste.txt skipped: ";
    EXPECT_NE(err.find("HD movie \"../up\" in " + list + "not a folder name\n"), std::string::npos) << err;
    EXPECT_NE(err.find("HD movie \"absent\" in " + list + (dir / "absent" / "index.bin").string() + ": "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("HD movie \"short\" in " + list + (dir / "short" / "index.bin").string() +
                       ": index shorter than its header\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("comment"), std::string::npos) << err;
    EXPECT_EQ(err.find("\"intro\""), std::string::npos) << err;
    EXPECT_NE(debug_json().find("\"movies\":1"), std::string::npos) << debug_json();
}

}  // namespace
