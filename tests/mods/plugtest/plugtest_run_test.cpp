// The plugin registry as the program sees it: the audit counts the compiled-in test plugins and
// names the one no manifest declares; a plugin with only an override marker is never listed.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "test_support.h"

namespace {

platform::ProcessResult audit(const std::string& folder) {
    testsupport::TempDir home;
    platform::ProcessOptions o;
    o.env = {"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + home.path().string(), "SDL_VIDEODRIVER=dummy"};
    o.timeout_ms = 30000;
    return platform::run_process({KESTRIVEL_PLUGTEST, "--audit-mod-plugins", std::string(PLUGTEST_FIXTURES) + "/" + folder},
                                 o);
}

TEST(PlugtestRun, AuditCountsTheTestPlugins) {
    const platform::ProcessResult all = audit("all");
    ASSERT_TRUE(all.started) << all.error;
    EXPECT_EQ(all.exit_code, 0) << all.output;
    EXPECT_NE(all.output.find("mod plugin audit: 1 manifest(s), 2 declared id(s), 2 registered id(s)\n"),
              std::string::npos)
        << all.output;
    EXPECT_NE(all.output.find("mod plugin audit: PASS\n"), std::string::npos) << all.output;

    const platform::ProcessResult partial = audit("partial");
    EXPECT_EQ(partial.exit_code, 1) << partial.output;
    EXPECT_NE(partial.output.find("  UNDECLARED (can never run): test.beta\n"), std::string::npos) << partial.output;
    EXPECT_EQ(partial.output.find("test.marker"), std::string::npos) << partial.output;
    EXPECT_NE(partial.output.find("mod plugin audit: FAIL\n"), std::string::npos) << partial.output;
}

}  // namespace
