// The sibling console's settings file: read into the record before the launcher starts, and
// only the changed values written back.
#include "launcher/launcher_settings_file.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "platform/input_file.h"

namespace {

using Gate = int32_t DravikLauncherCGameInfo::*;

// How a value is spelled in the file; the record holds an int32_t for each kind except text.
enum class Kind { integer, boolean, text, output_method, vsync, display_aspect };

// Ties one file key to one field of the settings record. The offset must lead to an int32_t, or
// for text rows to a char array of size bytes. A null gate means the row applies to every
// supported game; otherwise the named game info field must be non-zero. min and max bound the
// stored value on reading and on writing.
struct Row {
    const char* section;
    const char* key;
    size_t offset;
    size_t size;  // text rows
    Gate gate;
    Kind kind;
    int min, max;
};

#define INT_ROW(sec, key, field, gate, kind, lo, hi) \
    {sec, key, offsetof(DravikLauncherCSettings, field), 0, gate, kind, lo, hi}
#define TEXT_ROW(sec, key, field, size, gate) \
    {sec, key, offsetof(DravikLauncherCSettings, field), size, gate, Kind::text, 0, 0}

using G = DravikLauncherCGameInfo;
// Loading and saving both walk this table, so one row covers both directions. Ranges refer to the
// stored number, not the file's text: VSync is 1 to 3 here although the file says 0 for off.
const Row kSettings[] = {
    INT_ROW("Graphics", "WindowScale", window_scale, nullptr, Kind::integer, 1, 8),
    INT_ROW("Graphics", "Fullscreen", fullscreen, nullptr, Kind::integer, 0, 2),
    INT_ROW("Graphics", "IgnoreAspectRatio", ignore_aspect_ratio, nullptr, Kind::boolean, 0, 1),
    INT_ROW("Graphics", "LinearFiltering", linear_filtering, nullptr, Kind::boolean, 0, 1),
    INT_ROW("Graphics", "OutputMethod", output_method, nullptr, Kind::output_method, 0, 2),
    TEXT_ROW("Graphics", "Shader", shader_path, 512, &G::offer_shader),
    INT_ROW("Graphics", "DisplayAspect", display_aspect, &G::offer_display_aspect, Kind::display_aspect, 0, 2),
    INT_ROW("Graphics", "FrameBlend", frame_blend, &G::offer_frame_blend, Kind::boolean, 0, 1),
    INT_ROW("Graphics", "VSync", vsync, &G::offer_vsync, Kind::vsync, 1, 3),
    TEXT_ROW("Graphics", "Renderer", renderer_id, 64, &G::offer_renderer_choice),
    INT_ROW("Sound", "EnableAudio", enable_audio, nullptr, Kind::boolean, 0, 1),
    INT_ROW("Sound", "AudioFreq", audio_freq, nullptr, Kind::integer, 8000, 96000),
    INT_ROW("Sound", "Volume", volume, nullptr, Kind::integer, 0, 100),
    INT_ROW("Sound", "Msu1Enabled", msu1_enabled, &G::offer_msu1, Kind::boolean, 0, 1),
    TEXT_ROW("Sound", "Msu1Dir", msu1_dir, 512, &G::offer_msu1),
    INT_ROW("General", "SkipLauncher", skip_launcher, nullptr, Kind::boolean, 0, 1),
    INT_ROW("General", "RunAhead", run_ahead, &G::offer_run_ahead, Kind::integer, 0, 4),
    INT_ROW("Rewind", "Enabled", rewind_enabled, &G::offer_rewind, Kind::boolean, 0, 1),
    INT_ROW("Rewind", "Depth", rewind_depth, &G::offer_rewind, Kind::integer, 1, 600),
    INT_ROW("Rewind", "Interval", rewind_interval, &G::offer_rewind, Kind::integer, 1, 60),
    INT_ROW("Controller", "SourceP1", player_source[0], nullptr, Kind::integer, 0, 2),
    INT_ROW("Controller", "SourceP2", player_source[1], nullptr, Kind::integer, 0, 2),
    INT_ROW("GamepadMap", "Deadzone", deadzone_pct[0], nullptr, Kind::integer, 0, 100),
    INT_ROW("GamepadMap", "DeadzoneP2", deadzone_pct[1], nullptr, Kind::integer, 0, 100),
    TEXT_ROW("Controller", "GuidP1", pad_name[0], 40, nullptr),
    TEXT_ROW("Controller", "GuidP2", pad_name[1], 40, nullptr),
};
// Adding or removing a row has to change this count as well.
static_assert(sizeof kSettings / sizeof kSettings[0] == 26);

// Compares whole texts without regard to letter case. The loop stops at the first terminator, and
// the last test then tells "OpenGL" from "OpenGL2". The casts matter because tolower is undefined
// for negative char values.
int equal(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return 0;
    return *a == *b ? 1 : 0;
}

// g is read only for gated rows and must not be null then; load and save have already checked the
// game.
bool gate_passes(const Row& r, const DravikLauncherCGameInfo* g) { return !r.gate || g->*r.gate != 0; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Load and save both go through this, so they agree on the file when the game names none.
const char* file_path(const DravikLauncherCGameInfo* g) {
    return g->config_ini_path && *g->config_ini_path ? g->config_ini_path : "config.ini";
}

int32_t* int_field(DravikLauncherCSettings* s, const Row& r) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + r.offset);
}
const int32_t* int_field(const DravikLauncherCSettings* s, const Row& r) {
    return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + r.offset);
}
const char* text_field(const DravikLauncherCSettings* s, const Row& r) {
    return reinterpret_cast<const char*>(s) + r.offset;
}

