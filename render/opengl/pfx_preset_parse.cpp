// The "pfx 1" preset parser: one pass of directives over the text, line by line.
#include <locale.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/opengl/pfx_preset.h"

namespace {

// Numbers are read the same whatever locale the host process runs under.
double c_strtod(const char* s, char** end) {
    // Created once on first use and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would stop at the point in "0.25" and read 0.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(s, end, c_locale);
}

// Counting '\r' as a separator lets files with CRLF line ends parse like those with LF.
bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool ends_word(char c) { return c == '\0' || c == '\n' || c == '#' || is_sep(c); }

// Reads the next word of the current line into out (cut to cap - 1 characters) and advances p
// past it. Stops at the end of the line; "#" starts a comment.
void next_word(const char*& p, char* out, size_t cap) {
    while (is_sep(*p)) ++p;
    size_t n = 0;
    while (!ends_word(*p)) {
        // Characters that do not fit are still consumed, so the tail of a long word is not
        // mistaken for the next word.
        if (n + 1 < cap) out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
}

// A null src gives an empty string, and the result is terminated even when cut.
void copy_cut(char* dst, size_t cap, const char* src) {
    size_t n = 0;
    while (src && src[n] && n + 1 < cap) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
}

// Goes over all the slots rather than pass_count, which is fine because unused slots hold null and
// free accepts null. Nulling each pointer makes a second call harmless.
void clear_parsed(PfxChain* c) {
    for (int i = 0; i < kPfxMaxPasses; ++i) {
        std::free(c->passes[i].source);
        c->passes[i].source = nullptr;
    }
    c->pass_count = 0;
    c->uses_mask = 0;
    c->uses_depth = 0;
}

int count_lines(const char* text) {
    int lines = 0;
    const char* p = text;
    for (; *p; ++p)
        if (*p == '\n') ++lines;
    // A last line without a newline still counts: "a\nb" and "a\nb\n" both give 2, and an empty
    // text gives 0.
    if (p != text && p[-1] != '\n') ++lines;
    return lines;
}

// State for one parse. run splits the text into lines and hands each first word to directive,
// which picks a do_ method; these take p by reference and read their arguments from the same line.
// Methods return 1 on success and 0 after writing err. A failure may leave the chain half filled,
// and pfx_chain_parse then clears it.
struct Parser {
    PfxChain* chain;
    PfxLoader loader;
    const void* context;
    char* err;
    size_t err_size;
    int line = 0;

    int fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char msg[200];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, sizeof msg, fmt, ap);
        va_end(ap);
        return pfx_fail(err, err_size, line, "%s", msg);
    }

    // The pass opened last, which the directives that follow apply to, or null before the first
    // "pass" line.
    PfxPass* current() { return chain->pass_count ? &chain->passes[chain->pass_count - 1] : nullptr; }

    int do_pass(const char*& p) {
        char name[32];
        next_word(p, name, sizeof name);
        if (chain->pass_count >= kPfxMaxPasses) return fail("more than %d passes", kPfxMaxPasses);
        if (!name[0]) return fail("pass needs a name");
        for (int i = 0; i < chain->pass_count; ++i)
            if (!std::strcmp(chain->passes[i].name, name)) return fail("duplicate pass '%s'", name);
        PfxPass& ps = chain->passes[chain->pass_count++];
        std::memset(&ps, 0, sizeof ps);
        std::memcpy(ps.name, name, sizeof name);
        // Zero is the default for the other settings (rgba8, linear, run, replace), but a scale of
        // zero is outside the allowed range, so it is set here.
        ps.scale = 1.0f;
        return 1;
    }

    int do_shader(const char*& p, PfxPass& ps) {
        char arg[512];
        next_word(p, arg, sizeof arg);
        if (!arg[0]) return fail("shader needs an argument");
        // The loader knows no line number, so its message lands in a local buffer and fail adds
        // the line.
        char msg[200] = "";
        char* src = loader(arg, context, msg, sizeof msg);
        if (!src) return fail("%s", msg);
        // A second "shader" line in one pass replaces the first. The old body is freed only after
        // the new one has loaded; on failure it stays with the chain for clear_parsed.
        std::free(ps.source);
        ps.source = src;
        return 1;
    }

