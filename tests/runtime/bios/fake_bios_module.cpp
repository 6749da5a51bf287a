// A recompiled BIOS module in form only: the four exports over a backend that runs nothing.
// FAKE_ABI, FAKE_HASH and FAKE_NO_EXPORTS make the faulty variants.
#include "psx/bios.h"
#include "psx/bios_module.h"

#ifndef FAKE_ABI
#define FAKE_ABI 3
#endif
#ifndef FAKE_HASH
#define FAKE_HASH 0x68AD6057u
#endif

namespace {
void dispatch(CPUState*, uint32_t) {}
uint32_t dispatch_call(CPUState*, uint32_t, uint32_t return_pc) { return return_pc; }
const PsxBiosImage kImage = {0, 0, 0, 0, 0, 524288, 0, 0, "", "fake retail module", 0};
const PsxBiosBackend kBackend = {&kImage, dispatch, dispatch_call, nullptr, 0, nullptr, 0, nullptr};
}  // namespace

#ifndef FAKE_NO_EXPORTS
extern "C" {
__attribute__((visibility("default"))) uint32_t psx_bios_module_abi() { return FAKE_ABI; }
__attribute__((visibility("default"))) uint32_t psx_bios_module_codegen_hash() { return FAKE_HASH; }
// Accepts only the tables the module ABI promises: the shard service table and a 200-byte host
// table whose kernel bless check is filled in.
__attribute__((visibility("default"))) int psx_bios_module_init(void** services, PsxBiosModuleHostTable* host) {
    return services && services[0] && host && host->size == 200 && host->slots[7] ? 1 : 0;
}
__attribute__((visibility("default"))) const PsxBiosBackend* psx_bios_module_backend() { return &kBackend; }
}
#endif
