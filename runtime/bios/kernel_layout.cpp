// The kernel's low RAM as the console's boot leaves it: the exception stub and vector, the A/B/C
// call stubs and tables, the code games read or patch (C(06h), B(5Bh), GetConf), the table of
// tables with its control blocks, the default priority-chain elements, and SetConf/GetConf.
#include <cstring>

#include "psx/bios_bundled.h"
#include "psx/debug_hooks.h"
#include "psx/guest_scheduler.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

// R3000 encodings of the few instructions the kernel's guest code uses.
enum Reg : uint32_t { kZero = 0, kAt = 1, kV0 = 2, kV1 = 3, kT0 = 8, kT1 = 9, kT2 = 10, kK0 = 26, kRa = 31 };
constexpr uint32_t kNop = 0;
uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000u | rt << 16 | (imm & 0xFFFF); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return 0x34000000u | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return 0x24000000u | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t lw(uint32_t rt, uint32_t off, uint32_t base) { return 0x8C000000u | base << 21 | rt << 16 | (off & 0xFFFF); }
uint32_t sw(uint32_t rt, uint32_t off, uint32_t base) { return 0xAC000000u | base << 21 | rt << 16 | (off & 0xFFFF); }
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return rt << 16 | rd << 11 | sa << 6; }
uint32_t jr(uint32_t rs) { return rs << 21 | 8; }
uint32_t j(uint32_t target) { return 0x08000000u | ((target >> 2) & 0x03FFFFFFu); }
uint32_t mfc0(uint32_t rt, uint32_t rd) { return 0x40000000u | rt << 16 | rd << 11; }

void put(CPUState* cpu, uint32_t addr, uint32_t w) { wr32(cpu, addr, w); }
void put_code(CPUState* cpu, uint32_t addr, const uint32_t* words, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) put(cpu, addr + 4 * i, words[i]);
}
void zero(CPUState* cpu, uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; a += 4) put(cpu, a, 0);
}

// A far jump through a register the caller may lose: t2 for calls, k0 inside the exception path.
void far_jump(CPUState* cpu, uint32_t at, uint32_t reg, uint32_t target) {
    const uint32_t code[4] = {lui(reg, target >> 16), ori(reg, reg, target), jr(reg), kNop};
    put_code(cpu, at, code, 4);
}

// The words at 0x00 and 0x80: lui k0 / addiu k0 to C(06h) / jr k0. The copy at 0 has its first
// word replaced, as programs that read through a null pointer expect.
void exception_vector(CPUState* cpu) {
    const uint32_t stub[4] = {lui(kK0, 0), addiu(kK0, kK0, kExceptionHandler), jr(kK0), kNop};
    put_code(cpu, 0x80, stub, 4);
    put_code(cpu, 0x00, stub, 4);
    put(cpu, 0x00, 3);
}

// 0xA0/0xB0/0xC0 jump into a routine that loads the table entry t1 and jumps there.
void call_stubs(CPUState* cpu) {
    const uint32_t stubs[3] = {0xA0, 0xB0, 0xC0}, routines[3] = {kDispatchA, kDispatchB, kDispatchC},
                   tables[3] = {kATable, kBTable, kCTable};
    for (int i = 0; i < 3; ++i) {
        const uint32_t stub[4] = {j(routines[i]), kNop, kNop, kNop};
        put_code(cpu, stubs[i], stub, 4);
        const uint32_t routine[5] = {sll(kT2, kT1, 2), lw(kT2, tables[i], kT2), kNop, jr(kT2), kNop};
        put_code(cpu, routines[i], routine, 5);
    }
}

// C(06h): the entry sequence games expect at +0x00..+0x37 (k0 = current TCB's register area;
// r1, r2, r3 and ra saved there; v0 = CAUSE), then the host's exception body. +0x70/+0x74 carry
// the immediates of a harmless address and +0x80..+0x8F four NOPs, the places games patch.
void exception_handler(CPUState* cpu) {
    zero(cpu, kExceptionHandler, kExceptionHandler + 0x100);
    const uint32_t entry[14] = {kNop,
                                kNop,
                                lui(kK0, 0),
                                lw(kK0, kTotPcb, kK0),
                                kNop,
                                lw(kK0, 0, kK0),
                                kNop,
                                addiu(kK0, kK0, 8),
                                sw(kAt, 4, kK0),
                                sw(kV0, 8, kK0),
                                sw(kV1, 0xC, kK0),
                                sw(kRa, 0x7C, kK0),
                                mfc0(kV0, 13),
                                kNop};
    put_code(cpu, kExceptionHandler, entry, 14);
    far_jump(cpu, kExceptionHandler + 0x38, kK0, internal_trap(kTrapExceptionBody));
    put(cpu, kExceptionHandler + 0x70, lui(kK0, kCardIrqScratch >> 16));
    put(cpu, kExceptionHandler + 0x74, addiu(kK0, kK0, kCardIrqScratch));
}