    int do_input(const char*& p, PfxPass& ps) {
        char sampler[32], src[32];
        next_word(p, sampler, sizeof sampler);
        next_word(p, src, sizeof src);
        if (!sampler[0] || !src[0]) return fail("input <sampler> <source>");
        if (ps.input_count >= kPfxMaxInputs) return fail("more than %d inputs", kPfxMaxInputs);
        const int self = chain->pass_count - 1;
        int32_t value;
        // Keywords are tried before pass names, so a pass called "mask" cannot be read under that
        // name.
        if (!std::strcmp(src, "source")) value = kPfxSrcSource;
        else if (!std::strcmp(src, "mask")) value = kPfxSrcMask, chain->uses_mask = 1;
        else if (!std::strcmp(src, "source_down")) value = kPfxSrcSourceDown;
        else if (!std::strcmp(src, "depth")) value = kPfxSrcDepth, chain->uses_depth = 1;
        else if (!std::strcmp(src, "history")) value = kPfxSrcHistory;
        else if (!std::strcmp(src, "previous")) {
            if (self == 0) return fail("the first pass has no previous");
            value = self - 1;
        } else {
            // A marker below the valid sources -1 to -5. Only passes before this one are searched,
            // so a pass can read neither itself nor a later one.
            value = -100;
            for (int i = 0; i < self; ++i)
                if (!std::strcmp(chain->passes[i].name, src)) value = i;
            if (value < 0)
                return fail("unknown input '%s' (source, mask, depth, history, previous or an earlier pass)", src);
        }
        PfxInput& in = ps.inputs[ps.input_count++];
        std::memcpy(in.sampler, sampler, sizeof sampler);
        in.source = value;
        return 1;
    }

    int do_scale(const char*& p, PfxPass& ps) {
        char word[32];
        next_word(p, word, sizeof word);
        const double v = c_strtod(word, nullptr);
        // Written as a negated range so that NaN fails too. A word that is no number reads as 0
        // and is refused as well.
        if (!(v > 0.0 && v <= 4.0)) return fail("scale must be in (0, 4]");
        ps.scale = float(v);
        return 1;
    }

    // A two-way keyword setting; returns -1 when the word is neither.
    static int choice(const char*& p, const char* zero, const char* one) {
        char word[16];
        next_word(p, word, sizeof word);
        if (!std::strcmp(word, zero)) return 0;
        if (!std::strcmp(word, one)) return 1;
        return -1;
    }

    int do_uniform(const char*& p, PfxPass& ps) {
        if (ps.uniform_count >= kPfxMaxUniforms) return fail("more than %d uniforms", kPfxMaxUniforms);
        char name[32];
        next_word(p, name, sizeof name);
        if (!name[0]) return fail("uniform needs a name");
        // Filled locally and appended at the end, so a bad number adds no partial entry. "uniform
        // u_dir 1 0" yields count 2 and values {1, 0, 0, 0}.
        PfxUniform u{};
        std::memcpy(u.name, name, sizeof name);
        for (int k = 0; k < 4; ++k) {
            char word[32];
            next_word(p, word, sizeof word);
            if (!word[0]) break;
            char* end = nullptr;
            const double v = c_strtod(word, &end);
            // The first test catches a word with no number at all, the second one with trailing
            // characters such as "1.5x".
            if (end == word || *end) return fail("bad number '%s'", word);
            u.values[u.count++] = float(v);
        }
        if (!u.count) return fail("uniform '%s' needs 1..4 values", name);
        ps.uniforms[ps.uniform_count++] = u;
        return 1;
    }

    int directive(const char* word, const char*& p) {
        // Handled before the check for an open pass, because this directive is the one that opens
        // it.
        if (!std::strcmp(word, "pass")) return do_pass(p);
        PfxPass* ps = current();
        if (!ps) return fail("'%s' outside a pass", word);
        int v;
        if (!std::strcmp(word, "shader")) return do_shader(p, *ps);
        if (!std::strcmp(word, "input")) return do_input(p, *ps);
        if (!std::strcmp(word, "scale")) return do_scale(p, *ps);
        if (!std::strcmp(word, "uniform")) return do_uniform(p, *ps);
        if (!std::strcmp(word, "format")) {
            // The index returned by choice is stored as the field's code, so the order of the two
            // words must agree with the values listed in PfxPass.
            if ((v = choice(p, "rgba8", "rgba16f")) < 0) return fail("format must be rgba8 or rgba16f");
            ps->format = v;
        } else if (!std::strcmp(word, "filter")) {
            if ((v = choice(p, "linear", "nearest")) < 0) return fail("filter must be linear or nearest");
            ps->filter = v;
        } else if (!std::strcmp(word, "blend")) {
            if ((v = choice(p, "replace", "screen")) < 0) return fail("blend must be replace or screen");
            ps->blend = v;
        } else if (!std::strcmp(word, "generated")) {
            if ((v = choice(p, "run", "reuse")) < 0) return fail("generated must be reuse or run");
            ps->generated = v;
        } else {
            return fail("unknown directive '%s'", word);
        }
        return 1;
    }

