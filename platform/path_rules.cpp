/*
 * Decides which host paths are absolute, resolves the others and checks single names.
 * host_absolute and host_resolve both ask host_path_is_absolute first, so a path it accepts is
 * never joined to another folder. shared_bios_store_folder stands apart and takes its answer from
 * the environment.
 */
#include "platform/path_rules.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
}  // namespace

bool host_path_is_absolute(const fs::path& p) {
    const std::string& s = p.native();
    // "//server/share" style (keeps the network-path rule of the original design) or a rooted POSIX path.
    if (s.size() > 2 && is_separator(s[0]) && is_separator(s[1]) && !is_separator(s[2])) return true;
    return p.is_absolute();
}

fs::path host_absolute(const fs::path& p, std::error_code& ec) {
    if (host_path_is_absolute(p)) {
        ec.clear();
        return p;
    }
    if (p.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    fs::path r = fs::absolute(p, ec);
    if (ec) return {};
    return r.lexically_normal();
}

std::string host_path_component_refusal(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name.size() > 255) return "is longer than 255 bytes";
    if (name == "." || name == "..") return "is \".\" or \"..\"";
    for (const char c : name) {
        if (is_separator(c)) return "holds a path separator";
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // count as a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "holds a control character";
    }
    return {};
}

fs::path host_resolve(const fs::path& base, const fs::path& p) {
    // Base "cfg" and p "a.ini" give "cfg/a.ini", still relative, so the current folder is put in
    // front below; if that fails, the relative path is returned.
    fs::path r = host_path_is_absolute(p) ? p : base / p;
    if (host_path_is_absolute(r)) return r;
    std::error_code ec;
    fs::path abs = fs::absolute(r, ec);
    return ec ? r : abs;
}

fs::path shared_bios_store_folder() {
    auto set = [](const char* name) -> const char* {
        const char* v = std::getenv(name);
        // A variable set to an empty string counts as unset.
        return v && *v ? v : nullptr;
    };
    if (const char* dir = set("KESTRIVEL_BIOS_DIR")) return fs::path(dir);
    if (const char* xdg = set("XDG_DATA_HOME")) return fs::path(xdg) / "kestrivel/bios";
    if (const char* home = set("HOME")) return fs::path(home) / ".local/share/kestrivel/bios";
    return {};
}

}  // namespace KestrivelV4
