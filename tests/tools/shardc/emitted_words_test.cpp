// A shard is named by its functions' own words: the code emitted for a function is the same
// whatever the word after it holds (data beside the code, or code the function never runs).
#include <gtest/gtest.h>

#include <string>

#include "tools/shardc/c_emitter.h"

namespace {

constexpr uint32_t kBase = 0x80020000u;

// The source of one function, lw v0, 0(a0); addiu v1, v1, 1, whose flow leaves it at kBase + 8
// (where another function begins), with `after` in the word there.
std::string source_with_after(uint32_t after, bool timing) {
    shardc::CaptureWindow window;
    window.base = kBase;
    for (const uint32_t w : {0x8C820000u, 0x24630001u, after, 0u})
        for (int b = 0; b < 4; ++b) window.bytes.push_back(uint8_t(w >> (8 * b)));
    window.executed.assign(4, 1);
    window.seeds = {kBase};
    shardc::GuestFunction f;
    f.entry = kBase;
    f.blocks = {kBase, kBase + 4};
    shardc::EmitOptions options;
    options.timing = timing;
    return shardc::emit_shard_source(window, {f}, options);
}

TEST(ShardcEmittedWords, TheWordAfterAFunctionChangesNoneOfItsCode) {
    const struct {
        const char* what;
        uint32_t word;
    } after[] = {
        {"a JR", 0x01000008u},    // jr t0
        {"a JALR", 0x0100F809u},  // jalr t0
        {"a variable", 0x12345678u},
    };
    for (const bool timing : {false, true}) {
        const std::string plain = source_with_after(0, timing);
        for (const auto& a : after) {
            SCOPED_TRACE(std::string(a.what) + (timing ? ", timing" : ""));
            EXPECT_EQ(source_with_after(a.word, timing), plain);
        }
    }
}

}  // namespace
