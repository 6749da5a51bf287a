/*
 * Finds the program a PlayStation disc boots and returns either its entry address or its contents
 * without the 2048-byte header. Both public functions open their own ISOReader and take the first
 * name from boot_candidates that the disc holds as a file. Names from an optional hint come before
 * the cdrom: path in SYSTEM.CNF. Failure is reported as 0 or nullptr, with no further detail.
 */
#include "psx/disc_boot_image.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx/iso_reader.h"
#include "psx/ps1_exe.h"

namespace {

std::string last_component(const std::string& s) {
    const std::size_t p = s.find_last_of("/\\");
    return p == std::string::npos ? s : s.substr(p + 1);
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// A hint with a parent directory gives two names: "C:\game\MAIN.EXE" yields "MAIN.EXE", then
// "game/MAIN.EXE". The list can hold an empty name, for instance when the hint ends in a
// separator, so callers must skip those.
std::vector<std::string> boot_candidates(const std::string& hint, PS1::ISOReader& reader) {
    std::vector<std::string> out;
    if (!hint.empty()) {
        out.push_back(last_component(hint));
        const std::size_t last = hint.find_last_of("/\\");
        if (last != std::string::npos && last != 0 && !is_sep(hint[last - 1])) {
            const std::size_t prev = hint.find_last_of("/\\", last - 1);
            const std::size_t from = prev == std::string::npos ? 0 : prev + 1;
            out.push_back(hint.substr(from, last - from) + "/" + hint.substr(last + 1));
        }
    }
    uint8_t cnf[2048] = {0};
    const uint64_t got = reader.ReadFile("SYSTEM.CNF", cnf, 2047);
    if (got > 0) {
        const std::string text(reinterpret_cast<const char*>(cnf), std::size_t(got));
        std::string lower = text;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        // The search uses the lowercased copy but the name is cut from text; both have the same
        // length, so p fits either. "BOOT = cdrom:\SLUS_012.34;1" gives "SLUS_012.34", as ';' ends
        // the name and drops the version.
        std::size_t p = lower.find("cdrom:");
        if (p != std::string::npos) {
            p += 6;
            while (p < text.size() && is_sep(text[p])) ++p;
            std::string name;
            while (p < text.size() && name.size() < 65) {
                const char c = text[p++];
                if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
                name.push_back(c == '\\' ? '/' : c);
            }
            if (!name.empty()) {
                out.push_back(name);
                if (name.find('/') != std::string::npos) out.push_back(last_component(name));
            }
        }
    }
    return out;
}

}  // namespace

uint32_t psx_read_disc_boot_entry(const std::string& image) {
    if (image.empty()) return 0;
    PS1::ISOReader reader;
    if (!reader.Open(image)) return 0;
    PS1::ISOFileEntry entry;
    for (const std::string& c : boot_candidates("", reader)) {
        if (c.empty() || !reader.FindFile(c, entry) || entry.is_dir) continue;
        uint8_t header[2048] = {0};
        // The first candidate found decides: a short read or a missing signature ends with 0
        // instead of trying later names.
        if (reader.ReadFile(c, header, sizeof header) < sizeof header) return 0;
        if (std::memcmp(header, "PS-X EXE", 8) != 0) return 0;
        // The entry address is little-endian: bytes 00 00 01 80 give 0x80010000.
        return uint32_t(header[0x10]) | uint32_t(header[0x11]) << 8 | uint32_t(header[0x12]) << 16 |
               uint32_t(header[0x13]) << 24;
    }
    return 0;
}

// The returned buffer comes from malloc and belongs to the caller, who releases it with free.
// size_out and name_out may be null and are written only on success.
uint8_t* psx_read_disc_boot_image(const std::string& hint, const std::string& image, uint32_t* size_out,
                                  std::string* name_out) {
    if (image.empty()) return nullptr;
    PS1::ISOReader reader;
    if (!reader.Open(image)) return nullptr;

    PS1::ISOFileEntry entry;
    std::string chosen;
    for (const std::string& c : boot_candidates(hint, reader)) {
        if (c.empty()) continue;
        if (reader.FindFile(c, entry) && !entry.is_dir) {
            chosen = c;
            break;
        }
    }
    if (chosen.empty() || entry.size <= 2048) return nullptr;
    // A directory record can claim any size; never allocate beyond what a PS-X EXE or the disc
    // can hold.
    if (entry.size > Kestrivel::PS1ExeParser::kMaxFileBytes ||
        uint64_t(entry.size) > uint64_t(reader.GetSectorCount()) * 2048)
        return nullptr;

    uint8_t* whole = static_cast<uint8_t*>(std::malloc(entry.size));
    if (!whole) return nullptr;
    const uint64_t got = reader.ReadFile(chosen, whole, entry.size);
    // At least one byte must follow the header, so got - 2048 below can neither wrap nor be zero.
    if (got < 2049) {
        std::free(whole);
        return nullptr;
    }
    uint8_t* body = static_cast<uint8_t*>(std::malloc(std::size_t(got - 2048)));
    if (!body) {
        std::free(whole);
        return nullptr;
    }
    std::memcpy(body, whole + 2048, std::size_t(got - 2048));
    std::free(whole);
    if (size_out) *size_out = uint32_t(got - 2048);
    if (name_out) *name_out = chosen;
    return body;
}
