// state.toml: the user's choices between runs.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "mods/mod_packages/manifest_sections.h"
#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace KestrivelV4 {

namespace fs = std::filesystem;

namespace {

// A package counts as legacy only when its single feature carries the legacy flag. A null package,
// which find_selected gives for an id with no catalogued record, answers false.
bool is_legacy(const ModPackage* package) {
    return package && package->feature.size() == 1 && package->feature[0].legacy;
}

void write_pairs(std::string& out, const std::map<std::string, std::string>& pairs) {
    for (const auto& [key, value] : pairs) out += quote_toml(key) + " = " + quote_toml(value) + "\n";
}

// Builds the whole text in memory, so that save_state can compare it with the file on disk before
// it writes. Packages come in one pass and features in a second, as flat [[feature]] tables that
// name their package through package_id.
std::string state_text(const ModPackageManager& m) {
    std::string out = "format_version = 2\n";
    if (!m.quick_mods.empty()) {
        out += "\n[quick_mods]\n";
        for (const auto& [key, shown] : m.quick_mods) out += quote_toml(key) + (shown ? " = true\n" : " = false\n");
    }
    if (!m.sources.empty()) {
        out += "\n[sources]\n";
        for (const auto& [id, path] : m.sources) out += quote_toml(id) + " = " + quote_toml(mod_path_text(path)) + "\n";
    }
    for (const auto& [id, selection] : m.selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!selection.version.empty()) out += "version = " + quote_toml(selection.version) + "\n";
        // Only a legacy package keeps its on/off and its values at package level. For any other
        // the entry ends after id and version, and its choices follow in the [[feature]] tables
        // below.
        if (!is_legacy(find_selected(m.catalog, id, selection))) continue;
        out += selection.enabled ? "enabled = true\n" : "enabled = false\n";
        // In TOML this header belongs to the latest [[package]] entry and takes the keys that
        // follow it, so it must come after enabled and the other plain keys.
        if (!selection.values.empty()) {
            out += "[package.values]\n";
            write_pairs(out, selection.values);
        }
    }
    for (const auto& [id, selection] : m.selections) {
        const ModPackage* package = find_selected(m.catalog, id, selection);
        for (const auto& [feature_id, fs] : selection.features) {
            // A choice that was not made explicitly is written with the feature's current default,
            // or with the stored flag when the package or feature is not catalogued. The file does
            // not record the difference: the reader marks each entry explicit.
            bool enabled = fs.enabled;
            if (!fs.enabled_explicit && package)
                if (const ModFeature* f = find_feature(*package, feature_id)) enabled = f->default_enabled;
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) +
                   (enabled ? "\nenabled = true\n" : "\nenabled = false\n");
            if (!fs.values.empty()) {
                out += "[feature.values]\n";
                write_pairs(out, fs.values);
            }
            if (!fs.resources.empty()) {
                out += "[feature.resources]\n";
                write_pairs(out, fs.resources);
            }
        }
    }
    return out;
}

// The bytes reach the disk before the rename publishes them.
std::map<std::string, std::string> scalar_values(const toml::value& table, const char* sentence) {
    // Brings each scalar to the text form that option values have in memory: count = 5 and count =
    // "5" both give "5", and a boolean true gives "true". A float, a date, an array or a table
    // ends the read with the caller's sentence.
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : table.as_table()) {
        if (value.is_string())
            values[key] = value.as_string().str;
        else if (value.is_boolean())
            values[key] = value.as_boolean() ? "true" : "false";
        else if (value.is_integer())
            values[key] = std::to_string(value.as_integer());
        else
            manifest_fail(sentence);
    }
    return values;
}