void tables(CPUState* cpu) {
    for (uint32_t n = 0; n < kATableSize; ++n) put(cpu, kATable + 4 * n, call_trap(0xA0, n));
    for (uint32_t n = 0; n < kCTableSize; ++n) put(cpu, kCTable + 4 * n, call_trap(0xC0, n));
    for (uint32_t n = 0; n < 0x80; ++n) put(cpu, kBTable + 4 * n, call_trap(0xB0, n));
    // Entries whose code games read or patch point at guest code of ours.
    put(cpu, kATable + 4 * 0x9D, kGetConfCode);
    put(cpu, kBTable + 4 * 0x5B, kClearPadCode);
    put(cpu, kCTable + 4 * 0x06, kExceptionHandler);
    // GetConf starts with the lui + load of the configuration words, which some games decode.
    const uint32_t getconf[2] = {lui(kT0, kConfWords >> 16), lw(kT1, kConfWords, kT0)};
    put_code(cpu, kGetConfCode, getconf, 2);
    far_jump(cpu, kGetConfCode + 8, kT2, call_trap(0xA0, 0x9D));
    zero(cpu, kClearPadCode, kFcbTable);
    far_jump(cpu, kClearPadCode, kT2, call_trap(0xB0, 0x5B));
}

void default_exit_record(CPUState* cpu) {
    zero(cpu, kDefaultExitRecord, kDefaultExitRecord + 0x30);
    put(cpu, kDefaultExitRecord, call_trap(0xB0, 0x17));
    put(cpu, kDefaultExitRecord + 4, kExceptionStackTop - 4);
    put(cpu, kExitRecordPtr, kDefaultExitRecord);
}

// Device control blocks: the short names, sector sizes and long names of the three devices.
void device_blocks(CPUState* cpu) {
    zero(cpu, kDcbTable, kDcbTable + kDcbCount * kDcbSize);
    zero(cpu, kFcbTable, kFcbTable + kFcbCount * kFcbBytes);
    struct Dev {
        const char* name;
        uint32_t flags, sector;
        const char* desc;
    };
    static const Dev devs[3] = {
        {"tty", 3, 1, "CONSOLE"}, {"cdrom", 0x14, 0x800, "CD-ROM"}, {"bu", 0x14, 0x80, "MEMORY CARD"}};
    // The names live in the scratch after the DCBs' last slot.
    uint32_t text = kDcbTable + kDcbCount * kDcbSize - 0x40;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t dcb = kDcbTable + i * kDcbSize;
        const uint32_t name = text;
        for (const char* p = devs[i].name;; ++p, ++text) {
            wr8(cpu, text, uint8_t(*p));
            if (!*p) break;
        }
        ++text;
        const uint32_t desc = text;
        for (const char* p = devs[i].desc;; ++p, ++text) {
            wr8(cpu, text, uint8_t(*p));
            if (!*p) break;
        }
        ++text;
        put(cpu, dcb, name);
        put(cpu, dcb + 4, devs[i].flags);
        put(cpu, dcb + 8, devs[i].sector);
        put(cpu, dcb + 0xC, desc);
    }
}

void set_tot(CPUState* cpu, uint32_t slot, uint32_t base, uint32_t size) {
    put(cpu, slot, base);
    put(cpu, slot + 4, size);
}
}  // namespace

uint32_t element_address(InternalTrap element) { return kElements + 16 * (uint32_t(element) - kTrapSyscallElement); }

void layout_remake_blocks(CPUState* cpu, const Conf& conf) {
    const uint32_t tcb_bytes = conf.tcbs * kTcbSize, evcb_bytes = conf.events * kEvcbSize;
    const uint32_t evcb_table = kBundledTcbTable + tcb_bytes;
    set_tot(cpu, kTotExcb, kBundledExcb, 0x20);
    set_tot(cpu, kTotPcb, kBundledPcb, 4);
    set_tot(cpu, kTotTcb, kBundledTcbTable, tcb_bytes);
    set_tot(cpu, 0x118, 0, 0);
    set_tot(cpu, kTotEvcb, evcb_table, evcb_bytes);
    set_tot(cpu, 0x128, 0, 0);
    set_tot(cpu, 0x130, 0, 0);
    set_tot(cpu, 0x138, 0, 0);
    set_tot(cpu, kTotFcb, kFcbTable, kFcbCount * kFcbBytes);
    set_tot(cpu, 0x148, 0, 0);
    set_tot(cpu, kTotDcb, kDcbTable, kDcbCount * kDcbSize);
    // Thread memory is zeroed so a new thread starts with SR 0, as the console leaves it.
    for (uint32_t a = (kBundledExcb & 0x1FFFFFFFu); a < (evcb_table & 0x1FFFFFFFu) + evcb_bytes; a += 4) put(cpu, a, 0);
    for (uint32_t i = 0; i < conf.tcbs; ++i)
        put(cpu, kBundledTcbTable + i * kTcbSize, i == 0 ? kTcbStatusLive : kTcbStatusFree);
    put(cpu, kBundledTcbTable + 4, 0x1000);
    put(cpu, kBundledPcb, kBundledTcbTable);
    put(cpu, kConfWords, conf.events);
    put(cpu, kConfWords + 4, conf.tcbs);
    put(cpu, kConfWords + 8, conf.stack);
    // The default elements, head first within each priority as the console queues them.
    zero(cpu, kElements, kElements + 0x100);
    for (uint32_t t = kTrapSyscallElement; t <= kTrapCdElement; ++t)
        put(cpu, element_address(InternalTrap(t)) + 8, internal_trap(InternalTrap(t)));
    enqueue_element(cpu, 0, element_address(kTrapSyscallElement));
    enqueue_element(cpu, 0, element_address(kTrapCdElement));
    enqueue_element(cpu, 1, element_address(kTrapTimer0Element));
    enqueue_element(cpu, 1, element_address(kTrapTimer1Element));
    enqueue_element(cpu, 1, element_address(kTrapTimer2Element));
    enqueue_element(cpu, 1, element_address(kTrapVBlankElement));
    enqueue_element(cpu, 3, element_address(kTrapDefIntElement));
    default_exit_record(cpu);
    // The rest of the kernel heap serves alloc_kernel_memory.
    heap_kernel_init(cpu, ((evcb_table & 0x1FFFFFFFu) + evcb_bytes + 0xF) & ~0xFu);
}

