// psx-boot: boots a PS-X EXE (or a disc image's boot executable) headless through the bundled BIOS backend (reset
// vector, host boot, host kernel), the way start-up hands control to the guest, then prints the result mailbox.
// With --cards DIR the two memory cards are DIR/card1.mcd and DIR/card2.mcd. PSX_GCP_PERIOD set
// installs the guest cycle profiler's sampler, as the game program always has it. With idle skip or
// the poll pass on (PSX_IDLE_SKIP=1, PSX_POLL_PASS) a last line counts the skips and the cycles they passed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/gpu.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/machine.h"
#include "psx/memcard.h"
#include "psx/memory.h"
#include "psx/switches.h"
#include "psx/traps.h"

namespace {
CPUState s_cpu;

int env_flag(const char* name, int fallback) {
    const char* v = getenv(name);
    return (v && *v) ? (v[0] != '0') : fallback;
}

std::string image_beside_program() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return kBundledBiosFileName;
    self[n] = 0;
    std::string dir(self);
    const size_t slash = dir.rfind('/');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/" + kBundledBiosFileName;
}
// Ctrl+C or SIGTERM end the run at the next VBlank, through the normal exit.
void stop_poll() {
    if (const char* name = psx_crash_trace_stop_signal_name()) {
        platform::log_notice("%s received, exiting", name);
        std::exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::log_init();
    psx_switches_load();
    const char* cards = nullptr;
    if (argc >= 3 && !strcmp(argv[1], "--cards")) {
        cards = argv[2];
        argv += 2;
        argc -= 2;
    }
    const bool disc = argc == 3 && !strcmp(argv[1], "--disc");
    if ((argc != 2 && !disc) || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
        fprintf(stderr, "usage: psx-boot [--cards DIR] PROGRAM.EXE | psx-boot [--cards DIR] --disc IMAGE\n");
        return argc == 2 ? 0 : 1;
    }
    const char* source = argv[argc - 1];
    psx_crash_trace_install_handlers();
    debug_hooks_install();
    psx_bios_registry_seed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
    const std::string bios = image_beside_program();
    char err[512];
    if (!psx_bundled_bios_prepare(bios.c_str(), err, sizeof err)) {
        platform::log_error("%s", err);
        return 1;
    }
    psx_cycles_reset_for_boot();
    if (getenv("PSX_GCP_PERIOD")) guest_cycle_profile_install();
    // The machine a game session brings up, so a program meets real hardware.
    PsxMachineConfig machine;
    machine.bios_path = bios.c_str();
    machine.disc_path = disc ? source : nullptr;
    psx_machine_bring_up(machine);
    if (cards) {
        const MemcardSlotConfig both[2] = {{nullptr, 1}, {nullptr, 1}};
        psx_machine_insert_cards(cards, both);
    }
    CPUState* cpu = &s_cpu;
    psx_cpu_state_init(cpu);

    const PsxBiosBackend* backend = psx_bios_bundled();
    if (!backend || !psx_bios_activate(backend)) {
        platform::log_error("no bundled BIOS backend in this build");
        return 1;
    }
    if (disc)
        psx_bundled_set_boot_disc(source);
    else
        psx_bundled_set_boot_exe(source);

    // HLE plan: activation switched the tiers off; configure them again as start-up does.
    PsxBiosHlePlanIn in{};
    in.hle_requested = uint32_t(env_flag("PSX_BIOS_HLE", 1));
    in.keep_intro = uint32_t(env_flag("PSX_BIOS_HLE_KEEP_INTRO", 0));
    in.deliver_anchor = psx_bios_image.deliver_event_ret != 0;
    in.shell_anchor = psx_bios_image.shell_entry_phys != 0;
    in.title_allows_skip = 1;
    PsxBiosHlePlanOut plan{};
    psx_bios_hle_plan(&plan, &in);
    const char* id = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    if (plan.hle_unavailable)
        platform::log_notice(
            "bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE", id);
    if (plan.boot_skip_unavailable)
        platform::log_notice("BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro", id);
    psx_bios_hle_configure(int(plan.hle_on), int(plan.boot_skip_on));
    platform::log_notice("bios_backend=%s  bios_boot=%s  image=%s", psx_bios_hle_backend_name(),
                         psx_bios_hle_boot_name(), id);

    cpu->pc = kBundledBootPc;
    cpu->cop0[COP0_SR] = 0x00400000u;
    memory_set_sr_ptr(&cpu->cop0[COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[COP0_CAUSE]);
    printf("kestrivel runtime: executing from PC=0x%08X\n", cpu->pc);
    platform::log_notice("thread scheduler = %s (PSX_HLE_SCHEDULER)",
                         psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    fflush(stdout);

    gpu_set_vblank_callback(stop_poll);
    psx_crash_trace_poll_stop_signals();
    const int result = psx_scheduler_run(cpu);
    if (psx_bundled_boot_failed()) {
        platform::log_error("%s: %s", source, psx_bundled_boot_error());
        return 1;
    }
    if (cards) memcard_flush_all();
    printf("kestrivel runtime: execution completed, PC=0x%08X\n", cpu->pc);
    printf("scheduler=%d cycles=%llu pc0_reason=%u\n", result, static_cast<unsigned long long>(psx_get_cycle_count()),
           g_pc0_reason);
    const uint32_t mb = 0x800F0000u;
    const uint32_t count = cpu->read_word(mb + 12);
    printf("mailbox magic=0x%08X status=%u retval=%d count=%u\n", cpu->read_word(mb), cpu->read_word(mb + 4),
           static_cast<int>(cpu->read_word(mb + 8)), count);
    for (uint32_t i = 0; i < count && i < 252; ++i) printf("result[%u]=0x%08X\n", i, cpu->read_word(mb + 16 + 4 * i));
    if (psx_idle_note_reach())
        printf("idle_skip count=%llu cycles=%llu\n", static_cast<unsigned long long>(g_idle_skip_count),
               static_cast<unsigned long long>(g_idle_skip_cycles));
    if (psx_idle_note_reach() == 1)
        printf("ram_wait count=%llu cycles=%llu\n", static_cast<unsigned long long>(g_ram_wait_count),
               static_cast<unsigned long long>(g_ram_wait_cycles));
    fflush(stdout);
    return result;
}
