/*
 * Reads a game's TOML file into one GameConfig, or throws with a message that says which setting
 * is wrong. load_game_config finds the project root, parses the document and runs the Reader's
 * steps in turn; each step takes its own tables and writes into the shared cfg. Later steps lean
 * on earlier ones: the output stem comes from the program path that read_game noted. Parsers from
 * elsewhere then fill the widescreen, runtime, clamp and immediate-site settings. A top-level
 * "set" entry relaxes several fields that are otherwise required.
 */
#include "config/game_config.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "config/config_values.h"
#include "platform/path_rules.h"
#include "config/project_paths.h"
#include "config/toml_readers.h"
#include "platform/log.h"
#include "platform/text.h"
#include "psx/ps1_exe.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {

// Being noreturn, it can end an else-branch that has no value to assign.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The fallback covers a missing key only. A key that is present with the wrong type still throws
// toml11's type error, and the two helpers below behave alike.
std::string str_or(const toml::value& t, const char* key, const std::string& fallback) {
    return t.contains(key) ? toml::find<std::string>(t, key) : fallback;
}

bool bool_or(const toml::value& t, const char* key, bool fallback) {
    return t.contains(key) ? toml::find<bool>(t, key) : fallback;
}

// The entries must be TOML strings, not integers. File order and repeats are kept, and the label
// is what parse_hex names in its error.
std::vector<uint32_t> hex_list(const toml::value& t, const char* key, const std::string& label) {
    std::vector<uint32_t> out;
    if (!t.contains(key)) return out;
    for (const std::string& s : toml::find<std::vector<std::string>>(t, key)) out.push_back(parse_hex(s, label));
    return out;
}

// Everything the load gathers before the record is assembled.
struct Reader {
    explicit Reader(const toml::value& document) : root(document) {}
    // A reference, so the parsed document has to outlive the Reader.
    const toml::value& root;
    // The [game] or [program] table; load_game_config must set it before read_game, which
    // dereferences it at once.
    const toml::value* main = nullptr;
    // True when the document has a top-level "set" entry. The name, the program path, the load
    // address, the text size, the seeds and the whole [recompiler] table may then be missing.
    bool set_marker = false;
    std::string path;  // config_path as text, at the head of path-prefixed messages
    GameConfig cfg;
    // The program path as the file spells it, before it is resolved; read_recompiler_first takes
    // the output stem from it.
    std::string exe_text;

    void read_game();
    void read_netplay();
    void read_recompiler_first();
    void read_video_and_shards();
    void read_recompiler_second();
    void read_vsync_query();
    const toml::value& recompiler_table() const;
};

