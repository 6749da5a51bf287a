// A CRC-32 kernel of about 12.4 million guest instructions (bitwise, over 192 KiB of RAM), run
// in-process on the same machine: interpreted, and as shards that shardc translated (plainly and
// in timing mode, whose shards charge cycles as the interpreter does) and gcc or tcc compiled.
// Reports host seconds per run; the result is checked against the host's CRC-32.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "tools/shardc/c_emitter.h"
#include "tools/shardc/function_finder.h"

namespace {

constexpr uint32_t kCode = 0x80100000u, kEnd = 0x80100800u, kBuffer = 0x80110000u, kLength = 0x30000u;

const std::vector<uint32_t> kKernel = {
    0x3C02FFFF,  // lui   v0,0xFFFF
    0x3442FFFF,  // ori   v0,v0,0xFFFF
    0x3C0BEDB8,  // lui   t3,0xEDB8
    0x356B8320,  // ori   t3,t3,0x8320
    0x90880000,  // outer: lbu t0,0(a0)
    0x24840001,  //       addiu a0,a0,1
    0x00481026,  //       xor   v0,v0,t0
    0x24090008,  //       addiu t1,zero,8
    0x304A0001,  // inner: andi t2,v0,1
    0x00021042,  //       srl   v0,v0,1
    0x000A5023,  //       subu  t2,zero,t2
    0x014B5024,  //       and   t2,t2,t3
    0x2529FFFF,  //       addiu t1,t1,-1
    0x1520FFFA,  //       bne   t1,zero,inner
    0x004A1026,  //       xor   v0,v0,t2
    0x24A5FFFF,  //       addiu a1,a1,-1
    0x14A0FFF3,  //       bne   a1,zero,outer
    0x00000000,  //       nop
    0x00401027,  //       nor   v0,v0,zero
    0x03E00008,  //       jr    ra
    0x00000000,  //       nop
};

struct Machine {
    CPUState cpu{};
    uint32_t expected = 0;
    Machine() {
        setenv("PSX_FORCE_INTERP", "1", 1);
        memory_init("/dev/zero");
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_cpu_state_init(&cpu);
        memory_set_sr_ptr(&cpu.cop0[COP0_SR]);
        psx_irq_set_cause_ptr(&cpu.cop0[COP0_CAUSE]);
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        uint32_t a = kCode;
        for (uint32_t w : kKernel) psx_host_write_word(a, w), a += 4;
        std::vector<uint8_t> data(kLength);
        for (uint32_t i = 0; i < kLength; ++i) data[i] = uint8_t(i * 2654435761u >> 24);
        for (uint32_t i = 0; i < kLength; i += 4)
            psx_host_write_word(kBuffer + i, uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 |
                                                 uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24);
        expected = crc32_compute(data.data(), data.size());
    }
    void arm() {
        cpu.gpr[4] = kBuffer;
        cpu.gpr[5] = kLength;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kEnd;
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

// The kernel translated by shardc and compiled by the tier's compiler, opened in this process.
void (*shard_function(const std::string& compiler, bool timing, std::string* error))(CPUState*) {
    shardc::CaptureWindow w;
    w.base = kCode;
    for (uint32_t word : kKernel)
        for (int b = 0; b < 4; ++b) w.bytes.push_back(uint8_t(word >> (8 * b)));
    w.executed.assign(kKernel.size(), 1);
    w.seeds = {kCode};
    std::vector<uint8_t> ram(size_t(8) << 20);
    std::copy(w.bytes.begin(), w.bytes.end(), ram.begin() + (kCode & 0x7FFFFF));
    const shardc::WindowFunctions found = shardc::find_functions(w, ram);
    shardc::EmitOptions options;
    options.timing = timing;
    const std::string source = shardc::emit_shard_source(w, found.functions, options) + shardc::emit_pair_id(1);
    const std::string dir = std::filesystem::temp_directory_path() / ("shardc_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string c = dir + "/kernel.c", so = dir + "/kernel_" + compiler + (timing ? "_timing" : "") + ".so";
    platform::atomic_write_file(c, source, *error);
    std::vector<std::string> argv = {compiler, "-shared", "-w", "-I", SHARDC_INCLUDE, "-o", so, c};
    if (compiler == "gcc") argv.insert(argv.begin() + 1, {"-O2", "-fPIC", "-std=c99"});
    const platform::ProcessResult r = platform::run_process(argv);
    void* handle = r.started && r.exit_code == 0 ? dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    std::filesystem::remove_all(dir);
    if (!handle) {
        *error = compiler + " failed: " + r.output + r.error;
        return nullptr;
    }
    reinterpret_cast<void (*)(void**)>(dlsym(handle, "overlay_init"))(overlay_loader_callbacks());
    return reinterpret_cast<void (*)(CPUState*)>(dlsym(handle, "func_80100000"));
}

void BM_CrcKernelInterpreted(benchmark::State& state) {
    Machine& m = machine();
    for (auto _ : state) {
        m.arm();
        uint32_t pc = kCode;
        // The dispatcher yields every million instructions; the run goes on where it stopped.
        do {
            dirty_ram_dispatch(&m.cpu, pc, kEnd);
            pc = m.cpu.pc;
        } while (pc != kEnd && pc != 0);
        if (m.cpu.gpr[2] != m.expected) state.SkipWithError("wrong CRC from the interpreter");
    }
}

void run_native(benchmark::State& state, const std::string& compiler, bool timing = false) {
    Machine& m = machine();
    std::string error;
    void (*func)(CPUState*) = shard_function(compiler, timing, &error);
    if (!func) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        m.arm();
        m.cpu.pc = kCode;
        func(&m.cpu);
        if (m.cpu.gpr[2] != m.expected || m.cpu.pc != kEnd) state.SkipWithError("wrong CRC from the shard");
    }
}

void BM_CrcKernelShardGcc(benchmark::State& state) { run_native(state, "gcc"); }
void BM_CrcKernelShardTcc(benchmark::State& state) { run_native(state, "tcc"); }
void BM_CrcKernelShardGccTiming(benchmark::State& state) { run_native(state, "gcc", true); }
void BM_CrcKernelShardTccTiming(benchmark::State& state) { run_native(state, "tcc", true); }

BENCHMARK(BM_CrcKernelInterpreted)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CrcKernelShardGcc)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CrcKernelShardTcc)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CrcKernelShardGccTiming)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CrcKernelShardTccTiming)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
