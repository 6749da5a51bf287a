// The translation tables: the module state, the loader of the "translations" folder and the
// language and capture switches.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <toml.hpp>

#include "config/toml_readers.h"
#include "platform/log.h"
#include "text/text_xlate_state.h"
#include "text/translation.h"

namespace fs = std::filesystem;

namespace text_xlate {

// Holds the state that the translation code shares and fills it from the TOML files of one folder.
// text_xlate_init() picks the language and folder and loads once; a language change or a debug
// reload runs the same loader again, which rebuilds the tables from empty but keeps the captured
// inventory. load_tables_locked() expects its caller to hold g_mtx. The hook reads the atomic
// switches without the lock, so that it can leave early, and takes it for lookups.
std::string g_dir;
std::string g_lang = "en";
// Keyed by record_hash() of the source bytes, as g_inv is, so a captured record's hash can be
// looked up here directly.
std::unordered_map<uint64_t, TranslationEntry> g_table;
// Survives a reload; only the translated flags are worked out again.
std::unordered_map<uint64_t, CapturedRecord> g_inv;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<MsgSeparator> g_msg_seps;
// The loader sets these to the table sizes. The hook runs a pass only while that pass's pending
// count is above 0.
int32_t g_glyph_pending = 0, g_vram_patch_n = 0, g_msg_inplace_pending = 0, g_msg_sep_pending = 0;
std::atomic<bool> g_apply_armed{false}, g_capture_on{false};
std::atomic<uint64_t> g_calls{0}, g_hits{0};
// Start addresses of the latest copies written by the hook; 0 marks an unused slot.
uint32_t g_scratch_ring[32] = {};
std::atomic<uint32_t> g_scratch_pos{0};
std::mutex g_mtx;

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A key of the table as a string or an integer; false when absent or of another type.
bool get_string(const toml::value& t, const std::string& key, std::string* out) {
    if (!t.is_table() || !t.contains(key) || !t.at(key).is_string()) return false;
    *out = t.at(key).as_string();
    return true;
}

bool get_int(const toml::value& t, const std::string& key, int64_t* out) {
    if (!t.is_table() || !t.contains(key) || !t.at(key).is_integer()) return false;
    *out = t.at(key).as_integer();
    return true;
}

int64_t int_or(const toml::value& t, const std::string& key, int64_t fallback) {
    int64_t v = fallback;
    // get_int() leaves v alone on failure, so the fallback stands.
    get_int(t, key, &v);
    return v;
}

// The language's text of a row, else its "en" text, else empty.
std::string row_text(const toml::value& t, const std::string& suffix = "") {
    std::string text;
    // An empty string under the language's key counts as found: there is no fall back to "en", and
    // the loader then skips the row.
    if (!get_string(t, g_lang + suffix, &text)) get_string(t, "en" + suffix, &text);
    return text;
}

Term term_of(const toml::value& t) {
    // A missing or unknown term ends as kTermNul, which the hook takes to mean the terminator it
    // read from the game.
    std::string term = "nul";
    get_string(t, "term", &term);
    if (term == "ffff" || term == "FFFF") return kTermFF;
    if (term == "none") return kTermNone;
    return kTermNul;
}

// The tables of a top-level array; none when the key is absent or not an array.
const std::vector<toml::value>* rows(const toml::value& doc, const char* key) {
    // The pointer returned below leads into doc, so doc must outlive its use.
    if (!doc.is_table() || !doc.contains(key) || !doc.at(key).is_array()) return nullptr;
    return &doc.at(key).as_array();
}

}  // namespace

// One bad digit empties the whole result, and so does a space between bytes. Callers treat an
// empty result as a row to skip.
std::vector<uint8_t> hex_to_bytes(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // A final unpaired character is ignored, whatever it is.
    return out;
}

// Low byte first: "3412" becomes 0x1234. An odd number of bytes gives an empty result.
std::vector<uint16_t> hex_to_halfwords(const std::string& text) {
    const std::vector<uint8_t> bytes = hex_to_bytes(text);
    if (bytes.empty() || bytes.size() % 2) return {};
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t k = 0; k < out.size(); k++) out[k] = static_cast<uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
    return out;
}

// Takes FNV-1a steps: xor first, then multiply. The loader and the hook must hash alike, or no
// record would match its row.
uint64_t record_hash(const uint8_t* bytes, size_t length) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < length; i++) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

