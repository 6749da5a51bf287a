/*
 * Holds settings.toml values that are meant for one run only and keeps them from being saved.
 * Command line texts are checked, parsed and stored in a list shared by the whole file, together
 * with the one settings path they belong to. On load, apply_run_overrides lays the list over the
 * parsed table; on save, restore_overridden_keys puts the values from disk back into the new text.
 * Neither checks the path itself: run_overrides_apply_to answers that question, and says no until
 * a path has been set. The shared state has no lock.
 */
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "config/config_values.h"
#include "config/toml_readers.h"
#include "config/user_settings.h"
#include "platform/toml_guard.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {

struct UserSettingsRunOverride {
    std::string section;
    std::string key;
    toml::value value;
};

// Holds at most one entry for each section and key, because adding an entry first erases an older
// one for the same key.
std::vector<UserSettingsRunOverride> g_run_overrides;
fs::path g_run_override_path;
// Kept apart from the override state: clear_user_settings_run_overrides leaves it as it is.
fs::path g_user_settings_install_root;

struct KnownKey {
    const char* section;
    const char* key;
};

// The fixed section and key pairs an override may name. Numbered player keys and the extra player
// settings are matched separately in user_settings_known_key.
constexpr KnownKey kKnown[] = {
    {"video", "renderer"},
    {"video", "window_width"},
    {"video", "fov_scale"},
    {"video", "auto_skip_fmv"},
    {"video", "turbo_loads"},
    {"video", "fast_boot"},
    {"video", "bios_hle"},
    {"video", "fullscreen"},
    {"video", "low_latency_input"},
    {"video", "render_thread"},
    {"video", "present_thread"},
    {"video", "frame_generation"},
    {"video", "vsync"},
    {"video", "frame_interpolation"},
    {"video", "frame_interpolation_fps"},
    {"video", "aspect_ratio"},
    {"video", "adaptive_view"},
    {"video", "rewind"},
    {"video", "rewind_depth"},
    {"video", "rewind_interval"},
    {"audio", "volume"},
    {"hotkeys", "rewind_pad"},
    {"hotkeys", "save_state_menu_pad"},
    {"hotkeys", "fast_forward_speed"},
    {"hotkeys", "fast_forward_mode"},
    {"hotkeys", "fast_forward_pad"},
    {"hotkeys", "fast_forward_toggle_pad"},
    {"launcher", "skip_launcher"},
    {"netplay", "player_name"},
    {"netplay", "lobby_url"},
    {"bios", "path"},
    {"disc", "path"},
    {"disc", "selected"},
    {"memcard", "dir"},
    {"memcard", "card1"},
    {"memcard", "card2"},
    {"memcard", "enable1"},
    {"memcard", "enable2"},
    {"localization", "language"},
    {"torvale_timing", "mode"},
    {"torvale_timing", "extra_early"},
    {"torvale_timing", "extra_late"},
    {"controller", "multitap"},
    {"controller", "multitap_analog"},
    {"controller", "mouse_sensitivity"},
    {"controller", "mouse_capture"},
    {"controller", "jogcon_force_feedback"},
    {"controller", "deadzone"},
};
// Adding or removing a row above needs this count changed as well, or the build stops.
static_assert(std::size(kKnown) == 48);

size_t first_non_blank(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i;
}

bool is_header(const std::string& line) {
    const size_t i = first_non_blank(line);
    return i < line.size() && line[i] == '[';
}

// Returns the key with the blanks before "=" removed, so "volume   = 5" gives "volume". Comments,
// headers and lines without "=" give an empty string, which matches no stored override because a
// stored key is never empty.
std::string key_of_line(const std::string& line) {
    const size_t i = first_non_blank(line);
    if (i >= line.size() || line[i] == '#' || line[i] == '[') return {};
    const size_t eq = line.find('=', i);
    if (eq == std::string::npos) return {};
    std::string key = line.substr(i, eq - i);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return key;
}

