/*
 * Builds the gamepad mapping that says which buttons and axis directions press each pad row. A
 * load first puts the built-in sources in the shared controller_map, then lets input.ini replace
 * single rows, set the deadzone and add maps for single devices by GUID. A missing file is written
 * with the same built-in mapping. Source text from the defaults and from the file goes through the
 * one parser, so both accept the same names. The keyboard binds are loaded last, whatever happened
 * to the gamepad file.
 */
#include "host/input/input_config.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "host/input/keybinds.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/sdl3_gamepad.h"
#include "platform/text.h"

namespace {

// Far above any mapping a player writes (about 1 KB), far below what could stall a start.
constexpr size_t kInputIniLimit = 1 << 20;

// Paired by index with the rows of controller_map_empty, so the order here must follow the row
// order there.
const char* const kDefaultSources[kButtonMapRows] = {
    "dpup",         "dpdown",        "dpleft",      "dpright",      "a",         "b",          "x",       "y",
    "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",        "leftx-",      "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+",
};

// The cast is needed because isalnum is undefined for negative char values, which UTF-8 bytes can
// be.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Replaces the row's whole list, so an empty value or "none" leaves it without sources. Unknown
// names change nothing. The comparison is case-sensitive, and keys from the file arrive in lower
// case.
void replace_row(ControllerMap& map, const std::string& row, const std::string& sources) {
    for (auto& r : map)
        if (row == r.name) {
            r.sources = parse_source_list(sources);
            return;
        }
}

// Keeps the rows and their names, so replace_row can still find them afterwards.
void clear_sources(ControllerMap& map) {
    for (auto& r : map) r.sources.clear();
}

}  // namespace

// Gives each source as a kind and an index: kind 1 is a button, 2 the positive and 3 the negative
// direction of an axis. "A, leftx-, lt" becomes {1,0}, {3,0}, {2,4}. Order and duplicates are
// kept.
std::vector<PadSource> parse_source_list(const std::string& text) {
    std::vector<PadSource> out;
    size_t start = 0;
    // The <= also handles an empty text and a trailing comma: the last item is empty and skipped,
    // then start passes the end.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = platform::text_lower(platform::text_trim(text.substr(start, comma - start)));
        start = comma + 1;
        if (item.empty() || item == "none" || item == "disabled") continue;
        int dir = 0;
        // A sign is taken off only after a letter, digit or underscore, so "leftx+" becomes
        // "leftx" with dir 1 while a lone "-" stays whole.
        if (item.size() >= 2 && (item.back() == '+' || item.back() == '-') && is_word_char(item[item.size() - 2])) {
            dir = item.back() == '+' ? 1 : -1;
            item.pop_back();
        }
        struct Named {
            const char* name;
            int button;
        };
        static const Named buttons[] = {
            {"a", 0},
            {"b", 1},
            {"x", 2},
            {"y", 3},
            {"back", 4},
            {"view", 4},
            {"select", 4},
            {"guide", 5},
            {"start", 6},
            {"menu", 6},
            {"leftstick", 7},
            {"rightstick", 8},
            {"leftshoulder", 9},
            {"lb", 9},
            {"l1", 9},
            {"rightshoulder", 10},
            {"rb", 10},
            {"r1", 10},
            {"dpup", 11},
            {"dpadup", 11},
            {"dpdown", 12},
            {"dpaddown", 12},
            {"dpleft", 13},
            {"dpadleft", 13},
            {"dpright", 14},
            {"dpadright", 14},
        };
        static const Named triggers[] = {{"lefttrigger", 4},  {"lt", 4}, {"l2", 4},
                                         {"righttrigger", 5}, {"rt", 5}, {"r2", 5}};
        static const Named signed_axes[] = {{"leftx", 0}, {"lefty", 1}, {"rightx", 2}, {"righty", 3}};
        static const struct {
            const char* name;
            int axis;
            int kind;
        } stick_dirs[] = {{"lsright", 0, 2}, {"lsleft", 0, 3}, {"lsdown", 1, 2}, {"lsup", 1, 3},
                          {"rsright", 2, 2}, {"rsleft", 2, 3}, {"rsdown", 3, 2}, {"rsup", 3, 3}};
        // A break leaves only the inner table loop; this flag carries the match out so that the
        // later tables and the SDL lookups are skipped.
        bool done = false;
        for (const auto& b : buttons)
            if (item == b.name) {
                // A sign after a button name has no effect: "a+" is still button 0.
                out.push_back({1, b.button});
                done = true;
                break;
            }
        if (done) continue;
        for (const auto& t : triggers)
            if (item == t.name) {
                // Without a sign a trigger counts as positive, so "lt" and "lt+" both give {2,4}.
                out.push_back({dir == -1 ? 3 : 2, t.button});
                done = true;
                break;
            }
        if (done) continue;
        for (const auto& a : signed_axes)
            if (item == a.name) {
                // A stick axis needs a sign to say which way it is pushed. Plain "leftx" adds
                // nothing, yet counts as handled so that the SDL lookup below does not take it as
                // positive.
                if (dir != 0) out.push_back({dir > 0 ? 2 : 3, a.button});
                done = true;
                break;
            }
        if (done) continue;
        // SDL's vertical axes grow downwards, so up is the negative kind: "lsup" gives {3,1}, the
        // same as "lefty-".
        for (const auto& s : stick_dirs)
            if (item == s.name) {
                out.push_back({s.kind, s.axis});
                done = true;
                break;
            }
        if (done) continue;
        // Names outside the tables are left to SDL, first as a button and then as an axis. An item
        // neither lookup knows is dropped without a message.
        const int button = sdl3::GetGamepadButtonFromString(item.c_str());
        if (button >= 0) {
            out.push_back({1, button});
            continue;
        }
        const int axis = SDL_GameControllerGetAxisFromString(item.c_str());
        if (axis >= 0) out.push_back({dir == -1 ? 3 : 2, axis});
    }
    return out;
}

