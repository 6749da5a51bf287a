// The bundled backend: its descriptor, the dispatch loop every guest entry runs through, the host
// boot that loads a PS-X EXE into a kernel-shaped RAM, and the host exception handler.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "psx/bios_bundled.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/guest_scheduler.h"
#include "psx/iso_reader.h"
#include "psx/memory.h"
#include "psx/ps1_exe.h"
#include "psx/traps.h"

namespace {
char s_sha256[65];
char s_boot_exe[4096];
char s_boot_disc[4096];
char s_boot_error[1024];
int s_boot_failed = 0;
std::vector<uint8_t> s_text_ref;  // the loaded text, kept for the code guard

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kIStat = 0x1F801070u, kIMask = 0x1F801074u;

// Fixed guest-cycle charges of host work.
constexpr uint32_t kBootCycles = 2048;
constexpr uint32_t kHandlerCycles = 64;

inline uint32_t phys_of(uint32_t a) { return a & kPhysMask; }
inline bool is_ram(uint32_t pc) { return pc < 0xC0000000u && phys_of(pc) < 0x00800000u; }

void fail_boot(const char* text) {
    s_boot_failed = 1;
    snprintf(s_boot_error, sizeof s_boot_error, "%s", text);
}

// SYSTEM.CNF settings; the defaults also stand when the file is missing.
struct BootConfig {
    std::string boot = "PSX.EXE";
    std::string arg;
    uint32_t tcbs = kBundledTcbCount, events = kBundledEvcbCount, stack = kBundledDefaultStack;
};

uint32_t cnf_hex(const std::string& v, uint32_t fallback) {
    char* end = nullptr;
    const unsigned long n = strtoul(v.c_str(), &end, 16);
    return end != v.c_str() ? uint32_t(n) : fallback;
}

void parse_system_cnf(const std::string& text, BootConfig& cfg) {
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find_first_of("\r\n", at);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string t) {
            const size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        for (char& c : key) c = char(toupper(static_cast<unsigned char>(c)));
        if (key == "BOOT") {
            std::string name = value;
            const size_t blank = name.find_first_of(" \t");
            if (blank != std::string::npos) {
                cfg.arg = trim(name.substr(blank));
                name = name.substr(0, blank);
            }
            const size_t colon = name.find(':');
            if (colon != std::string::npos) name = name.substr(colon + 1);
            while (!name.empty() && (name[0] == '\\' || name[0] == '/')) name.erase(0, 1);
            const size_t semi = name.find(';');
            if (semi != std::string::npos) name = name.substr(0, semi);
            for (char& c : name) c = c == '\\' ? '/' : char(toupper(static_cast<unsigned char>(c)));
            if (!name.empty()) cfg.boot = name;
        } else if (key == "TCB") {
            cfg.tcbs = cnf_hex(value, cfg.tcbs);
        } else if (key == "EVENT") {
            cfg.events = cnf_hex(value, cfg.events);
        } else if (key == "STACK") {
            cfg.stack = cnf_hex(value, cfg.stack);
        }
    }
    // The kernel heap at 0xE000-0xFFFF holds both tables.
    if (cfg.tcbs < 1) cfg.tcbs = 1;
    if (cfg.tcbs > kBundledTcbMax) cfg.tcbs = kBundledTcbMax;
    if (cfg.events > kBundledEvcbMax) cfg.events = kBundledEvcbMax;
}