// One value in TOML text, tables inline so the result stays one key line.
std::string format_value(const toml::value& v) {
    // The result is placed after "key = " on a single line, so trailing line breaks are stripped
    // and the caller adds its own.
    std::string text =
        v.is_table() ? toml::visit(toml::serializer<toml::value>(80, 17, true), v) : toml::format(v, 80, 17);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

bool user_settings_known_key(const std::string& section, const std::string& key) {
    if (section.empty()) return false;
    for (const KnownKey& k : kKnown)
        if (section == k.section && key == k.key) return true;
    // Accepts p1_ to p5_ followed by one of four names: "p2_mode" passes, "p6_mode" does not, and
    // "p10_mode" fails because its third character is not "_". The length test comes first so that
    // the index reads stay inside the key.
    if (section == "controller" && key.size() > 3 && key[0] == 'p' && key[1] >= '1' && key[1] <= '5' && key[2] == '_') {
        const std::string_view rest = std::string_view(key).substr(3);
        if (rest == "device" || rest == "mode" || rest == "deadzone" || rest == "analog") return true;
    }
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings)
        if (section == spec.section && key == spec.key) return true;
    return false;
}

// Nothing is stored until every check has passed, so a refused text leaves the earlier overrides
// untouched. error_out may be null and is written only on refusal.
bool add_user_settings_run_override(const std::string& text, std::string* error_out) {
    auto refuse = [&](const std::string& message) {
        if (error_out) *error_out = message;
        return false;
    };
    // The split is at the first "=", so the value itself may contain more of them.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return refuse("expected SECTION.KEY=VALUE");
    const std::string name = text.substr(0, eq);
    const std::string value_text = text.substr(eq + 1);
    const size_t dot = name.find('.');
    // The name needs exactly one dot with text on both sides. "video.vsync" passes; "video",
    // ".vsync", "video." and "a.b.c" are refused.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.find('.', dot + 1) != std::string::npos)
        return refuse("expected SECTION.KEY=VALUE, got key '" + name + "'");
    UserSettingsRunOverride entry{name.substr(0, dot), name.substr(dot + 1), toml::value()};
    if (!user_settings_known_key(entry.section, entry.key)) return refuse("unknown settings.toml key '" + name + "'");
    // The value is wrapped as a tiny document so that the normal TOML parser decides its type: 1.5
    // becomes a float, 1 an integer and true a boolean.
    const std::string doc_text = "value = " + value_text + "\n";
    const std::string refusal = platform::toml_text_refusal(doc_text, "--set " + name);
    if (!refusal.empty()) return refuse(refusal);
    if (platform::utf8_first_invalid(value_text) != std::string::npos) return refuse("the value is not UTF-8 text");
    try {
        const toml::value parsed = parse_toml_text(doc_text, "--set");
        entry.value = toml::find(parsed, "value");
    } catch (...) {
        // A value that is not valid TOML is taken as a plain string, so a bare word such as abc
        // needs no quotes on the command line.
        entry.value = toml::value(value_text);
    }
    // The last setting of a key wins. The old entry is removed rather than updated, so the key
    // moves to the end of the list.
    g_run_overrides.erase(std::remove_if(g_run_overrides.begin(), g_run_overrides.end(),
                                         [&](const UserSettingsRunOverride& o) {
                                             return o.section == entry.section && o.key == entry.key;
                                         }),
                          g_run_overrides.end());
    g_run_overrides.push_back(std::move(entry));
    return true;
}

void set_user_settings_run_override_path(const fs::path& path) { g_run_override_path = path; }

void set_user_settings_install_root(const fs::path& path) { g_user_settings_install_root = path; }

const fs::path& user_settings_install_root() { return g_user_settings_install_root; }

void clear_user_settings_run_overrides() {
    g_run_overrides.clear();
    // With the path gone as well, overrides added later apply to no file until a path is set
    // again.
    g_run_override_path.clear();
}

std::vector<std::string> user_settings_run_override_names() {
    std::vector<std::string> names;
    for (const UserSettingsRunOverride& o : g_run_overrides) names.push_back(o.section + "." + o.key);
    return names;
}

// The comparison is on path text only and does not touch the disk. "cfg/./settings.toml" matches
// "cfg/settings.toml", but a relative and an absolute spelling of the same file do not match.
bool run_overrides_apply_to(const fs::path& path) {
    if (g_run_overrides.empty() || g_run_override_path.empty() || path.empty()) return false;
    return path.lexically_normal() == g_run_override_path.lexically_normal();
}

