/*
 * Turns the parsed game.toml tree into a RuntimeConfig. parse_runtime_block starts from the
 * struct's defaults and hands the same object to one reader per table, and each reader overwrites
 * fields for the keys it finds. Small helpers fetch one key, check its type and range, and report
 * whether it was present, which is how many of the has_ flags get set. A bad value throws, so a
 * caller gets a whole configuration or none. The order of readers matters for the language, which
 * two tables can set.
 */
#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "config/config_values.h"
#include "platform/path_rules.h"
#include "config/toml_readers.h"
#include "platform/log.h"
#include "platform/text.h"

namespace KestrivelV4 {

namespace {

// Ends the whole parse, since nothing in this code catches the exception. It is marked noreturn so
// that functions such as word_key can end with it and need no return value after it.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Read one key of a table only when present; the helpers below never insert defaults.
struct Table {
    const toml::value& v;
    bool has(const char* key) const { return v.contains(key); }
    bool boolean(const char* key, bool& out) const {
        if (!has(key)) return false;
        out = toml::find<bool>(v, key);
        return true;
    }
    bool string(const char* key, std::string& out) const {
        if (!has(key)) return false;
        out = toml::find<std::string>(v, key);
        return true;
    }
    bool integer(const char* key, int64_t& out) const {
        if (!has(key)) return false;
        out = toml::find<int64_t>(v, key);
        return true;
    }
    // An integer in lo..hi, else the message with the value.
    bool ranged(const char* key, int64_t lo, int64_t hi, const char* message, int32_t& out) const {
        // The number is held in 64 bits until the range test has passed, so a huge value is
        // refused instead of being cut down to one that fits. Both bounds are inclusive. The
        // message is a run-time format string, and its {} receives the rejected number.
        int64_t n = 0;
        if (!integer(key, n)) return false;
        if (n < lo || n > hi) fail(fmt::format(fmt::runtime(message), n));
        out = int32_t(n);
        return true;
    }
};

// Gives null both for a missing key and for one that holds something other than a table, so a line
// such as video = 3 is passed over like an absent section. The pointer points into root and lasts
// as long as root does.
const toml::value* table_of(const toml::value& root, const char* key) {
    if (!root.contains(key)) return nullptr;
    const toml::value& v = toml::find(root, key);
    return v.is_table() ? &v : nullptr;
}

// Appends to the list without clearing it, in file order. The elements must be strings; a bare
// number in the array is a type error from toml11. The field name goes to parse_hex along with the
// text.
void read_hex_array(const Table& t, const char* key, const std::string& field, std::vector<uint32_t>& out) {
    if (!t.has(key)) return;
    for (const std::string& s : toml::find<std::vector<std::string>>(t.v, key)) out.push_back(parse_hex(s, field));
}

void read_localization(const toml::value& root, RuntimeConfig& rc) {
    const toml::value* tv = table_of(root, "localization");
    if (!tv) return;
    Table t{*tv};
    // Both keys write the same field, so default wins over language when a file has both.
    // read_runtime comes later and may replace the result again: language = "fr" and default =
    // "de" here, with language = "it" in [runtime], end as "it".
    t.string("language", rc.language);
    t.string("default", rc.language);
    if (!t.has("languages")) return;
    const toml::value& list = toml::find(*tv, "languages");
    if (!list.is_array()) return;
    for (const toml::value& e : list.as_array()) {
        e.as_table();  // any other element is toml11's type error
        if (!e.contains("code")) continue;
        RuntimeConfig::LanguageOption opt;
        opt.code = toml::find<std::string>(e, "code");
        // A missing label falls back to the code, so an entry with just code = "fr" is listed as
        // "fr". An entry whose code is missing or empty is dropped without an error, and the rest
        // keep their file order.
        opt.label = e.contains("label") ? toml::find<std::string>(e, "label") : opt.code;
        if (!opt.code.empty()) rc.languages.push_back(std::move(opt));
    }
}

// Checks one route completely before it joins rc.warm_cd_routes, and serves both the single-table
// and the list spelling. The label is put in front of the messages so that the user can tell which
// entry was refused.
void read_warm_route(const toml::value& tv, const std::string& label, RuntimeConfig& rc) {
    Table t{tv};
    if (!t.has("arm_lba") || !t.has("lbas")) fail(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = toml::find<int64_t>(tv, "arm_lba");
    if (arm < 0 || arm > INT32_MAX) fail(fmt::format("{} arm_lba out of range: {}", label, arm));
    route.arm_lba = int32_t(arm);
    const toml::array& lbas = toml::find(tv, "lbas").as_array();
    // The empty list must be refused here, because the duplicate test below calls front() on this
    // route and on the stored ones.
    if (lbas.empty() || lbas.size() > 64) fail(label + " lbas must contain 1..64 entries");
    for (const toml::value& e : lbas) {
        const int64_t lba = e.as_integer();
        if (lba < 0 || lba > INT32_MAX) fail(fmt::format("{} LBA out of range: {}", label, lba));
        route.lbas.push_back(int32_t(lba));
    }
    // The preset 32 stays when the key is absent, and the range test is skipped then because
    // integer() returned false. This limit belongs to the one route and does not take its value
    // from the instant_max_per_frame key of [runtime].
    int64_t per_frame = 32;
    if (t.integer("instant_max_per_frame", per_frame) && (per_frame < 1 || per_frame > 4096))
        fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, per_frame));
    route.instant_max_per_frame = int32_t(per_frame);
    // Two routes clash when both the arm LBA and the first listed LBA agree; later sectors are not
    // compared. With arm 100 and lbas [200, 201] stored, arm 100 with [200, 300] is refused, while
    // arm 100 with [201] is accepted.
    for (const RuntimeConfig::WarmCdRoute& other : rc.warm_cd_routes)
        if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, route.arm_lba, route.lbas.front()));
    rc.warm_cd_routes.push_back(std::move(route));
}

