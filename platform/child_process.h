// Background child processes that outlive the call that starts them: the caller reads their
// output from a pipe while they run, and can kill them with every process they started.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ChildSpec {
    std::vector<std::string> argv;  // argv[0] is the program's path; PATH is not searched
    std::vector<std::string> env;   // the child's whole environment, "NAME=value" each
    std::string working_dir;        // empty: this process's current folder
    int nice_increment = 0;         // added to the child's scheduling niceness
};

struct StartedChild {
    int pid = -1;        // -1 when the child could not be started
    int output_fd = -1;  // read end of the pipe that carries its stdout and stderr (close-on-exec)
    std::string error;   // why it could not be started
    bool no_pipe = false;  // the failure was the pipe's: nothing was attempted
};

// Starts the child in a process group of its own, with stdin on /dev/null, stdout and stderr on
// one pipe and no other descriptor of ours; it is killed when the thread that started it ends.
// A program that cannot be run (or a working folder that cannot be entered) is reported on the
// pipe and ends the child with exit code 127.
StartedChild start_child(const ChildSpec& spec);

// SIGKILL to the child's process group: the child and every descendant that stayed in it.
void kill_child_group(int pid);
// SIGTERM to the same group: a request to end that lets its processes clean up first.
void term_child_group(int pid);

// Waits for the child to end: its exit code, 128 + the signal that ended it, or -1 when it cannot
// be waited for.
int wait_child(int pid);

// This process's environment with each entry of `set` ("NAME=value") replacing any entry of the
// same name, and the names in `drop` removed.
std::vector<std::string> environment_with(const std::vector<std::string>& set, const std::vector<std::string>& drop);

}  // namespace platform