// The caller holds g_mtx, which is not recursive, so nothing called from here may lock it.
void load_tables_locked() {
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = g_vram_patch_n = g_msg_inplace_pending = g_msg_sep_pending = 0;
    // Done before the early return below, so that without a folder no record still claims a
    // translation.
    for (auto& [hash, record] : g_inv) record.translated = false;

    std::error_code ec;
    if (g_dir.empty() || !fs::exists(g_dir, ec)) {
        g_apply_armed = false;
        return;
    }
    // These languages still load the entry rows, which lets the inventory show what has a
    // translation, but they skip the other tables and leave applying off.
    const bool no_apply = g_lang.empty() || g_lang == "jp" || g_lang == "off";
    size_t entries = 0, files = 0;
    // The directory order is unspecified, so when two files hold the same source bytes, the row
    // read last wins, whichever that is.
    for (fs::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_regular_file(kind) || it->path().extension() != ".toml") continue;
        toml::value doc;
        try {
            doc = KestrivelV4::parse_toml_file(it->path());
        } catch (const std::exception& e) {
            // A broken file keeps the others working; the translator still needs to hear which one.
            const std::string why = e.what();
            platform::log_error("translation file %s skipped: %s", it->path().string().c_str(),
                                why.substr(0, why.find('\n')).c_str());
            continue;
        }
        files++;
        if (const auto* entry_rows = rows(doc, "entry")) {
            for (const toml::value& row : *entry_rows) {
                std::string hex;
                if (!get_string(row, "src_hex", &hex)) continue;
                const std::vector<uint8_t> src = hex_to_bytes(hex);
                const std::string text = row_text(row);
                if (src.empty() || text.empty()) continue;
                const Term term = term_of(row);
                const int64_t ram_addr = int_or(row, "ram_addr", 0);
                // A row with a RAM address is used twice: as an in-place patch here and as a table
                // entry below.
                if (ram_addr != 0) g_msg_inplace.push_back({static_cast<uint32_t>(ram_addr), src, text, term, false});
                g_table[record_hash(src.data(), src.size())] = {text, term};
                entries++;
            }
        }
        if (no_apply) continue;
        if (const auto* labels = rows(doc, "glyph_label")) {
            for (const toml::value& row : *labels) {
                std::string hex;
                int64_t addr = 0;
                if (!get_int(row, "addr", &addr) || !get_string(row, "src_hex", &hex)) continue;
                std::vector<uint8_t> src = hex_to_bytes(hex);
                std::string text = row_text(row);
                if (src.empty() || text.empty()) continue;
                const uint32_t width = static_cast<uint32_t>(int_or(row, "width", static_cast<int64_t>(src.size())));
                // width defaults to the source length and may not be smaller: a 6-byte source with
                // width 4 is skipped.
                if (addr == 0 || width == 0 || width < src.size()) continue;
                g_glyph_labels.push_back({static_cast<uint32_t>(addr), width, std::move(src), std::move(text), false});
            }
        }
        if (const auto* patches = rows(doc, "vram_patch")) {
            for (const toml::value& row : *patches) {
                std::string src_hex, dst_hex;
                if (!get_string(row, "src_hex", &src_hex)) continue;
                const int64_t x = int_or(row, "x", -1), y = int_or(row, "y", -1);
                const int64_t w = int_or(row, "w", 0), h = int_or(row, "h", 0);
                // Keeps the rectangle inside the PlayStation's VRAM of 1024 by 512 halfwords. The
                // defaults of -1 and 0 make a row with a missing key fail here too.
                if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) continue;
                if (!get_string(row, g_lang + "_hex", &dst_hex)) get_string(row, "en_hex", &dst_hex);
                std::vector<uint16_t> src = hex_to_halfwords(src_hex), dst = hex_to_halfwords(dst_hex);
                const size_t pixels = static_cast<size_t>(w * h);
                // Both images need one halfword per pixel: a 2 by 1 patch takes 8 hex digits in
                // each.
                if (src.size() != pixels || dst.size() != pixels) continue;
                g_vram_patches.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                                          static_cast<int32_t>(h), std::move(src), std::move(dst), 0});
            }
        }
        if (const auto* seps = rows(doc, "msg_sep")) {
            for (const toml::value& row : *seps) {
                int64_t addr = 0;
                if (get_int(row, "addr", &addr) && addr != 0) g_msg_seps.push_back({static_cast<uint32_t>(addr), false});
            }
        }
    }
    g_glyph_pending = static_cast<int32_t>(g_glyph_labels.size());
    g_vram_patch_n = static_cast<int32_t>(g_vram_patches.size());
    g_msg_inplace_pending = static_cast<int32_t>(g_msg_inplace.size());
    g_msg_sep_pending = static_cast<int32_t>(g_msg_seps.size());
    // Set only after the tables are filled, and only when there is something to apply.
    g_apply_armed = !no_apply && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                                  !g_msg_inplace.empty() || !g_msg_seps.empty());
    // Checks the records captured so far against the new table.
    for (auto& [hash, record] : g_inv) record.translated = g_table.count(hash) != 0;
    platform::log_raw("[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) in %s (lang=%s apply=%s)\n",
                 entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), files, g_dir.c_str(),
                 g_lang.c_str(), g_apply_armed ? "on" : "off");
}

}  // namespace text_xlate

using namespace text_xlate;

// PSX_LANG beats the default, and an empty variable counts as unset. With no base directory g_dir
// is left as it was; while it is empty, the loader turns applying off.
void text_xlate_init(const char* base_dir, const char* default_language) {
    const char* env = std::getenv("PSX_LANG");
    if (env && *env)
        g_lang = env;
    else if (default_language && *default_language)
        g_lang = default_language;
    if (base_dir && *base_dir) g_dir = (fs::path(base_dir) / "translations").string();
    if (const char* capture = std::getenv("PSX_XLATE_CAPTURE")) {
        // Another first character, or an empty value, leaves capture as it was.
        if (capture[0] == '0') g_capture_on = false;
        if (capture[0] == '1') g_capture_on = true;
    }
    std::lock_guard<std::mutex> lock(g_mtx);
    load_tables_locked();
}

// PSX_LANG wins here as well, so the argument has no effect while it is set. A null language
// becomes empty, which turns applying off.
void text_xlate_set_language(const char* language) {
    const char* env = std::getenv("PSX_LANG");
    const std::string lang = env && *env ? env : language ? language : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    // Leaving here keeps the patched flags and pending counts, which a reload would start afresh.
    if (lang == g_lang) return;
    g_lang = lang;
    load_tables_locked();
}
