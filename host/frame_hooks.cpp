#include "host/frame_hooks.h"

#include <cstddef>
#include <vector>

namespace {

using FrameHook = void (*)();

// Created on first use (thread-safe static initialisation) and kept to process exit.
std::vector<FrameHook>& mod_frame_hooks() {
    static std::vector<FrameHook> hooks;
    return hooks;
}

}  // namespace

extern "C" void mod_register_frame_hook(void (*hook)()) {
    if (hook) mod_frame_hooks().push_back(hook);
}

void frame_hooks_run() {
    std::vector<FrameHook>& hooks = mod_frame_hooks();
    const size_t n = hooks.size();
    // Indexed, not iterated: a hook may register another and grow the list.
    for (size_t i = 0; i < n; ++i) hooks[i]();
}
