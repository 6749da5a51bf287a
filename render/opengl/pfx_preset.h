// Post-effect presets: the "pfx 1" text format, its parser, the shader loaders and the built-in
// chains. Parsing needs no GL; programs and targets are made later by the post-effect pass.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kPfxMaxPasses = 16;
constexpr int kPfxMaxInputs = 4;
constexpr int kPfxMaxUniforms = 8;
constexpr long kPfxMaxFileBytes = 1048576;

// Input sources other than an earlier pass's index.
constexpr int32_t kPfxSrcSource = -1;
constexpr int32_t kPfxSrcMask = -2;
constexpr int32_t kPfxSrcSourceDown = -3;
constexpr int32_t kPfxSrcDepth = -4;
constexpr int32_t kPfxSrcHistory = -5;

struct PfxInput {
    char sampler[32];
    int32_t source;
};

struct PfxUniform {
    char name[32];
    int32_t count;
    float values[4];
};

struct PfxPass {
    char name[32];
    char* source;      // malloc'd fragment-shader body, owned by the chain
    float scale;
    int32_t format;     // 0 rgba8, 1 rgba16f
    int32_t filter;     // 0 linear, 1 nearest
    int32_t generated;  // 0 run, 1 reuse
    int32_t blend;      // 0 replace, 1 screen
    int32_t input_count;
    int32_t uniform_count;
    PfxInput inputs[kPfxMaxInputs];
    PfxUniform uniforms[kPfxMaxUniforms];
};

struct PfxChain {
    char name[32];
    int32_t pass_count;
    int32_t uses_mask;
    int32_t uses_depth;
    PfxPass passes[kPfxMaxPasses];
};

// Returns a malloc'd NUL-terminated shader text, or null with a message in err.
using PfxLoader = char* (*)(const char* argument, const void* context, char* err, size_t err_size);

// Writes "line N: message" into err; returns 0 so failures can return it directly.
int pfx_fail(char* err, size_t err_size, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

// The whole file with a terminating NUL (malloc'd), or null with a message naming the path.
char* pfx_read_file(const char* path, char* err, size_t err_size);

// Loader for built-in presets: only "builtin:<name>" of the four built-in shaders.
char* pfx_builtin_only(const char* argument, const void* context, char* err, size_t err_size);

// Loader for preset files; the context is the preset's folder (const char*).
char* pfx_file_loader(const char* argument, const void* folder, char* err, size_t err_size);

// The built-in shader body of that name (no "builtin:" prefix), or null.
const char* pfx_builtin_shader(const char* name);

// The texts of the built-in presets.
extern const char* const FXAA_PFX;
extern const char* const FXAA_HQ_PFX;
extern const char* const BLOOM_PFX;

// 1 on success; 0 with a message in err and an empty chain. A null loader means pfx_builtin_only.
int pfx_chain_parse(const char* text, const char* name, PfxLoader loader, const void* loader_context,
                    PfxChain* chain, char* err, size_t err_size);
int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size);
int pfx_chain_builtin(const char* name, PfxChain* chain, char* err, size_t err_size);
void pfx_chain_free(PfxChain* chain);
// Sets every uniform of that name in every pass; returns how many matched.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values);
