// The interpreter in-process on a fixed instruction mix (bench/guest/insn_mix.S), loaded and run
// by psx_run_exe on the real core and devices: host nanoseconds per guest instruction, guest
// cycles and the multiple of the console's real time (33.8688 MHz).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "psx/guest_runner.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

void BM_InterpreterInstructionMix(benchmark::State& state) {
    // The interpreter refuses a program's own code without this switch, read once per process.
    setenv("PSX_FORCE_INTERP", "1", 1);
    uint64_t cycles = 0, insns = 0;
    double seconds = 0;
    for (auto _ : state) {
        PsxRunResult r;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const bool ran = psx_run_exe(INSN_MIX_EXE, &r, error);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ran || r.failed || r.mailbox_status != 1 || r.mailbox_count != 3) {
            state.SkipWithError(("the instruction mix did not run: " + error).c_str());
            return;
        }
        cycles += r.cycles;
        insns += uint64_t(r.results[0]) * r.results[1];
    }
    if (!insns || seconds <= 0) return;
    const double n = double(state.iterations());
    state.counters["guest_cycles"] = double(cycles) / n;
    state.counters["guest_insns"] = double(insns) / n;
    state.counters["ns_per_insn"] = seconds * 1e9 / double(insns);
    state.counters["x_realtime"] = double(cycles) / kConsoleHz / seconds;
}
BENCHMARK(BM_InterpreterInstructionMix)->Unit(benchmark::kMillisecond);

}  // namespace