// Accepts a whole decimal number and nothing else: "12" passes, "12x" and an empty text fail.
// errno is cleared first because strtol sets it on overflow but does not reset it.
bool parse_int(const std::string& text, int& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end) return false;
    // Needed where long is wider than 32 bits, as strtol then accepts numbers that int cannot
    // hold.
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int(v);
    return true;
}

// Turns file text into the stored number. Volume "80 ; loud" gives 80, while "101" is refused. out
// may already be changed when the result is false, so it counts only on true.
bool convert(const Row& r, const std::string& raw, int& out) {
    // Cuts a trailing comment at the first # or ;. Text rows do not come through here, so a path
    // may contain those characters.
    const std::string v = trim(raw.substr(0, raw.find_first_of("#;")));
    const char* t = v.c_str();
    switch (r.kind) {
    case Kind::boolean:
        if (equal(t, "true")) return out = 1, true;
        if (equal(t, "false")) return out = 0, true;
        // A boolean may also be written as a number, and its row's range 0 to 1 then refuses "2".
        [[fallthrough]];
    case Kind::integer: return parse_int(v, out) && out >= r.min && out <= r.max;
    case Kind::output_method:
        // The position in this list is the stored value, so the order must match value_text.
        for (int i = 0; const char* name : {"SDL", "SDL-Software", "OpenGL"}) {
            if (equal(t, name)) return out = i, true;
            ++i;
        }
        return false;
    // Stored as 1 on, 2 off, 3 adaptive, so a "0" in the file becomes 2.
    case Kind::vsync:
        if (equal(t, "1") || equal(t, "true")) return out = 1, true;
        if (equal(t, "0") || equal(t, "false")) return out = 2, true;
        if (equal(t, "adaptive")) return out = 3, true;
        return false;
    case Kind::display_aspect: {
        // The row number is the stored value; the first spelling in each row is the one value_text
        // writes.
        static const char* const kNames[3][3] = {
            {"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
        for (int i = 0; i < 3; ++i)
            for (const char* name : kNames[i])
                if (equal(t, name)) return out = i, true;
        return false;
    }
    case Kind::text: return false;
    }
    return false;
}

// The inverse of convert: VSync 2 is written as "0", which reads back as 2. Booleans come out as 1
// or 0.
std::string value_text(const Row& r, int v) {
    switch (r.kind) {
    case Kind::output_method: return v == 0 ? "SDL" : v == 1 ? "SDL-Software" : "OpenGL";
    case Kind::vsync: return v == 2 ? "0" : v == 3 ? "adaptive" : "1";
    case Kind::display_aspect: return v == 0 ? "4:3" : v == 1 ? "8:7" : "1:1";
    default: return std::to_string(v);
    }
}

// Lines are applied in file order, so a later valid duplicate replaces an earlier value, and a bad
// one leaves it standing.
void apply_line(DravikLauncherCSettings* s, const DravikLauncherCGameInfo* g, const std::string& section,
                const std::string& line) {
    // Splits at the first equals sign, so the value may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    for (const Row& r : kSettings) {
        if (!equal(r.section, section.c_str()) || !equal(r.key, key.c_str()) || !gate_passes(r, g)) continue;
        if (r.kind == Kind::text) {
            // The size test leaves room for the terminator: a 40-byte field takes 39 characters. A
            // longer text is dropped whole, not cut.
            if (value.size() < r.size) std::memcpy(reinterpret_cast<char*>(s) + r.offset, value.c_str(), value.size() + 1);
        } else if (int v = 0; convert(r, value, v)) {
            *int_field(s, r) = v;
        }
        return;
    }
}

}  // namespace

