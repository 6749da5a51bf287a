// Range manifests arrive with shards from outside the program: any bytes give no manifest or one
// whose functions meet the whole-file rules.
#include <cstdint>
#include <cstdlib>

#include "codegen/overlay_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OverlayManifest m;
    const bool ok = overlay_manifest_parse(reinterpret_cast<const char*>(data), size, &m);
    if (!ok) {
        if (!m.funcs.empty()) std::abort();
        return 0;
    }
    if (m.funcs.empty() || !overlay_manifest_func_usable(m.funcs.back())) std::abort();
    if (m.segment != 0 && m.segment != 0x80000000u && m.segment != 0xA0000000u) std::abort();
    if (m.provenance < -1 || m.provenance > 2) std::abort();
    for (size_t i = 0; i < m.funcs.size(); ++i) {
        const OverlayManifestFunc& f = m.funcs[i];
        if (f.range_count < 1 || f.range_count > 16 || (f.entry & 0xE0000000u) != m.segment) std::abort();
        for (size_t j = i + 1; j < m.funcs.size(); ++j)
            if (((f.entry ^ m.funcs[j].entry) & 0x1FFFFFFFu) == 0) std::abort();
    }
    return 0;
}
