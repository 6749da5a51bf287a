// The bundled BIOS backend: our own 524,288-byte image (generated at build time), a host boot that
// loads a PS-X EXE without any retail or open BIOS, and a host kernel behind the A/B/C call tables.
#pragma once

#include <cstdint>

#include "psx/bios.h"
#include "psx/cpu_state.h"

constexpr uint32_t kBundledBiosSize = 524288;
constexpr const char* kBundledBiosFileName = "kestrivel-bios.bin";
constexpr const char* kBundledBiosImageId = "Kestrivel HLE";

// ROM marker addresses: the backend acts on reaching them; the words there are never executed.
constexpr uint32_t kBundledBootPc = 0xBFC00000u;
constexpr uint32_t kBundledBevVector = 0xBFC00180u;
constexpr uint32_t kBundledExitMarker = 0xBFC7FE20u;
constexpr uint32_t kBundledThreadExitMarker = 0xBFC7FE30u;
constexpr uint32_t kBundledDeliverEventRet = 0xBFC7FE40u;
constexpr uint32_t kBundledShellEntry = 0xBFC7FE50u;

// Default stack when the EXE header names none (the kernel's usual boot stack).
constexpr uint32_t kBundledDefaultStack = 0x801FFF00u;

// Kernel structures the host boot builds in low RAM (KSEG0 addresses).
// Counts are SYSTEM.CNF's TCB and EVENT (these defaults without one), capped so that both tables
// fit the kernel heap; the EvCB table follows the TCB table.
constexpr uint32_t kBundledTcbCount = 4;
constexpr uint32_t kBundledEvcbCount = 16;
constexpr uint32_t kBundledTcbMax = 16;
constexpr uint32_t kBundledEvcbMax = 128;
constexpr uint32_t kBundledExcb = 0x8000E000u;
constexpr uint32_t kBundledPcb = 0x8000E020u;
constexpr uint32_t kBundledTcbTable = 0x8000E030u;

// Writes the image bytes into out (kBundledBiosSize bytes).
void psx_bundled_bios_build(uint8_t* out);

// Checks that the file at path is our image and fills the bundled descriptor (size, CRC-32,
// word sum, SHA-256). 1 on success; 0 with a sentence in err.
int psx_bundled_bios_prepare(const char* path, char* err, uint32_t err_size);

// The bundled backend (also the build's built-in registry entry) and its image descriptor.
extern const PsxBiosBackend psx_bundled_backend;
extern PsxBiosImage psx_bundled_image;
// The build's built-in backends, for psx_bios_registry_seed.
extern const PsxBiosBackend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

// What the host boot loads: the mounted disc's boot executable (named by its SYSTEM.CNF, with the
// TCB, EVENT and STACK keys applied), or a side-loaded PS-X EXE file (the test runner's way),
// which wins when both are set.
void psx_bundled_set_boot_disc(const char* image_path);
void psx_bundled_set_boot_exe(const char* path);
// 1 once a host boot stopped before any guest code ran; its text is in psx_bundled_boot_error().
int psx_bundled_boot_failed();
const char* psx_bundled_boot_error();

// Host kernel: runs the call `fn` of table 0xA0/0xB0/0xC0 and returns the PC to continue at.
// Unimplemented calls stop the run with "kernel call A(xxh) <name> not implemented".
uint32_t psx_host_kernel_call(CPUState* cpu, uint32_t table, uint32_t fn);
// Name of a call the host kernel serves, or null.
const char* psx_host_kernel_call_name(uint32_t table, uint32_t fn);
// The kernel's event functions over the EvCB table (B-call numbers 7, 8, 9, 11, 12, 13), whatever
// the HLE tier's state. 1 when served (v0 set, guest cycles in *cycles).
int bios_hle_event_call(CPUState* cpu, uint32_t fn, uint32_t* cycles);
