/*
 * Keeps gamepad mappings in an ini file, mirrored in one in-memory store per DuiPadBindsSpec
 * object: a shared row of sources plus a row for each known pad. Calls that touch bindings first
 * go through ensure_init, which finds or claims the store and loads the file when needed, and then
 * look up or create a pad slot by key. Calls that change a pad end in write_ini, which rebuilds
 * the store's own sections and carries the rest of the file over. The stores are static and take
 * no lock, so calls must not overlap. The dui_psx_ functions forward to the generic ones with
 * kPsxPadSpec, except dui_psx_pad_source_names, which just translates text.
 */
#include "launcher/binds/pad_binds_store.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/binds/bind_file_lines.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

// Sizes the source rows below. The PSX table fills it exactly, so a spec with more inputs needs
// this raised, or inputs() cuts the extra ones off.
constexpr int kMaxInputs = 24;
constexpr int kMaxMaps = 16;
// Passed to read_input_file as the size limit, 1,048,576 bytes, both on loading and before saving.
constexpr size_t kFileLimit = size_t(1) << 20;

constexpr const char* kPsxKeys[] = {"up",    "down",    "left",    "right",    "triangle", "circle",
                                    "cross", "square",  "l1",      "l2",       "r1",       "r2",
                                    "l3",    "r3",      "start",   "select",   "ls_up",    "ls_down",
                                    "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
// Parallel to kPsxKeys by index: entry 4 binds "triangle" to "y" and entry 16 binds "ls_up" to
// "lefty-". Reordering one table without the other shifts the bindings.
constexpr const char* kPsxPadDefaults[] = {
    "dpup",         "dpdown",       "dpleft",    "dpright",    "y",      "b",      "a",       "x",
    "leftshoulder", "lefttrigger",  "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-",       "lefty+",       "leftx-",    "leftx+",     "righty-", "righty+", "rightx-", "rightx+"};
// lacks_probe walks this list until the null entry, so the terminator has to stay last.
constexpr const char* kPsxLegacyProbe[] = {"ls_", "rs_", nullptr};
constexpr const char* kPsxSeed =
    "; Kestrivel input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n\n"
    "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n";

// One pad's own profile. Stored text is cut on entry: the key to 39 characters, the display name
// to 63 and each source to 47. A slot counts as free while in_use is 0, whatever the other fields
// hold.
struct DuiPadMap {
    std::string key, display_name;
    int32_t name_custom = 0;
    int32_t deadzone = 0;
    // An empty string means unbound and is written to the file as "none".
    std::string sources[kMaxInputs];
    int32_t in_use = 0;
};

// State for one spec and one path. A null spec marks a store that can still be claimed; loaded set
// to 0 makes the next ensure_init read the file again.
struct DuiPadStore {
    const DuiPadBindsSpec* spec = nullptr;
    // The shared [mapping] row, which new pads start from and which labels fall back on.
    std::string base[kMaxInputs];
    DuiPadMap maps[kMaxMaps];
    int32_t loaded = 0;
    std::string path;
};

DuiPadStore s_stores[DUI_PAD_MAX_STORES];

// Accepts null and gives an empty string for it, which the callers rely on for optional names.
std::string cut(const char* s, size_t n) { return s ? std::string(s).substr(0, n) : std::string(); }

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Loops over inputs use this instead of spec->count, so a count of 30 or -1 becomes 24 or 0 and
// the fixed rows are not overrun.
int inputs(const DuiPadBindsSpec* spec) { return std::clamp(spec->count, 0, kMaxInputs); }

// Truncates to fit and always terminates when there is room for a byte: "leftshoulder" into a
// capacity of 5 gives "left". A null buffer or zero capacity is left alone.
void copy_out(const std::string& text, char* out, size_t capacity) {
    if (!out || capacity == 0) return;
    const size_t n = std::min(text.size(), capacity - 1);
    text.copy(out, n);
    out[n] = '\0';
}

// The comparison is exact, while keys read from the file are lower-cased and stored keys are cut
// to 39 characters. Callers therefore need lower-case keys of at most 39 characters to reach the
// same slot after a reload.
DuiPadMap* find_map(DuiPadStore* st, const char* key) {
    if (!key || !key[0]) return nullptr;
    for (DuiPadMap& m : st->maps)
        if (m.in_use && m.key == key) return &m;
    return nullptr;
}

// Returns the existing slot if the key is known, so repeated calls do not duplicate a pad.
// Otherwise it claims the first free slot, and returns null when all 16 are taken; callers must
// check for that.
DuiPadMap* alloc_map(DuiPadStore* st, const char* key) {
    if (DuiPadMap* m = find_map(st, key)) return m;
    for (DuiPadMap& m : st->maps) {
        if (m.in_use) continue;
        m = DuiPadMap{};
        m.in_use = 1;
        m.key = cut(key, 39);
        m.deadzone = st->spec->default_deadzone;
        // A new pad gets a copy of the shared row, not a link to it. Where the shared entry is
        // empty, the spec's default is used instead.
        for (int i = 0; i < inputs(st->spec); ++i)
            m.sources[i] = st->base[i].empty() ? cut(st->spec->defaults[i], 47) : st->base[i];
        return &m;
    }
    return nullptr;
}

// Writes into the shared row or a pad's row, whichever the caller passes. An unknown key changes
// nothing, so the entry keeps the value it had before.
void parse_mapping_line(const DuiPadBindsSpec* spec, const std::string& key, const std::string& value,
                        std::string* row) {
    const std::string k = lower(key.substr(0, 31));
    for (int i = 0; i < inputs(spec); ++i) {
        if (k != spec->key_names[i]) continue;
        std::string v = value.substr(0, 47);
        // Keeps the first source of a comma-separated list, trimmed and lower-cased: "A , dpup" is
        // stored as "a".
        v = lower(trim(v.substr(0, v.find(','))));
        row[i] = v == "none" || v == "disabled" ? std::string() : v;
        return;
    }
}

void read_ini(DuiPadStore* st, const std::string& text) {
    // Decides where a key=value line goes. Lines before the first header, or under a header not
    // handled here, fall under other and are ignored.
    enum { other, mapping, pad, gamepads } section = other;
    std::string pad_name;
    BindFileLines lines(text, 255);
    for (std::string line; lines.next(line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // Takes the text between the brackets: in "[mapping.ABC]" the closing bracket is at
            // 12, so 11 characters from position 1 give "mapping.abc". Without a closing bracket
            // the rest of the line is used, up to 95 characters.
            const std::string name = lower(line.substr(1, std::min<size_t>(line.find(']') - 1, 95)));
            section = other;
            if (name == "mapping") section = mapping;
            else if (name == "gamepads") section = gamepads;
            else if (name.rfind("mapping.", 0) == 0 && name.size() > 8) {
                section = pad;
                pad_name = name.substr(8);
                // Creates the slot at the header, seeded from the shared row as read so far. That
                // matters for a pad section listing just some inputs: [mapping] has to come before
                // it for the others to inherit from there.
                alloc_map(st, pad_name.c_str());
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (section == mapping) {
            parse_mapping_line(st->spec, key, value, st->base);
        } else if (section == pad) {
            DuiPadMap* m = find_map(st, pad_name.c_str());
            // No slot was found, for instance because the table was full at the header, so this
            // pad's lines are passed over.
            if (!m) continue;
            const std::string k = lower(key.substr(0, 31));
            // Text that is not a number reads as 0 through atoi, and larger values stop at 100.
            if (k == "deadzone") m->deadzone = std::clamp(std::atoi(value.c_str()), 0, 100);
            else if (k == "name_custom") m->name_custom = std::atoi(value.c_str()) != 0;
            else if (k == "name") {
                // Fills in a name just when none is set, so an entry read earlier from [gamepads]
                // wins. write_ini stores names in [gamepads] alone, so a name found here moves
                // there on the next save.
                if (m->display_name.empty()) m->display_name = value.substr(0, 63);
            } else parse_mapping_line(st->spec, key, value, m->sources);
        } else if (section == gamepads) {
            const std::string k = lower(key.substr(0, 39));
            // May create the pad before [mapping] has been read, since write_ini puts [gamepads]
            // first. The pad's own section, which lists each input, then overwrites the seeded
            // sources.
            if (DuiPadMap* m = alloc_map(st, k.c_str())) m->display_name = value.substr(0, 63);
        }
    }
}

// Repairs duplicated directions within the spec's cardinal range and reports whether it changed
// the row. With defaults "dpup" and "dpdown", a row holding "dpdown" for both gets "dpup" back for
// the first. A deliberate swap stays, because the other entry no longer holds its own default.
bool heal_cardinals(const DuiPadBindsSpec* spec, std::string* row) {
    const int first = std::max(spec->cardinal_first, 0);
    const int last = std::min(first + spec->cardinal_count, inputs(spec));
    bool changed = false;
    for (int i = first; i < last; ++i) {
        if (row[i].empty() || row[i] == spec->defaults[i]) continue;
        for (int j = first; j < last; ++j) {
            if (j != i && row[i] == spec->defaults[j] && row[j] == spec->defaults[j]) {
                row[i] = spec->defaults[i];
                changed = true;
                break;
            }
        }
    }
    return changed;
}

int key_width(const DuiPadBindsSpec* spec) {
    if (spec->key_width > 0) return spec->key_width;
    // The column also holds "deadzone" and "name_custom", and 11 characters are enough for the
    // longer of the two.
    int w = 11;
    for (int i = 0; i < inputs(spec); ++i) w = std::max(w, int(std::string(spec->key_names[i]).size()));
    return w;
}

// Pads the key on the right so the equals signs line up: width 9 and key "up" give "up", seven
// spaces, then " = dpup". Sources are at most 47 characters, which keeps the result, newline
// included, inside the buffer.
std::string line(int width, const char* key, const std::string& value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, key, value.c_str());
    return buf;
}

// The previous file's lines outside the three sections this store owns, blank lines left out.
std::string kept_text(const std::string& previous) {
    std::string out;
    bool skipping = false;
    BindFileLines lines(previous, BindFileLines::kWhole, BindLineCr::keep);
    for (std::string ln; lines.next(ln);) {
        if (ln.empty()) continue;
        const size_t lead = ln.find_first_not_of(" \t");
        if (lead != std::string::npos && ln[lead] == '[') {
            const size_t close = ln.find(']', lead);
            const std::string name = lower(ln.substr(lead + 1, close == std::string::npos ? std::string::npos : close - lead - 1));
            // An owned header starts skipping and the next foreign header ends it. Without this,
            // each save would append a second copy of the owned sections. Comments inside owned
            // sections are dropped with them.
            skipping = name == "mapping" || name.rfind("mapping.", 0) == 0 || name == "gamepads";
            if (skipping) continue;
        }
        if (!skipping) out += ln + "\n";
    }
    return out;
}

// Rebuilds the whole file from the store. The order is kept text, [gamepads], [mapping], then one
// section per pad, so that a later read knows the shared row before it meets the pad sections.
void write_ini(DuiPadStore* st) {
    const DuiPadBindsSpec* spec = st->spec;
    const int w = key_width(spec);
    std::string previous, error;
    std::error_code ec;
    // Reads the file afresh instead of using the loaded text, so foreign sections edited since
    // loading survive. If the file exists but cannot be read, saving stops here, because writing
    // would replace its contents with the owned sections alone. The change then stays in memory.
    if (std::filesystem::exists(st->path, ec) && !platform::read_input_file(st->path, kFileLimit, previous, error)) {
        std::fprintf(stderr, "[pad_binds] %s; left as it is, the pad mapping is not saved\n", error.c_str());
        return;
    }
    std::string out = kept_text(previous);
    // The seed goes in when nothing was kept, as with a new file; otherwise its header would be
    // repeated on each save.
    if (out.empty() && spec->seed) out = spec->seed;
    bool any_named = false;
    for (const DuiPadMap& m : st->maps) any_named |= m.in_use && !m.display_name.empty();
    if (any_named) {
        out += "[gamepads]\n";
        for (const DuiPadMap& m : st->maps)
            if (m.in_use && !m.display_name.empty()) out += m.key + " = " + m.display_name + "\n";
        out += "\n";
    }
    out += "[mapping]\n";
    for (int i = 0; i < inputs(spec); ++i) out += line(w, spec->key_names[i], st->base[i].empty() ? "none" : st->base[i]);
    out += "\n";
    for (const DuiPadMap& m : st->maps) {
        if (!m.in_use) continue;
        out += "[mapping." + m.key + "]\n";
        out += line(w, "deadzone", std::to_string(std::clamp(m.deadzone, 0, 100)));
        out += line(w, "name_custom", m.name_custom ? "1" : "0");
        for (int i = 0; i < inputs(spec); ++i) out += line(w, spec->key_names[i], m.sources[i].empty() ? "none" : m.sources[i]);
        out += "\n";
    }
    if (!platform::atomic_write_file(st->path, out, error)) std::fprintf(stderr, "[pad_binds] %s\n", error.c_str());
}

// True when no line begins, after leading blanks, with one of the spec's prefixes. "  ls_up =
// lefty-" counts as a match, but "; ls_up" does not, as it begins with the semicolon.
bool lacks_probe(const DuiPadBindsSpec* spec, const std::string& text) {
    BindFileLines lines(text, BindFileLines::kWhole, BindLineCr::keep);
    for (std::string line; lines.next(line);) {
        const size_t lead = line.find_first_not_of(" \t");
        if (lead == std::string::npos) continue;
        for (const char* const* p = spec->legacy_probe; *p; ++p)
            if (line.compare(lead, std::strlen(*p), *p) == 0) return false;
    }
    return true;
}

// Returns the loaded store for a spec, or null when every slot belongs to another spec. Stores are
// matched by the spec's address, not its contents, so callers must pass the same long-lived object
// each time.
DuiPadStore* ensure_init(const DuiPadBindsSpec* spec, const char* path) {
    DuiPadStore* st = nullptr;
    for (DuiPadStore& s : s_stores)
        if (s.spec == spec) st = &s;
    if (!st) {
        for (DuiPadStore& s : s_stores)
            if (!s.spec) {
                st = &s;
                break;
            }
        if (!st) {
            std::fprintf(stderr, "[pad_binds] no free store for spec %p — raise DUI_PAD_MAX_STORES\n",
                         static_cast<const void*>(spec));
            return nullptr;
        }
        *st = DuiPadStore{};
        st->spec = spec;
    }
    // A null path means "input.ini" in the working directory.
    const std::string wanted = path ? cut(path, 1023) : "input.ini";
    // The cached state is reused while the path is unchanged, so outside edits to the file are not
    // noticed here. dui_pad_binds_init forces a fresh read.
    if (st->loaded && st->path == wanted) return st;
    st->path = wanted;
    // Defaults go in before the file is read, so inputs the file does not mention keep them.
    // Clearing the pads as well keeps those of a previous path out of the new file.
    for (int i = 0; i < kMaxInputs; ++i) st->base[i] = i < inputs(spec) ? cut(spec->defaults[i], 47) : std::string();
    for (DuiPadMap& m : st->maps) m = DuiPadMap{};
    std::string text, error;
    const bool exists = std::filesystem::exists(st->path);
    if (exists) platform::read_input_file(st->path, kFileLimit, text, error);
    read_ini(st, text);
    bool healed = heal_cardinals(spec, st->base);
    for (DuiPadMap& m : st->maps)
        if (m.in_use) healed |= heal_cardinals(spec, m.sources);
    // Loading writes the file when it is missing, when a direction was repaired, or when the probe
    // finds no matching key; the rewrite then lists each input of the spec. Otherwise loading
    // leaves the file untouched.
    if (!exists || healed || (spec->legacy_probe && lacks_probe(spec, text))) write_ini(st);
    st->loaded = 1;
    return st;
}

}  // namespace

const DuiPadBindsSpec kPsxPadSpec = {kPsxKeys, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed, kPsxLegacyProbe, 0};

namespace {
constexpr const char* kGbaKeys[] = {"up",     "down",     "left",     "right",     "a",    "b",
                                    "l",      "r",        "start",    "select",    "up_alt", "down_alt",
                                    "left_alt", "right_alt", "a_alt", "b_alt",     "l_alt", "r_alt",
                                    "start_alt", "select_alt"};
// Matches kGbaKeys by index. The ten "_alt" inputs have empty defaults, so they start unbound and
// are labelled "(unbound)" until something is set.
constexpr const char* kGbaDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                        "rightshoulder", "start", "back", "", "", "", "", "", "", "", "", "", ""};
}  // namespace

