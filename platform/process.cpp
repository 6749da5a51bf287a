#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"

extern char** environ;

namespace platform {

namespace {

std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    return cargv;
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
        const std::string name = extra.substr(0, extra.find('=') + 1);
        for (auto it = env_store.begin(); it != env_store.end();) {
            it = it->compare(0, name.size(), name) == 0 ? env_store.erase(it) : it + 1;
        }
        env_store.push_back(extra);
    }
    std::vector<char*> cenv;
    for (std::string& e : env_store) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int pipefd[2] = {-1, -1};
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
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.own_group) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (options.capture_output) close(pipefd[1]);
    if (rc != 0) {
        if (options.capture_output) close(pipefd[0]);
        r.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    r.started = true;

    uint64_t deadline = options.timeout_ms ? mono_ns() + uint64_t(options.timeout_ms) * 1'000'000u : 0;
    bool open_pipe = options.capture_output;
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        if (deadline && mono_ns() >= deadline) {
            kill(options.own_group ? -pid : pid, SIGKILL);
            r.timed_out = true;
            deadline = 0;
        }
        if (options.stop && *options.stop && !r.cancelled && !r.timed_out) {
            kill(options.own_group ? -pid : pid, SIGKILL);
            r.cancelled = true;
        }
        if (open_pipe) {
            pollfd p{pipefd[0], POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                const ssize_t n = read(pipefd[0], buf, sizeof buf);
                if (n > 0) {
                    if (options.on_output)
                        options.on_output(buf, size_t(n));
                    else
                        r.output.append(buf, size_t(n));
                    continue;
                }
                if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    open_pipe = false;
                    close(pipefd[0]);
                }
            }
        }
        // Block in waitpid only when nothing else needs watching.
        const bool block = !open_pipe && !deadline && !(options.stop && !r.cancelled);
        const pid_t w = waitpid(pid, &status, block ? 0 : WNOHANG);
        if (w == pid) {
            reaped = true;
        } else if (w < 0 && errno != EINTR) {
            break;
        } else if (w == 0 && !open_pipe) {
            usleep(20'000);
        }
    }
    if (open_pipe) {
        // Drain what the child (or a grandchild that kept the pipe) wrote last.
        char buf[4096];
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
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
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
        errno = rc;
        return false;
    }
    return true;
}

}  // namespace platform
