// Post-effect presets come from users and downloads: any bytes must read and parse without harm,
// and a parse either succeeds with a sound chain or leaves the chain empty.
#include <cstdint>
#include <cstdlib>

#include "fuzz_file.h"
#include "render/opengl/pfx_preset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_input_file(data, size);
    if (path.empty()) return 0;
    static PfxChain chain;
    char err[256];
    const int ok = pfx_chain_load_file(path.c_str(), &chain, err, sizeof err);
    if (!ok && chain.pass_count != 0) __builtin_trap();
    for (int i = 0; i < chain.pass_count; ++i) {
        const PfxPass& p = chain.passes[i];
        if (!p.source || p.input_count > kPfxMaxInputs || p.uniform_count > kPfxMaxUniforms) __builtin_trap();
        if (!(p.scale > 0.0f && p.scale <= 4.0f)) __builtin_trap();
        for (int k = 0; k < p.input_count; ++k)
            if (p.inputs[k].source >= i || p.inputs[k].source < kPfxSrcHistory) __builtin_trap();
    }
    if (ok && chain.passes[chain.pass_count - 1].scale != 1.0f) __builtin_trap();
    pfx_chain_free(&chain);
    return 0;
}
