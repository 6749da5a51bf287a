// The native text catalog and the strict UTF-8 decoder it checks its texts with.
#include <nlohmann/json.hpp>

#include "text/native_text.h"

namespace KestrivelV4 {

namespace {

// Turns a JSON catalog into a map of translations by ID and gives up on the whole catalog at its
// first bad entry. The loader checks size and header, fills a local map, and moves it into
// entries_ only once each entry has passed, so find() finds nothing after a failed load. The UTF-8
// decoder only vets texts here, while the encoder also uses the scalars it returns.
constexpr size_t kCatalogMax = 8u << 20;

// Checks the form only: exactly 64 characters, with upper-case hex refused.
bool lower_hex_digest(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// On failure out keeps the scalars decoded before the bad byte, so callers must go by the result.
// A NUL byte is refused too, as it fits no lead range.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& error) {
    out.clear();
    error.clear();
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        size_t more;
        uint32_t cp, least;
        if (b >= 0x01 && b <= 0x7F) {
            out.push_back(b);
            i++;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            more = 1, cp = b & 0x1Fu, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2, cp = b & 0x0Fu, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3, cp = b & 0x07u, least = 0x10000;
        } else {
            error = "Invalid UTF-8 text";
            return false;
        }
        // i + more is the index of the sequence's last byte; checking it here keeps the loop below
        // inside the text.
        if (i + more >= n) {
            error = "Truncated UTF-8 text";
            return false;
        }
        for (size_t k = 1; k <= more; k++) {
            const uint8_t c = static_cast<uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                error = "Invalid UTF-8 continuation";
                return false;
            }
            // E3 81 82 starts as 3, becomes 0xC1 and ends as 0x3042.
            cp = cp << 6 | (c & 0x3Fu);
        }
        // least refuses overlong forms: E0 80 80 gives 0, below 0x800. ED A0 80 gives the
        // surrogate 0xD800, and F4 90 80 80 gives 0x110000.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            error = "Invalid Unicode scalar";
            return false;
        }
        out.push_back(cp);
        i += more + 1;
    }
    return true;
}

bool NativeTextCatalog::load(const std::string& json, const std::string& language, std::string& error) {
    error.clear();
    entries_.clear();
    if (json.size() > kCatalogMax) {
        error = "Translation catalog exceeds 8 MiB";
        return false;
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
    // The order matters: each key's presence and type are tested before its value is read. An
    // empty language argument accepts a catalog of whatever language.
    const bool shape = doc.is_object() && doc.contains("schema") && doc["schema"].is_number() && doc["schema"] == 1 &&
                       doc.contains("language") && doc["language"].is_string() &&
                       !doc["language"].get<std::string>().empty() &&
                       (language.empty() || doc["language"].get<std::string>() == language) && doc.contains("entries") &&
                       doc["entries"].is_array();
    if (!shape) {
        error = "Expected native-text schema 1 and the selected language";
        return false;
    }
    std::map<std::string, NativeTextEntry> entries;
    std::vector<uint32_t> scalars;
    for (const nlohmann::json& e : doc["entries"]) {
        auto text = [&e](const char* key) {
            return e.is_object() && e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
        };
        const std::string id = text("id"), original = text("original");
        // Tested apart from text(), which gives an empty string for a missing key too: an empty
        // translation is accepted here, a missing one is not.
        const bool translation_ok = e.is_object() && e.contains("translation") && e["translation"].is_string();
        if (id.empty() || id.size() > 160 || original.empty() || !translation_ok || entries.count(id)) {
            error = "Invalid or duplicate translation ID: " + id;
            return false;
        }
        NativeTextEntry& entry = entries[id];
        entry = {id, original, text("translation"), text("source_sha256")};
        if (!lower_hex_digest(entry.source_sha256)) {
            error = "Missing source SHA-256: " + id;
            return false;
        }
        std::string why;
        if (!native_text_utf8(entry.source, scalars, why) || !native_text_utf8(entry.translation, scalars, why)) {
            error = id + ": " + why;
            return false;
        }
    }
    entries_ = std::move(entries);
    return true;
}

// The pointer leads into the map and must not be used after the next load().
const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace KestrivelV4