void Reader::read_game() {
    const toml::value& g = *main;
    // The set's title is used only when [game] has no name of its own. With neither, the lookup in
    // the else-branch throws for the missing key.
    if (!g.contains("name") && set_marker && toml::find(root, "set").is_table() && root.at("set").contains("title"))
        cfg.name = toml::find<std::string>(root, "set", "title");
    else
        cfg.name = toml::find<std::string>(g, "name");
    cfg.id = str_or(g, "id", "");
    // The id names the title's folders (its code cache, its options): one plain name, nothing more.
    if (const std::string why = cfg.id.empty() ? "" : host_path_component_refusal(cfg.id); !why.empty())
        fail(fmt::format("game.id \"{}\" names the title's folders and {}", cfg.id, why));
    cfg.region = str_or(g, "region", "");
    cfg.players = g.contains("players") ? toml::find<int32_t>(g, "players") : 1;

    // "exe" wins when both keys are given. In a set with neither, exe_text and cfg.exe stay empty.
    if (g.contains("exe"))
        exe_text = toml::find<std::string>(g, "exe");
    else if (g.contains("rom"))
        exe_text = toml::find<std::string>(g, "rom");
    else if (!set_marker)
        fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", path));
    if (!exe_text.empty()) cfg.exe = host_resolve(cfg.project_root, fs::path(exe_text));

    bool detected = false;
    uint32_t det_load = 0, det_entry = 0, det_size = 0, det_stack = 0;
    const bool all_four =
        g.contains("load_address") && g.contains("entry_pc") && g.contains("text_size") && g.contains("stack_base");
    // The program file is opened only if at least one of the four layout values is missing. A
    // failed read is no error in itself: its reason is dropped, and the choices below decide
    // whether the load can go on without a header.
    if (!all_four) {
        std::string ignored;
        if (auto exe = Kestrivel::PS1ExeParser::parse_file(cfg.exe.string(), ignored)) {
            detected = true;
            det_entry = exe->header.word(0x10);
            det_load = exe->header.word(0x18);
            // Rounds the header's size up to a whole 4 KiB: 0x1801 + 0xFFF is 0x2800, and clearing
            // the low 12 bits gives 0x2000.
            det_size = uint32_t((uint64_t(exe->header.word(0x1C)) + 0xFFF) & ~uint64_t(0xFFF));
            det_stack = exe->header.word(0x30);
        }
    }
    // The written value comes first, then the header's, then a default for sets, and only then an
    // error. The text size below follows the same order.
    if (g.contains("load_address"))
        cfg.load_address = parse_hex(toml::find<std::string>(g, "load_address"), "game.load_address");
    else if (detected)
        cfg.load_address = det_load;
    else if (set_marker)
        cfg.load_address = 0x80010000u;
    else
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    if (g.contains("entry_pc"))
        cfg.entry_pc = parse_hex(toml::find<std::string>(g, "entry_pc"), "game.entry_pc");
    else
        cfg.entry_pc = detected ? det_entry : cfg.load_address;
    if (g.contains("text_size"))
        cfg.text_size = parse_hex(toml::find<std::string>(g, "text_size"), "game.text_size");
    else if (detected)
        cfg.text_size = det_size;
    else if (set_marker)
        cfg.text_size = 0;
    else
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    if (g.contains("stack_base"))
        cfg.stack_base = parse_hex(toml::find<std::string>(g, "stack_base"), "game.stack_base");
    else
        cfg.stack_base = (detected && det_stack != 0) ? det_stack : 0x801FFFF0u;
    // No program is larger than the console's 2 MiB of RAM, and one loaded into RAM starts and ends
    // there: a layout outside it is a typing error (the BIOS ROM's reset address as the entry, a size
    // of 0xFFFFFFFF), refused before anything is sized from it. A ROM image ([program] rom) keeps
    // its own addresses.
    constexpr uint32_t kRamBytes = 0x200000;
    // Masking the segment bits makes 0x00010000, 0x80010000 and 0xA0010000 all count as RAM.
    const bool in_ram = (cfg.load_address & 0x1FFFFFFFu) < kRamBytes;
    // Checks a size written in the file. From 0x80010000 a size of 0x1F0000 ends exactly at
    // 0x200000 and passes, and one byte more is refused. The sum is taken in 64 bits so that it
    // cannot wrap, and the size is also tested alone for a program that loads outside RAM.
    if (g.contains("text_size") &&
        (cfg.text_size > kRamBytes || (in_ram && uint64_t(cfg.load_address & 0x1FFFFFFFu) + cfg.text_size > kRamBytes)))
        fail(fmt::format("game.text_size 0x{:X} from load_address 0x{:08X} reaches past the console's 2 MiB of RAM",
                         cfg.text_size, cfg.load_address));
    if (g.contains("entry_pc") && in_ram && (cfg.entry_pc & 0x1FFFFFFFu) >= kRamBytes)
        fail(fmt::format("game.entry_pc 0x{:08X} is not in the console's RAM (0x80000000-0x801FFFFF), where the program "
                         "loads",
                         cfg.entry_pc));

    // "discs" wins over "disc", and a single disc becomes a list of one, so later code handles
    // just the list.
    if (g.contains("discs")) {
        for (const std::string& d : toml::find<std::vector<std::string>>(g, "discs"))
            cfg.discs.push_back(host_resolve(cfg.project_root, fs::path(d)));
    } else if (g.contains("disc")) {
        cfg.discs.push_back(host_resolve(cfg.project_root, fs::path(toml::find<std::string>(g, "disc"))));
    }
    if (g.contains("disc_serials")) cfg.disc_serials = toml::find<std::vector<std::string>>(g, "disc_serials");
    if (g.contains("program_discs")) {
        // Positions refer to cfg.discs, so the disc list has to be read first.
        const int32_t n = int32_t(cfg.discs.size());
        std::set<int32_t> seen;
        for (const toml::value& e : toml::find(g, "program_discs").as_array()) {
            const int32_t pos = int32_t(e.as_integer());
            // With two discs, [1, 3] fails on the range and [2, 2] on the repeated insert. The
            // order written in the file is kept.
            if (pos < 1 || pos > n || !seen.insert(pos).second)
                fail(
                    fmt::format("[game] program_discs must list distinct 1-based positions in [game] discs; got {} "
                                "with {} disc(s)",
                                pos, n));
            cfg.program_discs.push_back(pos);
        }
    }
    // Presence is stored apart from the value, so a written CRC of 0 differs from no CRC.
    cfg.has_disc_crc = g.contains("disc_crc");
    if (cfg.has_disc_crc) cfg.disc_crc = parse_hex(toml::find<std::string>(g, "disc_crc"), "game.disc_crc");
    // Lower-cased, so the file may spell the digest in either case.
    cfg.disc_sha1 = platform::text_lower(str_or(g, "disc_sha1", ""));
    cfg.required_disc_sha256 = read_sha256_list(g, "required_disc_sha256");
    cfg.required_disc_fps = read_sha256_list(g, "required_disc_fps");
}

