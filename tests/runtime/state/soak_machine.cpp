#include "tests/runtime/state/soak_machine.h"

#include <cstring>

#include "psx/memory.h"
#include "psx/state_hooks.h"
#include "tools/mkdisc.h"

namespace soak {

namespace {
Probe s_probe;
int s_calls = 0;
// The guest loops with interrupts off after its mailbox until the host writes "EXIT".
void call_probe(CPUState* cpu, uint32_t hint) {
    ++s_calls;
    if (s_probe) s_probe(cpu, hint);
    uint8_t* ram = memory_get_ram_ptr();
    uint32_t done = 0;
    std::memcpy(&done, ram + 0xF0038u, 4);
    if (done == 0x454E4F44u) std::memcpy(ram + 0xF0400u, "EXIT", 4);
}
void install() {
    g_state_hooks.savestate_poll = call_probe;
    g_psx_savestate_pending = 1;
}
}  // namespace

void run(Run& out, Probe probe) {
    const std::filesystem::path exe = testsupport::guest_exe("state_soak");
    mkdisc::DiscSpec spec;
    spec.files.push_back({"SOAK.EXE", testsupport::read_file(exe)});
    const std::string disc = (out.dir / "soak.iso").string();
    if (!mkdisc::write_disc(spec, disc, out.error)) return;
    const std::string cards = (out.dir / "cards").string();
    std::filesystem::create_directories(cards);
    PsxRunOptions options;
    options.disc_path = disc.c_str();
    options.memcard_dir = cards.c_str();
    // A slot's own path is taken as given, so it names the file inside the temporary folder.
    const std::string card1 = cards + "/card1.mcd";
    options.cards[0] = MemcardSlotConfig{card1.c_str(), 1};
    options.prepare = install;
    s_probe = std::move(probe);
    s_calls = 0;
    out.ok = psx_run_exe(exe.string(), &out.result, out.error, options) && !out.result.failed;
    s_probe = nullptr;
    out.polls = s_calls;
    g_psx_savestate_pending = 0;
    g_state_hooks = psx_state_hooks_defaults();
}

std::vector<uint32_t> mailbox(const PsxRunResult& r) {
    return std::vector<uint32_t>(r.results, r.results + (r.mailbox_count < 252 ? r.mailbox_count : 252));
}

}  // namespace soak
