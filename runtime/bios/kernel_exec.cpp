// Loading and running executables through the kernel: LoadTest, Load, Exec, LoadExec and the
// warm reboot _boot, over PS-X EXE files on the mounted disc.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "psx/bios_bundled.h"
#include "psx/guest_scheduler.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

constexpr uint32_t kHeaderBytes = 0x800;
constexpr uint32_t kLoadExecHeader = 0x0D40;  // the header buffer LoadExec uses, in C(06h)'s spare tail
constexpr uint32_t kMaxExecDepth = 8;

// Header buffer fields (the EXE header from offset 0x10).
enum : uint32_t {
    kHbPc = 0x00,
    kHbGp = 0x04,
    kHbText = 0x08,
    kHbTextSize = 0x0C,
    kHbBss = 0x18,
    kHbBssSize = 0x1C,
    kHbStack = 0x20,
    kHbStackSize = 0x24,
    kHbSaved = 0x28
};

struct ExecFrame {
    uint32_t hb, from_load_exec;
};
ExecFrame s_execs[kMaxExecDepth];
uint32_t s_exec_depth = 0;

// The file's header words 0x10-0x4B into hb; its first sector and size for the body.
bool load_test(CPUState* cpu, uint32_t name_addr, uint32_t hb, uint32_t* lba) {
    char name[128];
    uint32_t size = 0;
    if (!read_string(cpu, name_addr, name, sizeof name)) return false;
    const char* colon = strchr(name, ':');
    if (colon && strncmp(name, "cdrom", 5) != 0) return false;  // executables come from the disc
    if (!cd_find_file(name, lba, &size) || size < kHeaderBytes) return false;
    uint8_t header[kHeaderBytes];
    if (!cd_read_host(*lba, 0, header, kHeaderBytes)) return false;
    if (memcmp(header, "PS-X EXE", 8) != 0) return false;
    write_bytes(cpu, hb, header + 0x10, 0x3C);
    return true;
}

bool load(CPUState* cpu, uint32_t name_addr, uint32_t hb) {
    uint32_t lba = 0;
    if (!load_test(cpu, name_addr, hb, &lba)) return false;
    const uint32_t text = rd32(cpu, hb + kHbText), size = rd32(cpu, hb + kHbTextSize);
    if (size > 0x00800000u || !cd_read_bytes(cpu, lba, kHeaderBytes, text, size)) return false;
    flush_cache();
    return true;
}

// Saves the caller's ra, sp, fp, gp and s0 in hb+0x28 (their order there is our choice), zeroes
// the BSS, sets up the stack and gp, and continues at the program's entry.
void exec(CPUState* cpu, uint32_t hb, uint32_t p1, uint32_t p2, uint32_t from_load_exec) {
    const uint32_t saved[5] = {cpu->gpr[31], cpu->gpr[29], cpu->gpr[30], cpu->gpr[28], cpu->gpr[16]};
    for (uint32_t i = 0; i < 5; ++i) wr32(cpu, hb + kHbSaved + 4 * i, saved[i]);
    const uint32_t bss = rd32(cpu, hb + kHbBss), bss_size = rd32(cpu, hb + kHbBssSize);
    for (uint32_t a = bss & ~3u; bss_size && a < bss + bss_size; a += 4) wr32(cpu, a, 0);
    const uint32_t stack = rd32(cpu, hb + kHbStack);
    if (stack) cpu->gpr[29] = cpu->gpr[30] = stack + rd32(cpu, hb + kHbStackSize);
    cpu->gpr[28] = rd32(cpu, hb + kHbGp);
    cpu->gpr[4] = p1;
    cpu->gpr[5] = p2;
    cpu->gpr[31] = internal_trap(kTrapExecReturn);
    if (s_exec_depth == kMaxExecDepth) stop_call(cpu, 0xA0, 0x43, "nests executables deeper than this kernel follows");
    s_execs[s_exec_depth++] = ExecFrame{hb, from_load_exec};
    keep_registers();
    set_next_pc(rd32(cpu, hb + kHbPc));
}
}  // namespace

void exec_reset() { s_exec_depth = 0; }

uint32_t exec_returned(CPUState* cpu) {
    if (!s_exec_depth) stop_call(cpu, 0xA0, 0x43, "returned to a program that was never started");
    const ExecFrame f = s_execs[--s_exec_depth];
    if (f.from_load_exec) stop_call(cpu, 0xA0, 0x51, "started a program that returned (the console faults here)");
    cpu->gpr[31] = rd32(cpu, f.hb + kHbSaved);
    cpu->gpr[29] = rd32(cpu, f.hb + kHbSaved + 4);
    cpu->gpr[30] = rd32(cpu, f.hb + kHbSaved + 8);
    cpu->gpr[28] = rd32(cpu, f.hb + kHbSaved + 12);
    cpu->gpr[16] = rd32(cpu, f.hb + kHbSaved + 16);
    cpu->gpr[2] = 1;
    return cpu->gpr[31];
}

uint32_t k_load_test(CPUState* cpu) {
    uint32_t lba = 0;
    return load_test(cpu, arg(cpu, 0), arg(cpu, 1), &lba) ? rd32(cpu, arg(cpu, 1) + kHbPc) : 0;
}

uint32_t k_load(CPUState* cpu) { return load(cpu, arg(cpu, 0), arg(cpu, 1)) ? 1 : 0; }

uint32_t k_exec(CPUState* cpu) {
    exec(cpu, arg(cpu, 0), arg(cpu, 1), arg(cpu, 2), 0);
    return 0;
}

// Replaces the running program: interrupts on, the file loaded, the stack override applied, and
// the new program started from the scheduler's loop so nothing of the old one stays on the host.
uint32_t k_load_exec(CPUState* cpu) {
    const uint32_t base = arg(cpu, 1), offset = arg(cpu, 2);
    if (!load(cpu, arg(cpu, 0), kLoadExecHeader)) {
        char name[128] = "?";
        read_string(cpu, arg(cpu, 0), name, sizeof name);
        char why[200];
        snprintf(why, sizeof why, "cannot load %s (the console hangs here)", name);
        stop_call(cpu, 0xA0, 0x51, why);
    }
    if (base) {
        wr32(cpu, kLoadExecHeader + kHbStack, base);
        wr32(cpu, kLoadExecHeader + kHbStackSize, offset);
    }
    cpu->cop0[COP0_SR] |= 0x401;
    s_exec_depth = 0;
    exec(cpu, kLoadExecHeader, 1, 0, 1);
    const uint32_t pc = rd32(cpu, kLoadExecHeader + kHbPc);
    if (psx_scheduler_can_resume_at(pc)) psx_scheduler_resume_at(pc);
    return 0;
}

// A warm reboot: the boot runs again from the same disc.
uint32_t k_boot(CPUState*) {
    if (psx_scheduler_can_resume_at(kBundledBootPc)) psx_scheduler_resume_at(kBundledBootPc);
    set_next_pc(kBundledBootPc);
    keep_registers();
    return 0;
}

}  // namespace kernel
