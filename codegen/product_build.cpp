#include "codegen/product_build.h"

#include "codegen/setup_host_entry.h"

void psx_game_codegen_forward_if_built(int argc, char** argv) {
    kestrivel_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

void psx_game_codegen_setup_apply(DravikLauncherCGameInfo* info) { kestrivel_codegen_host_apply(info, &kCodegenConfig); }

void psx_game_codegen_relaunch_or_exit(const char* disc) { kestrivel_codegen_host_relaunch_or_exit(disc); }
