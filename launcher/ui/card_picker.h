// The memory-card manager's file selections: recorded while a frame is drawn, served after it is
// presented through the desktop's dialog (zenity), or the built-in browser when there is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace cardpicker {

enum Kind : int32_t { open_card = 0, save_card_as = 1, export_save = 2, import_save = 3 };

struct Request {
    Kind kind;
    const std::filesystem::path& initial;
};

struct Result {
    std::filesystem::path path;  // empty: cancelled or failed
    std::string error;           // empty unless the dialog failed
};

// Runs the dialog's command line; the program's own runner when empty.
using Dialog = std::function<platform::ProcessResult(const std::vector<std::string>& argv)>;

// The zenity command line a request asks for.
std::vector<std::string> dialog_args(const Request& request);
Result choose(const Request& request, const Dialog& dialog);

}  // namespace cardpicker

namespace card_manager_ui {

// Records the one pending selection; throws when one is already pending.
void pick(cardpicker::Kind kind, const std::filesystem::path& initial,
          std::function<void(const std::filesystem::path&)> done);
// Serves the pending selection after the frame was presented. dialog replaces the desktop
// dialog (tests); without a desktop dialog the request goes to the built-in browser.
void serve_pending_pick(const cardpicker::Dialog& dialog = nullptr);
bool pick_pending();

}  // namespace card_manager_ui
