/*
 * Runs other programs through posix_spawnp: run_process waits for the child and gathers its
 * output, start_process only launches one. run_process builds the argument and environment arrays,
 * spawns, then loops over the time limits, the stop flag, the output pipe and waitpid until the
 * child is reaped. A limit or stop sends SIGKILL but does not leave the loop, so the exit status
 * is still collected. cpu_ms_of supplies the figure for the processor-time limit from a scan of
 * /proc.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/clock.h"

extern char** environ;

namespace platform {

namespace {

// The pointers borrow the strings' storage, so argv must outlive the result and stay unchanged.
// The closing null marks the end of the array for exec.
std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    return cargv;
}

// Processor time, in milliseconds, used by the processes of group pid (by_group) or by pid and its
// descendants, with what each counts of the children it reaped.
uint64_t cpu_ms_of(pid_t pid, bool by_group) {
    struct Entry {
        pid_t ppid = 0, pgrp = 0;
        unsigned long long ticks = 0;
    };
    std::map<pid_t, Entry> procs;
    DIR* dir = opendir("/proc");
    if (!dir) return 0;
    while (const dirent* e = readdir(dir)) {
        // Process folders have numeric names; this passes over entries such as "self" and
        // "meminfo".
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + e->d_name + "/stat";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A process may end between the listing and the open or read. It is then left out of the
        // sum.
        if (fd < 0) continue;
        char buf[1024];
        const ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0) continue;
        buf[n] = 0;
        // The program name stands in parentheses and may itself hold spaces or ')', so fields are
        // counted from the last ')'. In "12 (a) b) S 1 12" the parse starts at " S 1 12".
        const char* after = std::strrchr(buf, ')');
        if (!after) continue;
        // state, ppid, pgrp, session, tty, tpgid, flags, four fault counts, utime, stime, cutime, cstime
        Entry en;
        unsigned long long ut = 0, st = 0;
        long long cut = 0, cst = 0;
        // Starred fields are skipped and not counted by sscanf, so a full line gives exactly six
        // conversions.
        if (std::sscanf(after + 1, " %*c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &en.ppid,
                        &en.pgrp, &ut, &st, &cut, &cst) != 6)
            continue;
        en.ticks = ut + st + static_cast<unsigned long long>(cut > 0 ? cut : 0) +
                   static_cast<unsigned long long>(cst > 0 ? cst : 0);
        procs[pid_t(std::atoi(e->d_name))] = en;
    }
    closedir(dir);
    unsigned long long ticks = 0;
    for (const auto& [p, en] : procs) {
        bool member = by_group ? en.pgrp == pid : p == pid;
        // A process not matched directly is followed up its parents until pid turns up, the chain
        // leaves the snapshot, or process 1 is reached. With pid 100, child 120 and grandchild
        // 130, the walk from 130 visits 120, then 100, and counts 130.
        for (pid_t up = en.ppid; !member && up > 1;) {
            const auto it = procs.find(up);
            if (it == procs.end()) break;
            member = up == pid;
            up = it->second.ppid;
        }
        if (member) ticks += en.ticks;
    }
    static const long hz = sysconf(_SC_CLK_TCK);
    // Clock ticks become milliseconds: at 100 ticks a second, 250 ticks give 2500.
    return hz > 0 ? ticks * 1000u / static_cast<unsigned long long>(hz) : 0;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult r;
    if (argv.empty()) {
        r.error = "empty argument list";
        return r;
    }
    std::vector<char*> cargv = argv_pointers(argv);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const std::string& extra : options.env) {
        // The name keeps its '=', so an extra "PATH=/x" replaces "PATH=..." but not "PATHEXT=...".
        // Of two extras with the same name, the later one wins.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        for (auto it = env_store.begin(); it != env_store.end();) {
            it = it->compare(0, name.size(), name) == 0 ? env_store.erase(it) : it + 1;
        }
        env_store.push_back(extra);
    }
    // Pointers are taken only once env_store has stopped changing, since growth or erasure would
    // move the strings.
    std::vector<char*> cenv;
    for (std::string& e : env_store) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int pipefd[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of programs started elsewhere, where a stray write
    // end would hold back end-of-file. The copies made by dup2 below lose the flag, so the child
    // keeps those.
    if (options.capture_output && pipe2(pipefd, O_CLOEXEC) != 0) {
        r.error = std::string("pipe: ") + std::strerror(errno);
        return r;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.capture_output) {
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    }
    // The child reads end-of-file at once instead of competing for the caller's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    // A descendant whose parent exits before it does would otherwise pass to init, which reaps it
    // and keeps its processor time: this process takes such orphans instead, so that the group's
    // count still sees them (as zombies) until they are reaped below.
    if (options.cpu_timeout_ms && options.own_group) {
        static const bool reaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        (void)reaper;
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.own_group) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered like the child, which is why -pid names the whole
        // group in the kill and waitpid calls below.
        posix_spawnattr_setpgroup(&attr, 0);
    }

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write end must go, or the read would never report end-of-file.
    if (options.capture_output) close(pipefd[1]);
    // posix_spawnp returns the error number itself, so rc is used here and not errno.
    if (rc != 0) {
        if (options.capture_output) close(pipefd[0]);
        r.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    r.started = true;

    const uint64_t started = mono_ns();
    // Zero stands for no deadline. The widening comes before the multiplication because 5000 ms is
    // already 5,000,000,000 ns, more than 32 bits hold.
    uint64_t deadline = options.timeout_ms ? started + uint64_t(options.timeout_ms) * 1'000'000u : 0;
    uint64_t cpu_check = options.cpu_timeout_ms ? started + uint64_t(options.cpu_timeout_ms) * 1'000'000u : 0;
    bool open_pipe = options.capture_output;
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        if (deadline && mono_ns() >= deadline) {
            kill(options.own_group ? -pid : pid, SIGKILL);
            r.timed_out = true;
            // Clearing both times makes this kill a single one; the loop then goes on until
            // waitpid returns the child.
            deadline = cpu_check = 0;
        }
        if (cpu_check && mono_ns() >= cpu_check) {
            if (cpu_ms_of(pid, options.own_group) >= options.cpu_timeout_ms) {
                kill(options.own_group ? -pid : pid, SIGKILL);
                r.timed_out = r.out_of_cpu = true;
                deadline = cpu_check = 0;
            } else {
                cpu_check = mono_ns() + 1'000'000'000u;
            }
        }
        if (options.stop && *options.stop && !r.cancelled && !r.timed_out) {
            kill(options.own_group ? -pid : pid, SIGKILL);
            r.cancelled = true;
        }
        if (open_pipe) {
            pollfd p{pipefd[0], POLLIN, 0};
            // The 50 ms limit lets the loop return to the time and stop checks while the child is
            // silent.
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                const ssize_t n = read(pipefd[0], buf, sizeof buf);
                if (n > 0) {
                    if (options.on_output)
                        options.on_output(buf, size_t(n));
                    else
                        r.output.append(buf, size_t(n));
                    // More output is looked for before the child is reaped. The checks at the top
                    // still run each round, so a child that writes without pause cannot outrun its
                    // limits.
                    continue;
                }
                if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    open_pipe = false;
                    close(pipefd[0]);
                }
            }
        }
        // Block in waitpid only when nothing else needs watching.
        const bool block = !open_pipe && !deadline && !cpu_check && !(options.stop && !r.cancelled);
        const pid_t w = waitpid(pid, &status, block ? 0 : WNOHANG);
        if (w == pid) {
            reaped = true;
        } else if (w < 0 && errno != EINTR) {
            // There is no child left to wait for; reaped stays false and exit_code keeps its -1.
            break;
        } else if (w == 0 && !open_pipe) {
            // With the pipe closed there is no poll to pace the loop, so it sleeps 20 ms between
            // looks.
            usleep(20'000);
        }
    }
    if (open_pipe) {
        // Drain what the child (or a grandchild that kept the pipe) wrote last.
        char buf[4096];
        // A surviving grandchild may hold the write end open; a blocking read would then wait for
        // it, while this one stops when the pipe is empty.
        fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
            if (options.on_output)
                options.on_output(buf, size_t(n));
            else
                r.output.append(buf, size_t(n));
        }
        close(pipefd[0]);
    }
    // The group may still hold grandchildren (a compiler driver's cc1) after a time-out or a stop.
    if ((r.timed_out || r.cancelled) && options.own_group) kill(-pid, SIGKILL);
    // The group's orphans this process took over and that have ended.
    if (options.cpu_timeout_ms && options.own_group)
        while (waitpid(-pid, nullptr, WNOHANG) > 0) {
        }
    if (reaped) {
        if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
    }
    return r;
}

bool start_process(const std::vector<std::string>& argv, const StartProcessOptions& options, std::string& error) {
    if (argv.empty()) {
        error = "empty argument list";
        return false;
    }
    std::vector<char*> cargv = argv_pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.log_file.empty()) {
        // These opens precede the directory change below, so a relative log path is resolved
        // against the caller's folder.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Both streams share one open file in append mode, so their lines land in the order
        // written.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        // Set last, because building the message may change errno; the caller can then test it as
        // well as read the text.
        errno = rc;
        return false;
    }
    return true;
}

}  // namespace platform
