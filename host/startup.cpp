#include "host/startup.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "codegen/product_build.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "host/command_line.h"
#include "host/game_setup.h"
#include "host/paths.h"
#include "host/regional.h"
#include "host/session.h"
#include "host/state/startup_state.h"
#include "launcher/launcher_services.h"
#include "mods/mod_plugin_audit.h"
#include "netplay/netplay_config.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "render/opengl_renderer.h"

namespace {

char s_stdout_buf[512];
char s_stderr_buf[512];

int run_plugin_audit(int argc, char** argv, int at) {
    std::vector<std::filesystem::path> folders;
    for (int i = at + 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) folders.emplace_back(argv[i]);
    const KestrivelV4::ModPluginAudit audit = KestrivelV4::mod_audit_registered_plugins(folders);
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", audit.manifests,
                audit.declared.size(), KestrivelV4::mod_registered_plugin_ids().size());
    for (const std::string& e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string& id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    const bool pass = !folders.empty() && audit.errors.empty() && audit.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

}  // namespace

int host_main(int argc, char** argv) {
    // Help comes before anything else, including the regional front end.
    if (cli_help_requested(argc, argv)) {
        const std::string name = exe_file_from_argv(argc > 0 ? argv[0] : nullptr).filename().string();
        std::printf(kCliUsage, name.c_str());
        std::fflush(stdout);
        return 0;
    }

    g_main_argc = argc;
    g_main_argv = argv;
    psx_bios_registry_seed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
    if (const int rc = KestrivelV4::regional::startup(argc, argv); rc != -1) return rc;

    std::setvbuf(stdout, s_stdout_buf, _IOLBF, sizeof s_stdout_buf);
    std::setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof s_stderr_buf);
    std::fprintf(stderr, "kestrivel: main() entered\n");
    std::fprintf(stderr, "kestrivel: execution=%s identity=%s\n", "ENHANCED", kBuildIdentity);
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");

    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) return run_plugin_audit(argc, argv, i);

    psx_game_codegen_forward_if_built(argc, argv);

    psx_crash_trace_install_handlers();
    debug_hooks_install();
    gl_renderer_hooks_install();
    bios_phase_report_install();
    launcher_boot_timing_mark("host:crash_handlers");

    PsxNetplayConfig netplay;
    psx_netplay_config_defaults(&netplay);
    psx_netplay_apply_env(&netplay);

    static StartOptions options;  // its texts are read by later stages for the whole run
    if (const int rc = parse_command_line(argc, argv, options, netplay); rc != -1) return rc;

    if (const int rc = push_game_config(argv[0], options); rc != -1) return rc;
    if (const int rc = apply_user_settings(argv[0], options); rc != -1) return rc;

    // No overlay worker is started: this build has no code cache to prepare.
    launcher_boot_timing_mark("host:pre_overlay_worker");
    if (options.disc_check) return run_launcher_disc_check(argv[0], options);
    run_launcher_stage(options);
    return run_game_session(argc, argv, options, netplay);
}