int launcher_settings_supported(const DravikLauncherCGameInfo* game) {
    return game && game->platform_name && equal(game->platform_name, "SUPER NINTENDO") ? 1 : 0;
}

// Fields without a valid line in the file keep what the caller put there, so defaults must be
// filled in first.
void launcher_settings_load(DravikLauncherCSettings* settings, const DravikLauncherCGameInfo* game) {
    if (!settings || !launcher_settings_supported(game)) return;
    FILE* f = platform::open_input_file(file_path(game));
    if (!f) return;
    std::string section;
    bool in_section = false;
    char buffer[2048];
    while (std::fgets(buffer, sizeof buffer, f)) {
        const size_t n = std::strlen(buffer);
        // A full buffer without a newline means the line goes on. The end-of-file test lets a
        // short last line without a newline through.
        if (n && buffer[n - 1] != '\n' && !std::feof(f)) {
            // Too long: drop the rest of this physical line with it.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        const std::string line = trim(buffer);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header with no closing bracket gives an empty section name, which matches no row,
            // so its keys are ignored until the next header.
            section = close == std::string::npos ? std::string() : trim(line.substr(1, close - 1)).substr(0, 63);
            in_section = true;
            continue;
        }
        if (in_section) apply_line(settings, game, section, line);
    }
    std::fclose(f);
}

// baseline is the record to compare against, normally a copy taken before editing; a field equal
// to it causes no write.
void launcher_settings_save(const DravikLauncherCSettings* current, const DravikLauncherCSettings* baseline,
                            const DravikLauncherCGameInfo* game) {
    if (!current || !baseline || !launcher_settings_supported(game)) return;
    const char* path = file_path(game);
    for (const Row& r : kSettings) {
        if (!gate_passes(r, game)) continue;
        if (r.kind == Kind::text) {
            const char* now = text_field(current, r);
            const char* before = text_field(baseline, r);
            // Both texts must end inside their arrays before strcmp may read them.
            if (!std::memchr(now, 0, r.size) || !std::memchr(before, 0, r.size)) continue;
            // A line break in the value would start a new line in the ini file, so such a text is
            // not written.
            if (std::strcmp(now, before) == 0 || std::strpbrk(now, "\r\n")) continue;
            launcher_ini_kv_write(path, r.section, r.key, now);
        } else {
            const int now = *int_field(current, r);
            // Values outside the row's range are left out, as loading would refuse them anyway.
            if (now == *int_field(baseline, r) || now < r.min || now > r.max) continue;
            launcher_ini_kv_write(path, r.section, r.key, value_text(r, now).c_str());
        }
    }
    // A changed player source is also written as an on/off key: going from 0 to 2 writes SourceP1
    // = 2 above and EnableGamepad1 = true here. The table has no row for this key, so loading does
    // not read it back.
    for (int p = 0; p < 2; ++p) {
        if (current->player_source[p] == baseline->player_source[p]) continue;
        const std::string key = "EnableGamepad" + std::to_string(p + 1);
        launcher_ini_kv_write(path, "GamepadMap", key.c_str(), current->player_source[p] == 2 ? "true" : "false");
    }
}