std::optional<Kestrivel::PS1Executable> read_disc_exe(BootConfig& cfg, std::string& error) {
    PS1::ISOReader reader;
    if (!reader.Open(s_boot_disc)) {
        error = std::string("cannot open the disc image ") + s_boot_disc;
        return std::nullopt;
    }
    std::vector<uint8_t> cnf(2048);
    const uint64_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size() - 1);
    parse_system_cnf(std::string(reinterpret_cast<const char*>(cnf.data()), size_t(got)), cfg);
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
    BootConfig cfg;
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
    const Kestrivel::PS1ExeHeader& h = exe->header;
    const uint32_t load = h.load_address(), size = uint32_t(exe->program.size());
    if ((load & 3) || !is_ram(load) || uint64_t(phys_of(load)) + size > g_psx_ram_size) {
        char msg[128];
        snprintf(msg, sizeof msg, "load range 0x%08X+0x%X does not fit in guest RAM", load, size);
        fail_boot(msg);
        return 0;
    }

    // Table of tables: (base, size in bytes) pairs.
    const uint32_t tcb_bytes = cfg.tcbs * kTcbSize, evcb_bytes = cfg.events * 28;
    const uint32_t evcb_table = kBundledTcbTable + tcb_bytes;
    const uint32_t tables[][2] = {
        {kBundledExcb, 0x20}, {kBundledPcb, 4}, {kBundledTcbTable, tcb_bytes}, {0, 0}, {evcb_table, evcb_bytes}};
    for (uint32_t i = 0; i < 5; ++i) {
        psx_host_write_word(0x80000100u + 8 * i, tables[i][0]);
        psx_host_write_word(0x80000104u + 8 * i, tables[i][1]);
    }
    for (uint32_t a = kBundledExcb; a < evcb_table + evcb_bytes; a += 4) psx_host_write_word(a, 0);
    for (uint32_t i = 0; i < cfg.tcbs; ++i)
        psx_host_write_word(kBundledTcbTable + i * kTcbSize, i == 0 ? kTcbStatusLive : kTcbStatusFree);
    psx_host_write_word(kBundledTcbTable + 4, 0x1000);
    psx_host_write_word(kBundledPcb, kBundledTcbTable);
    psx_host_write_word(0x80000060u, 2);  // RAM size in MiB
    psx_host_write_word(0x80000068u, 0xFF);

    // Vector stub LUI/ADDIU/JR k0 to the handler marker; its target lies outside RAM, so a BREAK
    // never enters it and stays fatal.
    const uint32_t hi = (kBundledExceptionHandler + 0x8000u) >> 16, lo = kBundledExceptionHandler & 0xFFFF;
    const uint32_t stub[4] = {0x3C1A0000u | hi, 0x275A0000u | lo, 0x03400008u, 0};
    for (uint32_t i = 0; i < 4; ++i) {
        psx_host_write_word(0x80000080u + 4 * i, stub[i]);
        psx_host_write_word(0x80000000u + 4 * i, stub[i]);
    }

    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        const uint8_t* p = &exe->program[i];
        psx_host_write_word(load + i,
                            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    for (uint32_t i = size & ~3u; i < size; ++i) psx_host_write_byte(load + i, exe->program[i]);
    for (uint32_t i = 0; i < h.bss_size(); ++i) psx_host_write_byte(h.bss_start() + i, 0);
    const uint32_t phys = phys_of(load);
    g_text_image_lo = phys;
    const uint32_t text_end = (phys + size + 0xFFF) & ~0xFFFu;
    if (text_end > g_overlay_region_floor) g_overlay_region_floor = text_end;
    s_text_ref = exe->program;
    dirty_ram_register_text_image(phys, s_text_ref.data(), size);
    dirty_ram_clear_image_baseline();

    for (uint32_t i = 0; i < cfg.arg.size() && i < 128; ++i) psx_host_write_byte(0x80000180u + i, uint8_t(cfg.arg[i]));
    // A disc boot takes SYSTEM.CNF's STACK (default included) over the header's.
    uint32_t sp = h.stack_base() ? h.stack_base() + h.stack_offset() : kBundledDefaultStack;
    if (s_boot_disc[0] && !s_boot_exe[0]) sp = cfg.stack;
    cpu->gpr[28] = h.initial_gp();
    cpu->gpr[29] = cpu->gpr[30] = sp;
    cpu->gpr[4] = 1;
    cpu->gpr[5] = 0;
    cpu->gpr[31] = kBundledExitMarker;
    cpu->cop0[COP0_SR] = (cpu->cop0[COP0_SR] & ~0x00400000u) | 0x401u;
    cpu->pc = h.entry_pc();
    psx_cyc_charge(kBootCycles);
    return 1;
}

void deliver(CPUState* cpu, uint32_t cls, uint32_t spec) {
    cpu->gpr[4] = cls;
    cpu->gpr[5] = spec;
    uint32_t cycles = 0;
    if (bios_hle_event_call(cpu, 7, &cycles) && cycles) psx_cyc_charge(cycles);
}

