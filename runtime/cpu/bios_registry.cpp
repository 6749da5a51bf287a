// The registry of BIOS backends, the active backend and the entry points that run guest code
// through it.
#include <cstring>

#include "psx/bios.h"
#include "psx/cpu_state.h"
#include "psx/kernel_bless.h"

// Keeps a fixed-size list of BIOS backends and runs guest code through the one that is active.
// Seeding and registration fill the list, the lookups choose from it, and psx_bios_activate
// publishes the chosen backend's image and kernel tables in globals before the dispatch functions
// forward to it. The list holds plain pointers, so a backend must outlive its use. With no active
// backend the dispatch functions do nothing or answer 0.
const PsxKnownBiosImage psx_known_bios_images[4] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

const PsxBiosBackend* psx_bios_registry[kPsxBiosRegistryMax];
uint32_t psx_bios_registry_count = 0;
const PsxBiosBackend* psx_bios_active = nullptr;
// A copy of the active backend's image, replaced as a whole on activation.
PsxBiosImage psx_bios_image;
const void* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const void* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

namespace {
uint32_t s_registry_seeded = 0;
}  // namespace

void psx_bios_registry_seed(const PsxBiosBackend* const* builtin, uint32_t count) {
    // Only the first call counts, even if it passes no list. Null entries are skipped, but the
    // others need an image, since the lookups read it without a test.
    if (s_registry_seeded) return;
    s_registry_seeded = 1;
    if (!builtin) return;
    const uint32_t n = count < kPsxBiosRegistryMax ? count : kPsxBiosRegistryMax;
    for (uint32_t i = 0; i < n && psx_bios_registry_count < kPsxBiosRegistryMax; ++i)
        if (builtin[i]) psx_bios_registry[psx_bios_registry_count++] = builtin[i];
}

// Registering the same pointer again succeeds without adding a second entry. It answers 0 when the
// image is missing or the list is full.
int psx_bios_register(const PsxBiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == backend) return 1;
    if (psx_bios_registry_count >= kPsxBiosRegistryMax) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

uint32_t psx_bios_registry_seeded_count() { return psx_bios_registry_count; }

const PsxBiosBackend* psx_bios_find(const char* image_id) {
    if (!image_id) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const char* id = psx_bios_registry[i]->image->image_id;
        // Ids are compared exactly, and the earliest entry wins if two share one.
        if (id && strcmp(id, image_id) == 0) return psx_bios_registry[i];
    }
    return nullptr;
}

const PsxBiosBackend* psx_bios_bundled() {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->bundled) return psx_bios_registry[i];
    return nullptr;
}

int psx_bios_has_selectable() {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (!psx_bios_registry[i]->image->bundled) return 1;
    return 0;
}

int psx_bios_activate(const PsxBiosBackend* backend) {
    // A refused backend leaves the previous one active and untouched.
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    psx_kernel_bless_attach_backend(psx_bios_image.kbless_ram_lo, psx_bios_image.kbless_ram_hi,
                                    psx_bios_image.kbless_rom_off,
                                    static_cast<const PsxKernelBody*>(backend->kernel_bodies),
                                    backend->kernel_body_count,
                                    static_cast<const PsxKernelPatchRange*>(backend->kernel_patch_ranges),
                                    backend->kernel_patch_range_count);
    // HLE and the boot skip depend on addresses in the image, so they are switched off here and
    // have to be configured again for the new one. This follows the image copy, which the
    // configure call reads.
    psx_bios_hle_configure(0, 0);
    return 1;
}

uint32_t psx_bios_active_crc32() { return psx_bios_image.crc32; }

void psx_dispatch(CPUState* cpu, uint32_t pc) {
    if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(cpu, pc);
}

uint32_t psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    if (psx_bios_active && psx_bios_active->dispatch_call) return psx_bios_active->dispatch_call(cpu, pc, return_pc);
    return 0;
}

int psx_bios_is_entry(uint32_t addr) {
    if (psx_bios_active && psx_bios_active->is_entry) return psx_bios_active->is_entry(addr);
    return 0;
}
