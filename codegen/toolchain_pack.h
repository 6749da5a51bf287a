// Portable toolchain packs: where they are looked for, which one is used and made active for
// child processes, and what makes one healthy. A pack root holds bin/cmake; a full pack also
// has bin/clang, bin/ld.lld or bin/lld, an optional private Python under python/ and the
// version file vennick-toolchain.json.
//
// Every operation shares the setup host's globals and the process environment without locks:
// run one at a time, and clear, resolve, then activate before each use.
#pragma once

#include <cstddef>
#include <cstdint>

// Health check steps, in check order.
extern const char* const kTcStepCmakeRuns;    // "cmake does not run"
extern const char* const kTcStepClangLinker;  // "clang or the linker is missing from the pack"
extern const char* const kTcStepClangRuns;    // "clang does not run"
extern const char* const kTcStepProbeWrite;   // "a test file could not be written to the temporary folder"
extern const char* const kTcStepProbeBuild;   // "a one-line test program did not compile and link"

// bin folders that failed the health check in this process; resolution passes over them.
extern char g_tc_rejected[8][1400];
extern const char* g_tc_rejected_step[8];
extern int32_t g_tc_rejected_n;
// The step at which the last health check stopped ("" when it passed).
extern const char* g_tc_check_step;

// The name of the pack archive a release carries.
extern const char* const kToolchainArchiveName;

bool toolchain_bin_is_rejected(const char* bin);
// Adds a bin folder to the rejected list (when absent and fewer than 8 are listed).
void toolchain_reject_bin(const char* bin, const char* step);
// The recorded step of a rejected bin folder (null when it is not rejected).
const char* toolchain_rejected_step(const char* bin);

// Layout.
int pack_root_has_cmake_direct(const char* folder);
int toolchain_bin_has_cmake(const char* bin, char* out, size_t size);
int resolve_toolchain_bin_under(const char* folder, char* out, size_t size);
int unwrap_toolchain_pack_root(const char* folder, char (&out)[1400]);
// The same, rejected packs included: a folder holding one is never replaced or removed.
int pack_root_including_rejected(const char* folder, char (&out)[1400]);
// The pack's Python interpreter under <root>/python, and the folder that holds it.
int pack_python_interpreter(const char* pack_root, char (&interpreter)[1400], char (&folder)[1400]);
int python_path_is_store(const char* path);
// The "version" value of a pack's version file, read from its first limit bytes.
int read_pack_version_limited(const char* pack_root, size_t limit, char* out, size_t size);
int read_pack_version(const char* pack_root, char (&out)[64]);

// Where packs are looked for.
// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither is set.
int user_data_home(char (&out)[1400]);
int collect_toolchain_cache_bases(char (&out)[12][1400]);
int preferred_toolchain_cache_root(char* out, size_t size);
int resolve_shared_toolchain_cache(char* out, size_t size);
int resolve_toolchain_bin(char* out, size_t size);

// Activation for child processes.
int activate_toolchain_path();
// Clears g_toolchain_bin, resolves it afresh and activates it; 1 when a pack was resolved.
int toolchain_reresolve_and_activate();
int find_cmake();
int find_toolchain_python(char* out, size_t size);
int find_python(char* out, size_t size);

// Health and readiness.
// False when VENNICK_TOOLCHAIN_MIN_VERSION is "0", "off" or "none" (any letter case).
bool toolchain_min_check_on();
// The minimum version in force ("1.0.14" unless the variable names another).
const char* toolchain_min_version();
int active_toolchain_meets_min();
int toolchain_bin_is_healthy(const char* bin);
int host_portable_cmake_ready();
int toolchain_scratch_file(char (&out)[1400], const char* name);

// Read-only mode and the project's stamp (<project root>/toolchain/.kestrivel-bin).
bool toolchain_readonly();
// "kestrivel-codegen: toolchain read-only (KESTRIVEL_TOOLCHAIN_READONLY): not done: <action>: <path>"
void toolchain_readonly_refuse(const char* action, const char* path);
int project_toolchain_stamp_path(char (&out)[1400]);
int write_project_toolchain_stamp(const char* bin);
int clear_project_toolchain_stamp();
