// Path rules of the code cache on this platform: case-sensitive, "/" the only separator.
#pragma once

#include <cstddef>

// What shard files are called and where they lie here; the architecture tag names the cache
// folder level below the compiler tier.
#define PSX_OVERLAY_ARCH_ABI "linux-x64"
inline constexpr char kOverlayArchAbi[] = PSX_OVERLAY_ARCH_ABI;
inline constexpr char kOverlayShardSuffix[] = ".so";
inline constexpr char kOverlayShardPattern[] = "*_*.so";
inline constexpr char kOverlayManifestSuffix[] = ".ranges";

bool overlay_path_equal(const char* a, const char* b);
// True when some component of path (text between separators) equals name.
bool overlay_path_has_component(const char* path, const char* name);
// True when the canonical path lies below the canonical root (followed there by a separator).
bool overlay_path_inside_root(const char* canonical_root, const char* canonical_path);
// The text after the last separator.
const char* overlay_path_file_name(const char* path);
