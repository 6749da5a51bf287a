/*
 * Turns a backend name into the gcc or tcc tier and, separately, holds the pointer to the provider
 * table in use. Setting a provider leaves the stored tier as it is, while code_provider_init
 * replaces both.
 */
#include "codegen/code_provider.h"

#include <cstdlib>
#include <cstring>

#include "codegen/overlay_autocompile.h"

namespace {

const PsxCodeProvider kBuiltIn = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                  autocompile_poll_main};
// Only the pointer is kept, so a provider's table must outlive its time as the active one.
const PsxCodeProvider* s_active = &kBuiltIn;
int s_effective = 0;

int kind_of(const char* name, int otherwise) {
    if (!name) return otherwise;
    if (std::strcmp(name, "gcc") == 0) return kOverlayBackendGcc;
    if (std::strcmp(name, "tcc") == 0) return kOverlayBackendTcc;
    if (std::strcmp(name, "auto-no-gcc") == 0) return kOverlayBackendAutoNoGcc;
    if (std::strcmp(name, "auto") == 0) return kOverlayBackendAuto;
    return otherwise;
}

}  // namespace

int overlay_backend_resolve(const char* requested, unsigned gcc_toolchain) {
    int kind = kind_of(requested, kOverlayBackendAuto);
    // Read once: a later change of the variable in this process has no effect.
    static const char* const env = std::getenv("PSX_OVERLAY_BACKEND");
    // An unknown name in the variable keeps the requested kind: "tcc" requested with "foo" set
    // stays tcc.
    if (env && *env) kind = kind_of(env, kind);
    switch (kind) {
        // A gcc named outright stands even when gcc_toolchain is 0; only auto looks at it.
        case kOverlayBackendGcc: s_effective = kOverlayBackendGcc; break;
        case kOverlayBackendTcc:
        case kOverlayBackendAutoNoGcc: s_effective = kOverlayBackendTcc; break;
        default: s_effective = gcc_toolchain ? kOverlayBackendGcc : kOverlayBackendTcc; break;
    }
    return s_effective;
}

const char* overlay_backend_name(int kind) {
    switch (kind) {
        case kOverlayBackendTcc: return "tcc";
        case kOverlayBackendAutoNoGcc: return "auto-no-gcc";
        case kOverlayBackendGcc: return "gcc";
        default: return "auto";
    }
}

int overlay_backend_active() { return s_effective; }

void code_provider_init(const char* requested, unsigned gcc_toolchain) {
    overlay_backend_resolve(requested, gcc_toolchain);
    s_active = &kBuiltIn;
}

const PsxCodeProvider* code_provider_active() { return s_active; }

void code_provider_set_active(const PsxCodeProvider* provider) { s_active = provider ? provider : &kBuiltIn; }
