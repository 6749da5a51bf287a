// The bundled backend: its descriptor, the dispatch loop every guest entry runs through (the call
// stubs, the host kernel's traps and exception entries), and the host boot that reads SYSTEM.CNF,
// builds the kernel and loads a PS-X EXE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/iso_reader.h"
#include "psx/memory.h"
#include "psx/exe_loader.h"
#include "psx/ps1_exe.h"
#include "psx/system_cnf.h"
#include "psx/traps.h"
#include "runtime/bios/bundled_image_digests.h"
#include "runtime/bios/kernel_internal.h"

namespace {
char s_sha256[65];
char s_boot_exe[4096];
char s_boot_disc[4096];
char s_boot_error[1024];
int s_boot_failed = 0;

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

// Fixed guest-cycle charge of the host boot.
constexpr uint32_t kBootCycles = 2048;

inline uint32_t phys_of(uint32_t a) { return a & kPhysMask; }
inline bool is_ram(uint32_t pc) { return pc < 0xC0000000u && phys_of(pc) < 0x00800000u; }

void fail_boot(const char* text) {
    s_boot_failed = 1;
    snprintf(s_boot_error, sizeof s_boot_error, "%s", text);
}

// SYSTEM.CNF settings; the defaults also stand when the file is missing or cannot be used.
SystemCnf boot_defaults() {
    return SystemCnf{"PSX.EXE", "", kBundledTcbCount, kBundledEvcbCount, kBundledDefaultStack};
}

std::optional<Kestrivel::PS1Executable> read_disc_exe(SystemCnf& cfg, std::string& error) {
    PS1::ISOReader reader;
    if (!reader.Open(s_boot_disc)) {
        error = std::string("cannot open the disc image ") + s_boot_disc;
        return std::nullopt;
    }
    PS1::ISOFileEntry cnf_entry;
    if (!reader.FindFile("SYSTEM.CNF", cnf_entry) || cnf_entry.is_dir) {
        platform::log_notice("%s has no SYSTEM.CNF; booting PSX.EXE", s_boot_disc);
    } else {
        std::vector<uint8_t> cnf(2048);
        const uint64_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size() - 1);
        const std::string problem =
            psx_system_cnf_parse(std::string(reinterpret_cast<const char*>(cnf.data()), size_t(got)), &cfg);
        if (!problem.empty())
            platform::log_notice("SYSTEM.CNF on %s cannot be used (%s); booting PSX.EXE", s_boot_disc, problem.c_str());
    }
    // The kernel heap at 0xE000-0xFFFF holds both tables.
    if (cfg.tcbs < 1) cfg.tcbs = 1;
    if (cfg.tcbs > kBundledTcbMax) cfg.tcbs = kBundledTcbMax;
    if (cfg.events > kBundledEvcbMax) cfg.events = kBundledEvcbMax;
    PS1::ISOFileEntry entry;
    if (!reader.FindFile(cfg.boot, entry) || entry.is_dir) {
        error = "the disc has no boot executable " + cfg.boot;
        return std::nullopt;
    }
    // The size comes from the disc's directory record: check it before allocating for it.
    if (entry.size > Kestrivel::PS1ExeParser::kMaxFileBytes) {
        error = "the boot executable " + cfg.boot + " claims " + std::to_string(entry.size) +
                " bytes; a PS-X EXE holds at most " + std::to_string(Kestrivel::PS1ExeParser::kMaxFileBytes);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(entry.size);
    if (reader.ReadFile(cfg.boot, bytes.data(), bytes.size()) != bytes.size()) {
        error = "cannot read the boot executable " + cfg.boot + " from the disc";
        return std::nullopt;
    }
    return Kestrivel::PS1ExeParser::parse_buffer(bytes, error);
}

// Kernel tables, thread 0 live, the exception vector stub, then the EXE. 1 when the EXE is in.
__attribute__((noinline)) int host_boot(CPUState* cpu) {
    s_boot_failed = 0;
    s_boot_error[0] = 0;
    SystemCnf cfg = boot_defaults();
    std::string error;
    std::optional<Kestrivel::PS1Executable> exe;
    if (s_boot_exe[0]) {
        exe = Kestrivel::PS1ExeParser::parse_file(s_boot_exe, error);
    } else if (s_boot_disc[0]) {
        exe = read_disc_exe(cfg, error);
    } else {
        error = "no executable to boot";
    }
    if (!exe) {
        fail_boot(error.c_str());
        return 0;
    }
    // The image has no shell: its entry marker only lets an armed boot skip record itself.
    bios_hle_dispatch(cpu, psx_bios_image.shell_entry_phys, 0);

    kernel::boot_kernel(cpu, kernel::Conf{cfg.tcbs, cfg.events, cfg.stack});

    PsxExeEntry entry{};
    if (!psx_exe_load(*exe, kBundledDefaultStack, &entry, error)) {
        fail_boot(error.c_str());
        return 0;
    }
    kernel::flush_cache();

    for (uint32_t i = 0; i < cfg.arg.size() && i < 128; ++i) psx_host_write_byte(0x80000180u + i, uint8_t(cfg.arg[i]));
    // A disc boot takes SYSTEM.CNF's STACK (default included) over the header's.
    const uint32_t sp = s_boot_disc[0] && !s_boot_exe[0] ? cfg.stack : entry.sp;
    cpu->gpr[28] = entry.gp;
    cpu->gpr[29] = cpu->gpr[30] = sp;
    cpu->gpr[4] = 1;
    cpu->gpr[5] = 0;
    // A boot program that returns ends the run, where the console would lock up in SystemError.
    cpu->gpr[31] = kBundledExitMarker;
    // Interrupts on, as the console's boot leaves them after its ExitCriticalSection; COP2 is
    // left for the program to switch on.
    cpu->cop0[COP0_SR] = (cpu->cop0[COP0_SR] & ~0x00400000u) | 0x401u;
    cpu->pc = entry.pc;
    psx_cyc_charge(kBootCycles);
    return 1;
}

// Runs guest code from pc. Top level (call == 0) stops only at the exit markers; a call also stops
// at its return PC, leaving pc 0. Plain frame: guest escapes may jump over it.
void run_loop(CPUState* cpu, uint32_t pc, uint32_t return_pc, int call) {
    for (;;) {
        if (call && pc == return_pc) {
            cpu->pc = 0;
            return;
        }
        const uint32_t phys = phys_of(pc);
        if (pc & 3) {
            psx_unknown_dispatch(cpu, pc, phys, 0);
            return;
        }
        if (phys == phys_of(kBundledBootPc)) {
            if (!host_boot(cpu)) {
                cpu->pc = 0;
                return;
            }
            pc = cpu->pc;
            continue;
        }
        // The call stubs jump through the tables, where an entry may be a game's own function.
        if ((phys == 0xA0 || phys == 0xB0 || phys == 0xC0) && kernel::stub_intact(cpu, phys)) {
            pc = psx_host_kernel_stub(cpu, phys);
            continue;
        }
        if (kernel::is_trap(pc)) {
            pc = psx_host_kernel_trap(cpu, pc);
            continue;
        }
        if (phys == phys_of(kBundledBevVector)) {
            pc = kernel::kExceptionHandler;
            continue;
        }
        if (phys == phys_of(kBundledExitMarker) || phys == phys_of(kBundledThreadExitMarker)) {
            // The boot EXE's return ends the run: no thread is resumed after it.
            if (phys == phys_of(kBundledExitMarker)) psx_scheduler_set_return_tcb(0);
            cpu->pc = call ? pc : 0;
            return;
        }
        if (psx_instruction_bus_error(cpu, pc)) {
            pc = cpu->pc;
            continue;
        }
        if (pc && (is_ram(pc) || psx_io_executable(pc)) &&
            dirty_ram_dispatch(cpu, pc, call ? return_pc : kBundledExitMarker)) {
            if (cpu->pc == 0) {
                // The dispatcher reached the return PC it was given.
                return;
            }
            pc = cpu->pc;
            continue;
        }
        psx_unknown_dispatch(cpu, pc, phys, 0);
        if (cpu->pc == 0) return;
        pc = cpu->pc;
    }
}

void bundled_dispatch(CPUState* cpu, uint32_t pc) {
    if (kernel::is_exception_entry(cpu, pc)) {
        kernel::exception_dispatch(cpu, pc);
        return;
    }
    if (g_psx_dispatch_depth == 0 && !psx_get_in_exception()) kernel::exceptions_forget_frames();
    kernel::backend_run(cpu, pc);
}

uint32_t bundled_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    ++g_psx_dispatch_depth;
    run_loop(cpu, pc, return_pc, 1);
    --g_psx_dispatch_depth;
    return cpu->gpr[2];
}