void layout_build(CPUState* cpu, const Conf& conf) {
    exceptions_reset();
    zero(cpu, 0, 0x1000);
    exception_vector(cpu);
    put(cpu, 0x60, 2);  // RAM size in MiB
    put(cpu, 0x64, 0);
    put(cpu, 0x68, 0xFF);
    call_stubs(cpu);
    tables(cpu);
    exception_handler(cpu);
    zero(cpu, kExceptionStack, kExceptionStackTop);
    device_blocks(cpu);
    layout_remake_blocks(cpu, conf);
}

void boot_kernel(CPUState* cpu, const Conf& conf) {
    g_debug_hooks.bioscall_set_namer(call_name);
    layout_build(cpu, conf);
    pads_reset();
    cards_reset();
    files_reset(cpu);
    cdrom_files_reset();
    exec_reset();
    layout_hardware_handoff(cpu);
}

bool stub_intact(CPUState* cpu, uint32_t stub) {
    const uint32_t routine = stub == 0xA0 ? kDispatchA : stub == 0xB0 ? kDispatchB : kDispatchC;
    return rd32(cpu, stub) == j(routine) && rd32(cpu, stub + 4) == 0 && rd32(cpu, stub + 8) == 0 &&
           rd32(cpu, stub + 12) == 0;
}

Conf layout_conf(CPUState* cpu) {
    return Conf{rd32(cpu, kConfWords + 4), rd32(cpu, kConfWords), rd32(cpu, kConfWords + 8)};
}

// 1F801020 takes the COM delay the boot's last CD-ROM read leaves; which of its documented values
// belongs to which stage of the boot is not known.
void layout_hardware_handoff(CPUState* cpu) {
    static const uint32_t kMemCtrl[][2] = {
        {0x1F801000u, 0x1F000000u}, {0x1F801004u, 0x1F802000u}, {0x1F801008u, 0x0013243Fu}, {0x1F80100Cu, 0x00003022u},
        {0x1F801010u, 0x0013243Fu}, {0x1F801014u, 0x200931E1u}, {0x1F801018u, 0x00020943u}, {0x1F80101Cu, 0x00070777u},
        {0x1F801020u, 0x0000132Cu}, {0x1F801060u, 0x00000B88u}, {0xFFFE0130u, 0x0001E988u}};
    for (const auto& r : kMemCtrl) wr32(cpu, r[0], r[1]);
    wr32(cpu, 0x1F8010F0u, 0x07654321u | 0x8000u);    // DPCR: reset priorities, CD-ROM DMA on
    wr32(cpu, 0x1F8010F4u, (1u << 23) | (1u << 19));  // DICR: master and CD-ROM DMA interrupt enables
}

uint32_t k_set_conf(CPUState* cpu) {
    Conf c{arg(cpu, 1), arg(cpu, 0), arg(cpu, 2)};
    if (c.tcbs < 1) c.tcbs = 1;
    if (c.tcbs > kBundledTcbMax) c.tcbs = kBundledTcbMax;
    if (c.events > kBundledEvcbMax) c.events = kBundledEvcbMax;
    layout_remake_blocks(cpu, c);
    return 0;
}

uint32_t k_get_conf(CPUState* cpu) {
    const Conf c = layout_conf(cpu);
    const uint32_t out[3] = {c.events, c.tcbs, c.stack};
    for (uint32_t i = 0; i < 3; ++i)
        if (arg(cpu, i)) wr32(cpu, arg(cpu, i), out[i]);
    return 0;
}

uint32_t k_get_c0_table(CPUState*) { return kCTable; }
uint32_t k_get_b0_table(CPUState*) { return kBTable; }

}  // namespace kernel
