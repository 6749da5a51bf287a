// CRC-32 kernels run in-process on the same bare machine: interpreted, and as shards that shardc
// translated (plainly and in timing mode, whose shards charge cycles as the interpreter does) and
// gcc or tcc compiled. Two kernels: "table" is the inner loop of guest/crc_loop.c as a compiler
// writes it (a byte load, the table lookup, shifts and a xor per byte: about 2.2 million guest
// instructions over 192 KiB), "bitwise" the eight-step bitwise form (about 12.4 million).
// Reports host seconds per run and the guest cycles; the result is checked against the host's
// CRC-32, and a timing shard's cycles against the interpreter's ("cycles_off", 0 when equal).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
constexpr uint32_t kTable = 0x80150000u;

const std::vector<uint32_t> kBitwise = {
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

// crc = table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8), a2 holding the table.
const std::vector<uint32_t> kTableLoop = {
    0x3C02FFFF,  // lui   v0,0xFFFF
    0x3442FFFF,  // ori   v0,v0,0xFFFF
    0x90880000,  // loop: lbu t0,0(a0)
    0x24840001,  //       addiu a0,a0,1
    0x01024026,  //       xor   t0,t0,v0
    0x310800FF,  //       andi  t0,t0,0xFF
    0x00084080,  //       sll   t0,t0,2
    0x01064021,  //       addu  t0,t0,a2
    0x8D080000,  //       lw    t0,0(t0)
    0x00021202,  //       srl   v0,v0,8
    0x24A5FFFF,  //       addiu a1,a1,-1
    0x14A0FFF6,  //       bne   a1,zero,loop
    0x00481026,  //       xor   v0,v0,t0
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
        std::vector<uint8_t> data(kLength);
        for (uint32_t i = 0; i < kLength; ++i) data[i] = uint8_t(i * 2654435761u >> 24);
        for (uint32_t i = 0; i < kLength; i += 4)
            psx_host_write_word(kBuffer + i, uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 |
                                                 uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            psx_host_write_word(kTable + 4 * i, c);
        }
        expected = crc32_compute(data.data(), data.size());
    }
    void place(const std::vector<uint32_t>& kernel) {
        uint32_t a = kCode;
        for (uint32_t w : kernel) psx_host_write_word(a, w), a += 4;
    }
    void arm() {
        cpu.gpr[4] = kBuffer;
        cpu.gpr[5] = kLength;
        cpu.gpr[6] = kTable;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kEnd;
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

// The interpreter's cycles for a kernel, the reference a timing shard must meet.
std::map<const std::vector<uint32_t>*, uint64_t> s_interpreted_cycles;

struct Shard {
    void (*func)(CPUState*) = nullptr;
    void (*flush)() = nullptr;  // the cycles the shard still holds, to the clock
};

// The kernel translated by shardc and compiled by the tier's compiler, opened in this process.
Shard shard_function(const std::vector<uint32_t>& kernel, const std::string& compiler, bool timing, std::string* error) {
    shardc::CaptureWindow w;
    w.base = kCode;
    for (uint32_t word : kernel)
        for (int b = 0; b < 4; ++b) w.bytes.push_back(uint8_t(word >> (8 * b)));
    w.executed.assign(kernel.size(), 1);
    w.seeds = {kCode};
    std::vector<uint8_t> ram(size_t(8) << 20);
    std::copy(w.bytes.begin(), w.bytes.end(), ram.begin() + (kCode & 0x7FFFFF));
    const shardc::WindowFunctions found = shardc::find_functions(w, ram);
    shardc::EmitOptions options;
    options.timing = timing;
    const std::string source = shardc::emit_shard_source(w, found.functions, options) + shardc::emit_pair_id(1);
    static int serial = 0;
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("shardc_bench." + std::to_string(getpid()) + "." + std::to_string(++serial));
    std::filesystem::create_directories(dir);
    const std::string c = dir + "/kernel.c", so = dir + "/kernel.so";
    platform::atomic_write_file(c, source, *error);
    // For reading what the profile points at: SHARDC_BENCH_KEEP names a folder that keeps each source.
    if (const char* keep = std::getenv("SHARDC_BENCH_KEEP"); keep && *keep)
        platform::atomic_write_file(std::string(keep) + "/" + compiler + (timing ? "_timing_" : "_") +
                                        std::to_string(kernel.size()) + ".c",
                                    source, *error);
    std::vector<std::string> argv = {compiler, "-shared", "-w", "-I", SHARDC_INCLUDE, "-o", so, c};
    if (compiler == "gcc") argv.insert(argv.begin() + 1, {"-O2", "-fPIC", "-std=c99"});
    const platform::ProcessResult r = platform::run_process(argv);
    void* handle = r.started && r.exit_code == 0 ? dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    std::filesystem::remove_all(dir);
    if (!handle) {
        *error = compiler + " failed: " + r.output + r.error;
        return {};
    }
    reinterpret_cast<void (*)(void**)>(dlsym(handle, "overlay_init"))(overlay_loader_callbacks());
    return {reinterpret_cast<void (*)(CPUState*)>(dlsym(handle, "func_80100000")),
            reinterpret_cast<void (*)()>(dlsym(handle, "overlay_flush_cycles"))};
}

uint64_t cycles_now() {
    psx_cycles_fold_pending();
    return psx_get_cycle_count();
}

void run_interpreted(benchmark::State& state, const std::vector<uint32_t>& kernel) {
    Machine& m = machine();
    m.place(kernel);
    uint64_t cycles = 0;
    for (auto _ : state) {
        m.arm();
        uint32_t pc = kCode;
        const uint64_t before = cycles_now();
        // The dispatcher yields every million instructions; the run goes on where it stopped.
        do {
            dirty_ram_dispatch(&m.cpu, pc, kEnd);
            pc = m.cpu.pc;
        } while (pc != kEnd && pc != 0);
        cycles = cycles_now() - before;
        if (m.cpu.gpr[2] != m.expected) {
            state.SkipWithError("wrong CRC from the interpreter");
            break;
        }
    }
    s_interpreted_cycles[&kernel] = cycles;
    state.counters["guest_cycles"] = double(cycles);
}

void run_native(benchmark::State& state, const std::vector<uint32_t>& kernel, const std::string& compiler,
                bool timing = false) {
    Machine& m = machine();
    m.place(kernel);
    std::string error;
    const Shard shard = shard_function(kernel, compiler, timing, &error);
    if (!shard.func || !shard.flush) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto interpreted = s_interpreted_cycles.find(&kernel);
    uint64_t cycles = 0;
    for (auto _ : state) {
        m.arm();
        m.cpu.pc = kCode;
        const uint64_t before = cycles_now();
        shard.func(&m.cpu);
        shard.flush();
        cycles = cycles_now() - before;
        if (m.cpu.gpr[2] != m.expected || m.cpu.pc != kEnd) {
            state.SkipWithError("wrong CRC from the shard");
            break;
        }
    }
    state.counters["guest_cycles"] = double(cycles);
    // Timing shards owe the interpreter's cycle count exactly; the difference is reported (a
    // benchmark whose every repetition failed is more than this library's statistics survive).
    if (timing && interpreted != s_interpreted_cycles.end()) {
        state.counters["cycles_off"] = double(int64_t(cycles - interpreted->second));
        if (cycles != interpreted->second)
            std::fprintf(stderr, "shardc_bench: the timing shard took %llu cycles, the interpreter %llu\n",
                         static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(interpreted->second));
    }
}

void BM_CrcTableInterpreted(benchmark::State& state) { run_interpreted(state, kTableLoop); }
void BM_CrcTableShardGcc(benchmark::State& state) { run_native(state, kTableLoop, "gcc"); }
void BM_CrcTableShardTcc(benchmark::State& state) { run_native(state, kTableLoop, "tcc"); }
void BM_CrcTableShardGccTiming(benchmark::State& state) { run_native(state, kTableLoop, "gcc", true); }
void BM_CrcTableShardTccTiming(benchmark::State& state) { run_native(state, kTableLoop, "tcc", true); }
void BM_CrcBitwiseInterpreted(benchmark::State& state) { run_interpreted(state, kBitwise); }
void BM_CrcBitwiseShardGcc(benchmark::State& state) { run_native(state, kBitwise, "gcc"); }
void BM_CrcBitwiseShardTcc(benchmark::State& state) { run_native(state, kBitwise, "tcc"); }
void BM_CrcBitwiseShardGccTiming(benchmark::State& state) { run_native(state, kBitwise, "gcc", true); }
void BM_CrcBitwiseShardTccTiming(benchmark::State& state) { run_native(state, kBitwise, "tcc", true); }

// shardc's finding and translation of a window of n nested calls laid one after the other (each
// function calls the next, which begins right after its call): the C source of the whole window,
// without compiling it. Linear in n since each function holds its own words only.
void BM_NestedCallsTranslated(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    shardc::CaptureWindow w;
    w.base = kCode;
    auto put = [&](uint32_t word) {
        for (int b = 0; b < 4; ++b) w.bytes.push_back(uint8_t(word >> (8 * b)));
    };
    for (uint32_t i = 0; i < n; ++i) {
        put(0x0C000000u | (((kCode + (i + 1) * 8) & 0x0FFFFFFFu) >> 2));  // jal next
        put(0);
    }
    put(0x03E00008u);
    put(0);
    w.executed.assign(w.bytes.size() / 4, 1);
    w.seeds = {kCode};
    std::vector<uint8_t> ram(size_t(8) << 20);
    std::copy(w.bytes.begin(), w.bytes.end(), ram.begin() + (kCode & 0x7FFFFF));
    size_t bytes = 0, functions = 0;
    for (auto _ : state) {
        const shardc::WindowFunctions found = shardc::find_functions(w, ram);
        bytes = shardc::emit_shard_source(w, found.functions, {}).size();
        functions = found.functions.size();
    }
    state.counters["functions"] = double(functions);
    state.counters["source_bytes"] = double(bytes);
}
BENCHMARK(BM_NestedCallsTranslated)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

#define KERNEL_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)
KERNEL_BENCH(BM_CrcTableInterpreted);
KERNEL_BENCH(BM_CrcTableShardGcc);
KERNEL_BENCH(BM_CrcTableShardTcc);
KERNEL_BENCH(BM_CrcTableShardGccTiming);
KERNEL_BENCH(BM_CrcTableShardTccTiming);
KERNEL_BENCH(BM_CrcBitwiseInterpreted);
KERNEL_BENCH(BM_CrcBitwiseShardGcc);
KERNEL_BENCH(BM_CrcBitwiseShardTcc);
KERNEL_BENCH(BM_CrcBitwiseShardGccTiming);
KERNEL_BENCH(BM_CrcBitwiseShardTccTiming);

}  // namespace
