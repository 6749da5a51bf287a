// Frame hooks: registration order, a null hook, a hook registered twice and one registered while
// the hooks run.
#include <gtest/gtest.h>

#include <string>

#include "host/frame_hooks.h"

namespace {

std::string g_log;
bool g_late_registered = false;

void hook_a() { g_log += 'a'; }
void hook_b() { g_log += 'b'; }
void hook_late() { g_log += 'l'; }
void hook_registering() {
    g_log += 'r';
    if (!g_late_registered) {
        g_late_registered = true;
        mod_register_frame_hook(hook_late);
    }
}

TEST(FrameHooks, RunInRegistrationOrderOncePerFrame) {
    // Hooks are never removed: those an earlier run of this test registered run first, each frame.
    g_log.clear();
    g_late_registered = true;  // an earlier run's registering hook registers nothing more yet
    frame_hooks_run();
    const std::string earlier = g_log;
    g_log.clear();
    mod_register_frame_hook(nullptr);
    frame_hooks_run();
    EXPECT_EQ(g_log, earlier);
    g_log.clear();
    mod_register_frame_hook(hook_b);
    mod_register_frame_hook(hook_a);
    mod_register_frame_hook(hook_b);
    frame_hooks_run();
    EXPECT_EQ(g_log, earlier + "bab");
    g_log.clear();
    mod_register_frame_hook(hook_registering);
    g_late_registered = false;
    frame_hooks_run();
    EXPECT_EQ(g_log, earlier + "babr");  // the hook registered during the run waits for the next frame
    g_log.clear();
    frame_hooks_run();
    EXPECT_EQ(g_log, earlier + "babrl");
}

}  // namespace
