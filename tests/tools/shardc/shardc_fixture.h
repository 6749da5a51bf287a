// Building shards from hand-made capture windows: each case's guest code is placed in one window,
// translated by shardc's emitter, compiled with gcc or tcc and loaded directly, so that a case can
// run the same code interpreted and native from the same CPU state and RAM.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "psx/cpu_state.h"
#include "test_support.h"
#include "tools/shardc/c_emitter.h"
#include "tools/shardc/capture_reader.h"

namespace shardctest {

// A capture window at base holding the words, all of them executed, entered at the seeds.
shardc::CaptureWindow window_of(uint32_t base, const std::vector<uint32_t>& words, const std::vector<uint32_t>& seeds);
// An 8 MiB RAM image holding the window's bytes.
std::vector<uint8_t> ram_of(const shardc::CaptureWindow& window);

// A shard compiled from one window and opened in this process; its functions run with the
// runtime's service table.
class LoadedShard {
public:
    LoadedShard() = default;
    ~LoadedShard();
    LoadedShard(const LoadedShard&) = delete;
    LoadedShard& operator=(const LoadedShard&) = delete;
    // Empty on success, else the compiler's or the loader's complaint.
    std::string build(const shardc::CaptureWindow& window, const std::string& compiler,
                      const shardc::EmitOptions& options = {}, size_t split_words = shardc::kSplitWords);
    using Func = void (*)(CPUState*);
    Func function(uint32_t entry) const;
    // Hands the cycles the shard still holds to the clock, as the loader does after a call.
    void flush_cycles() const;
    // The shard's cycle flush, which the runtime calls before it reads the clock while a shard runs.
    void (*flush_hook() const)();
    int functions_found() const { return found_; }
    const std::string& skipped() const { return skipped_; }
    // The length of the longest line of the C source the shard was compiled from.
    size_t longest_line() const { return longest_line_; }

private:
    testsupport::TempDir dir_;
    void* handle_ = nullptr;
    int found_ = 0;
    size_t longest_line_ = 0;
    std::string skipped_;
};

// The capture file text of the windows as the overlay capture writes it: executed words, the
// seeds as KSEG0 dispatch entries and the foreign seeds in their KUSEG or KSEG1 plane.
std::string capture_json(const std::vector<shardc::CaptureWindow>& windows);

// The include folder of the overlay toolchain in the build tree.
std::filesystem::path toolchain_include();

}  // namespace shardctest