void apply_run_overrides(toml::value& table) {
    // A value that is not a table is replaced by an empty one, so as_table below cannot fail. The
    // same is done for each section.
    if (!table.is_table()) table = toml::value(toml::table{});
    for (const UserSettingsRunOverride& o : g_run_overrides) {
        toml::table& root = table.as_table();
        auto it = root.find(o.section);
        if (it == root.end() || !it->second.is_table()) root[o.section] = toml::value(toml::table{});
        // The section is looked up again because the line above may have just created or replaced
        // it.
        root[o.section].as_table()[o.key] = o.value;
    }
}

// Undoes the overrides in text about to be saved. If disk_table has volume 40 and the run uses 80,
// the "volume = 80" line becomes "volume = 40". If the disk has no such key, its line is removed,
// so the run's value does not become permanent.
std::string restore_overridden_keys(const std::string& new_text, const toml::value& disk_table) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < new_text.size()) {
        size_t lf = new_text.find('\n', start);
        if (lf == std::string::npos) lf = new_text.size();
        lines.push_back(new_text.substr(start, lf - start));
        start = lf + 1;
    }
    for (const UserSettingsRunOverride& o : g_run_overrides) {
        // Stays null when the section or key is absent from the disk table, and that decides below
        // between restoring a line and deleting it.
        const toml::value* disk = nullptr;
        if (disk_table.is_table()) {
            const toml::table& root = disk_table.as_table();
            auto sec = root.find(o.section);
            if (sec != root.end() && sec->second.is_table()) {
                auto k = sec->second.as_table().find(o.key);
                if (k != sec->second.as_table().end()) disk = &k->second;
            }
        }
        const std::string restore = disk ? o.key + " = " + format_value(*disk) : std::string();
        const std::string header_text = "[" + o.section + "]";
        // Searched afresh for each override, since the previous one may have inserted or erased
        // lines and shifted the indexes.
        size_t header = lines.size();
        for (size_t i = 0; i < lines.size() && header == lines.size(); ++i)
            if (is_header(lines[i]) &&
                lines[i].compare(first_non_blank(lines[i]), header_text.size(), header_text) == 0)
                header = i;
        size_t match = lines.size();
        if (header < lines.size()) {
            // Stops at the next header, so a key of the same name in another table is left alone.
            for (size_t i = header + 1; i < lines.size() && !is_header(lines[i]); ++i) {
                if (key_of_line(lines[i]) == o.key) {
                    match = i;
                    break;
                }
            }
        }
        if (match < lines.size()) {
            if (disk)
                lines[match] = restore;
            else
                lines.erase(lines.begin() + std::ptrdiff_t(match));
        } else if (disk) {
            if (header < lines.size()) {
                // Placed right under the header, which keeps the key inside its table whatever
                // follows.
                lines.insert(lines.begin() + std::ptrdiff_t(header + 1), restore);
            } else {
                lines.push_back("");
                lines.push_back(header_text);
                lines.push_back(restore);
            }
        }
    }
    std::string out;
    // Each line gets a line feed, so text that lacked a final one gains it here.
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Returns how many texts were accepted, not how many keys are overridden: two valid texts for one
// key count as two. A refused text gives a warning and the rest are still processed.
int register_command_line_run_overrides(const fs::path& settings_path, const std::vector<std::string>& set_texts,
                                        int fullscreen_switch, const char* renderer) {
    set_user_settings_run_override_path(settings_path);
    std::vector<std::string> texts = set_texts;
    // Switch values are added after the --set texts, so they win for the same key:
    // "video.fullscreen=0" with a switch of 1 ends as 1. A switch value other than 0 or 1 adds
    // nothing.
    if (fullscreen_switch == 1) texts.push_back("video.fullscreen=1");
    if (fullscreen_switch == 0) texts.push_back("video.fullscreen=0");
    if (renderer && *renderer) texts.push_back(std::string("video.renderer=") + renderer);
    int accepted = 0;
    for (const std::string& text : texts) {
        std::string error;
        if (add_user_settings_run_override(text, &error)) {
            std::fprintf(stdout, "kestrivel: --set %s (this run only)\n", text.c_str());
            std::fflush(stdout);
            ++accepted;
        } else {
            // A hostile value can be megabytes long: its start is enough to recognise it.
            std::fprintf(stderr, "kestrivel: warning: --set %s%s ignored: %s\n", text.substr(0, 80).c_str(),
                         text.size() > 80 ? "..." : "", error.c_str());
            std::fflush(stderr);
        }
    }
    return accepted;
}

}  // namespace KestrivelV4