// The null seed and probe mean that a new file starts directly with the mapping sections, and that
// missing keys alone do not trigger a rewrite.
const DuiPadBindsSpec kDuiGbaPadSpec = {kGbaKeys, kGbaDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};

// Drops the loaded mark first, so the file is read again even if the path is the same as before.
void dui_pad_binds_init(const DuiPadBindsSpec* spec, const char* path) {
    for (DuiPadStore& s : s_stores)
        if (s.spec == spec) s.loaded = 0;
    ensure_init(spec, path);
}

void dui_pad_binds_remember(const DuiPadBindsSpec* spec, const char* path, const char* key, const char* name,
                            int deadzone) {
    DuiPadStore* st = ensure_init(spec, path);
    if (!st || !key || !key[0]) return;
    DuiPadMap* m = alloc_map(st, key);
    if (!m) return;
    // An automatic name must not replace one the user chose, so a custom name is overwritten here
    // only if it is empty. The generic "Gamepad" is ignored as well.
    if (name && name[0] && std::string(name) != "Gamepad" && (!m->name_custom || m->display_name.empty()))
        m->display_name = cut(name, 63);
    // A negative deadzone means keep the current one; dui_pad_binds_save_profile instead takes the
    // spec's default for it.
    if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
    write_ini(st);
}

