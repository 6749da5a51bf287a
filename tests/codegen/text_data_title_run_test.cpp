// A title that writes a word among its code every frame and runs a second piece of work in its
// second half (tests/guest/text_data.c), from outside: its first run captures the main region more
// than once, each time with another value beside the code, and compiles what it captured; the region
// still gets one shard, which the second run runs natively.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "shard_title.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The shards of the main region (the program at 0x80010000) in the data folder's cache.
std::vector<std::string> main_shards(const fs::path& data) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(data / "cache", ec))
        if (e.path().filename().string().rfind("00010000_", 0) == 0 && e.path().extension() == ".so")
            out.push_back(e.path().filename().string());
    return out;
}

// The main region's bytes in each snapshot the capture store kept, as the snapshots hold them.
std::set<std::string> main_window_bytes(const fs::path& data) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(data / "captures", ec)) {
        if (e.path().extension() != ".json" || e.path().parent_path().extension() != ".d") continue;
        const json windows = json::parse(testsupport::read_text(e.path()), nullptr, false);
        if (!windows.is_array()) continue;
        for (const json& w : windows)
            if (w.value("load_addr", "") == "0x80010000") out.insert(w.value("bytes_b64", ""));
    }
    return out;
}

TEST(ShardNamedByCode, ATitleWritingAmongItsCodeGetsOneShardOfItsMainRegion) {
    const ShardTitle title("text_data", "");
    const fs::path data = title.p.dir / "data";
    std::string output;
    json first, second;
    ASSERT_NO_FATAL_FAILURE(title.run({}, &output, &first));
    ASSERT_EQ(first["exit_origin"], "guest_returned") << output;
    // Other data beside the same code in at least two captures.
    EXPECT_GE(main_window_bytes(data).size(), 2u) << output;
    const std::vector<std::string> shards = main_shards(data);
    EXPECT_EQ(shards.size(), 1u) << output;

    ASSERT_NO_FATAL_FAILURE(title.run({}, &output, &second));
    ASSERT_EQ(second["exit_origin"], "guest_returned") << output;
    EXPECT_GT(second["overlay_loader"]["disp_native"], 0u) << output;
    EXPECT_EQ(main_shards(data), shards) << output;
}

}  // namespace