// The kernel's interrupt chain in short: root-counter and VBlank events with their acknowledge,
// other lines as default-interrupt events. SR is popped by the exception delivery.
__attribute__((noinline)) void host_exception(CPUState* cpu) {
    const uint32_t code = (cpu->cop0[COP0_CAUSE] >> 2) & 31;
    const uint32_t epc = cpu->cop0[COP0_EPC];
    uint32_t saved[32];
    memcpy(saved, cpu->gpr, sizeof saved);
    const uint32_t hi = cpu->hi, lo = cpu->lo;
    if (code == 0) {
        const uint32_t pending = cpu->read_word(kIStat) & cpu->read_word(kIMask) & 0x7FF;
        uint32_t ack = 0;
        if (pending & 1) {
            deliver(cpu, 0xF2000003u, 2);
            ack |= 1;
        }
        for (uint32_t t = 0; t < 3; ++t)
            if (pending & (0x10u << t)) {
                deliver(cpu, 0xF2000000u + t, 2);
                ack |= 0x10u << t;
            }
        static const uint32_t kDefIntClass[11] = {0xF0000001u, 0xF0000002u, 0xF0000003u, 0xF0000004u,
                                                  0xF0000005u, 0xF0000006u, 0xF0000006u, 0xF0000008u,
                                                  0xF0000008u, 0xF0000009u, 0xF000000Au};
        for (uint32_t n = 0; n < 11; ++n)
            if (pending & (1u << n)) deliver(cpu, kDefIntClass[n], 0x1000);
        if (ack) cpu->write_word(kIStat, ~ack);
        memcpy(cpu->gpr, saved, sizeof saved);
        cpu->hi = hi;
        cpu->lo = lo;
        cpu->pc = epc;
    } else if (code == 8) {
        if (saved[4] >= 4) deliver(cpu, 0xF0000010u, 0x4000);
        memcpy(cpu->gpr, saved, sizeof saved);
        cpu->hi = hi;
        cpu->lo = lo;
        const uint32_t sr = cpu->cop0[COP0_SR];
        cpu->cop0[COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        cpu->pc = epc + 4;
    } else {
        char msg[128];
        snprintf(msg, sizeof msg, "host kernel: unhandled exception cause %u at EPC=0x%08X BadVaddr=0x%08X", code, epc,
                 cpu->cop0[COP0_BADVADDR]);
        trap_crash(msg);
    }
    psx_cyc_charge(kHandlerCycles);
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
        if (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) {
            if (bios_hle_dispatch(cpu, phys, 0))
                pc = cpu->gpr[31];
            else
                pc = psx_host_kernel_call(cpu, phys, cpu->gpr[9]);
            continue;
        }
        if (phys == phys_of(kBundledExceptionHandler) || phys == phys_of(kBundledBevVector)) {
            host_exception(cpu);
            return;
        }
        if (phys == phys_of(kBundledExitMarker) || phys == phys_of(kBundledThreadExitMarker)) {
            // The boot EXE's return ends the run: no thread is resumed after it.
            if (phys == phys_of(kBundledExitMarker)) psx_scheduler_set_return_tcb(0);
            cpu->pc = call ? pc : 0;
            return;
        }
        if (pc && is_ram(pc) && dirty_ram_dispatch(cpu, pc, call ? return_pc : kBundledExitMarker)) {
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
    ++g_psx_dispatch_depth;
    run_loop(cpu, pc, 0, 0);
    --g_psx_dispatch_depth;
}

uint32_t bundled_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    ++g_psx_dispatch_depth;
    run_loop(cpu, pc, return_pc, 1);
    --g_psx_dispatch_depth;
    return cpu->gpr[2];
}

int bundled_is_entry(uint32_t addr) {
    const uint32_t p = phys_of(addr);
    return p == 0xA0 || p == 0xB0 || p == 0xC0 || p == phys_of(kBundledBootPc) ||
                   p == phys_of(kBundledExceptionHandler) || p == phys_of(kBundledBevVector)
               ? 1
               : 0;
}
}  // namespace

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

extern const PsxBiosBackend* const psx_bios_builtin_registry[] = {&psx_bundled_backend};
extern const uint32_t psx_bios_builtin_registry_count = 1;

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
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kBundledBiosSize; i += 4)
        sum +=
            uint32_t(file[i]) | uint32_t(file[i + 1]) << 8 | uint32_t(file[i + 2]) << 16 | uint32_t(file[i + 3]) << 24;
    uint8_t digest[32];
    psx_sha256_compute(file, kBundledBiosSize, digest);
    for (int i = 0; i < 32; ++i) snprintf(s_sha256 + 2 * i, 3, "%02x", digest[i]);
    psx_bundled_image.crc32 = crc32_compute(file, kBundledBiosSize);
    psx_bundled_image.image_wordsum = sum;
    psx_bundled_image.size = kBundledBiosSize;
    return 1;
}