void dui_pad_binds_save_profile(const DuiPadBindsSpec* spec, const char* path, const char* key, const char* name,
                                int name_custom, int deadzone) {
    DuiPadStore* st = ensure_init(spec, path);
    if (!st || !key || !key[0]) return;
    DuiPadMap* m = alloc_map(st, key);
    if (!m) return;
    // Unlike dui_pad_binds_remember, this replaces a custom name too, since the caller also states
    // whether the new one is custom.
    if (name && name[0]) m->display_name = cut(name, 63);
    m->name_custom = name_custom != 0;
    m->deadzone = std::clamp(deadzone < 0 ? spec->default_deadzone : deadzone, 0, 100);
    write_ini(st);
}

void dui_pad_binds_rename(const DuiPadBindsSpec* spec, const char* path, const char* key, const char* name) {
    DuiPadStore* st = ensure_init(spec, path);
    if (!st || !key || !key[0] || !name || !name[0]) return;
    DuiPadMap* m = alloc_map(st, key);
    if (!m) return;
    m->display_name = cut(name, 63);
    // Marks the name as chosen, which stops dui_pad_binds_remember from replacing it later.
    m->name_custom = 1;
    write_ini(st);
}

void dui_pad_binds_delete(const DuiPadBindsSpec* spec, const char* path, const char* key) {
    DuiPadStore* st = ensure_init(spec, path);
    if (!st) return;
    // An unknown key ends the call without touching the file. For a known one, the cleared slot is
    // skipped by write_ini, so both its section and its [gamepads] entry disappear.
    DuiPadMap* m = find_map(st, key);
    if (!m) return;
    *m = DuiPadMap{};
    write_ini(st);
}

