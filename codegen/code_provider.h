// The overlay compiler backend (the gcc or the tcc tier) and the code provider table through which
// autocapture, the host frame and the debug server reach the compiler.
#pragma once

enum OverlayBackendKind : int {
    kOverlayBackendAuto = 0,
    kOverlayBackendGcc = 1,
    kOverlayBackendTcc = 3,
    kOverlayBackendAutoNoGcc = 4,
};

// Resolves the requested name ("gcc", "tcc", "auto", "auto-no-gcc"; PSX_OVERLAY_BACKEND decides
// instead when set) with whether a gcc toolchain exists; stores and returns 1 (gcc) or 3 (tcc).
int overlay_backend_resolve(const char* requested, unsigned gcc_toolchain);
const char* overlay_backend_name(int kind);
// The stored effective backend; 0 before the first resolution.
int overlay_backend_active();

// Any operation may be null; callers check.
struct PsxCodeProvider {
    const char* name;
    int (*configured)();
    int (*request)();
    int (*busy)();
    void (*poll_main)();
};

// Resolves the backend again and makes the built-in provider (overlay autocompile) active.
void code_provider_init(const char* requested, unsigned gcc_toolchain);
// Never null: the built-in provider until another one is set.
const PsxCodeProvider* code_provider_active();
// Makes provider active (null: the built-in one again), for an embedder's own compiler.
void code_provider_set_active(const PsxCodeProvider* provider);