void Reader::read_netplay() {
    // A missing [netplay], or one that is not a table, leaves these settings at their defaults
    // without an error.
    if (!root.contains("netplay") || !toml::find(root, "netplay").is_table()) return;
    const toml::value& n = toml::find(root, "netplay");
    cfg.content_negotiation = bool_or(n, "content_negotiation", false);
    cfg.require_cue = bool_or(n, "require_cue", false);
    if (n.contains("required_tracks")) cfg.required_tracks = toml::find<int32_t>(n, "required_tracks");
    cfg.has_required_leadout_lba = n.contains("required_leadout_lba");
    if (cfg.has_required_leadout_lba) cfg.required_leadout_lba = toml::find<int32_t>(n, "required_leadout_lba");
    cfg.required_disc_fp = platform::text_lower(str_or(n, "required_disc_fp", ""));
    if (n.contains("required_disc_fps"))
        for (const std::string& fp : toml::find<std::vector<std::string>>(n, "required_disc_fps"))
            cfg.netplay_required_disc_fps.push_back(platform::text_lower(fp));

    // Lowering comes before the test, so any mix of case is accepted and the stored text has one
    // spelling. An empty string counts as not set.
    cfg.local_viewport = platform::text_lower(str_or(n, "local_viewport", ""));
    if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
        fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));
    cfg.local_viewport_aspect = platform::text_lower(str_or(n, "local_viewport_aspect", ""));
    if (!cfg.local_viewport_aspect.empty()) {
        const std::string& a = cfg.local_viewport_aspect;
        if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
            fail(
                fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", "
                            "got '{}'",
                            a));
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
    }
    cfg.local_viewport_width_sites = hex_list(n, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
    // Tests for the key, not for text as the aspect does, so an empty renderer string is refused
    // here while an empty aspect is ignored.
    if (n.contains("local_viewport_renderer")) {
        cfg.local_viewport_renderer = platform::text_lower(toml::find<std::string>(n, "local_viewport_renderer"));
        if (cfg.local_viewport_renderer != "native_wide" && cfg.local_viewport_renderer != "projection")
            fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                             cfg.local_viewport_renderer));
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }
    // The sites depend on the renderer, so they are checked after it has been read; the check runs
    // only when the list has entries.
    if (!cfg.local_viewport_width_sites.empty()) {
        if (cfg.local_viewport_renderer != "projection")
            fail("[netplay] local_viewport_width_sites requires projection renderer");
        if (cfg.local_viewport_width_sites.size() > 16)
            fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        std::set<uint32_t> seen;
        for (uint32_t a : cfg.local_viewport_width_sites) {
            // The low two bits must be clear for a word address, and bits 23 to 28 must be clear
            // to stay in the RAM region. 0x80012340 passes, 0x80012342 is misaligned, and the
            // scratchpad at 0x1F800000 is refused. The top three bits are not tested, so each
            // segment's spelling is allowed.
            if (a & 0x1F800003u) fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            // Compares physical addresses: 0x80012340 and 0xA0012340 are the same site and count
            // as a duplicate.
            if (!seen.insert(a & 0x1FFFFFFFu).second) fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }
    const bool has_addr = n.contains("local_viewport_state_addr");
    const bool has_values = n.contains("local_viewport_state_values");
    // True when exactly one of the two keys is present.
    if (has_addr != has_values)
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        cfg.local_viewport_state_addr =
            parse_hex(toml::find<std::string>(n, "local_viewport_state_addr"), "netplay.local_viewport_state_addr");
        cfg.local_viewport_state_values =
            hex_list(n, "local_viewport_state_values", "netplay.local_viewport_state_values");
        // The pairing test above sees only that the key exists, so an empty list has to be caught
        // separately.
        if (cfg.local_viewport_state_values.empty()) fail("[netplay] local_viewport_state_values must not be empty");
    }
}

