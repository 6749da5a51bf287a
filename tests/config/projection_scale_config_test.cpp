// The per-title field-of-view scale read from game.toml, its refusals and their message.
#include "config/projection_scale_config.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

TEST(ProjectionScaleConfig, FovScaleFromGameToml) {
    testsupport::TempDir dir;
    const std::string message = "kestrivel: [video] fov_scale ignored (%s); using 1.0 (faithful)\n";
    auto expected = [&](const std::string& reason) {
        return reason.empty() ? std::string()
                              : message.substr(0, message.find("%s")) + reason + message.substr(message.find("%s") + 2);
    };
    const struct {
        const char* text;
        double value;
        const char* reason;
    } cases[] = {
        {"[video]\nfov_scale = 1.5\n", 1.5, ""},
        {"[video]\nfov_scale = 8\n", 8.0, ""},
        {"[audio]\nvolume = 3\n", 1.0, ""},
        {"[video]\nwidth = 3\n", 1.0, ""},
        {"[video]\nfov_scale = 8.5\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = -2.0\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = nan\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
    };
    const std::string path = (dir / "game.toml").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::write_text(path, c.text);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(psx_projection_scale_load_config(path.c_str()), c.value);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected(c.reason));
    }

    const std::string missing = (dir / "absent.toml").string();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_projection_scale_load_config(missing.c_str()), 1.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected("cannot open " + missing));

    // Invalid UTF-8 never reaches the TOML parser (it reads out of bounds on some sequences).
    testsupport::write_text(path, "[video]\nfov_scale = '\xef \x94'\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_projection_scale_load_config(path.c_str()), 1.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected(path + " is not UTF-8 text (byte 21)"));

    testsupport::write_text(path, "[video\nfov_scale = 2\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_projection_scale_load_config(path.c_str()), 1.0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fov_scale ignored (cannot parse " + path), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
