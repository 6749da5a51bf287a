// Child processes started from an argument vector (never through a shell).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
    bool started = false;    // false: the program could not be started (see error)
    int exit_code = -1;      // the child's exit status when it exited normally
    int term_signal = 0;     // the signal that ended it, or 0
    bool timed_out = false;  // killed because a time limit passed
    bool out_of_cpu = false; // with timed_out: the processor-time limit, not the wall-time one
    bool cancelled = false;  // killed because the caller's stop flag was raised
    std::string output;      // stdout and stderr, interleaved as written
    std::string error;       // why it could not be started
};

struct ProcessOptions {
    std::string working_dir;       // empty: inherit
    std::vector<std::string> env;  // extra "NAME=value" entries on top of the parent's environment
    unsigned timeout_ms = 0;       // 0: no limit; otherwise the child's process group is killed
    // 0: no limit; otherwise the child's process group (the child and its descendants without a
    // group of its own) is killed once its processes have used this much processor time together,
    // read from /proc once a second from when the wall time reaches it. A loaded machine stretches
    // a low-priority child's wall time many times over, not its processor time. With its own
    // group, a descendant whose parent ended first still counts after it ends: the caller becomes
    // the reaper of such orphans (a child subreaper, for the rest of its life) and reaps those of
    // the group that ended by the time the child did.
    unsigned cpu_timeout_ms = 0;
    bool capture_output = true;    // false: the child writes to our stdout/stderr
    bool capture_stderr = true;    // with capture_output: false leaves stderr on ours (output is stdout alone)
    // With capture_output: receives the output as it arrives instead of collecting it in output.
    std::function<void(const char* data, size_t size)> on_output;
    // false: the child stays in the caller's process group, so a signal to that group (a quit that
    // ends the caller's group) reaches it too; a time-out then kills the child alone.
    bool own_group = true;
    // Non-null: once it holds a non-zero value (a stop signal noted by the caller's handler), the
    // child is killed (its whole group when it has its own) and the result says cancelled.
    const volatile int* stop = nullptr;
};

// Runs argv[0] (looked up on PATH when it has no '/') with argv as given and waits for it.
// The child runs in its own process group, which is killed on time-out.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

struct StartProcessOptions {
    std::string working_dir;  // empty: inherit
    bool new_session = false; // its own session (setsid): no controlling terminal, survives ours
    std::string log_file;     // non-empty: stdin from /dev/null, stdout and stderr appended here
};

// Starts argv[0] (looked up on PATH when it has no '/') and does not wait for it. False with
// error set when it could not be started.
bool start_process(const std::vector<std::string>& argv, const StartProcessOptions& options, std::string& error);

}  // namespace platform