const toml::value& Reader::recompiler_table() const {
    // Stands in for a missing [recompiler] so every key takes its default.
    static const toml::value no_recompiler_table(toml::table{});
    return root.contains("recompiler") ? toml::find(root, "recompiler") : no_recompiler_table;
}

void Reader::read_recompiler_first() {
    if (!root.contains("recompiler") && !set_marker) fail(fmt::format("{}: missing [recompiler] block", path));
    const toml::value& r = recompiler_table();
    if (r.contains("seeds"))
        cfg.seeds = host_resolve(cfg.project_root, fs::path(toml::find<std::string>(r, "seeds")));
    else if (!set_marker)
        fail(fmt::format("{}: [recompiler] missing 'seeds' field", path));
    if (r.contains("bios_thunks"))
        cfg.bios_thunks = host_resolve(cfg.project_root, fs::path(toml::find<std::string>(r, "bios_thunks")));
    if (r.contains("bios_config"))
        cfg.bios_config = host_resolve(cfg.project_root, fs::path(toml::find<std::string>(r, "bios_config")));
    // The default folder is also resolved against the project root, not against the current
    // directory.
    cfg.out_dir = host_resolve(cfg.project_root, fs::path(str_or(r, "out_dir", "generated")));
    cfg.strict = bool_or(r, "strict", true);
    cfg.discovery = str_or(r, "discovery", "whole-image");
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path));
    if (r.contains("out_stem")) {
        cfg.out_stem = toml::find<std::string>(r, "out_stem");
    } else {
        // Splits at either kind of slash, whatever the host, so "iso/GAME.EXE" and "iso\GAME.EXE"
        // both hand "GAME.EXE" to derive_out_stem. Text without a slash is handed over whole.
        const size_t sep = exe_text.find_last_of("/\\");
        cfg.out_stem = derive_out_stem(sep == std::string::npos ? exe_text : exe_text.substr(sep + 1));
    }
    // Patches come last in this method because of this return: a key read below it would be
    // skipped for a file without patches.
    if (!r.contains("patch")) return;
    // Two sets, because a patch must be unique both by its id and by the place it changes.
    std::set<std::string> ids;
    std::set<uint32_t> physical;
    for (const toml::value& e : toml::find(r, "patch").as_array()) {
        RecompilerPatch p;
        p.id = toml::find<std::string>(e, "id");
        p.address = parse_hex(toml::find<std::string>(e, "address"), "recompiler.patch.address");
        p.expected = parse_hex(toml::find<std::string>(e, "expected"), "recompiler.patch.expected");
        p.replacement = parse_hex(toml::find<std::string>(e, "replacement"), "recompiler.patch.replacement");
        p.note = str_or(e, "note", "");
        if (p.id.empty()) fail("recompiler.patch.id must not be empty");
        // Instructions are four bytes long, so the low two address bits must be zero.
        if (p.address & 3)
            fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", path, p.id,
                             p.address));
        if (!ids.insert(p.id).second) fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", path, p.id));
        if (!physical.insert(p.address & 0x1FFFFFFFu).second)
            fail(
                fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
                            "one site)",
                            path, p.address & 0x1FFFFFFFu));
        // The patch is moved from here, so this stays the last use of p, after each check has
        // passed.
        cfg.patches.push_back(std::move(p));
    }
}

void Reader::read_video_and_shards() {
    // Something other than a table under this name is passed over, and the setting keeps its
    // default. The data shards below are treated in the same way.
    if (root.contains("video") && toml::find(root, "video").is_table())
        cfg.offer_vulkan = bool_or(toml::find(root, "video"), "offer_vulkan", false);
    if (root.contains("data_shards") && toml::find(root, "data_shards").is_table())
        cfg.data_shard_funcs = hex_list(toml::find(root, "data_shards"), "funcs", "data_shards.funcs");
}

