/*
 * Keeps one static record of the picture, audio, rewind and resolution requests, which the setters
 * fill a group at a time and psx_host_enh_requests copies out whole. A group's requested flag
 * tells a reader whether its values were asked for or are only the zeros left by a reset. The two
 * applier callbacks and the line count set by psx_mod_set_internal_resolution live outside that
 * record, so psx_host_enh_reset does not touch them. The parsers hold no state: they turn option
 * texts into integer codes and answer a fixed fallback for text they do not know.
 */
#include "mods/runtime/host_enhancement_requests.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/config_values.h"

namespace {

PsxHostEnhRequests s_requests = {};
void (*s_live_applier)() = nullptr;
int (*s_resolution_applier)() = nullptr;
uint32_t s_mod_resolution_lines = 0;

// Null text matches no word, so the parsers built on this need no null check of their own.
bool is(const char* text, const char* word) { return text && std::strcmp(text, word) == 0; }

// A text of decimal digits only (no sign, no blanks), at most nine of them; -1 otherwise.
long whole_decimal(const char* text) {
    // Nine digits reach at most 999999999, which fits even a 32-bit long, so the sum below cannot
    // overflow.
    if (!text || !*text || std::strlen(text) > 9) return -1;
    long v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return -1;
        v = v * 10 + (*c - '0');
    }
    return v;
}

// The position of the matching word selects the code, so words and values must stay parallel and
// count must cover both. A word added without raising count is never compared.
int pick(const char* text, const char* const* words, const int* values, int count, int otherwise) {
    for (int i = 0; i < count; ++i)
        if (is(text, words[i])) return values[i];
    return otherwise;
}

// Folds only A to Z, by hand, so the result does not depend on the C locale. Neither text may be
// null.
bool ascii_equal_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    // The loop stops at the end of the shorter text, so both must end here to be equal: "aut"
    // against "auto" compares the terminator with 'o' and fails.
    return *a == *b;
}

}  // namespace

