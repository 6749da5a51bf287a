// Reading preset files and the shader loaders the parser calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/input_file.h"
#include "render/opengl/pfx_preset.h"

// Turns a preset, named by path or by built-in name, into the text and shader bodies that
// pfx_chain_parse consumes. The parser calls back into one of the two loaders here for each
// "shader" line, and each body it gets is a fresh malloc'd string that the chain then owns.
char* pfx_read_file(const char* path, char* err, size_t err_size) {
    // A FIFO or device named as a preset is refused instead of blocking the open.
    std::string text, why;
    bool more = false;
    if (!platform::read_input_file(path, size_t(kPfxMaxFileBytes), text, why, &more)) {
        std::snprintf(err, err_size, "cannot open '%s'", path);
        return nullptr;
    }
    if (more) {
        std::snprintf(err, err_size, "'%s' too large", path);
        return nullptr;
    }
    // The extra byte holds the terminator that the parser's scan depends on.
    char* buf = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buf) {
        std::snprintf(err, err_size, "out of memory");
        return nullptr;
    }
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return buf;
}

char* pfx_builtin_only(const char* argument, const void*, char* err, size_t err_size) {
    static const char kPrefix[] = "builtin:";
    // sizeof counts the terminating NUL, so 1 is taken off to compare the eight visible
    // characters.
    if (std::strncmp(argument, kPrefix, sizeof kPrefix - 1)) {
        std::snprintf(err, err_size, "built-in presets take built-in shaders only: '%s'", argument);
        return nullptr;
    }
    const char* name = argument + sizeof kPrefix - 1;
    const char* body = pfx_builtin_shader(name);
    if (!body) {
        std::snprintf(err, err_size, "unknown built-in shader '%s'", name);
        return nullptr;
    }
    // The table's body is a literal, while the chain frees its sources, so a heap copy is handed
    // out.
    char* copy = strdup(body);
    if (!copy) std::snprintf(err, err_size, "out of memory");
    return copy;
}

char* pfx_file_loader(const char* argument, const void* folder_ctx, char* err, size_t err_size) {
    if (!std::strncmp(argument, "builtin:", 8)) return pfx_builtin_only(argument, nullptr, err, err_size);
    const char* folder = static_cast<const char*>(folder_ctx);
    char path[1024];
    // Relative shader paths start from the preset's folder, not the working directory: "a.glsl" in
    // folder "fx" becomes "fx/a.glsl".
    if (argument[0] != '/' && folder && folder[0])
        std::snprintf(path, sizeof path, "%s/%s", folder, argument);
    else
        std::snprintf(path, sizeof path, "%s", argument);
    return pfx_read_file(path, err, err_size);
}

int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size) {
    if (!chain) return 0;
    std::memset(chain, 0, sizeof *chain);
    char scratch[1];
    // The loaders write to err unconditionally, so a caller without a buffer gets a one-byte
    // stand-by.
    if (!err || !err_size) err = scratch, err_size = sizeof scratch;
    if (!path) path = "";
    char* text = pfx_read_file(path, err, err_size);
    if (!text) return 0;
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* cut = !slash ? back : !back ? slash : (slash > back ? slash : back);  // the later one
    const std::string folder = cut ? std::string(path, size_t(cut - path)) : std::string();
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, folder.c_str(), chain, err, err_size);
    // The parser copies names and numbers out of the text, so nothing in the chain points into it.
    std::free(text);
    return ok;
}

int pfx_chain_builtin(const char* name, PfxChain* chain, char* err, size_t err_size) {
    const char* text = nullptr;
    if (name && !std::strcmp(name, "bloom")) text = BLOOM_PFX;
    else if (name && !std::strcmp(name, "fxaa")) text = FXAA_PFX;
    else if (name && !std::strcmp(name, "fxaa_hq")) text = FXAA_HQ_PFX;
    if (!text) {
        if (err && err_size) std::snprintf(err, err_size, "unknown preset '%s'", name ? name : "");
        return 0;
    }
    // No folder is passed, as built-in presets cannot name shader files.
    return pfx_chain_parse(text, name, pfx_builtin_only, nullptr, chain, err, err_size);
}