void Reader::read_recompiler_second() {
    const toml::value& r = recompiler_table();
    cfg.mod_instruction_sites = hex_list(r, "mod_instruction_sites", "recompiler.mod_instruction_sites");
    // The upper limit shuts out addresses from 0xC0000000 up, which the mask alone would let
    // through: 0xC0010000 has none of the masked bits set. The mask then asks for word alignment
    // and the RAM region, so 0x80010000 passes.
    for (uint32_t a : cfg.mod_instruction_sites)
        if (a > 0xBFFFFFFFu || (a & 0x1F800003u) != 0) fail("mod instruction site must be aligned main RAM");
    cfg.mod_function_entry_funcs = hex_list(r, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    cfg.hot_funcs = hex_list(r, "hot_funcs", "recompiler.hot_funcs");
    cfg.load_charge_batch = bool_or(r, "load_charge_batch", false);
    cfg.lockstep_hooks = bool_or(r, "lockstep_hooks", false);
    cfg.load_charge_batch_funcs = hex_list(r, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    // Batching with no functions of its own, whether the key is missing or its list is empty,
    // takes over the hot functions. hot_funcs must therefore be read before this line.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

void Reader::read_vsync_query() {
    if (!root.contains("load_accel")) return;
    const toml::value& la = toml::find(root, "load_accel");
    if (!la.is_table() || !la.contains("vsync_query")) return;
    const toml::value& q = toml::find(la, "vsync_query");
    // Parallel to the fields array below: entry i here is the key whose value goes to entry i
    // there, so the two must be kept in the same order.
    static const char* const kKeys[5] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                         "timer1_cache_addr"};
    int count = 0;
    for (const char* k : kKeys) count += q.contains(k) ? 1 : 0;
    // All five or none: three keys out of five is an error, and none ends the method at the next
    // test. The event-horizon settings are then not read either.
    if (count != 0 && count != 5)
        fail(
            fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                        "timer1_cache_addr must be set together",
                        path));
    if (count == 0) return;
    uint32_t* const fields[5] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr,
                                 &cfg.vsync_query_gpustat_ptr_addr, &cfg.vsync_query_timer1_ptr_addr,
                                 &cfg.vsync_query_timer1_cache_addr};
    for (int i = 0; i < 5; ++i)
        *fields[i] = parse_hex(toml::find<std::string>(q, kKeys[i]), std::string("load_accel.vsync_query.") + kKeys[i]);
    cfg.event_horizon_sites = hex_list(q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    cfg.event_horizon_extra_sites =
        hex_list(q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    cfg.event_horizon_any = bool_or(q, "event_horizon_any", false);
}

// A relative path is taken from the current working directory, so that messages and the search for
// the project root start from a full path.
fs::path absolute_config_path(const fs::path& path) {
    if (path.is_absolute()) return path;
    return fs::absolute(path);
}

}  // namespace

GameConfig load_game_config(const fs::path& input) {
    const fs::path config_path = absolute_config_path(input);
    const std::string path = config_path.string();
    // Tested before parsing, so that a missing file gets this message and not a parser error.
    if (!fs::exists(fs::status(config_path))) fail(fmt::format("game config not found: {}", path));
    const fs::path project_root = find_project_root(config_path);

    toml::value root;
    // Only syntax errors are reworded with the path here; other exceptions from the parser go to
    // the caller as they are.
    try {
        root = parse_toml_file(config_path, platform::kGameTomlMaxBytes);
    } catch (const toml::syntax_error& e) {
        fail(fmt::format("TOML syntax error in {}: {}", path, e.what()));
    }
    // An unknown name is logged and the load goes on, so a misspelled key shows up in the log and
    // not as a failure.
    for (const std::string& notice : game_toml_unknown_names(root))
        platform::log_error("%s: %s", path.c_str(), notice.c_str());

    Reader r(root);
    r.path = path;
    r.cfg.config_path = config_path;
    r.cfg.project_root = project_root;
    // [game] wins when both tables are present.
    if (root.contains("game"))
        r.main = &toml::find(root, "game");
    else if (root.contains("program"))
        r.main = &toml::find(root, "program");
    else
        fail(fmt::format("{}: missing [game] (or [program]) block", path));
    // Must be set before the first read step, since read_game already asks it what may be missing.
    r.set_marker = root.contains("set");

    // read_game goes before read_recompiler_first, which needs the exe_text it stores.
    r.read_game();
    r.read_netplay();
    r.read_recompiler_first();
    r.read_video_and_shards();
    r.read_recompiler_second();
    r.read_vsync_query();
    read_widescreen_tables(root, path, r.cfg);

    // Moves the record out of the Reader, so r.cfg must not be used below; the remaining parsers
    // return values that are assigned to the local copy.
    GameConfig cfg = std::move(r.cfg);
    cfg.runtime = parse_runtime_block(root, project_root);
    cfg.draw_distance_clamps = parse_draw_distance_clamps(root, path);
    // The presence of the name is enough to stop the load, even if its table is empty.
    if (root.contains("quality"))
        fail(
            fmt::format("{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
                        "title's [video] keys are its only look, and players adjust it through the built-in CRT "
                        "Filter and Image Filtering mods, docs/config_schema.md)",
                        path));
    cfg.mod_immediate_sites = parse_mod_immediate_sites(root, path);
    return cfg;
}

}  // namespace KestrivelV4
