// The card manager's file dialog on this desktop: zenity with the kind's title and filters, the
// start folder and name in --filename, and its exit status read as chosen, cancelled or failed.
#include "launcher/ui/card_picker.h"

#include "launcher/launcher_file_pickers.h"

namespace cardpicker {
namespace {

constexpr size_t kMaxPathChars = 32767;

bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::vector<std::string> dialog_args(const Request& request) {
    const Kind kind = request.kind >= open_card && request.kind <= import_save ? request.kind : open_card;
    const bool save = kind == save_card_as || kind == export_save;
    const bool card = kind == open_card || kind == save_card_as;
    static const char* const kTitles[] = {"Open Card", "Save Card As", "Export PS1 save", "Import PS1 save"};
    std::vector<std::string> argv = {"zenity", "--file-selection", std::string("--title=") + kTitles[kind]};
    if (save) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
    }
    // A folder starts there with no name; a file path starts in its folder with its name; a path
    // too long for a name starts in its parent folder.
    const std::string initial = request.initial.string();
    std::string start;
    if (is_folder(request.initial))
        start = initial + (initial.empty() || initial.back() == '/' ? "" : "/");
    else if (initial.size() <= kMaxPathChars)
        start = initial;
    else
        start = request.initial.parent_path().string() + "/";
    if (!start.empty()) argv.push_back("--filename=" + start);
    if (card)
        argv.push_back("--file-filter=PS1 memory cards | *.mcd *.mcr *.mc *.srm");
    else
        argv.push_back("--file-filter=PS1 single saves | *.mcs");
    argv.push_back("--file-filter=All files | *");
    return argv;
}

Result choose(const Request& request, const Dialog& dialog) {
    const std::vector<std::string> argv = dialog_args(request);
    platform::ProcessOptions o;
    o.capture_stderr = false;
    const platform::ProcessResult r = dialog ? dialog(argv) : platform::run_process(argv, o);
    Result out;
    if (r.started && r.exit_code == 0) {
        std::string path = r.output;
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        out.path = path;
        return out;
    }
    if (r.started && r.exit_code == 1) return out;  // cancelled
    const int code = r.started ? (r.exit_code >= 0 ? r.exit_code : 128 + r.term_signal) : 127;
    out.error = "The file dialog failed (code " + std::to_string(code) + "). No card was changed.";
    return out;
}

}  // namespace cardpicker
