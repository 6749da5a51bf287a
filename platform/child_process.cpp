/*
 * Runs programs in process groups of their own, with their output on a pipe, and later signals or
 * reaps them. start_child prepares everything that needs memory, then forks; the child goes
 * through child_main, which ends in execve or _exit, while the parent returns the pid and the
 * pipe's read end. The caller owns both from then on: it closes output_fd and collects the pid
 * with wait_child.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// Only async-signal-safe calls between fork and exec: the parent has other threads.
void child_write(int fd, const char* a, const char* b) {
    const char* parts[3] = {a, b, "\n"};
    for (const char* p : parts) {
        size_t n = std::strlen(p);
        while (n > 0) {
            const ssize_t w = write(fd, p, n);
            if (w <= 0) return;
            p += w;
            n -= size_t(w);
        }
    }
}

[[noreturn]] void child_main(const ChildSpec& spec, char* const* argv, char* const* envp, int out, pid_t parent) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent ended before the death signal was armed
    // The signal mask and ignored signals survive execve, so both are reset here; otherwise the
    // program would start with whatever the forking thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    if (spec.nice_increment) setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + spec.nice_increment);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    // Must follow the dup2 calls: it closes null_fd, out and everything else from 3 up, leaving
    // the copies at 0, 1 and 2.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    // Since the folder changes before execve, a relative argv[0] is looked up from working_dir.
    if (!spec.working_dir.empty() && chdir(spec.working_dir.c_str()) != 0) {
        child_write(2, "cannot enter the working folder ", spec.working_dir.c_str());
        _exit(127);
    }
    execve(argv[0], argv, envp);
    // execve returns only when it failed.
    child_write(2, "cannot run ", argv[0]);
    _exit(127);
}

}  // namespace

StartedChild start_child(const ChildSpec& spec) {
    StartedChild r;
    if (spec.argv.empty()) {
        r.error = "empty argument list";
        return r;
    }
    // These arrays point into spec's strings and are built before the fork, because allocating in
    // the child could deadlock on a lock another thread held.
    std::vector<char*> argv, envp;
    for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps programs started by other threads from inheriting the write end and
    // holding the pipe open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = std::string("pipe: ") + std::strerror(errno);
        r.no_pipe = true;
        return r;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) child_main(spec, argv.data(), envp.data(), fds[1], parent);
    const int fork_errno = errno;
    // The reader sees end of file only once every write end is closed, this one included.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        r.error = std::string("fork: ") + std::strerror(fork_errno);
        return r;
    }
    setpgid(pid, pid);  // also here, so that a kill right after the start reaches the group
    r.pid = pid;
    r.output_fd = fds[0];
    return r;
}

void kill_child_group(int pid) {
    // A negative pid addresses the group. The guard matters: 0 would signal our own group, and the
    // -1 of a failed start would turn into process 1.
    if (pid > 0) kill(-pid, SIGKILL);
}

void term_child_group(int pid) {
    if (pid > 0) kill(-pid, SIGTERM);
}

int wait_child(int pid) {
    if (pid <= 0) return -1;
    int status = 0;
    pid_t w;
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137, the same value as a program that exits with 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<std::string> environment_with(const std::vector<std::string>& set, const std::vector<std::string>& drop) {
    // An entry without '=' counts as a name in full.
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = name_of(entry);
        bool keep = true;
        for (const std::string& d : drop) keep = keep && d != name;
        for (const std::string& s : set) keep = keep && name_of(s) != name;
        if (keep) out.push_back(entry);
    }
    // Added after the filtering, so a name in both lists ends up set.
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

}  // namespace platform
