// The identity constants that key shard compatibility: the interface version every shard must
// answer, and the code-generation version and hash and the architecture tag of cache folders.
#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_paths.h"

uint32_t overlay_loader_abi_tag() { return 54; }
uint32_t overlay_loader_codegen_hash() { return 0x68AD6057u; }
uint32_t overlay_loader_codegen_ver() { return 19; }
const char* overlay_loader_arch_abi() { return kOverlayArchAbi; }
