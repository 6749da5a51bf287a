/*
 * Renames a folder to a sibling name that carries the process id, and later reads such names back
 * to decide what becomes of them. The two halves share one name format, so a change to the writer
 * needs the same change in the parser.
 */
#include "codegen/dir_aside.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_text.h"

uint32_t g_tc_aside_error = 0;

namespace {

// 32 and 5 are the codes aside_failure_message has sentences of its own for.
uint32_t aside_error_code(int err) {
    if (err == EBUSY || err == ETXTBSY) return 32;
    if (err == EACCES || err == EPERM) return 5;
    return uint32_t(err);
}

// Leaves p on the first character that is no digit, so the caller can test the separator: "412-x"
// gives 412 with p at the dash.
bool parse_digits(const char*& p, unsigned long long& value) {
    if (*p < '0' || *p > '9') return false;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        // Tested before the multiplication, so value * 10 + 9 cannot wrap.
        if (value > (ULLONG_MAX - 9) / 10) return false;
        value = value * 10 + unsigned(*p++ - '0');
    }
    return true;
}

}  // namespace

int set_dir_aside(const char* folder, char (&out)[1500]) {
    out[0] = 0;
    if (!folder || !*folder) return 0;
    std::string path(folder);
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    char parent[1400];
    if (!dirname_copy(parent, sizeof parent, path.c_str())) return 0;
    const size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    char leaf[600];
    char target[1500];
    bool found = false;
    // For pid 412 and "pack": .old-412-pack first, then .old-412.1-pack up to .old-412.99-pack.
    for (int counter = 0; counter <= 99 && !found; ++counter) {
        if (counter == 0) std::snprintf(leaf, sizeof leaf, ".old-%lu-%s", pid, name.c_str());
        else std::snprintf(leaf, sizeof leaf, ".old-%lu.%d-%s", pid, counter, name.c_str());
        if (!join_path(target, parent, leaf)) return 0;
        found = !path_exists_any(target);
    }
    if (!found) {
        g_tc_aside_error = uint32_t(EEXIST);
        return 0;
    }
    // Source and target share a parent, so the whole tree moves by one change of name, without
    // copying.
    if (::rename(path.c_str(), target) != 0) {
        g_tc_aside_error = aside_error_code(errno);
        return 0;
    }
    // Filled only after the rename, so out stays empty whenever 0 is returned.
    copy_text(out, sizeof out, target);
    return 1;
}

int aside_entry_fate(const char* folder, const char* entry, char (&out)[1800]) {
    out[0] = 0;
    if (!folder || !entry || std::strncmp(entry, ".old-", 5) != 0) return kAsideLeave;
    const char* p = entry + 5;
    unsigned long long pid = 0, counter = 0;
    if (!parse_digits(p, pid)) return kAsideLeave;
    if (*p == '.') {
        ++p;
        if (!parse_digits(p, counter) || counter < 1 || counter > 99) return kAsideLeave;
    }
    if (*p != '-' || !p[1]) return kAsideLeave;
    // All after the first dash is the former name, further dashes included: ".old-412-my-pack"
    // gives "my-pack".
    const char* former = p + 1;
    // Pid 0 and values beyond pid_t would make kill() address a process group.
    if (pid == 0 || pid > static_cast<unsigned long long>(INT_MAX)) return kAsideLeave;
    // This process is certainly running, so probing its own pid would leave its own entries
    // forever; they are judged by the former name alone.
    if (pid_t(pid) != ::getpid()) {
        // Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does,
        // under another user.
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) return kAsideLeave;
    }
    if (!join_path(out, sizeof out, folder, former)) return kAsideLeave;
    return path_exists_any(out) ? kAsideStale : kAsidePutBack;
}

void aside_failure_message(uint32_t code, char* out, unsigned long size) {
    if (code == 32) {
        copy_text(out, size,
                  "Another program holds the installed toolchain folder open (Windows error 32). The toolchain was "
                  "not changed. Close the programs that use it, for example a running build, and try again.");
    } else if (code == 5) {
        copy_text(out, size,
                  "Windows refused to rename the installed toolchain folder (error 5, access denied). The toolchain "
                  "was not changed. A file in it may be open in another program, or the folder may be protected.");
    } else {
        format_text(out, size,
                    "The installed toolchain folder could not be renamed (system error %ld). The toolchain was not "
                    "changed.",
                    long(code));
    }
}