int bundled_is_entry(uint32_t addr) {
    const uint32_t p = phys_of(addr);
    return p == 0xA0 || p == 0xB0 || p == 0xC0 || p == phys_of(kBundledBootPc) || p == phys_of(kBundledBevVector) ||
                   kernel::is_trap(addr)
               ? 1
               : 0;
}
}  // namespace

void kernel::backend_run(CPUState* cpu, uint32_t pc) {
    ++g_psx_dispatch_depth;
    run_loop(cpu, pc, 0, 0);
    --g_psx_dispatch_depth;
}

PsxBiosImage psx_bundled_image = {0,
                                  0,
                                  0,
                                  kBundledShellEntry & 0x1FFFFFFFu,
                                  kBundledDeliverEventRet,
                                  kBundledBiosSize,
                                  0,
                                  0,
                                  s_sha256,
                                  kBundledBiosImageId,
                                  1};

const PsxBiosBackend psx_bundled_backend = {
    &psx_bundled_image, bundled_dispatch, bundled_dispatch_call, nullptr, 0, nullptr, 0, bundled_is_entry};

const PsxBiosBackend* const psx_bios_builtin_registry[] = {&psx_bundled_backend};
const uint32_t psx_bios_builtin_registry_count = 1;

void psx_bundled_set_boot_exe(const char* path) { snprintf(s_boot_exe, sizeof s_boot_exe, "%s", path ? path : ""); }
void psx_bundled_set_boot_disc(const char* image_path) {
    snprintf(s_boot_disc, sizeof s_boot_disc, "%s", image_path ? image_path : "");
}
int psx_bundled_boot_failed() { return s_boot_failed; }
const char* psx_bundled_boot_error() { return s_boot_error; }

int psx_bundled_bios_prepare(const char* path, char* err, uint32_t err_size) {
    static uint8_t file[kBundledBiosSize + 1], expected[kBundledBiosSize];
    FILE* f = fopen(path, "rb");
    if (!f) {
        snprintf(err, err_size, "cannot open the bundled BIOS image %s", path);
        return 0;
    }
    const size_t got = fread(file, 1, sizeof file, f);
    fclose(f);
    psx_bundled_bios_build(expected);
    if (got != kBundledBiosSize || memcmp(file, expected, kBundledBiosSize) != 0) {
        snprintf(err, err_size, "%s is not this build's bundled BIOS image (%zu bytes)", path, got);
        return 0;
    }
    // The file is this build's image byte for byte, so its digests are the ones the build computed
    // (hashing 512 KiB at every start cost more than the rest of a short run's start-up).
    memcpy(s_sha256, bundled_image_digests::kSha256, sizeof s_sha256);
    psx_bundled_image.crc32 = bundled_image_digests::kCrc32;
    psx_bundled_image.image_wordsum = bundled_image_digests::kWordSum;
    psx_bundled_image.size = kBundledBiosSize;
    return 1;
}
