// Read-only mode and the project's toolchain stamp.
#include <unistd.h>

#include <string>

#include "codegen/setup_host_env.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_state.h"
#include "codegen/toolchain_pack.h"
#include "platform/atomic_file.h"

bool toolchain_readonly() { return env_flag_on("KESTRIVEL_TOOLCHAIN_READONLY"); }

void toolchain_readonly_refuse(const char* action, const char* path) {
    const bool with_path = path && *path;
    codegen_note("toolchain read-only (KESTRIVEL_TOOLCHAIN_READONLY): not done: %s%s%s", action,
                 with_path ? ": " : "", with_path ? path : "");
}

int project_toolchain_stamp_path(char (&out)[1400]) {
    out[0] = 0;
    return g_project_root[0] && join_path(out, g_project_root, "toolchain/.kestrivel-bin");
}

int write_project_toolchain_stamp(const char* bin) {
    char folder[1400], stamp[1400];
    if (!g_project_root[0] || !join_path(folder, g_project_root, "toolchain") || !project_toolchain_stamp_path(stamp))
        return 0;
    if (toolchain_readonly()) {
        toolchain_readonly_refuse("write the project's toolchain stamp", folder);
        return 0;
    }
    if (!mkdir_p(folder)) {
        codegen_note("could not create %s", folder);
        return 0;
    }
    std::string error;
    if (platform::atomic_write_file(stamp, std::string(bin ? bin : "") + "\n", error)) return 1;
    codegen_note("could not write %s", error.c_str());
    return 0;
}

int clear_project_toolchain_stamp() {
    char stamp[1400];
    if (!project_toolchain_stamp_path(stamp) || !path_exists_any(stamp)) return 0;
    if (toolchain_readonly()) {
        toolchain_readonly_refuse("remove the project's toolchain stamp", stamp);
        return 0;
    }
    return is_file(stamp) && ::unlink(stamp) == 0;
}
