#include "host/host_events.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "debug/crash_trace.h"

namespace {

bool start_events() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return SDL_Init(SDL_INIT_EVENTS) == 0;
}

TEST(HostEvents, EmptyQueueGoesOn) {
    ASSERT_TRUE(start_events()) << SDL_GetError();
    EXPECT_TRUE(drain_host_events());
    SDL_Quit();
}

TEST(HostEvents, WindowCloseEndsTheRunInOrder) {
    EXPECT_EXIT(
        {
            if (!start_events()) std::exit(3);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            drain_host_events();
            std::exit(4);  // not reached: the close ends the process first
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