void dui_pad_binds_set(const DuiPadBindsSpec* spec, const char* path, const char* key, int input, int kind, int code,
                       int direction) {
    DuiPadStore* st = ensure_init(spec, path);
    if (!st || !key || !key[0] || input < 0 || input >= inputs(spec)) return;
    DuiPadMap* m = alloc_map(st, key);
    if (!m) return;
    std::string& src = m->sources[input];
    // Clearing first makes a kind other than 1 or 2 an unbind. A button code without an SDL name
    // leaves the input unbound too.
    src.clear();
    if (kind == 1) {
        const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code));
        if (n) src = cut(n, 47);
    } else if (kind == 2) {
        const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code));
        // Cutting at 46 leaves room for the sign within the 47 characters a source may have. The
        // left stick's vertical axis with direction -1 gives "lefty-"; a direction of 0 counts as
        // positive.
        src = cut(n ? n : "axis", 46) + (direction < 0 ? "-" : "+");
    }
    write_ini(st);
}

void dui_pad_binds_reset(const DuiPadBindsSpec* spec, const char* path, const char* key) {
    DuiPadStore* st = ensure_init(spec, path);
    if (!st || !key || !key[0]) return;
    DuiPadMap* m = alloc_map(st, key);
    if (!m) return;
    // Goes back to the spec's defaults, not to the shared [mapping] row that a new pad would copy.
    // Name and deadzone stay as they are.
    for (int i = 0; i < inputs(spec); ++i) m->sources[i] = cut(spec->defaults[i], 47);
    write_ini(st);
}