extern "C" {

void psx_host_enh_reset() { s_requests = {}; }

void psx_host_enh_request_crt(int kind, int scanlines, int strength) {
    s_requests.crt_requested = 1;
    s_requests.crt_screen_kind = kind;
    s_requests.crt_scanlines = scanlines;
    s_requests.crt_scanline_strength = strength;
}

void psx_host_enh_request_image(int smoothing, int texture_filter, int fmv_filter) {
    s_requests.image_requested = 1;
    s_requests.image_smoothing = smoothing;
    s_requests.image_texture_filter = texture_filter;
    s_requests.image_fmv_filter = fmv_filter;
    // A dithering request must come after this call, since one made earlier is overwritten here
    // with -1, the value for no choice.
    s_requests.image_dithering = -1;
}

void psx_host_enh_request_image_dithering(int value) {
    s_requests.image_dithering = (value >= 0 && value <= 2) ? value : -1;
}

void psx_host_enh_request_audio() { s_requests.audio_requested = 1; }

void psx_host_enh_request_rewind(int depth, int interval) {
    s_requests.rewind_requested = 1;
    s_requests.rewind_depth = depth;
    s_requests.rewind_interval = interval;
}

void psx_host_enh_request_resolution(int code) {
    s_requests.resolution_requested = 1;
    s_requests.resolution = code;
}

// Does not raise resolution_requested; only psx_host_enh_request_resolution does.
void psx_host_enh_request_resolution_options(int minimum, int supersample, int dynamic) {
    s_requests.resolution_minimum = minimum;
    s_requests.resolution_supersample = supersample;
    s_requests.resolution_dynamic = dynamic;
}

void psx_host_enh_request_post(int aa, int bloom, int strength, int shader, const char* path) {
    s_requests.post_requested = 1;
    s_requests.post_antialiasing = aa;
    s_requests.post_bloom = bloom;
    s_requests.post_bloom_strength = strength;
    s_requests.post_shader = shader;
    // One byte is held back for the terminator, so a path longer than 4095 bytes is cut there. A
    // null path gives n = 0 and stores an empty string.
    const size_t n = path ? strnlen(path, sizeof s_requests.post_shader_path - 1) : 0;
    if (n) std::memcpy(s_requests.post_shader_path, path, n);
    s_requests.post_shader_path[n] = '\0';
}

void psx_host_enh_requests(PsxHostEnhRequests* out) {
    if (out) *out = s_requests;
}

void psx_host_enh_set_live_applier(void (*fn)()) { s_live_applier = fn; }

int psx_host_enh_apply_live() {
    if (!s_live_applier) return 0;
    s_live_applier();
    return 1;
}

void psx_host_enh_set_resolution_applier(int (*fn)()) { s_resolution_applier = fn; }

// Folds any non-zero answer of the applier to 1.
int psx_host_enh_apply_resolution_live() { return s_resolution_applier && s_resolution_applier() ? 1 : 0; }

int psx_mod_set_internal_resolution(uint32_t lines) {
    // A refused value leaves the earlier one in place: after 480, a call with 100 returns 0 and
    // the request stays 480.
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    s_mod_resolution_lines = lines;
    return 1;
}

uint32_t psx_mod_internal_resolution_request() { return s_mod_resolution_lines; }

void psx_mod_internal_resolution_reset() { s_mod_resolution_lines = 0; }

int psx_host_enh_parse_screen_kind(const char* text) {
    static const char* const words[] = {"raw", "crt", "composite", "trinitron"};
    static const int values[] = {0, 1, 2, 3};
    return pick(text, words, values, 4, -1);
}

int psx_host_enh_parse_tristate(const char* text) {
    static const char* const words[] = {"on", "off"};
    static const int values[] = {1, 0};
    return pick(text, words, values, 2, -1);
}

// Missing, malformed and out-of-range texts share the fallback: "75" gives 75, while "0", "101"
// and "+5" give 50.
int psx_host_enh_parse_strength(const char* text) {
    const long v = whole_decimal(text);
    return v >= 1 && v <= 100 ? int(v) : 50;
}

int psx_host_enh_parse_smoothing(const char* text) {
    static const char* const words[] = {"smooth", "sharp"};
    static const int values[] = {1, 0};
    return pick(text, words, values, 2, -1);
}

int psx_host_enh_parse_dithering(const char* text) {
    static const char* const words[] = {"off", "native", "fine"};
    static const int values[] = {0, 1, 2};
    return pick(text, words, values, 3, -1);
}

int psx_host_enh_parse_texture_filter(const char* text) {
    static const char* const words[] = {"nearest", "bilinear", "xbr"};
    // The codes are not the word positions: "xbr" is third in the list but yields 3, and no word
    // yields 2.
    static const int values[] = {0, 1, 3};
    return pick(text, words, values, 3, -1);
}

int psx_host_enh_parse_fmv_filter(const char* text) {
    static const char* const words[] = {"nearest", "bilinear", "sharp", "bicubic"};
    static const int values[] = {0, 1, 2, 3};
    return pick(text, words, values, 4, -1);
}

int psx_host_enh_parse_rewind_depth(const char* text) {
    const long v = whole_decimal(text);
    return v == 50 || v == 100 || v == 150 || v == 200 ? int(v) : 50;
}

int psx_host_enh_parse_rewind_interval(const char* text) {
    const long v = whole_decimal(text);
    // 15 is the fallback and not a listed value, so "15" arrives at it the same way as "7" does.
    return v == 1 || v == 4 || v == 8 || v == 12 ? int(v) : 15;
}

int psx_host_enh_parse_internal_resolution(const char* text) {
    if (is(text, "default")) return 0;
    for (const KestrivelV4::PsxIrPreset& p : KestrivelV4::k_psx_ir_presets)
        if (is(text, p.token)) return p.code;
    // Differs from the 0 of "default", so a caller can tell unknown or null text from a deliberate
    // default.
    return -104;
}

int psx_host_enh_parse_resolution_min(const char* text) {
    if (!text || !*text) return 0;
    for (const KestrivelV4::PsxIrPreset& p : KestrivelV4::k_psx_ir_presets)
        if (ascii_equal_ignoring_case(text, p.token)) return std::strcmp(p.token, "auto") == 0 ? 0 : p.code;
    const long v = whole_decimal(text);
    return v >= 2 && v <= 8640 ? int(v) : 0;
}

int psx_host_enh_parse_supersample(const char* text) {
    if (!text || !*text || is(text, "default")) return 0;
    // Digits with at most one point; strtod alone would also take blanks, signs, hex and "inf".
    int digits = 0, points = 0;
    for (const char* c = text; *c; ++c) {
        if (*c >= '0' && *c <= '9')
            ++digits;
        else if (*c == '.')
            ++points;
        else
            return 0;
    }
    if (!digits || points > 1) return 0;
    const double v = std::strtod(text, nullptr);
    // The factor is returned in thousandths: "1.5" gives 1500 and "4.5" is out of range and gives
    // 0. Rounding keeps a product that lands just under a whole number from losing one.
    return v >= 1.0 && v <= 4.0 ? int(std::lround(v * 1000.0)) : 0;
}

int psx_host_enh_parse_post_aa(const char* text) {
    static const char* const words[] = {"off", "fxaa", "fxaa_hq"};
    static const int values[] = {0, 1, 2};
    return pick(text, words, values, 3, -1);
}
}
