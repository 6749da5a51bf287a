// Making sure a ready pack exists: the launcher's toolchain job and the prepare run's first step.
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"

namespace {

void report(ToolchainProgressFn progress, void* context, float fraction, const char* text) {
    if (progress) progress(context, fraction, text);
}

void forget_active_pack() {
    clear_project_toolchain_stamp();
    g_toolchain_bin[0] = 0;
    g_cli_toolchain_bin[0] = 0;
    g_cmake[0] = 0;
}

const char* min_version_suffix() {
    return toolchain_min_check_on() ? " (or is below VENNICK_TOOLCHAIN_MIN_VERSION)" : "";
}

int install_archive(const char* archive, char* message, size_t size, ToolchainProgressFn progress, void* context) {
    report(progress, context, 0.05f, "Installing toolchain from zip…");
    if (!host_install_toolchain_from_zip(archive, progress, context, message, size)) return 0;
    if (host_portable_cmake_ready()) return 1;
    format_text(message, size,
                "Toolchain zip installed but cmake will not run%s. Try Unblock on the zip, or set VENNICK_TOOLCHAIN_DIR "
                "to a pack whose bin\\cmake.exe passes --version.",
                min_version_suffix());
    return 0;
}

int download(const char* text, char* message, size_t size, ToolchainProgressFn progress, void* context) {
    report(progress, context, 0.05f, text);
    if (!host_download_and_install_toolchain(progress, context, message, size)) return 0;
    if (host_portable_cmake_ready()) return 1;
    format_text(message, size,
                "Downloaded toolchain is present but cmake will not run%s. Check toolchain\\<tag>\\bin\\cmake.exe "
                "--version in the game folder, or set VENNICK_TOOLCHAIN_DIR.",
                min_version_suffix());
    return 0;
}

}  // namespace

int host_ensure_toolchain_with_progress(int mode, const char* archive, char* message, size_t size,
                                        ToolchainProgressFn progress, void* context) {
    if (message && size) message[0] = 0;
    if (!g_project_root[0]) {
        copy_text(message, size, "Project root is not available.");
        return 0;
    }
    migrate_legacy_kestrivel_toolchain();
    toolchain_reresolve_and_activate();
    const bool have_archive = archive && archive[0];

    if (mode == 2) {
        report(progress, context, 0.03f, "Preparing toolchain update…");
        heal_broken_toolchain_pointers();
        forget_active_pack();
        toolchain_reresolve_and_activate();
        if (have_archive) return install_archive(archive, message, size, progress, context);
        return download("Downloading toolchain update…", message, size, progress, context);
    }

    if (host_portable_cmake_ready()) return 1;
    report(progress, context, 0.02f, "Checking for an existing portable toolchain…");
    if (harvest_store_python_toolchain(1)) {
        toolchain_reresolve_and_activate();
        if (host_portable_cmake_ready()) return 1;
    }
    report(progress, context, 0.03f, "Repairing broken toolchain cache if needed…");
    heal_broken_toolchain_pointers();
    forget_active_pack();
    toolchain_reresolve_and_activate();
    if (host_portable_cmake_ready()) return 1;
    if (have_archive) return install_archive(archive, message, size, progress, context);
    if (mode == 0) {
        copy_text(message, size,
                  "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                  "VENNICK_TOOLCHAIN_DIR.");
        return 0;
    }
    return download("Downloading latest portable cmake/clang…", message, size, progress, context);
}
