// The root-counter calls: init_timer, get_timer, enable/disable_timer_irq and restart_timer.
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

constexpr uint32_t kIMask = 0x1F801074u;

uint32_t counter_reg(uint32_t t, uint32_t reg) { return 0x1F801100u + 0x10 * t + reg; }

// I_MASK bit of counter t; t = 3 is VBlank.
uint32_t irq_bit(uint32_t t) { return t == 3 ? 1u : 0x10u << t; }

// Programs pass the counter as an event class spec (0xF2000000 + t, the class in the top bits):
// the kernel takes the low 16 bits.
uint32_t counter_arg(CPUState* cpu) { return arg(cpu, 0) & 0xFFFF; }
}  // namespace

uint32_t k_init_timer(CPUState* cpu) {
    const uint32_t t = counter_arg(cpu), reload = arg(cpu, 1), flags = arg(cpu, 2);
    if (t > 2) return 0;
    wr32(cpu, counter_reg(t, 4), 0);
    wr32(cpu, counter_reg(t, 8), reload & 0xFFFF);
    uint32_t mode = (flags & 0x10) ? 0x49 : 0x48;
    if (!(flags & 1)) mode |= 0x100;
    if (flags & 0x1000) mode |= 0x10;
    wr32(cpu, counter_reg(t, 4), mode);
    return 1;
}

uint32_t k_get_timer(CPUState* cpu) {
    const uint32_t t = counter_arg(cpu);
    return t > 2 ? 0 : rd32(cpu, counter_reg(t, 0)) & 0xFFFF;
}

uint32_t k_enable_timer_irq(CPUState* cpu) {
    const uint32_t t = counter_arg(cpu);
    if (t > 3) return 0;
    wr32(cpu, kIMask, rd32(cpu, kIMask) | irq_bit(t));
    return t == 3 ? 0 : 1;
}

uint32_t k_disable_timer_irq(CPUState* cpu) {
    const uint32_t t = counter_arg(cpu);
    if (t > 3) return 0;
    wr32(cpu, kIMask, rd32(cpu, kIMask) & ~irq_bit(t));
    return 1;
}

uint32_t k_restart_timer(CPUState* cpu) {
    const uint32_t t = counter_arg(cpu);
    if (t > 2) return 0;
    wr32(cpu, counter_reg(t, 0), 0);
    return 1;
}

}  // namespace kernel
