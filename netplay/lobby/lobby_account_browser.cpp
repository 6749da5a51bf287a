// The sign-in page opens in the desktop's browser through xdg-open, found on PATH.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/lobby/lobby_account.h"
#include "platform/child_process.h"

namespace {

// Walks PATH in order and returns the first entry that access reports as executable, or an empty
// string. An empty entry means the current folder: "/a::/b" tries "/a", "." and "/b".
std::string find_on_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The test is <= so that a trailing colon still yields its empty last entry.
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = dirs.substr(at, end - at);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

}  // namespace

extern "C" int qnet_open_url(const char* url) {
    // The address arrives in a server reply, so only web pages are let through. It also means the
    // argument cannot start with a dash and be read as an option.
    if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
        std::fprintf(stderr, "qnet_account: refusing to open a non-http(s) URL\n");
        std::fflush(stderr);
        return 0;
    }
    platform::ChildSpec spec;
    spec.argv = {find_on_path("xdg-open"), url};
    spec.env = platform::environment_with({}, {});
    // Stays -1 when no opener is found or it fails to start, so those cases reach the message
    // below with the address to visit by hand.
    int code = -1;
    if (!spec.argv[0].empty()) {
        const platform::StartedChild child = platform::start_child(spec);
        if (child.pid > 0) {
            // The opener's output is not shown; the pipe is drained so it never blocks on it.
            char sink[256];
            while (read(child.output_fd, sink, sizeof sink) > 0) {
            }
            close(child.output_fd);
            code = platform::wait_child(child.pid);
        } else if (child.output_fd >= 0) {
            close(child.output_fd);
        }
    }
    if (code == 0) return 1;
    std::fprintf(stderr, "qnet_account: could not launch a browser; visit:\n  %s\n", url);
    std::fflush(stderr);
    return 0;
}
