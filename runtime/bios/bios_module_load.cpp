// Loading a recompiled BIOS module: the file, its four exports, its ABI tag and code-generation
// hash, its init with the runtime's service tables, and its backend's registration. A loaded module
// stays loaded and registered for the life of the process.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"
#include "platform/dynlib.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/bios_module.h"
#include "psx/code_guard.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/kernel_bless.h"
#include "psx/memory.h"
#include "psx/traps.h"
#include "runtime/bios/bios_module_internal.h"

namespace {

// Takes a module file through a fixed sequence: open, resolve exports, compare tags, run init,
// check the descriptor, register, and finally keep the library handle. Until registration
// succeeds, any failure simply unloads the library; afterwards the registry points into its
// memory, so the handle must live on. The remaining functions serve the build as well: they format
// failures and notes, look up known images and compose the cache path, which encodes the same ABI
// and code-generation values the loader checks.
char s_last_msg[512];
// Owns the libraries behind registered backends. Dropping an entry would unmap code and data the
// registry still points to.
std::vector<std::unique_ptr<platform::DynamicLibrary>> s_loaded;

template <typename F>
void* slot(F* f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

// stat follows symbolic links, so a link to a regular file counts, while a folder, a null path or
// an empty one does not.
bool bios_module_regular_file(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Returning null lets callers report and leave in one statement. A null err or zero size drops
// only the text.
const PsxBiosBackend* bios_module_fail(char* err, uint32_t err_size, const char* fmt, ...) {
    if (err && err_size) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(err, err_size, fmt, ap);
        va_end(ap);
    }
    return nullptr;
}

// Overwrites the previous note, cutting it to 511 characters. Arguments must not point into
// s_last_msg, since formatting a buffer into itself is undefined.
void bios_module_note(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
    platform::log_raw_stdout("psx_bios_module: %s\n", s_last_msg);
}

// The pointer stays the same, but its text changes with the next note. Failure sentences don't
// appear here unless a caller notes them.
const char* psx_bios_module_last_message() { return s_last_msg; }

const PsxKnownBiosImage* bios_module_known_image(uint32_t crc, uint32_t size) {
    if (size != 524288u) return nullptr;
    for (const PsxKnownBiosImage& k : psx_known_bios_images)
        if (k.crc32 == crc && k.size == size) return &k;
    return nullptr;
}

const char* psx_bios_module_known_id(uint32_t crc, uint32_t size) {
    const PsxKnownBiosImage* k = bios_module_known_image(crc, size);
    return k ? k->display_name : nullptr;
}

// For example, root "/g", architecture "A", ABI 2, hash 0x1F, flavor 1, stem "S" and CRC 0xABC
// give "/g/cache/bios/A/bm2_0000001f_f1/S_00000ABC.so". A new ABI, hash or flavor therefore
// selects another folder instead of meeting old modules.
int psx_bios_module_cache_path(const char* root, const char* stem, uint32_t crc, char* out, uint32_t out_size) {
    if (!root || !*root || !stem || !*stem || !out || !out_size) return 0;
    const int n =
        std::snprintf(out, out_size, "%s/cache/bios/%s/bm%u_%08x_f%d/%s_%08X.so", root, overlay_loader_arch_abi(),
                      kPsxBiosModuleAbi, kPsxBiosModuleCodegenHash, kPsxBiosModuleFlavor, stem, crc);
    // snprintf returns the full length wanted, without the terminator, so a 1400-byte buffer takes
    // at most 1399 characters. On 0, out may hold a cut path.
    return n > 0 && uint32_t(n) < out_size ? 1 : 0;
}

void psx_bios_module_fill_callbacks(PsxBiosModuleHostTable* t) {
    if (!t) return;
    *t = PsxBiosModuleHostTable{};
    t->size = sizeof(PsxBiosModuleHostTable);
    // The index is the contract with compiled modules: renumbering a slot without changing the ABI
    // tag would make existing modules call the wrong function.
    void** s = t->slots;
    s[0] = slot(psx_arith_overflow);
    s[1] = slot(psx_break);
    s[2] = slot(psx_unaligned_access);
    s[3] = slot(psx_rfe_escape_check);
    s[4] = slot(dirty_ram_dispatch);
    s[5] = slot(dirty_ram_is_dirty);
    s[6] = slot(dirty_ram_text_native_ok);
    s[7] = slot(psx_kernel_bless_dispatchable);
    s[8] = slot(psx_game_address_in_text);
    // Hook slots copy the pointer held at this moment, so a hook installed later is not seen
    // through a table filled earlier.
    s[9] = slot(g_debug_hooks.fntrace_is_game_started);
    s[10] = slot(g_debug_hooks.fntrace_record);
    // 11, 12: the dispatch and probe trace hooks are not part of this build.
    s[13] = slot(g_debug_hooks.segment_miss_record_kind);
    // These slots carry addresses of host variables, so the module sees later changes to their
    // values.
    s[14] = &g_psx_bios_hle_hook;
    s[15] = &g_psx_dispatch_depth;
    // 16: static-dispatch hit counter: not part of this build.
    s[17] = &g_debug_current_func_addr;
    s[18] = &g_psx_bail_flattened;
    s[19] = &g_psx_ram_mask;
    s[20] = const_cast<uint64_t*>(g_debug_hooks.frame_count);
    // 21..23: the mod runtime's guest-function table and dispatcher and the function-override hook
    // are not part of this build.
}

const PsxBiosBackend* psx_bios_module_load(const char* path, char* err, uint32_t err_size) {
    if (!bios_module_regular_file(path)) return bios_module_fail(err, err_size, "module file missing");
    auto lib = std::make_unique<platform::DynamicLibrary>();
    std::string why;
    if (!lib->open(path, why)) return bios_module_fail(err, err_size, "cannot load the module: %s", why.c_str());
    using AbiFn = uint32_t (*)();
    using InitFn = int (*)(void**, PsxBiosModuleHostTable*);
    using BackendFn = const PsxBiosBackend* (*)();
    auto* abi = reinterpret_cast<AbiFn>(lib->symbol("psx_bios_module_abi", why));
    auto* hash = reinterpret_cast<AbiFn>(lib->symbol("psx_bios_module_codegen_hash", why));
    auto* init = reinterpret_cast<InitFn>(lib->symbol("psx_bios_module_init", why));
    auto* backend_fn = reinterpret_cast<BackendFn>(lib->symbol("psx_bios_module_backend", why));
    // Every failure below unloads the module as lib goes out of scope.
    if (!abi || !hash || !init || !backend_fn)
        return bios_module_fail(err, err_size, "not a BIOS module (exports missing)");
    // Both tags are compared before init, so a mismatched module never receives the host's tables.
    if (const uint32_t tag = abi(); tag != kPsxBiosModuleAbi)
        return bios_module_fail(err, err_size, "ABI tag %08x != host %08x", tag, kPsxBiosModuleAbi);
    if (const uint32_t h = hash(); h != kPsxBiosModuleCodegenHash)
        return bios_module_fail(err, err_size, "codegen hash %08x != host %08x", h, kPsxBiosModuleCodegenHash);
    // Static, so a module may keep the pointer after init returns. Each load refills this one
    // shared table.
    static PsxBiosModuleHostTable host;
    psx_bios_module_fill_callbacks(&host);
    if (!init(overlay_loader_callbacks(), &host))
        return bios_module_fail(err, err_size, "module init refused the callback tables");
    const PsxBiosBackend* backend = backend_fn();
    if (!backend || !backend->image || !backend->dispatch || !backend->dispatch_call)
        return bios_module_fail(err, err_size, "module descriptor incomplete");
    // The last step that can fail; nothing in the registry refers to the module before it.
    if (!psx_bios_register(backend)) return bios_module_fail(err, err_size, "backend registry full");
    const PsxBiosImage* image = backend->image;
    bios_module_note("loaded %s (%s, CRC %08X)", path, image->image_id ? image->image_id : "?", image->crc32);
    // Without this move, lib would unload the module on return and leave the registered backend
    // dangling.
    s_loaded.push_back(std::move(lib));
    return backend;
}
