// Game options bound to guest RAM: read at start, applied when the game stores its defaults,
// written back at exit.
#include "psx/game_options_ram.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/text.h"
#include "psx/memory.h"

namespace {

constexpr int kMaxOptions = 32;
constexpr int kFormatVersion = 1;

char g_name[kMaxOptions][32];
// These arrays run in parallel: index i is one option in all of them, meaningful below g_count.
uint32_t g_addr[kMaxOptions];
uint8_t g_size[kMaxOptions];
int32_t g_vmin[kMaxOptions], g_vmax[kMaxOptions];
// Holds a value from the file only where g_loaded_valid is set.
uint32_t g_loaded[kMaxOptions];
uint8_t g_loaded_valid[kMaxOptions];
int g_count = 0;
char g_path[1024];
int g_have_file = 0;
// g_dbg_ver_bad is more than a statistic: while it is nonzero, game_options_save_now refuses to
// write.
int g_dbg_fopen = 0, g_dbg_matched = 0, g_dbg_rejected = 0, g_dbg_ver_bad = 0;

// Builds the value from the lowest byte up, without sign extension: bytes 0x34, 0x12 give 0x1234.
uint32_t current_value(int i) {
    uint32_t v = 0;
    for (int b = 0; b < g_size[i]; ++b) v |= (psx_read_byte(g_addr[i] + uint32_t(b)) & 0xFFu) << (8 * b);
    return v;
}

// A missing file is no error: the options simply stay without loaded values.
void read_values_file() {
    FILE* f = platform::open_input_file(g_path);
    if (!f) return;
    g_dbg_fopen = 1;
    char line[256];
    int matched = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        // Base 0 also accepts hexadecimal and octal. The low 32 bits are kept, so 4294967295
        // becomes -1 before the range check.
        const int32_t value = int32_t(uint32_t(std::strtoll(eq + 1, nullptr, 0)));
        if (std::strcmp(line, "format_version") == 0) {
            if (value > kFormatVersion) {
                g_dbg_ver_bad = value;
                // Values accepted from lines above the version are dropped too, and g_have_file
                // stays 0, so nothing from a newer file reaches the game.
                std::fill(g_loaded_valid, g_loaded_valid + g_count, 0);
                std::fclose(f);
                return;
            }
            continue;
        }
        for (int i = 0; i < g_count; ++i) {
            // The name must match exactly, spaces included. If a name appears on several lines,
            // the last value in range wins.
            if (std::strcmp(line, g_name[i]) != 0) continue;
            if (value < g_vmin[i] || value > g_vmax[i]) {
                ++g_dbg_rejected;
            } else {
                g_loaded[i] = uint32_t(value);
                g_loaded_valid[i] = 1;
                ++matched;
            }
            break;
        }
    }
    std::fclose(f);
    g_dbg_matched = matched;
    // A file with no accepted value counts as absent, and stores then pass through unchanged.
    g_have_file = matched ? 1 : 0;
}

}  // namespace

// Replaces the previous binding and reads the file at once. A null path or a count of 0 or less
// leaves no option bound; options past the 32nd are dropped. Names and the path are copied, and
// names are cut to 31 characters.
void game_options_configure(const char* store_path, const uint32_t* addresses, const uint32_t* sizes,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums, int count) {
    g_count = 0;
    if (!store_path || count <= 0) return;
    const int n = std::min(count, kMaxOptions);
    for (int i = 0; i < n; ++i) {
        g_addr[i] = addresses[i];
        // A size other than 2 is taken as one byte.
        g_size[i] = sizes[i] == 2 ? 2 : 1;
        std::snprintf(g_name[i], sizeof g_name[i], "%s", names && names[i] ? names[i] : "f");
        g_vmin[i] = minimums ? minimums[i] : INT32_MIN;
        g_vmax[i] = maximums ? maximums[i] : INT32_MAX;
        g_loaded[i] = 0;
        g_loaded_valid[i] = 0;
    }
    // Must be set before read_values_file, which matches names only up to g_count.
    g_count = n;
    std::snprintf(g_path, sizeof g_path, "%s", store_path);
    g_have_file = 0;
    g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
    read_values_file();
}

// Returns the value to store in place of the game's. It keeps no note of having done so, so each
// call for an option with a loaded value gives that value again.
uint32_t psx_game_option_store(uint32_t address, uint32_t value) {
    if (!g_have_file) return value;
    for (int i = 0; i < g_count; ++i)
        if (g_addr[i] % 0x20000000u == address % 0x20000000u) return g_loaded_valid[i] ? g_loaded[i] : value;
    return value;
}

// Saves what guest RAM holds at this moment, not the values loaded earlier, so it must run while
// that memory is still readable.
void game_options_save_now() {
    if (g_count == 0) return;
    // Replacing a newer program's file with our older format would lose what it saved.
    if (g_dbg_ver_bad) {
        platform::log_error("game options not saved: %s was written in a newer format (format_version=%d)", g_path,
                            g_dbg_ver_bad);
        return;
    }
    uint32_t values[kMaxOptions];
    bool any = false, loaded = false;
    for (int i = 0; i < g_count; ++i) {
        values[i] = current_value(i);
        any = any || values[i] != 0;
        // Once a value was loaded, the file is rewritten even if every option is now 0; otherwise
        // the old values would return at the next start.
        loaded = loaded || g_loaded_valid[i];
    }
    // A game that never set its options leaves no file behind.
    if (!any && !loaded) return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += "format_version=" + std::to_string(kFormatVersion) + "\n";
    for (int i = 0; i < g_count; ++i) text += std::string(g_name[i]) + "=" + std::to_string(values[i]) + "\n";
    std::string error;
    if (!platform::atomic_write_file(g_path, text, error)) platform::log_error("game options not saved: %s", error.c_str());
}

// Returns the length written without the terminator, or 0 when there is no buffer.
int game_options_debug_json(char* buf, int cap) {
    if (!buf || cap <= 0) return 0;
    std::string out = "{\"count\":" + std::to_string(g_count) + ",\"file\":";
    platform::text_json_quote(out, g_path);
    char part[512];  // room for a name of control characters, each written as six
    std::snprintf(part, sizeof part,
                  ",\"have_file\":%d,\"opened\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
                  "\"fields\":[",
                  g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad);
    out += part;
    for (int i = 0; i < g_count; ++i) {
        std::string name;
        platform::text_json_quote(name, g_name[i]);
        std::snprintf(part, sizeof part,
                      "%s{\"name\":%s,\"addr\":\"0x%08X\",\"size\":%u,\"min\":%d,\"max\":%d,\"loaded\":%u,"
                      "\"valid\":%u,\"current\":%u}",
                      i ? "," : "", name.c_str(), g_addr[i], unsigned(g_size[i]), g_vmin[i], g_vmax[i], g_loaded[i],
                      unsigned(g_loaded_valid[i]), current_value(i));
        // The 3 bytes are for the closing "]}" and the terminator. A field that does not fit is
        // left out whole, so the list still closes: with cap 300 and 280 characters so far, a part
        // of 17 fits and one of 18 ends the list.
        if (out.size() + std::strlen(part) + 3 > size_t(cap)) break;
        out += part;
    }
    out += "]}";
    std::snprintf(buf, size_t(cap), "%s", out.c_str());
    return int(std::strlen(buf));
}