// Accepts a folder written relative to the project and throws for anything else. The test works on
// the text alone and does not touch the disk. An empty string passes, which leaves the setting at
// its default.
void check_persist_dir(const std::string& text) {
    const char* field = "runtime.overlay_capture_persist_dir";
    if (text.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", field));
    if (text.empty()) return;
    // A letter and a colon are enough to be refused, so "C:captures" fails as well as
    // "C:/captures". The test does not depend on the host system, so a project file gets the same
    // answer on each platform.
    const bool drive = text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                       text[1] == ':';
    if (text[0] == '/' || text[0] == '\\' || drive) fail(fmt::format("{} must be project-relative", field));
    size_t start = 0;
    // Walks the pieces between separators, taking both slash kinds. For "a/../b" the first piece
    // is "a", start moves to 2, the next separator is at 4, and the piece ".." is refused. A name
    // such as "..a" passes. After the last piece sep equals the text size, so start goes one past
    // it and the loop ends.
    while (start <= text.size()) {
        size_t sep = text.find_first_of("/\\", start);
        if (sep == std::string::npos) sep = text.size();
        if (text.compare(start, sep - start, "..") == 0 && sep - start == 2)
            fail(fmt::format("{} must stay inside the project", field));
        start = sep + 1;
    }
}

void read_runtime(const toml::value& root, const std::filesystem::path& project_root, RuntimeConfig& rc) {
    const toml::value* tv = table_of(root, "runtime");
    if (!tv) return;
    Table t{*tv};
    t.string("language", rc.language);
    // The port goes through a 32-bit local because ranged() writes an int32_t, and the bounds make
    // the cast to uint16_t exact. The flag tells a written 0 from an absent key.
    int32_t port = 0;
    if (t.ranged("debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}", port)) {
        rc.debug_port = uint16_t(port);
        rc.has_debug_port = true;
    }
    // The read stands on the left of the || so that it runs whatever the flag already holds. With
    // the operands swapped, a flag that was already set would skip reading the title.
    rc.has_window_title = t.string("window_title", rc.window_title) || rc.has_window_title;
    std::string controller;
    if (t.string("controller", controller)) {
        // Lowercased before the comparison, so "DualShock" is accepted and stored as "dualshock".
        // Code that reads rc.controller can compare against the two lowercase words.
        controller = platform::text_lower(controller);
        if (controller != "digital" && controller != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", controller));
        rc.controller = controller;
        rc.has_controller = true;
    }
    std::string memcard_dir;
    if (t.string("memcard_dir", memcard_dir)) {
        rc.memcard_dir = host_resolve(project_root, std::filesystem::path(memcard_dir));
        rc.has_memcard_dir = true;
    }
    rc.has_disc_speed = t.string("disc_speed", rc.disc_speed);
    rc.has_instant_max_per_frame =
        t.ranged("instant_max_per_frame", 1, 4096, "[runtime] instant_max_per_frame out of range (1..4096): {}",
                 rc.instant_max_per_frame);
    // The single table is read before the list, and both go into the same vector. A list entry
    // that repeats the arm and first LBA of the single table is therefore reported as a duplicate.
    if (t.has("warm_cd_route")) {
        platform::log_error("warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]");
        const toml::value& single = toml::find(*tv, "warm_cd_route");
        single.as_table();
        read_warm_route(single, "[runtime.warm_cd_route]", rc);
    }
    if (t.has("warm_cd_routes")) {
        const toml::value& list = toml::find(*tv, "warm_cd_routes");
        if (!list.is_array() || list.as_array().empty() || list.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        // The shape of the whole list is checked before any entry is read, so a stray number among
        // the tables gives this message and not a complaint about some route's fields. The entry
        // index in later messages counts from 0.
        for (const toml::value& e : list.as_array())
            if (!e.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
        size_t index = 0;
        for (const toml::value& e : list.as_array())
            read_warm_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++), rc);
    }
    t.boolean("fast_boot", rc.fast_boot);
    t.boolean("openbios", rc.openbios);
    t.boolean("bios_hle", rc.bios_hle);
    t.boolean("bios_hle_keep_intro", rc.bios_hle_keep_intro);
    t.boolean("hide_hidden_mod_features", rc.hide_hidden_mod_features);
    t.boolean("hle_scheduler", rc.hle_scheduler);
    t.boolean("overlay_cache", rc.overlay_cache);
    t.boolean("overlay_capture_history", rc.overlay_capture_history);
    std::string persist;
    if (t.string("overlay_capture_persist_dir", persist)) {
        // The check runs before the assignment. The text is stored as written, still relative,
        // unlike memcard_dir above, which is resolved against the project root here.
        check_persist_dir(persist);
        rc.overlay_capture_persist_dir = persist;
    }
    rc.has_turbo_loads = t.boolean("turbo_loads", rc.turbo_loads);
    t.boolean("fast_loading_optout", rc.fast_loading_optout);
    rc.has_offer_turbo_loads = t.boolean("offer_turbo_loads", rc.offer_turbo_loads);
    t.boolean("turbo_audio_sink", rc.turbo_audio_sink);
    t.boolean("idle_skip_store_counters", rc.idle_skip_store_counters);
    read_hex_array(t, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites",
                   rc.idle_skip_store_counter_sites);
    t.boolean("idle_skip", rc.idle_skip);
    // An empty command counts as not given: the string is stored but the flag stays false. The tcc
    // variant below follows the same rule.
    if (t.string("overlay_autocompile_cmd", rc.overlay_autocompile_cmd))
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    if (t.string("overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc))
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    t.string("overlay_backend", rc.overlay_backend);
    // The floor may be a hex string or a TOML integer, and both forms meet in the physical range
    // check below. The value is kept as the user wrote it, segment prefix included.
    if (t.has("overlay_region_floor")) {
        const toml::value& v = toml::find(*tv, "overlay_region_floor");
        uint32_t floor = 0;
        if (v.is_string()) {
            floor = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
        } else {
            const int64_t n = toml::find<int64_t>(*tv, "overlay_region_floor");
            // Without this test the cast could turn a wrong number into a valid one: 0x100010000
            // would lose its top bit, become 0x10000 and pass the check that follows.
            if (n < 0 || n > 0xFFFFFFFFLL)
                fail(
                    fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                                "prefix allowed): {}",
                                n));
            floor = uint32_t(n);
        }
        // Removes the three segment bits so that KSEG0 and KSEG1 addresses are measured by their
        // physical part. 0x80098000 becomes 0x00098000, which lies in 0x10000..0x7FFFFF, and rc
        // then receives 0x80098000, not the masked number.
        const uint32_t physical = floor & 0x1FFFFFFFu;
        if (physical < 0x10000u || physical > 0x7FFFFFu)
            fail(
                fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                            "prefix allowed): 0x{:08X}",
                            floor));
        rc.overlay_region_floor = floor;
        rc.has_overlay_region_floor = true;
    }
    read_hex_array(t, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);
}

void read_torvale(const toml::value& root, RuntimeConfig& rc) {
    const toml::value* tv = table_of(root, "torvale_timing");
    if (!tv) return;
    // Set by the table's presence, so an empty [torvale_timing] header already counts. The mode is
    // lowercased but not compared with a list of words here, so an unknown mode passes through
    // this reader.
    rc.has_torvale_timing = true;
    Table t{*tv};
    if (t.string("mode", rc.torvale_mode)) rc.torvale_mode = platform::text_lower(rc.torvale_mode);
    t.ranged("extra_early", 0, 60, "[torvale_timing] extra_early out of range (0..60): {}", rc.extra_early);
    t.ranged("extra_late", 0, 60, "[torvale_timing] extra_late out of range (0..60): {}", rc.extra_late);
}

// Reads one predicate and appends it. The call to as_table is there for its exception: it stops a
// gate written as a plain number or string before the keys are looked up.
void read_gate_predicate(const toml::value& tv, RuntimeConfig& rc) {
    tv.as_table();
    auto word = [&](const char* key, int64_t fallback, bool required) -> uint32_t {
        // A required key goes straight to toml::find, which throws when the key is missing. An
        // optional one uses the fallback, so a gate with just addr and value tests a full 32-bit
        // word with no bits masked off.
        const int64_t n = (required || tv.contains(key)) ? toml::find<int64_t>(tv, key) : fallback;
        if (n < 0 || n > 0xFFFFFFFFLL)
            fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
        return uint32_t(n);
    };
    RuntimeConfig::CycleScaleGatePredicate p;
    p.addr = word("addr", 0, true);
    p.value = word("value", 0, true);
    p.size = word("size", 4, false);
    p.mask = word("mask", 0xFFFFFFFFLL, false);
    // The size test must come first: for a size of 0 the || stops there and the modulo is not
    // reached. The last mask wants bits 23 to 28 clear, which limits the physical address to the
    // first 8 MB while leaving the segment bits free. 0x80012344 with size 4 passes; 0x80012346
    // with size 4 is misaligned, and 0x1F800010 is outside.
    if ((p.size != 1 && p.size != 2 && p.size != 4) || p.addr % p.size != 0 || (p.addr & 0x1F800000u) != 0)
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    rc.guest_cycle_scale_gate.push_back(p);
}

void read_timing(const toml::value& root, RuntimeConfig& rc) {
    const toml::value* tv = table_of(root, "timing");
    if (!tv) return;
    Table t{*tv};
    int64_t scale = 0;
    if (t.integer("guest_cycle_scale", scale)) {
        if (scale < 1 || scale > 64) fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = int32_t(scale);
    }
    t.boolean("guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    t.boolean("guest_cycle_scale_batch", rc.guest_cycle_scale_batch);
    // One table and an array of up to 8 tables are both accepted. An empty array adds no predicate
    // and is no error. Anything that is not an array goes to read_gate_predicate, which rejects it
    // unless it is a table.
    if (t.has("guest_cycle_scale_gate")) {
        const toml::value& gate = toml::find(*tv, "guest_cycle_scale_gate");
        if (gate.is_array()) {
            if (gate.as_array().size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
            for (const toml::value& e : gate.as_array()) read_gate_predicate(e, rc);
        } else {
            read_gate_predicate(gate, rc);
        }
    }
}

// Pairs an accepted word with the number stored for it. Several words may share one code, and the
// codes need not follow the order of the list.
struct Word {
    const char* text;
    int32_t code;
};

// Looks the text up in a fixed list; N comes from the array, so adding a word needs no separate
// count. The comparison is exact, so "Vulkan" does not match "vulkan". Unlike a missing key, an
// unknown word throws and so stops the parse.
template <size_t N>
bool word_key(const Table& t, const char* key, const Word (&words)[N], const char* message, int32_t& out) {
    std::string text;
    if (!t.string(key, text)) return false;
    for (const Word& w : words) {
        if (text == w.text) {
            out = w.code;
            return true;
        }
    }
    fail(fmt::format(fmt::runtime(message), text));
}

// A resolution token or an integer line count; anything else gets the message.
void resolution_key(const Table& t, const char* key, bool allow_auto, const char* message, int32_t& out) {
    if (!t.has(key)) return;
    const toml::value& v = toml::find(t.v, key);
    int32_t code = 0;
    // Strings are left to psx_ir_parse. The code -2 is turned down for keys that do not take auto,
    // such as dynamic_resolution_min. A refused string falls through to the message, because the
    // integer test below cannot match it, and out is written just on the two accepting paths.
    if (v.is_string() && psx_ir_parse(v.as_string().str, code) && (allow_auto || code != -2)) {
        out = code;
        return;
    }
    // Plain numbers begin at 2, so an integer cannot produce the 0 that stands for no value given.
    // 720 is stored as 720, while 1 and 8641 get the message.
    if (v.is_integer() && v.as_integer() >= 2 && v.as_integer() <= 8640) {
        out = int32_t(v.as_integer());
        return;
    }
    fail(message);
}

void read_video(const toml::value& root, const std::filesystem::path& project_root, RuntimeConfig& rc) {
    const toml::value* tv = table_of(root, "video");
    if (!tv) return;
    Table t{*tv};
    t.ranged("supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", rc.supersampling);
    rc.has_depth24_trailing_margin =
        t.ranged("depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
                 rc.depth24_trailing_margin);
    t.boolean("fmv_crop_to_picture", rc.fmv_crop_to_picture);
    resolution_key(t, "internal_resolution", true,
                   "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
                   "auto, or a number of lines",
                   rc.internal_resolution);
    t.boolean("dynamic_resolution", rc.dynamic_resolution);
    resolution_key(t, "dynamic_resolution_min", false,
                   "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
                   "or a number of lines",
                   rc.dynamic_resolution_min);
    t.ranged("resolution_reference_lines", 120, 1024, "[video] resolution_reference_lines out of range (120..1024): {}",
             rc.resolution_reference_lines);
    // One local serves both line limits, which works because it is read just after integer() has
    // returned true and filled it. Zero is let through apart from the range, as the value that
    // switches the limit off.
    int64_t lines = 0;
    if (t.integer("match_display_max_lines", lines)) {
        if (lines != 0 && (lines < 240 || lines > 8640))
            fail(fmt::format("[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}", lines));
        rc.match_display_max_lines = int32_t(lines);
    }
    if (t.integer("supersample_disable_at_lines", lines)) {
        if (lines != 0 && (lines < 240 || lines > 8640))
            fail(fmt::format("[video] supersample_disable_at_lines must be 0 or 240..8640: {}", lines));
        rc.supersample_disable_at_lines = int32_t(lines);
    }
    t.ranged("window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", rc.window_width);
    t.boolean("antialiasing", rc.antialiasing);
    static const Word kAa[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
    word_key(t, "antialiasing_mode", kAa, "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}",
             rc.antialiasing_mode);
    if (t.has("bloom")) {
        const double b = toml_number(*tv, "bloom");
        // Written as a negated range so that nan, which TOML allows, is refused too: comparisons
        // with it are false, and b < 0.0 || b > 2.0 would let it pass.
        if (!(b >= 0.0 && b <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", b));
        rc.bloom = float(b);
    }
    std::string shader;
    // An empty string leaves the path empty. Resolving it would instead give post_shader a path
    // derived from the project root.
    if (t.string("post_shader", shader) && !shader.empty())
        rc.post_shader = host_resolve(project_root, std::filesystem::path(shader));
    if (t.has("supersample")) {
        const double s = toml_number(*tv, "supersample");
        if (!(s >= 1.0 && s <= 4.0)) fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", s));
        // Stored in thousandths, with the added half rounding to the nearest. 1.5 gives 1500.5 and
        // is cut to 1500; a product that lands just under a whole number is not pulled down by
        // one.
        rc.supersample = int32_t(s * 1000.0 + 0.5);
    }
    // The codes are what the rest of the program receives, not positions in the list: "xbr" is 3
    // and no word here gives 2. Renumbering an entry changes the stored setting.
    static const Word kTexFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    word_key(t, "texture_filtering", kTexFilter,
             "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", rc.texture_filtering);
    static const Word kFmvFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    word_key(t, "fmv_filter", kFmvFilter,
             "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", rc.fmv_filter);
    static const Word kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
    word_key(t, "renderer", kRenderer, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}",
             rc.renderer);
    t.boolean("offer_vulkan", rc.offer_vulkan);
    t.boolean("geometry_correction", rc.geometry_correction);
    t.boolean("perspective_texturing", rc.perspective_texturing);
    t.boolean("pgxp_cpu_mode", rc.pgxp_cpu_mode);
    if (t.has("pgxp_tolerance")) {
        rc.pgxp_tolerance = toml_number(*tv, "pgxp_tolerance");
        rc.has_pgxp_tolerance = true;
    }
    rc.has_pgxp_position_fallback = t.boolean("pgxp_position_fallback", rc.pgxp_position_fallback);
    t.boolean("pgxp_preserve_projection", rc.pgxp_preserve_projection);
    t.boolean("fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    static const Word kLod[] = {{"off", 0}, {"mipmap", 1}};
    word_key(t, "texture_lod", kLod, "[video] texture_lod must be \"off\" or \"mipmap\": {}", rc.texture_lod);
    if (t.has("anisotropic_filtering")) {
        const int32_t a = toml::find<int32_t>(*tv, "anisotropic_filtering");
        if (a < 1 || a > 16) fail(fmt::format("[video] anisotropic_filtering must be 1..16: {}", a));
        rc.anisotropic_filtering = a;
    }
    t.boolean("accurate_blending", rc.accurate_blending);
    // "scaled" is taken as another spelling of "on", since both store 1.
    static const Word kDither[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
    word_key(t, "dithering", kDither, "[video] dithering must be \"on\", \"fine\" or \"off\": {}", rc.dithering);
    t.boolean("pgxp_depth_buffer", rc.pgxp_depth_buffer);
    t.boolean("pgxp_color_correction", rc.pgxp_color_correction);
    if (t.has("pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(*tv, "pgxp_depth_threshold");
    static const Word kSeam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
    word_key(t, "pgxp_seam", kSeam, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", rc.pgxp_seam);
    t.boolean("pgxp_mod_only", rc.pgxp_mod_only);
    static const Word kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    word_key(t, "crt_filter", kCrt, "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}",
             rc.crt_filter);
    t.boolean("scanlines", rc.scanlines);
    if (t.has("scanline_strength")) {
        // Out-of-range strengths are pulled to the nearest end and not refused, unlike bloom and
        // supersample: 1.7 becomes 1.0 and -0.2 becomes 0.0.
        double s = toml_number(*tv, "scanline_strength");
        if (s < 0.0) s = 0.0;
        if (s > 1.0) s = 1.0;
        rc.scanline_strength = s;
    }
    t.boolean("auto_skip_fmv", rc.auto_skip_fmv);
    t.boolean("offer_skip_fmv", rc.offer_skip_fmv);
    int64_t n = 0;
    // The double cast keeps the low 32 bits, so a value with the top bit set survives in a signed
    // field. 0x80100000 is stored as -2146435072, and casting that back to uint32_t gives
    // 0x80100000 again. The two keys after it work the same way.
    if (t.integer("fmv_skip_total_table", n)) rc.fmv_skip_total_table = int32_t(uint32_t(n));
    if (t.integer("fmv_skip_movie_id", n)) rc.fmv_skip_movie_id = int32_t(uint32_t(n));
    if (t.integer("fmv_skip_end_total", n)) rc.fmv_skip_end_total = int32_t(uint32_t(n));
    t.boolean("fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (t.integer("fmv_skip_no_xa_hold", n)) {
        const uint32_t hold = uint32_t(n);
        if (hold < 4 || hold > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = int32_t(hold);
    }
    t.boolean("low_latency_input", rc.low_latency_input);
    t.boolean("texture_window_batching", rc.texture_window_batching);
    rc.has_render_thread = t.boolean("render_thread", rc.render_thread);
    t.boolean("offer_render_pipeline", rc.offer_render_pipeline);
    t.boolean("present_thread", rc.present_thread);
    t.boolean("frame_generation", rc.frame_generation);
    static const Word kFgMethod[] = {{"redraw", 0}, {"reprojection", 1}};
    word_key(t, "frame_generation_method", kFgMethod,
             "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", rc.frame_generation_method);
    // Aliases share a code: "on" and "vsync" give 1, "off" and "immediate" give 0. Adaptive is the
    // one negative code. The settings writer maps its own vsync numbers to words by the same
    // scheme.
    static const Word kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};
    word_key(t, "vsync", kVsync, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}",
             rc.vsync);
    t.boolean("frame_interpolation", rc.frame_interpolation);
    if (t.has("frame_interpolation_fps")) {
        const int32_t fps = toml::find<int32_t>(*tv, "frame_interpolation_fps");
        // Rates from 1 to 89 and negative ones are refused; 0 is the one exception below 90.
        if (fps != 0 && fps < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = fps;
    }
    t.boolean("offer_frame_interpolation", rc.offer_frame_interpolation);
    std::string aspect;
    if (t.string("aspect_ratio", aspect) && !parse_aspect_ratio(aspect, rc.aspect_w, rc.aspect_h))
        fail(
            fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                        "\"4:3\", \"16:9\"): {}",
                        aspect));
}

void read_controller(const toml::value& root, RuntimeConfig& rc) {
    const toml::value* tv = table_of(root, "controller");
    if (!tv) return;
    Table t{*tv};
    bool b = false;
    // The mode keys are applied from general to specific, and the later key wins, so the order of
    // these blocks is the precedence rule. With default_analog = true and p2_analog = false,
    // player 1 gets 1 and player 2 gets 2. default_mode comes after the analog switches and
    // replaces both players' results, and p1_mode and p2_mode then have the last word.
    if (t.boolean("default_analog", b)) {
        rc.p1_mode = rc.p2_mode = b ? 1 : 2;
        rc.has_pad_modes = true;
    }
    if (t.boolean("p1_analog", b)) {
        rc.p1_mode = b ? 1 : 2;
        rc.has_pad_modes = true;
    }
    if (t.boolean("p2_analog", b)) {
        rc.p2_mode = b ? 1 : 2;
        rc.has_pad_modes = true;
    }
    std::string s;
    if (t.string("default_mode", s)) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(s, 1);
        rc.has_pad_modes = true;
    }
    if (t.string("p1_mode", s)) {
        rc.p1_mode = pad_mode_from_string(s, 1);
        rc.has_pad_modes = true;
    }
    if (t.string("p2_mode", s)) {
        rc.p2_mode = pad_mode_from_string(s, 1);
        rc.has_pad_modes = true;
    }
    // An empty device name is stored but does not count as a choice, so the flag ends up false.
    if (t.string("p1_device", rc.p1_device)) rc.has_p1_device = !rc.p1_device.empty();
    if (t.string("p2_device", rc.p2_device)) rc.has_p2_device = !rc.p2_device.empty();
    t.boolean("lock_mode", rc.lock_mode);
    t.boolean("lock_device", rc.lock_device);
    rc.has_deadzone = t.ranged("deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}", rc.deadzone);
    rc.has_multitap_port =
        t.ranged("multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}", rc.multitap_port);
    rc.has_multitap = t.boolean("multitap", rc.multitap);
    rc.has_multitap_analog = t.boolean("multitap_analog", rc.multitap_analog);
    t.boolean("legacy_pad_config", rc.legacy_pad_config);
    std::string shortcut;
    if (t.string("direct_shortcut", shortcut)) {
        if (shortcut != "rewind" && shortcut != "save_state_menu" && shortcut != "fast_forward" &&
            shortcut != "fast_forward_toggle")
            fail(
                fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                            "fast_forward_toggle, got '{}'",
                            shortcut));
        // The shortcut and its button are accepted as a pair. A shortcut without a button is an
        // error, while a button without a shortcut is not looked at and stays out of rc. The
        // button's text is not checked here.
        if (!t.has("direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut = shortcut;
        rc.direct_shortcut_button = toml::find<std::string>(*tv, "direct_shortcut_button");
    }
    t.boolean("select_shortcuts", rc.select_shortcuts);
    t.boolean("experimental_jogcon_force_feedback", rc.experimental_jogcon_force_feedback);
    t.boolean("experimental_jogcon_force_feedback_invert", rc.experimental_jogcon_force_feedback_invert);
    rc.has_anti_deadzone =
        t.ranged("anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}", rc.anti_deadzone);
}

}  // namespace

// Returns defaults for a root that is not a table. read_localization must stay ahead of
// read_runtime so that the language in [runtime] takes precedence. Exceptions from fail and from
// toml11 pass through to the caller, and the half-filled object is dropped with them.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root) {
    RuntimeConfig rc;
    if (!root.is_table()) return rc;
    read_localization(root, rc);
    read_runtime(root, project_root, rc);
    read_torvale(root, rc);
    read_timing(root, rc);
    read_video(root, project_root, rc);
    if (const toml::value* launcher = table_of(root, "launcher"))
        Table{*launcher}.boolean("quick_controls", rc.quick_controls);
    if (const toml::value* audio = table_of(root, "audio")) {
        Table t{*audio};
        t.ranged("buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}", rc.buffer_ms);
        t.boolean("spu_hq", rc.spu_hq);
    }
    read_controller(root, rc);
    return rc;
}

}  // namespace KestrivelV4
