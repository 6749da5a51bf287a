/*
 * Reads and writes the SNES gamepad mapping as one comma-separated line per player in the
 * [GamepadMap] section of the launcher's config file. What a button does is given by its position
 * in that line, so an edit reads all twelve entries, replaces one and writes the whole line back.
 * The screen lists the controls in a different order, and kSnesUiToGamepadConfig converts a screen
 * row to a file position.
 */
#include "launcher/binds/snes_gamepad_order.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/bind_file_lines.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "platform/input_file.h"

namespace {

// 8 MiB, the size limit handed to the file reader.
constexpr size_t kFileLimit = size_t(8) << 20;

// In file order, not screen order: position 4 is "Back" and position 5 is "Start".
constexpr const char* kSnesGamepadDefaultControls[kSnesControls] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
// Indexed by button code, 0 to 14: code 9 is "Lb".
constexpr const char* kButtonNames[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                          "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// Player 0 uses plain "Controls", player 1 "ControlsP2" and player 7 "ControlsP8"; an index
// outside 1 to 7 also gives "Controls".
std::string order_key(int player_index) {
    return player_index >= 1 && player_index <= 7 ? "ControlsP" + std::to_string(player_index + 1) : "Controls";
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r");
    // For a lone carriage return b is npos, and b - a + 1 wraps to 0, which gives an empty string.
    return s.substr(a, b - a + 1);
}

// Cells hold 47 characters and a terminator; longer text is cut.
void copy_cell(char* cell, const std::string& text) {
    const size_t n = std::min<size_t>(text.size(), 47);
    text.copy(cell, n);
    cell[n] = '\0';
}

void fill_defaults(SnesOrder order) {
    for (int i = 0; i < kSnesControls; ++i) copy_cell(order[i], kSnesGamepadDefaultControls[i]);
}

// An unbound control stays as an empty entry between commas; leaving it out would shift every
// later control by one.
std::string join(const SnesOrder order) {
    std::string text;
    for (int i = 0; i < kSnesControls; ++i) {
        if (i) text += ", ";
        text += order[i];
    }
    return text;
}

}  // namespace

// Screen row 4 maps to position 6, "B" by default, and the last two rows map to Start (5) and Back
// (4).
const int kSnesUiToGamepadConfig[kSnesControls] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

void snes_gamepad_read_config_order(int player_index, SnesOrder order) {
    // Filled in first, so an unreadable file, a missing key or a line with fewer than twelve
    // entries leaves defaults where nothing was read.
    fill_defaults(order);
    std::string text, error;
    if (!platform::read_input_file(launcher_binds_config_path(), kFileLimit, text, error)) return;
    const std::string key = order_key(player_index);
    bool in_section = false;
    BindFileLines lines(text);
    for (std::string raw; lines.next(raw);) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without a closing bracket takes the rest of the line as its name.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            in_section = strcasecmp(name.c_str(), "GamepadMap") == 0;
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_section || eq == std::string::npos) continue;
        std::string k = line.substr(0, eq);
        // For a blank key the search gives npos, and adding 1 wraps to 0, so the whole string is
        // erased.
        k.erase(k.find_last_not_of(" \t") + 1);
        if (strcasecmp(k.c_str(), key.c_str()) != 0) continue;
        std::string value = line.substr(eq + 1);
        value = value.substr(0, value.find('#'));
        size_t from = 0;
        for (int pos = 0; pos < kSnesControls; ++pos) {
            const size_t comma = value.find(',', from);
            // An empty entry overwrites the default with an empty cell, which means unbound;
            // entries past the twelfth are ignored.
            copy_cell(order[pos],
                      trim(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        // The first matching line wins; later ones with the same key are not read.
        return;
    }
}

void snes_gamepad_write_config_order(int player_index, const SnesOrder order) {
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", order_key(player_index).c_str(),
                          join(order).c_str());
}

void snes_gamepad_reset_player(int player_index) {
    SnesOrder order;
    fill_defaults(order);
    snes_gamepad_write_config_order(player_index, order);
}

// Type 0 unbinds, 1 takes a button code, and 2 accepts axes 4 and 5 in a non-negative direction as
// L2 and R2. Any other input returns before the file is touched.
void snes_gamepad_set_button(LauncherModel* model, int player_index, int row, int type, int code, int direction) {
    if (player_index < 0 || player_index > 7 || row < 0 || row >= kSnesControls) return;
    const char* name;
    if (type == 0)
        name = "";
    else if (type == 1 && code >= 0 && code <= 14)
        name = kButtonNames[code];
    else if (type == 2 && direction >= 0 && (code == 4 || code == 5))
        name = code == 4 ? "L2" : "R2";
    else
        return;
    SnesOrder order;
    snes_gamepad_read_config_order(player_index, order);
    // The file cell is found through the map, while the label further down uses the screen row
    // directly.
    copy_cell(order[kSnesUiToGamepadConfig[row]], name);
    snes_gamepad_write_config_order(player_index, order);
    // Without a model the file is still updated; only the label is skipped.
    if (!model) return;
    char* cell = model->pad_label[player_index][row];
    if (type == 0)
        std::snprintf(cell, 32, "%s", "(unbound)");
    else
        snes_gamepad_label(name, cell);
}

// Matches without regard to case, and both "Lb" and "L1" show as "L1". Names not in the table,
// such as "A", are shown as stored, cut to 31 characters, and null gives an empty label.
void snes_gamepad_label(const char* name, char out[32]) {
    static const struct {
        const char* stored;
        const char* label;
    } kLabels[] = {{"L1", "L1"},
                   {"Lb", "L1"},
                   {"L2", "L2"},
                   {"L3", "L3"},
                   {"R1", "R1"},
                   {"Rb", "R1"},
                   {"R2", "R2"},
                   {"R3", "R3"},
                   {"Back", "Back"},
                   {"Guide", "Guide"},
                   {"Start", "Start"},
                   {"DpadUp", "D-Pad Up"},
                   {"DpadDown", "D-Pad Down"},
                   {"DpadLeft", "D-Pad Left"},
                   {"DpadRight", "D-Pad Right"}};
    const char* n = name ? name : "";
    for (const auto& l : kLabels)
        if (strcasecmp(n, l.stored) == 0) {
            std::snprintf(out, 32, "%s", l.label);
            return;
        }
    std::snprintf(out, 32, "%s", n);
}