// Looks at the pad's source, then the shared row, then the spec's default, and shows the first
// that is not empty. An input unbound on the pad can therefore still show the shared source.
void dui_pad_binds_label(const DuiPadBindsSpec* spec, const char* path, const char* key, int input, char* out,
                         size_t capacity) {
    DuiPadStore* st = ensure_init(spec, path);
    std::string text = "(unbound)";
    if (st && input >= 0 && input < inputs(spec)) {
        const DuiPadMap* m = find_map(st, key);
        if (m && !m->sources[input].empty()) text = m->sources[input];
        else if (!st->base[input].empty()) text = st->base[input];
        else if (spec->defaults[input][0]) text = spec->defaults[input];
    }
    copy_out(text, out, capacity);
}

int dui_pad_binds_known_count(const DuiPadBindsSpec* spec, const char* path) {
    DuiPadStore* st = ensure_init(spec, path);
    if (!st) return 0;
    return int(std::count_if(std::begin(st->maps), std::end(st->maps), [](const DuiPadMap& m) { return m.in_use != 0; }));
}

int dui_pad_binds_known_at(const DuiPadBindsSpec* spec, const char* path, int k, char* key, size_t key_capacity,
                           char* name, size_t name_capacity) {
    DuiPadStore* st = ensure_init(spec, path);
    if (!st) return 0;
    for (const DuiPadMap& m : st->maps) {
        // k counts down on used slots only, because the first test short-circuits. With slots 0
        // and 3 in use, k = 1 passes slot 0 and returns slot 3. Deleting a pad shifts the index of
        // those after it.
        if (!m.in_use || k-- > 0) continue;
        copy_out(m.key, key, key_capacity);
        std::string shown = m.display_name;
        if (shown.empty() || shown == "Gamepad")
            shown = m.key.size() >= 8 ? "Controller …" + m.key.substr(m.key.size() - 8) : "Controller";
        copy_out(shown, name, name_capacity);
        return 1;
    }
    return 0;
}

