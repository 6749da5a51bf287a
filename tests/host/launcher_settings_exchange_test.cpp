// The conversions between the host's values and the launcher's.
#include "host/launcher_settings_exchange.h"

#include <gtest/gtest.h>

namespace {

TEST(LauncherSettingsExchange, Vsync) {
    const int to_launcher[][2] = {{-1, 3}, {0, 2}, {1, 1}, {2, 4}, {5, 1}, {-7, 1}};
    for (const auto& c : to_launcher) EXPECT_EQ(launcher_vsync_from_host(c[0]), c[1]) << c[0];
    const int to_host[][3] = {{1, 9, 1}, {2, 9, 0}, {3, 9, -1}, {4, 9, 2}, {0, 9, 9}, {5, 2, 2}};
    for (const auto& c : to_host) EXPECT_EQ(host_vsync_from_launcher(c[0], c[1]), c[2]) << c[0];
}

TEST(LauncherSettingsExchange, AspectAndDeadzone) {
    EXPECT_EQ(launcher_aspect_from_host(16, 9), 1);
    EXPECT_EQ(launcher_aspect_from_host(21, 9), 2);
    EXPECT_EQ(launcher_aspect_from_host(8, 7), 0);
    int num = 0, den = 0;
    host_aspect_from_launcher(2, &num, &den);
    EXPECT_EQ(num * 100 + den, 2109);
    host_aspect_from_launcher(7, &num, &den);
    EXPECT_EQ(num * 100 + den, 403);

    const int pct[][2] = {{15728, 48}, {32767, 100}, {0, 0}, {3277, 10}, {1, 0}, {16550, 51}};
    for (const auto& c : pct) EXPECT_EQ(deadzone_pct_from_host(c[0]), c[1]) << c[0];
    const int back[][2] = {{45, 14745}, {100, 32767}, {50, 16383}, {0, 0}};
    for (const auto& c : back) EXPECT_EQ(deadzone_from_pct(c[0]), c[1]) << c[0];
}

}  // namespace