// Fills the manager's maps directly. A refused entry leaves by an exception, which load_state
// turns into its error text.
void read_state_document(const toml::value& doc, ModPackageManager& m) {
    const toml::integer format = toml::find<toml::integer>(doc, "format_version");
    if (format != 1 && format != 2) manifest_fail("unsupported state format_version");
    // An entry that is not a boolean is passed over, whereas a bad source binding below fails the
    // whole read.
    if (doc.contains("quick_mods"))
        for (const auto& [key, value] : toml::find(doc, "quick_mods").as_table())
            if (value.is_boolean()) m.quick_mods[key] = value.as_boolean();
    if (doc.contains("sources"))
        for (const auto& [key, value] : toml::find(doc, "sources").as_table()) {
            if (!valid_id(key) || !value.is_string()) manifest_fail("invalid shared source binding");
            m.sources[key] = fs::path(value.as_string().str);
        }
    if (doc.contains("package"))
        for (const toml::value& entry : toml::find(doc, "package").as_array()) {
            const std::string id = required_string(entry, "id");
            if (!valid_id(id)) manifest_fail("invalid state package id");
            ModSelection s;
            s.enabled = lenient(entry, "enabled", false);
            s.version = lenient<std::string>(entry, "version", "");
            if (entry.contains("values"))
                s.values = scalar_values(toml::find(entry, "values"), "state option values must be scalar");
            // The assignment replaces the whole selection, so the last entry with an id wins. It
            // would also wipe features stored earlier, which is why the feature loop has to run
            // after this one.
            m.selections[id] = std::move(s);
        }
    // A feature list is read only under format 2, the one state_text writes.
    if (format != 2 || !doc.contains("feature")) return;
    for (const toml::value& entry : toml::find(doc, "feature").as_array()) {
        const std::string package_id = required_string(entry, "package_id");
        const std::string id = required_string(entry, "id");
        if (!valid_id(package_id) || !valid_id(id)) manifest_fail("invalid state feature identity");
        ModFeatureSelection fs;
        // find throws when enabled is missing or not a boolean, so a feature entry must state it,
        // while the lookup for a package entry carries a default.
        fs.enabled = toml::find<bool>(entry, "enabled");
        fs.enabled_explicit = true;
        if (entry.contains("values"))
            fs.values = scalar_values(toml::find(entry, "values"), "state feature option values must be scalar");
        if (entry.contains("resources"))
            for (const auto& [key, value] : toml::find(entry, "resources").as_table()) {
                if (!valid_id(key)) manifest_fail("invalid state feature resource id");
                if (!value.is_string()) manifest_fail("state feature resource paths must be strings");
                fs.resources[key] = value.as_string().str;
            }
        // The subscript creates the selection when no package entry had this id, so a feature
        // entry can stand alone.
        m.selections[package_id].features[id] = std::move(fs);
    }
}

}  // namespace

// Works byte by byte, which suits UTF-8: the bytes of a multi-byte character are all 0x80 or above
// and match none of the four escapes. The text a"b becomes "a\"b".
std::string quote_toml(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out + "\"";
}

// True also when nothing had to be written; error may be null.
bool ModPackageManager::save_state(std::string* error) const {
    const auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    const fs::path folder = state_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("cannot create mods directory: " + ec.message());
    // The temporary file sits in the target's own folder, because a rename replaces a file in one
    // step only within one file system.
    const fs::path temp = folder / "state.toml.tmp", target = folder / "state.toml";
    const std::string text = state_text(*this);
    // Every commit saves; a file that already holds the same choices is left as it is.
    std::string held, unread;
    if (platform::read_input_file(target.string(), text.size(), held, unread) && held == text) return true;
    // errno is read directly after this call, before another library call can change it. On
    // success the reason is built but not used.
    const psx::ReplaceFailure failure = psx::atomic_replace_file(target, temp, text);
    // The player is told why: a full disk or a read-only folder is theirs to mend.
    const std::string why = platform::write_failure_reason(errno);
    switch (failure) {
        case psx::ReplaceFailure::none:
            break;
        case psx::ReplaceFailure::open:
            return fail("cannot write " + mod_path_text(temp) + ": " + why);
        case psx::ReplaceFailure::write:
            return fail("cannot finish " + mod_path_text(temp) + ": " + why);
        case psx::ReplaceFailure::rename:
            return fail("cannot publish state: " + why);
    }
    return true;
}

bool ModPackageManager::load_state(std::string* error) {
    // Cleared first, so that choices from an earlier load do not mix with the file's. A missing
    // file then counts as success with no choices.
    selections.clear();
    quick_mods.clear();
    sources.clear();
    const fs::path file = state_dir() / "state.toml";
    std::error_code ec;
    if (!fs::exists(file, ec)) return true;
    const std::string name = mod_path_text(file);
    try {
        read_state_document(parse_guarded_toml(name), *this);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = name + ": " + e.what();
        return false;
    }
}

}  // namespace KestrivelV4
