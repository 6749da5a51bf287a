// Fixture shards built at test time, a code cache laid out as the loader reads it, a bare machine
// to dispatch into, and test cases that run in a child process of their own (the loader starts
// once per process and reads its switches once).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "psx/cpu_state.h"
#include "test_support.h"
#include "tests/runtime/cpu/cpu_fixture.h"

namespace shardtest {

constexpr const char* kGame = "FIXTURE";
constexpr uint32_t kConfigHash = 0x1234ABCDu;
constexpr uint32_t kReturn = 0x80100100u;  // where fixture calls return to

bool in_child();
// Runs the current test again in a child process with KESTRIVEL_SHARD_CHILD=1 and env; fails the
// current test unless the child passes.
void rerun_in_child(const std::vector<std::string>& env);

struct ChildRun {
    int exit_code = -1;
    std::string output;
};
// Runs one test of this binary in a child with the environment.
ChildRun run_child(const std::string& test, const std::vector<std::string>& env);

std::vector<uint32_t> overlay_words();
uint32_t overlay_crc();
// "F <entry> <crc>" and "R <entry> <length>" for the fixture overlay function.
std::string overlay_manifest(uint32_t entry = 0x80100000u);

class Cache {
public:
    std::filesystem::path root() const { return dir_.path() / "cache"; }
    // The tier's folder of this configuration, or its segment sub-folder.
    std::filesystem::path folder(const std::string& tier, const std::string& sub = "") const;
    // Compiles the fixture shard into folder/name with the defines and writes manifest beside it
    // as the ".ranges" file.
    std::filesystem::path add(const std::filesystem::path& folder, const std::string& name, const std::string& manifest,
                              const std::vector<std::string>& defines = {}, const std::string& compiler = "gcc") const;
    // The fixture overlay's shard in the tier's folder under its standard name.
    std::filesystem::path add_overlay(const std::string& tier, const std::vector<std::string>& defines = {}) const;

private:
    testsupport::TempDir dir_;
};

// Compiles the fixture source into out; returns the compiler's output on failure.
std::string compile_fixture(const std::string& compiler, const std::filesystem::path& out,
                            const std::vector<std::string>& defines);

// A bare machine (bus, clock, interrupts) and one CPU record.
class Machine : public CpuFixture {
protected:
    void init_loader(const Cache& cache);
    // Host-writes the fixture overlay function into RAM at its entry.
    void place_overlay();
    // Calls address with a0, a1 through the dispatcher; 1 when it ran natively.
    int call(uint32_t a0, uint32_t a1, uint32_t address = 0x80100000u);
};

}  // namespace shardtest

// The test body below runs in a child process with these extra environment entries.
#define SHARD_CHILD(...)                                  \
    if (!shardtest::in_child()) {                         \
        shardtest::rerun_in_child({__VA_ARGS__});         \
        return;                                           \
    }