void dui_pad_binds_name(const DuiPadBindsSpec* spec, const char* path, const char* key, char* out, size_t capacity) {
    DuiPadStore* st = ensure_init(spec, path);
    const DuiPadMap* m = st ? find_map(st, key) : nullptr;
    copy_out(m ? m->display_name : std::string(), out, capacity);
}

// Returns 0 both for an unknown pad and for one whose name was set automatically.
int dui_pad_binds_name_is_custom(const DuiPadBindsSpec* spec, const char* path, const char* key) {
    DuiPadStore* st = ensure_init(spec, path);
    const DuiPadMap* m = st ? find_map(st, key) : nullptr;
    return m && m->name_custom ? 1 : 0;
}

// An unknown pad gets the spec's default, so the result does not tell whether the pad is known.
int dui_pad_binds_deadzone(const DuiPadBindsSpec* spec, const char* path, const char* key) {
    DuiPadStore* st = ensure_init(spec, path);
    const DuiPadMap* m = st ? find_map(st, key) : nullptr;
    return m ? m->deadzone : spec->default_deadzone;
}

// Swaps the last component of base for file: "cfg/input.ini" with "pads.ini" gives "cfg/pads.ini".
// Either slash counts as a separator; without one the result is file alone, and an empty file name
// gives an empty result.
void dui_pad_binds_sibling_path(const char* base, const char* file, char* out, size_t capacity) {
    if (!file || !file[0]) {
        copy_out({}, out, capacity);
        return;
    }
    std::string b = base ? base : "";
    const size_t sep = b.find_last_of("/\\");
    copy_out(sep == std::string::npos ? std::string(file) : b.substr(0, sep + 1) + file, out, capacity);
}

