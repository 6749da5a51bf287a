#include "config/host_paths.h"

#include <system_error>

namespace KestrivelV4 {

// Weak: the start-up layer owns this service and its definition replaces this one.
__attribute__((weak)) std::filesystem::path host_resolve(const std::filesystem::path& base,
                                                         const std::filesystem::path& path) {
    if (path.is_absolute()) return path;
    std::filesystem::path joined = base / path;
    if (joined.is_absolute()) return joined;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(joined, ec);
    return ec ? joined : abs;
}

}  // namespace KestrivelV4