    int run(const char* text) {
        bool header = false;
        const char* p = text;
        while (*p) {
            ++line;
            char word[32];
            next_word(p, word, sizeof word);
            if (word[0]) {
                // Blank and comment lines give an empty first word and never get here, so they may
                // stand above the "pfx 1" header.
                if (!header) {
                    char version[16];
                    next_word(p, version, sizeof version);
                    if (std::strcmp(word, "pfx") || std::strcmp(version, "1")) return fail("expected 'pfx 1' first");
                    header = true;
                } else if (!directive(word, p)) {
                    return 0;
                }
            }
            while (*p && *p != '\n') ++p;
            if (*p) ++p;
        }
        line = count_lines(text);
        if (!header) return fail("empty preset");
        if (!chain->pass_count) return fail("no passes");
        for (int i = 0; i < chain->pass_count; ++i)
            if (!chain->passes[i].source) {
                std::snprintf(err, err_size, "pass '%s' has no shader", chain->passes[i].name);
                return 0;
            }
        PfxPass& last = chain->passes[chain->pass_count - 1];
        // The last pass runs at full scale on each frame, so any "scale" or "generated" line it
        // has is overridden without a message.
        last.scale = 1.0f;
        last.generated = 0;
        // Stops one short of the end, leaving the last pass free to use "blend screen".
        for (int i = 0; i + 1 < chain->pass_count; ++i)
            if (chain->passes[i].blend) {
                std::snprintf(err, err_size, "pass '%s': only the last pass may blend", chain->passes[i].name);
                return 0;
            }
        return 1;
    }
};

}  // namespace

// The message is built in a local buffer first, so an argument may itself point into err. It is
// cut to 199 characters before the line prefix is added.
int pfx_fail(char* err, size_t err_size, int line, const char* fmt, ...) {
    char msg[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (err && err_size) std::snprintf(err, err_size, "line %d: %s", line, msg);
    return 0;
}

int pfx_chain_parse(const char* text, const char* name, PfxLoader loader, const void* loader_context,
                    PfxChain* chain, char* err, size_t err_size) {
    if (!chain) return 0;
    // Overwrites the chain without freeing, since it may be uninitialised memory. A chain that
    // already holds passes must go through pfx_chain_free first, or its shader bodies leak.
    std::memset(chain, 0, sizeof *chain);
    copy_cut(chain->name, sizeof chain->name, name);
    if (err && err_size) err[0] = '\0';
    char scratch[1];
    if (!err || !err_size) err = scratch, err_size = sizeof scratch;
    Parser parser{chain, loader ? loader : pfx_builtin_only, loader_context, err, err_size};
    if (parser.run(text ? text : "")) return 1;
    clear_parsed(chain);
    return 0;
}

// The chain must have been parsed or zeroed before, as its source pointers are passed to free. It
// is empty afterwards and can be parsed into again.
void pfx_chain_free(PfxChain* chain) {
    if (chain) clear_parsed(chain);
}

int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values) {
    if (!chain || !name) return 0;
    // Clamped to the four floats a uniform can hold, so a count of 6 copies 4. With 0, or with
    // null values, the old numbers stay but the count still changes.
    const int n = count < 0 ? 0 : count < 4 ? count : 4;
    int matched = 0;
    for (int i = 0; i < chain->pass_count; ++i) {
        PfxPass& ps = chain->passes[i];
        for (int k = 0; k < ps.uniform_count; ++k) {
            PfxUniform& u = ps.uniforms[k];
            if (std::strcmp(u.name, name)) continue;
            u.count = n;
            if (n > 0 && values) std::memcpy(u.values, values, sizeof(float) * size_t(n));
            // Counts entries, not passes: a name given twice in one pass is updated twice.
            ++matched;
        }
    }
    return matched;
}
