#include "codegen/setup_host_process.h"

#include <unistd.h>

#include <cstdlib>

#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_text.h"
#include "platform/process.h"

int run_cmdline_wait(const std::vector<std::string>& argv, int* exit_code) {
    platform::ProcessOptions options;
    options.capture_output = false;
    const platform::ProcessResult r = platform::run_process(argv, options);
    if (exit_code) *exit_code = r.started && r.exit_code >= 0 && r.term_signal == 0 ? r.exit_code : 1;
    return r.started ? 1 : 0;
}

bool run_quiet_ok(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    platform::ProcessOptions options;
    options.env = extra_env;
    const platform::ProcessResult r = platform::run_process(argv, options);
    return r.started && r.term_signal == 0 && r.exit_code == 0;
}

int capture_cmd_first_line(const std::vector<std::string>& argv, char (&out)[1100]) {
    out[0] = 0;
    platform::ProcessOptions options;
    options.capture_stderr = false;
    options.timeout_ms = 8000;
    const platform::ProcessResult r = platform::run_process(argv, options);
    if (!r.started) return 0;
    std::string line = r.output.substr(0, r.output.find('\n'));
    std::string kept;
    for (char c : line)
        if (c != '\r') kept += c;
    copy_text(out, sizeof out, kept.c_str());
    return out[0] != 0;
}

size_t command_line_length(const std::vector<std::string>& argv) {
    size_t n = 0;
    for (const std::string& a : argv) n += (n ? 1 : 0) + a.size() + 2;
    return n;
}

std::string find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (!name || !*name || !path) return {};
    std::string list(path);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string folder = end > start ? list.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (is_file(candidate.c_str()) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}
