// Blocking waits on helper processes (a message box, a file chooser) that the program's stop
// request (Ctrl+C, SIGTERM, SIGHUP) ends, so that no dialog keeps the program from ending.
#pragma once

#include <functional>

namespace platform {

// How a wait sees the program's stop request; filled once at start-up by the layer that owns the
// signals. Without them a wait lasts as long as its call.
struct StopWaitHooks {
    // Makes a stop signal a request to poll for while the call waits; returns what to restore.
    int (*watch_begin)();
    // A stop request is pending.
    bool (*requested)();
    // After the call: puts back `watch_begin`'s state; with a request pending it ends the program in
    // order and does not return.
    void (*watch_end)(int restore);
};
void stop_wait_set_hooks(const StopWaitHooks* hooks);
// A stop request is pending (never, without hooks).
bool stop_requested();

// Runs `call` on this thread. A stop request while it runs ends (SIGKILL) the processes this thread
// started during the call, which ends the call's wait for them; then the program ends in order.
void run_stoppable(const std::function<void()>& call);

}  // namespace platform
