/*
 * Pulls a version or a checksum out of short release texts held in memory. The two version readers
 * share a plain key search, which works without the text being valid JSON, and pass the value
 * through one copy step that reports whether anything was written. The checksum reader parses the
 * whole answer instead, because the digest must come from the same asset object as the name. It
 * measures the nesting before it parses. Each reader empties its output first, so a failed call
 * leaves no old value behind.
 */
#include "codegen/release_text.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "codegen/setup_host_text.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text of the first `"key": "value"` pair in text (no escapes are read: the values read
// here are versions). A mention of the key that is not followed by a string value is passed over.
bool string_after_key(std::string_view text, std::string_view key, std::string& value) {
    // The key is passed with its quotes. In ["version", {"version": "1.4"}] the first mention is
    // followed by a comma and skipped, and the second gives 1.4.
    size_t at = 0;
    while ((at = text.find(key, at)) != std::string_view::npos) {
        size_t p = at + key.size();
        // Moved on before the checks, so each continue searches behind this mention and the loop
        // always advances.
        at = p;
        while (p < text.size() && is_blank(text[p])) ++p;
        if (p >= text.size() || text[p] != ':') continue;
        ++p;
        while (p < text.size() && is_blank(text[p])) ++p;
        if (p >= text.size() || text[p] != '"') continue;
        const size_t end = text.find('"', p + 1);
        // With no closing quote left in the text, no later mention could have a complete value
        // either.
        if (end == std::string_view::npos) return false;
        value.assign(text.substr(p + 1, end - p - 1));
        return true;
    }
    return false;
}

// Success is judged by what landed in out, so an empty value counts as not found.
int give(const std::string& value, char* out, size_t size) {
    if (!out || size == 0) return 0;
    // A value holding a NUL byte is cut there by the copy.
    copy_text(out, size, value.c_str());
    return out[0] != 0;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bracket nesting of a JSON text, strings skipped; the parser is not given deeper texts.
size_t json_depth(std::string_view text) {
    // Counted in a loop without recursion, so the text's own depth costs no stack. {"a":[1]} gives
    // 2.
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string and brackets behind it
            // are not counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // A closing bracket without a partner is ignored below, since depth is unsigned and
            // would wrap around at zero.
            if (++depth > deepest) deepest = depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

int pack_version_from_text(const char* text, size_t len, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!text) return 0;
    std::string value;
    if (!string_after_key(std::string_view(text, len), "\"version\"", value)) return 0;
    return give(value, out, size);
}

int release_version_from_text(const char* text, size_t len, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!text) return 0;
    const std::string_view view(text, len);
    std::string value;
    // Once a tag_name string is found it decides the result, even when empty; the address form is
    // not tried after it.
    if (string_after_key(view, "\"tag_name\"", value)) return give(value, out, size);
    const std::string_view marker = "/releases/tag/";
    const size_t at = view.find(marker);
    if (at == std::string_view::npos) return 0;
    const size_t start = at + marker.size();
    // The version runs up to a quote, blank, line break, #, ?, zero byte or the end of the text:
    // "/releases/tag/v1.2?x" gives "v1.2".
    size_t end = start;
    while (end < view.size() && !std::strchr("\"\n\r #'?", view[end]) && view[end] != 0) ++end;
    return give(std::string(view.substr(start, end - start)), out, size);
}

int release_asset_sha256(const char* text, size_t len, const char* name, char (&out)[65]) {
    out[0] = 0;
    if (!text || !name) return 0;
    const std::string_view view(text, len);
    if (json_depth(view) > 64) return 0;
    // The last argument turns exceptions off; malformed text yields a discarded value, which the
    // next line tests.
    const nlohmann::json doc = nlohmann::json::parse(view.begin(), view.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return 0;
    const auto assets = doc.find("assets");
    if (assets == doc.end() || !assets->is_array()) return 0;
    for (const nlohmann::json& asset : *assets) {
        if (!asset.is_object()) continue;
        const auto n = asset.find("name");
        // Names must match exactly, case included. The first asset of that name decides, and later
        // duplicates are not consulted.
        if (n == asset.end() || !n->is_string() || n->get_ref<const std::string&>() != name) continue;
        const auto d = asset.find("digest");
        if (d == asset.end() || !d->is_string()) return 0;
        const std::string& digest = d->get_ref<const std::string&>();
        const std::string prefix = "sha256:";
        // The length must be exactly 7 + 64 = 71, which also keeps the index in the loop below
        // within the digest.
        if (digest.size() != prefix.size() + 64 || digest.compare(0, prefix.size(), prefix) != 0) return 0;
        for (size_t i = 0; i < 64; ++i) {
            const char c = digest[prefix.size() + i];
            if (!is_hex(c)) {
                // Digits before the bad one are already in out, so it is emptied again.
                out[0] = 0;
                return 0;
            }
            out[i] = (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c;
        }
        out[64] = 0;
        return 1;
    }
    return 0;
}
