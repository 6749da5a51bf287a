// Making a pack active for child processes, and choosing CMake and Python.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/setup_host_env.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_pack.h"

namespace {

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

bool entry_is(const std::string& entry, const char* folder) {
    return folder && *folder && path_entry_is(entry.data(), entry.size(), folder);
}

}  // namespace

int activate_toolchain_path() {
    if (!g_toolchain_bin[0]) return 0;
    char root[1400];
    if (!dirname_copy(root, sizeof root, g_toolchain_bin)) return 0;
    char interpreter[1400], python_folder[1400];
    const bool has_python = pack_python_interpreter(root, interpreter, python_folder);

    const char* old_path = std::getenv("PATH");
    const std::string old_value = old_path ? old_path : "";
    std::vector<std::string> entries;
    if (has_python) entries.emplace_back(python_folder);
    if (!has_python || !path_entry_is(g_toolchain_bin, std::strlen(g_toolchain_bin), python_folder))
        entries.emplace_back(g_toolchain_bin);
    if (!old_value.empty()) {
        for (const std::string& e : split_list(old_value)) {
            if (entry_is(e, g_toolchain_bin) || (has_python && entry_is(e, python_folder))) continue;
            entries.push_back(e);
        }
    }
    std::string new_value;
    for (size_t i = 0; i < entries.size(); ++i) new_value += (i ? ":" : "") + entries[i];
    if (new_value != old_value && ::setenv("PATH", new_value.c_str(), 1) != 0) {
        codegen_note("PATH could not be set with the toolchain folders in front (%u characters); it stays as it is",
                     unsigned(new_value.size()));
    }
    if (has_python) ::setenv("VENNICK_PYTHON", interpreter, 1);
    ::setenv("VENNICK_TOOLCHAIN_DIR", root, 1);
    ::setenv("ZLIB_ROOT", root, 1);

    // The pack root goes in front of CMAKE_PREFIX_PATH unless it is one of its entries already.
    const char* old_prefix = std::getenv("CMAKE_PREFIX_PATH");
    if (!old_prefix || !*old_prefix) {
        ::setenv("CMAKE_PREFIX_PATH", root, 1);
    } else {
        bool present = false;
        for (const std::string& e : split_list(old_prefix)) present = present || entry_is(e, root);
        if (!present) ::setenv("CMAKE_PREFIX_PATH", (std::string(root) + ":" + old_prefix).c_str(), 1);
    }
    return 1;
}

int toolchain_reresolve_and_activate() {
    g_toolchain_bin[0] = 0;
    if (!resolve_toolchain_bin(g_toolchain_bin, sizeof g_toolchain_bin)) return 0;
    activate_toolchain_path();
    return 1;
}

int find_cmake() {
    g_cmake[0] = 0;
    if (const char* cmake = env_text("CMAKE"); cmake && is_file(cmake)) return copy_text(g_cmake, sizeof g_cmake, cmake);
    char bin[1400], cmake[1400];
    if (resolve_toolchain_bin(bin, sizeof bin) && join_path(cmake, bin, "cmake") && is_file(cmake))
        return copy_text(g_cmake, sizeof g_cmake, cmake);
    if (!find_on_path("cmake").empty()) return copy_text(g_cmake, sizeof g_cmake, "cmake");
    return 0;
}

int find_toolchain_python(char* out, size_t size) {
    if (out && size) out[0] = 0;
    char bin[1400], root[1400], interpreter[1400], folder[1400];
    if (!resolve_toolchain_bin(bin, sizeof bin) || !dirname_copy(root, sizeof root, bin)) return 0;
    if (!pack_python_interpreter(root, interpreter, folder)) return 0;
    return copy_text(out, size, interpreter);
}

int find_python(char* out, size_t size) {
    if (out && size) out[0] = 0;
    for (const char* name : {"VENNICK_PYTHON", "PYTHON"}) {
        const char* value = env_text(name);
        if (value && is_file(value) && !python_path_is_store(value)) return copy_text(out, size, value);
    }
    if (find_toolchain_python(out, size)) return 1;
    for (const char* command : {"python3", "python"}) {
        char line[1100];
        if (capture_cmd_first_line({command, "-c", "import sys; print(sys.executable)"}, line) && is_file(line) &&
            !python_path_is_store(line))
            return copy_text(out, size, line);
    }
    for (const char* command : {"python3", "python"})
        if (!find_on_path(command).empty()) return copy_text(out, size, command);
    return 0;
}
