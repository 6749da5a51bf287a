// Our guest programs through psx-boot, the real machine, headless: guest cycles, host seconds and
// the multiple of the console's real time (33.8688 MHz). One run of the program is one iteration;
// the host time is the child's wall time from start to exit, so it includes the boot.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "psx/checksum.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

struct Boot {
    bool ok = false;
    unsigned long long cycles = 0;
    std::vector<uint32_t> results;
    std::string output;
};

// console: the console's measured timing, the default; otherwise the runtime's own (PSX_CONSOLE_TIMING=0).
Boot boot(const char* exe, bool console, double* wall_s, double* cpu_s) {
    platform::ProcessOptions opt;
    // On top of the parent's environment, so the choice is set either way.
    opt.env = {"PSX_FORCE_INTERP=1", console ? "PSX_CONSOLE_TIMING=1" : "PSX_CONSOLE_TIMING=0"};
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    const platform::ProcessResult p = platform::run_process({PSX_BOOT_PATH, exe}, opt);
    *wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    *cpu_s = secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) - secs(before.ru_stime);

    Boot b;
    b.output = p.started ? p.output : p.error;
    int scheduler = -1;
    unsigned status = 0, count = 0;
    const size_t run = b.output.find("scheduler=");
    const size_t mailbox = b.output.find("mailbox magic=");
    if (!p.started || p.exit_code != 0 || run == std::string::npos || mailbox == std::string::npos) return b;
    if (std::sscanf(b.output.c_str() + run, "scheduler=%d cycles=%llu", &scheduler, &b.cycles) != 2) return b;
    if (std::sscanf(b.output.c_str() + mailbox, "mailbox magic=%*x status=%u retval=%*d count=%u", &status, &count) !=
        2)
        return b;
    for (size_t at = b.output.find("result["); at != std::string::npos; at = b.output.find("result[", at + 1)) {
        unsigned value = 0;
        if (std::sscanf(b.output.c_str() + at, "result[%*u]=0x%X", &value) == 1) b.results.push_back(value);
    }
    b.ok = scheduler == 0 && status == 1 && b.results.size() == count;
    return b;
}

// What the CRC program must report: the CRC-32 of 200 copies of its 64 KiB buffer.
uint32_t expected_crc() {
    std::vector<uint8_t> buf(65536);
    for (uint32_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 7u + (i >> 8));
    uint32_t crc = 0xFFFFFFFFu;
    for (int pass = 0; pass < 200; ++pass) crc = crc32_update(crc, buf.data(), buf.size());
    return ~crc;
}

void run_guest(benchmark::State& state, const char* exe, bool (*check)(const std::vector<uint32_t>&), bool console) {
    for (auto _ : state) {
        double wall = 0, cpu = 0;
        const Boot b = boot(exe, console, &wall, &cpu);
        if (!b.ok || !check(b.results)) {
            state.SkipWithError(("the program did not run to its expected result:\n" + b.output).c_str());
            break;
        }
        state.SetIterationTime(wall);
        state.counters["guest_cycles"] = benchmark::Counter(double(b.cycles), benchmark::Counter::kAvgIterations);
        state.counters["host_s"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
        state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
        state.counters["x_realtime"] =
            benchmark::Counter(double(b.cycles) / kConsoleHz / wall, benchmark::Counter::kAvgIterations);
    }
}

bool crc_ok(const std::vector<uint32_t>& r) { return r.size() == 1 && r[0] == expected_crc(); }
// The scene's own test checks the picture; here the run only has to finish with its hash.
bool scene_ok(const std::vector<uint32_t>& r) { return !r.empty(); }

}  // namespace

#define KESTRIVEL_GUEST_BENCH(name, exe, check, console) \
    BENCHMARK_CAPTURE(run_guest, name, exe, check, console)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
KESTRIVEL_GUEST_BENCH(crc32_64KiB_x200, CRC_LOOP_EXE, crc_ok, false);
KESTRIVEL_GUEST_BENCH(gpu_blend_x3000, GPU_REDRAW_EXE, scene_ok, false);
// The same programs on the console's timing: the GPU's drawing and DMA take guest time there.
KESTRIVEL_GUEST_BENCH(crc32_64KiB_x200_console, CRC_LOOP_EXE, crc_ok, true);
KESTRIVEL_GUEST_BENCH(gpu_blend_x3000_console, GPU_REDRAW_EXE, scene_ok, true);
