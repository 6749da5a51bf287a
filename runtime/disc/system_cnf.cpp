/*
 * Parses the text of a SYSTEM.CNF file into a SystemCnf, returning an empty string on success or a
 * phrase saying what is wrong. Unwanted bytes are dropped first, then the text is split into lines
 * of the form key = value, and lines with an unknown key are passed over. A BOOT line is required.
 */
#include "psx/system_cnf.h"

#include <cctype>
#include <cstdlib>

namespace {
std::string trim(const std::string& t) {
    const size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    // The test for npos comes first because a string of blanks has no valid start for substr.
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}
}  // namespace

std::string psx_system_cnf_parse(const std::string& raw, SystemCnf* cnf) {
    // The text ends at a NUL or a DOS end-of-file mark; other control characters are dropped.
    std::string text;
    for (const char ch : raw) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0 || c == 0x1A) break;
        if (c >= 0x20 || c == '\t' || c == '\r' || c == '\n') text.push_back(ch);
    }
    // Working on a copy keeps the caller's values for keys the text lacks, and leaves *cnf
    // unchanged on every error return.
    SystemCnf read = *cnf;
    bool boot_seen = false;
    size_t at = 0;
    while (at < text.size()) {
        // A CR LF pair yields an extra empty line, which is skipped below.
        size_t eol = text.find_first_of("\r\n", at);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = trim(text.substr(at, eol - at));
        at = eol + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            if (!line.empty()) return "the line \"" + line.substr(0, 40) + "\" has no '='";
            continue;
        }
        std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        for (char& c : key) c = char(toupper(static_cast<unsigned char>(c)));
        if (key == "BOOT") {
            // The value splits at its first blank into file name and argument. For example,
            // cdrom:\BIN\main.exe;1 x gives the argument x and the name BIN/MAIN.EXE, without
            // device, leading slashes or version. A later BOOT line replaces an earlier one,
            // argument included.
            std::string name = value;
            const size_t blank = name.find_first_of(" \t");
            read.arg.clear();
            if (blank != std::string::npos) {
                read.arg = trim(name.substr(blank));
                name = name.substr(0, blank);
            }
            const size_t colon = name.find(':');
            if (colon != std::string::npos) name = name.substr(colon + 1);
            while (!name.empty() && (name[0] == '\\' || name[0] == '/')) name.erase(0, 1);
            const size_t semi = name.find(';');
            if (semi != std::string::npos) name = name.substr(0, semi);
            for (char& c : name) c = c == '\\' ? '/' : char(toupper(static_cast<unsigned char>(c)));
            if (name.empty()) return "its BOOT line names no file";
            read.boot = name;
            boot_seen = true;
        } else if (key == "TCB" || key == "EVENT" || key == "STACK") {
            char* end = nullptr;
            const unsigned long n = strtoul(value.c_str(), &end, 16);
            // strtoul would accept a sign or leading blanks, so the first character must be a hex
            // digit; *end catches anything left after the number.
            if (value.empty() || !isxdigit(static_cast<unsigned char>(value[0])) || *end)
                return "its " + key + " value \"" + value.substr(0, 20) + "\" is not hexadecimal";
            (key == "TCB" ? read.tcbs : key == "EVENT" ? read.events : read.stack) = uint32_t(n);
        }
    }
    if (!boot_seen) return "it has no BOOT line";
    *cnf = read;
    return std::string();
}