void apply_sources_to_map(const char* row_name, const char* source_text) {
    if (!row_name || !source_text) return;
    replace_row(controller_map, row_name, source_text);
}

// Lists the sources from kDefaultSources, the same table a load starts from, so the file written
// on a first run maps the pad just as the run without it did.
std::string input_config_default_text() {
    std::string t =
        "; Kestrivel input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
        "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n"
        "[controller]\n"
        "enabled = true\n"
        "device = 0\n"
        "deadzone = 3277\n"
        "\n"
        "[mapping]\n";
    const ControllerMap rows = controller_map_empty();
    // The closing blank line is the empty end after the last line break: 872 bytes in all.
    for (int i = 0; i < kButtonMapRows; ++i) t += std::string(rows[i].name) + " = " + kDefaultSources[i] + "\n";
    return t;
}

// The defaults go in before the file is read, so a row the file omits keeps its default, while a
// row given with an empty value loses its sources.
void load_input_config_from(const std::filesystem::path& user_dir, const std::filesystem::path& keybinds_file) {
    // The loop below indexes kButtonMapRows rows, so the map must have its full size first.
    if (controller_map.size() != kButtonMapRows) controller_map = controller_map_empty();
    clear_sources(controller_map);
    for (int i = 0; i < kButtonMapRows; ++i) apply_sources_to_map(controller_map[i].name, kDefaultSources[i]);
    // Without this, a reload would keep device maps whose sections have left the file.
    controller_maps_by_guid.clear();

    const std::filesystem::path path = user_dir / "input.ini";
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        // Read whole, bounded: a FIFO, a device or a file of one endless line in its place is said
        // and the built-in mapping applies.
        std::string text, error;
        if (!platform::read_input_file(path.string(), kInputIniLimit, text, error)) {
            // The cut skips the path's length plus two characters of the error, as the path is
            // already printed; a shorter error text would make substr throw.
            platform::log_error("%s: cannot be read (%s); the built-in gamepad mapping applies", path.string().c_str(),
                                error.substr(path.string().size() + 2).c_str());
        } else {
            std::istringstream in(text);
            // Only noted while reading and applied after the last line, so [controller] may stand
            // before or after the mapping sections.
            bool enabled = true;
            enum { kOther, kController, kMapping, kGuid } section = kOther;
            ControllerMap* guid_map = nullptr;
            std::string line;
            while (std::getline(in, line)) {
                // A ; or # starts a comment anywhere in the line, so neither can be part of a
                // value.
                const auto cut = line.find_first_of(";#");
                if (cut != std::string::npos) line.resize(cut);
                line = platform::text_trim(line);
                if (line.empty()) continue;
                if (line.front() == '[' && line.back() == ']') {
                    const std::string name = platform::text_lower(platform::text_trim(line.substr(1, line.size() - 2)));
                    // An unknown section stays kOther, and its lines are skipped until the next
                    // header.
                    section = kOther;
                    if (name == "controller") {
                        section = kController;
                    } else if (name == "mapping") {
                        // "mapping." has 8 characters, so a header with nothing after the dot is
                        // not taken as a device section.
                        section = kMapping;
                    } else if (name.rfind("mapping.", 0) == 0 && name.size() > 8) {
                        const std::string guid = name.substr(8);
                        auto it = controller_maps_by_guid.find(guid);
                        // A device map starts as a copy of controller_map as it stands here:
                        // [mapping] rows read earlier are inherited, later ones are not. A
                        // repeated header continues the existing map.
                        if (it == controller_maps_by_guid.end())
                            it = controller_maps_by_guid.emplace(guid, controller_map).first;
                        // Set at each device header before its rows are read, so it is never null
                        // where the kGuid rows use it.
                        guid_map = &it->second;
                        section = kGuid;
                    }
                    continue;
                }
                const auto eq = line.find('=');
                if (eq == std::string::npos || section == kOther) continue;
                const std::string key = platform::text_lower(platform::text_trim(line.substr(0, eq)));
                const std::string value = platform::text_trim(line.substr(eq + 1));
                if (section == kController) {
                    const std::string v = platform::text_lower(value);
                    if (key == "enabled") {
                        if (v == "1" || v == "true" || v == "yes" || v == "on")
                            enabled = true;
                        else if (v == "0" || v == "false" || v == "no" || v == "off")
                            enabled = false;
                    } else if (key == "deadzone") {
                        // Text without a leading number gives 0, and a number too large for
                        // strtoll saturates, so the clamp still holds: -5 becomes 0 and 40000
                        // becomes 32767.
                        const long long n = std::strtoll(value.c_str(), nullptr, 10);
                        controller_deadzone = static_cast<int32_t>(std::clamp<long long>(n, 0, 32767));
                    }
                } else if (section == kMapping) {
                    replace_row(controller_map, key, value);
                } else {
                    replace_row(*guid_map, key, value);
                }
            }
            // Turns the gamepad off by emptying the source lists, including those of the device
            // maps.
            if (!enabled) {
                clear_sources(controller_map);
                for (auto& entry : controller_maps_by_guid) clear_sources(entry.second);
            }
        }
    } else {
        std::string error;
        // A failed write is only logged, because the built-in mapping is already in memory.
        if (!platform::atomic_write_file(path.string(), input_config_default_text(), error))
            platform::log_error("input mapping not written: %s", error.c_str());
    }
    psx_keybinds_init(keybinds_file.string().c_str());
}
