// One run of the external recompiler: its output read line by line for progress and for the
// sentence that explains a failure.
#include <cstring>
#include <string>

#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "platform/process.h"

namespace {

// Characters beyond this length are dropped up to the next line break, which bounds the memory one
// endless line can take.
constexpr size_t kMaxLine = 16383;

// Cuts the output stream into lines. A block may end in the middle of a line, so the unfinished
// part stays in line until a later feed or the final finish.
struct LineSplitter {
    DravikLauncherCProgressFn progress;
    void* context;
    CliTail* tail;
    std::string line;

    void feed(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            const char c = data[i];
            // Dropped wherever it occurs, so lines ending in "\r\n" and "\n" come out the same.
            if (c == '\r') continue;
            if (c == '\n') {
                finish();
                continue;
            }
            if (line.size() < kMaxLine) line += c;
        }
    }
    void finish() {
        handle_progress_line(line.c_str(), progress, context);
        cli_tail_note(tail, line.c_str());
        line.clear();
    }
};

}  // namespace

// Returns 1 only for exit code 0; otherwise 0 with a sentence in message.
int run_cli_win(const std::vector<std::string>& argv, DravikLauncherCProgressFn progress, void* context,
                char* message, size_t size, const char* label) {
    if (message && size) message[0] = 0;
    // Reset before the start, so a program that never started leaves -1 and no refusal from an
    // earlier run.
    g_cli_last_exit_code = -1;
    g_cli_refused_given_disc = 0;
    CliTail tail{};
    LineSplitter splitter{progress, context, &tail, {}};
    platform::ProcessOptions options;
    options.working_dir = g_project_root;
    // The callback refers to splitter, which in turn points at tail; both are locals and must
    // outlive the run.
    options.on_output = [&splitter](const char* data, size_t n) { splitter.feed(data, n); };
    const platform::ProcessResult r = platform::run_process(argv, options);
    if (!r.started) {
        format_text(message, size, "Failed to spawn %s.", label);
        return 0;
    }
    // Output may end without a line break; its last line, often the one that explains the failure,
    // is passed on here.
    if (!splitter.line.empty()) splitter.finish();
    // An end by signal or a negative code is reported as 1, so it cannot pass for success.
    const long code = r.exit_code >= 0 && r.term_signal == 0 ? r.exit_code : 1;
    g_cli_refused_given_disc = tail.refused;
    g_cli_last_exit_code = int32_t(code);
    if (code == 0) return 1;
    // The error sentence is preferred to the last line, and exit code 3 is worded as a disc
    // failure. Code 2 with only a last line "x" gives "<label> failed (exit 2): x".
    if (code == 3 && tail.error[0])
        format_text(message, size, "Disc verification failed: %s", tail.error);
    else if (tail.error[0])
        format_text(message, size, "%s failed (exit %ld): %s", label, code, tail.error);
    else if (code == 3 && tail.last[0])
        format_text(message, size, "Disc verification failed: %s", tail.last);
    else if (tail.last[0])
        format_text(message, size, "%s failed (exit %ld): %s", label, code, tail.last);
    else if (code == 3)
        format_text(message, size, "Disc verification failed (wrong dump).");
    else
        format_text(message, size, "%s failed (exit %ld).", label, code);
    return 0;
}
