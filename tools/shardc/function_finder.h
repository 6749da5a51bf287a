// Guest functions found in a capture window: from each dispatch entry the executed words are
// walked along fall-through, branch and jump edges inside the window (calls and computed jumps
// end a path), giving the words a native function is compiled from and the RAM ranges it stands
// for.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"
#include "tools/shardc/capture_reader.h"

namespace shardc {

struct GuestFunction {
    uint32_t entry = 0;
    std::vector<uint32_t> blocks;  // words executed in their own right (not only as a delay slot), ascending
    OverlayManifestFunc manifest{};  // entry, CRC and ranges as the range manifest lists them
    // A part of a longer function, entered at a cut rather than by the program: it reports no entry
    // to the runtime's function-entry trace.
    bool part = false;
    // The entries of the parts functions were cut into: where this one's code goes on forward into
    // one, it hands over to that part directly (no dispatcher, no poll), as one function would go on.
    std::set<uint32_t> parts;
    bool contains_block(uint32_t address) const;
};

struct SkippedEntry {
    uint32_t entry;
    std::string reason;
};

struct WindowFunctions {
    std::vector<GuestFunction> functions;  // ascending entries
    std::vector<SkippedEntry> skipped;
};

// More words than this in one function skip it.
constexpr size_t kMaxFunctionWords = 32768;

// The JR $ra that ends a function.
constexpr uint32_t kJrRa = 0x03E00008u;

// The successors of the branch or jump w at pc inside its function's flow (calls continue after
// their delay slot); computed jumps have none.
void branch_successors(uint32_t w, uint32_t pc, std::vector<uint32_t>* out);

// Executed words that follow an executed JR $ra and its delay slot: where the next function
// most likely begins. Calls from interpreted code into RAM code run inline and leave no dispatch
// entry, so functions reached only through JALR would otherwise have no seed.
std::vector<uint32_t> entries_after_returns(const CaptureWindow& window);

// A function of more words than --split-words is compiled in parts of about as many words (see
// find_functions), so that gcc's time, which grows faster than a function's size, stays short.
constexpr size_t kSplitWords = 128;

// The window's functions from its dispatch entries, the words after its returns and the targets
// of its executed JALs. ram is
// an 8 MiB image (indexed by physical address) holding at least this window's bytes; the delay-
// slot rule of the shard loader is checked on it. A function of more than split_words words (0:
// none) is cut into parts at words that no loop of fewer words spans and no delay slot is, each
// part a function of its own that hands over to the next where its flow goes on forward into it,
// and returns down to where an earlier one was entered where a way leads back into that one; a
// jump from one part into another enters it at a part's entry too, so that every word is in one
// part. A function whose cuts would fall inside such a loop or on a delay slot stays whole.
WindowFunctions find_functions(const CaptureWindow& window, const std::vector<uint8_t>& ram,
                               size_t split_words = kSplitWords);

}  // namespace shardc