void dui_psx_pad_binds_init(const char* path) { dui_pad_binds_init(&kPsxPadSpec, path); }
void dui_psx_pad_binds_label(const char* path, const char* key, int input, char* out, size_t capacity) {
    dui_pad_binds_label(&kPsxPadSpec, path, key, input, out, capacity);
}
// Translates a comma-separated source list for display: "lefttrigger+, dpup" becomes "L2, D-Pad
// Up". Items not in the table are shown as written, and if no items remain the input is returned
// unchanged.
void dui_psx_pad_source_names(const char* sources, char* out, size_t capacity) {
    struct Named {
        const char* source;
        const char* name;
    };
    // Several spellings lead to one label. Sources must be in lower case here, because the item is
    // lower-cased before the comparison.
    static const Named kNames[] = {
        {"a", "Cross"},
        {"b", "Circle"},
        {"x", "Square"},
        {"y", "Triangle"},
        {"back", "Select"},
        {"view", "Select"},
        {"select", "Select"},
        {"start", "Start"},
        {"menu", "Start"},
        {"guide", "PS"},
        {"leftshoulder", "L1"},
        {"lb", "L1"},
        {"l1", "L1"},
        {"rightshoulder", "R1"},
        {"rb", "R1"},
        {"r1", "R1"},
        {"lefttrigger", "L2"},
        {"lt", "L2"},
        {"l2", "L2"},
        {"righttrigger", "R2"},
        {"rt", "R2"},
        {"r2", "R2"},
        {"leftstick", "L3"},
        {"rightstick", "R3"},
        {"dpup", "D-Pad Up"},
        {"dpadup", "D-Pad Up"},
        {"dpdown", "D-Pad Down"},
        {"dpaddown", "D-Pad Down"},
        {"dpleft", "D-Pad Left"},
        {"dpadleft", "D-Pad Left"},
        {"dpright", "D-Pad Right"},
        {"dpadright", "D-Pad Right"},
        {"lefty-", "L-Stick Up"},
        {"lefty+", "L-Stick Down"},
        {"leftx-", "L-Stick Left"},
        {"leftx+", "L-Stick Right"},
        {"righty-", "R-Stick Up"},
        {"righty+", "R-Stick Down"},
        {"rightx-", "R-Stick Left"},
        {"rightx+", "R-Stick Right"},
        {"lsup", "L-Stick Up"},
        {"lsdown", "L-Stick Down"},
        {"lsleft", "L-Stick Left"},
        {"lsright", "L-Stick Right"},
        {"rsup", "R-Stick Up"},
        {"rsdown", "R-Stick Down"},
        {"rsleft", "R-Stick Left"},
        {"rsright", "R-Stick Right"},
        {"touchpad", "Touchpad"},
    };
    std::string text, list = sources ? sources : "";
    for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(start, comma - start);
        // After the last item comma equals the list's size, so start moves one past it and the
        // loop ends.
        start = comma + 1;
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        // Skips blanks between commas, and also guarantees that key.back() below has a character
        // to read.
        if (item.empty()) continue;
        std::string key = lower(item);
        // A trigger read as an axis ("lefttrigger+") is still the trigger.
        if ((key.back() == '+' || key.back() == '-') && key.find("trigger") != std::string::npos) key.pop_back();
        // Points into item until a table entry matches, so it has to be used before item goes out
        // of scope at the end of this pass.
        const char* name = item.c_str();
        for (const Named& n : kNames)
            if (key == n.source) name = n.name;
        if (!text.empty()) text += ", ";
        text += name;
    }
    copy_out(text.empty() ? std::string(sources ? sources : "") : text, out, capacity);
}

void dui_psx_pad_binds_set(const char* path, const char* key, int input, int kind, int code, int direction) {
    dui_pad_binds_set(&kPsxPadSpec, path, key, input, kind, code, direction);
}
void dui_psx_pad_binds_reset(const char* path, const char* key) { dui_pad_binds_reset(&kPsxPadSpec, path, key); }
void dui_psx_pad_binds_remember(const char* path, const char* key, const char* name, int deadzone) {
    dui_pad_binds_remember(&kPsxPadSpec, path, key, name, deadzone);
}
void dui_psx_pad_binds_save_profile(const char* path, const char* key, const char* name, int name_custom,
                                    int deadzone) {
    dui_pad_binds_save_profile(&kPsxPadSpec, path, key, name, name_custom, deadzone);
}
void dui_psx_pad_binds_rename(const char* path, const char* key, const char* name) {
    dui_pad_binds_rename(&kPsxPadSpec, path, key, name);
}
void dui_psx_pad_binds_delete(const char* path, const char* key) { dui_pad_binds_delete(&kPsxPadSpec, path, key); }
int dui_psx_pad_binds_known_count(const char* path) { return dui_pad_binds_known_count(&kPsxPadSpec, path); }
// Walks the same slots as dui_psx_pad_binds_known_count, so k runs from 0 to that count minus one;
// past the end it returns 0 and leaves both buffers unwritten.
int dui_psx_pad_binds_known_at(const char* path, int k, char* key, size_t key_capacity, char* name,
                               size_t name_capacity) {
    return dui_pad_binds_known_at(&kPsxPadSpec, path, k, key, key_capacity, name, name_capacity);
}
void dui_psx_pad_binds_name(const char* path, const char* key, char* out, size_t capacity) {
    dui_pad_binds_name(&kPsxPadSpec, path, key, out, capacity);
}
int dui_psx_pad_binds_name_is_custom(const char* path, const char* key) {
    return dui_pad_binds_name_is_custom(&kPsxPadSpec, path, key);
}
int dui_psx_pad_binds_deadzone(const char* path, const char* key) {
    return dui_pad_binds_deadzone(&kPsxPadSpec, path, key);
}
