// The overlay compiler named by the toolchain's compiler.txt: a portable compiler inside (or
// named absolutely from) the toolchain folder, or the clang of a shared compiler store pinned by
// "compiler-store.sha256" and verified file by file.
#pragma once

#include <filesystem>
#include <string>

// The compiler to use; empty when a portable compiler was not found. Throws std::runtime_error
// (fail_shared_compiler) on any fault of the shared layout.
std::filesystem::path resolve_overlay_compiler_path(const std::filesystem::path& toolchain, const std::string& line);
[[noreturn]] void fail_shared_compiler(const std::filesystem::path& path);
