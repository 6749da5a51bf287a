/*
 * Measures the throughput of CRC-32 and SHA-256 over a constant-filled buffer, at 2 KiB and 1 MiB.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "psx/checksum.h"

static void BM_Crc32(benchmark::State& state) {
    std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
    // The checksum is otherwise unused, so DoNotOptimize keeps the compiler from discarding the
    // work.
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(2048)->Arg(1 << 20);

static void BM_Sha256(benchmark::State& state) {
    std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
    uint8_t digest[32];
    for (auto _ : state) psx_sha256_compute(data.data(), data.size(), digest);
    // Set after the loop, when iterations() holds the full count.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(2048)->Arg(1 << 20);
