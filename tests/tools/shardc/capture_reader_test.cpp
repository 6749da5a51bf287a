// Reading capture files: a well-formed file gives its windows, executed words and entries; every
// kind of damage is refused with the window and the field named. Merging the windows of several
// captures, and finding the functions in a window.
#include "tools/shardc/capture_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shardc_fixture.h"
#include "tools/shardc/function_finder.h"

namespace {

std::string sample() {
    std::vector<shardc::CaptureWindow> w = {
        shardctest::window_of(0x80200000u, {0x03E00008, 0}, {0x80200000u}),
        shardctest::window_of(0x80100000u, {0x00851021, 0x03E00008, 0, 0x03E00008, 0}, {0x80100000u}),
    };
    w[1].executed[4] = 0;
    w[1].foreign_seeds = {0xA010000Cu, 0x00100000u};
    return shardctest::capture_json(w);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos)
        ADD_FAILURE() << "no " << from;
    else
        text.replace(at, from.size(), to);
    return text;
}

TEST(CaptureReader, ReadsWindowsInAddressOrder) {
    std::vector<shardc::CaptureWindow> windows;
    std::string error;
    ASSERT_TRUE(shardc::capture_parse(sample(), &windows, &error)) << error;
    ASSERT_EQ(windows.size(), 2u);
    const shardc::CaptureWindow& w = windows[0];
    EXPECT_EQ(w.base, 0x80100000u);
    EXPECT_EQ(w.bytes.size(), 20u);  // the guard word is not part of the window
    EXPECT_EQ(w.word(0x80100000u), 0x00851021u);
    EXPECT_TRUE(w.was_executed(0x8010000Cu));
    EXPECT_FALSE(w.was_executed(0x80100010u));
    EXPECT_FALSE(w.was_executed(0x80100014u));
    // An entry reached through KSEG0 is compiled even when KUSEG reached it too; one reached only
    // through KSEG1 is not.
    EXPECT_EQ(w.seeds, std::vector<uint32_t>{0x80100000u});
    EXPECT_EQ(w.foreign_seeds, std::vector<uint32_t>{0xA010000Cu});
    EXPECT_EQ(windows[1].base, 0x80200000u);
}

TEST(CaptureReader, RefusesDamageNamingTheWindow) {
    const std::string good = sample();
    struct Bad {
        std::string text;
        const char* message;
    };
    const std::vector<Bad> cases = {
        {"", "not JSON"},
        {"{}", "not a list of capture windows"},
        {"[1]", "window 0: not an object"},
        {replaced(good, "capture v3", "capture v2"), "schema is not"},
        {replaced(good, "\"load_addr\": \"0x80100000\"", "\"load_addr\": \"0x0010000\""), "\"load_addr\" is not"},
        {replaced(good, "\"load_addr\": \"0x80100000\"", "\"load_addr\": \"0xA0100000\""), "not a KSEG0 word address"},
        {replaced(good, "\"guard_bytes\": 4,\n    \"bytes_b64\": \"IRCF",
                  "\"guard_bytes\": 2,\n    \"bytes_b64\": \"IRCF"),
         "neither 0 nor 4"},
        {replaced(good, "\"size\": 24", "\"size\": 23"), "no whole words"},
        {replaced(good, "\"size\": 24", "\"size\": 28"), "does not hold \"size\" bytes"},
        {replaced(good, "\"bytes_b64\": \"IRCF", "\"bytes_b64\": \"I!CF"), "is not base64"},
        {replaced(good, "\"executed_pcs\": [\"0x80100000\"", "\"executed_pcs\": [\"0x80100002\""),
         "not a word address"},
        {replaced(good, "\"executed_pcs\": [\"0x80100000\"", "\"executed_pcs\": [\"0x80300000\""),
         "outside the window"},
        {replaced(good, "\"kseg1\": [\"0xA010000C\"]", "\"kseg1\": [\"0x8010000C\"]"), "not a word address"},
        {replaced(good, "\"seeds\": [\"0x80100000\"", "\"seeds\": [17"), "not \"0x%08X\""},
        {replaced(good, "\"function_entry_pcs\": []", "\"function_entry_pcs\": {}"),
         "\"function_entry_pcs\" is missing"},
        {shardctest::capture_json(
             {shardctest::window_of(0x80100000u, {0, 0, 0}, {}), shardctest::window_of(0x80100008u, {0}, {})}),
         "windows at 0x80100000 and 0x80100008 overlap"},
    };
    for (const Bad& b : cases) {
        std::vector<shardc::CaptureWindow> windows(1);
        std::string error;
        EXPECT_FALSE(shardc::capture_parse(b.text, &windows, &error)) << b.message;
        EXPECT_TRUE(windows.empty());
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
    std::vector<shardc::CaptureWindow> windows;
    std::string error;
    EXPECT_FALSE(shardc::capture_read("/nonexistent/overlay_captures.json", &windows, &error));
    EXPECT_NE(error.find("/nonexistent/overlay_captures.json"), std::string::npos) << error;
}

// Snapshots of the same code become one window holding what each of them saw, however many it
// takes to join them, whatever data lies between the code's words; other code loaded at the same
// place stays a window of its own.
TEST(CaptureMerge, JoinsSnapshotsOfTheSameCodeAndKeepsOtherCodeApart) {
    constexpr uint32_t kBase = 0x80100000u;
    const std::vector<uint32_t> code = {0x24020001, 0x03E00008, 0, 0x24020002, 0x03E00008, 0, 0x24020003, 0x03E00008};
    // A snapshot of the code's words [from, to), entered at its first.
    const auto snap = [&](size_t from, size_t to) {
        return shardctest::window_of(kBase + 4 * uint32_t(from),
                                     std::vector<uint32_t>(code.begin() + long(from), code.begin() + long(to)),
                                     {kBase + 4 * uint32_t(from)});
    };
    shardc::CaptureWindow first_half = snap(0, 4), second_half = snap(0, 4);
    first_half.executed = {1, 1, 0, 0};
    second_half.executed = {0, 0, 1, 1};
    second_half.seeds = {kBase + 12};
    second_half.foreign_seeds = {0xA010000Cu};
    shardc::CaptureWindow whole_four = snap(0, 4);
    whole_four.seeds = {kBase, kBase + 12};
    whole_four.foreign_seeds = {0xA010000Cu};
    shardc::CaptureWindow reaching_on = snap(0, 8), bridged = snap(0, 8), other_code = snap(2, 6);
    reaching_on.seeds = {kBase, kBase + 8};
    bridged.seeds = {kBase, kBase + 8, kBase + 20};
    other_code.bytes[4] ^= 0x08;  // word 3 is another instruction, executed there
    // The code, the last return's delay slot and a variable after them (word 9, never executed)
    // that changed between snapshots.
    const auto with_data = [&](uint32_t variable) {
        std::vector<uint32_t> words = code;
        words.insert(words.end(), {0, variable});
        shardc::CaptureWindow w = shardctest::window_of(kBase, words, {kBase});
        w.executed[9] = 0;
        return w;
    };
    shardc::CaptureWindow data_early = with_data(1), data_late = with_data(2), data_merged = with_data(1);
    data_late.seeds = {kBase + 12};
    data_merged.seeds = {kBase, kBase + 12};
    // Where one snapshot held data the other executed a word: other code.
    shardc::CaptureWindow executed_there = with_data(2);
    executed_there.executed[9] = 1;
    // An unmarked delay slot (word 1's jr ra executed, word 2 not) is code all the same.
    shardc::CaptureWindow slot_early = snap(0, 4), slot_late = snap(0, 4);
    slot_early.executed[2] = slot_late.executed[2] = 0;
    slot_late.bytes[8] ^= 0x01;

    const struct {
        const char* row;
        std::vector<shardc::CaptureWindow> in, out;
    } rows[] = {
        {"the same words, each snapshot executing some", {first_half, second_half}, {whole_four}},
        {"a later snapshot reaching past the first", {snap(0, 4), snap(2, 8)}, {reaching_on}},
        {"a third snapshot bridging the first two", {snap(0, 3), snap(5, 8), snap(2, 6)}, {bridged}},
        {"other code loaded at the same place", {snap(0, 4), other_code}, {snap(0, 4), other_code}},
        {"places apart, the later first", {snap(5, 8), snap(0, 2)}, {snap(0, 2), snap(5, 8)}},
        {"the same code with other data beside it", {data_early, data_late}, {data_merged}},
        {"a word one executed where the other held data", {data_early, executed_there}, {data_early, executed_there}},
        {"other words in a delay slot neither marked", {slot_early, slot_late}, {slot_early, slot_late}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        const std::vector<shardc::CaptureWindow> merged = shardc::capture_merge(r.in);
        ASSERT_EQ(merged.size(), r.out.size());
        for (size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].base, r.out[i].base) << i;
            EXPECT_EQ(merged[i].bytes, r.out[i].bytes) << i;
            EXPECT_EQ(merged[i].executed, r.out[i].executed) << i;
            EXPECT_EQ(merged[i].seeds, r.out[i].seeds) << i;
            EXPECT_EQ(merged[i].foreign_seeds, r.out[i].foreign_seeds) << i;
        }
    }
}

// Functions grow through branches and JAL targets inside the window; words the interpreter never
// executed end a path, and the ranges stay within the loader's limits.
TEST(FunctionFinder, FollowsExecutedFlowAndQueuesCallTargets) {
    const std::vector<uint32_t> words = {
        0x0C040008,  // 0x80100000 jal 0x80100020
        0x00000000,  //            nop
        0x10400002,  // 0x80100008 beq v0,zero,+2 -> 0x80100014
        0x00000000,
        0x24420001,  // 0x80100010 addiu v0,v0,1 (never executed)
        0x03E00008,  // 0x80100014 jr ra
        0x00000000, 0x00000000,
        0x03E00008,  // 0x80100020 jr ra
        0x24020003,  //            addiu v0,zero,3
    };
    shardc::CaptureWindow w = shardctest::window_of(0x80100000u, words, {0x80100000u});
    w.executed[4] = 0;
    w.executed[7] = 0;
    const shardc::WindowFunctions found = shardc::find_functions(w, shardctest::ram_of(w));
    ASSERT_EQ(found.functions.size(), 2u);
    EXPECT_TRUE(found.skipped.empty());
    const shardc::GuestFunction& f = found.functions[0];
    EXPECT_EQ(f.entry, 0x80100000u);
    EXPECT_EQ(f.blocks, (std::vector<uint32_t>{0x80100000u, 0x80100008u, 0x80100014u}));
    ASSERT_EQ(f.manifest.range_count, 2);
    EXPECT_EQ(f.manifest.range_start[0], 0x80100000u);
    EXPECT_EQ(f.manifest.range_len[0], 16u);
    EXPECT_EQ(f.manifest.range_start[1], 0x80100014u);
    EXPECT_EQ(f.manifest.range_len[1], 8u);
    EXPECT_EQ(found.functions[1].entry, 0x80100020u);

    // A function reached only through JALR has no dispatch entry: it is found after the return
    // of the function before it.
    const shardc::CaptureWindow pair =
        shardctest::window_of(0x80100000u, {0x03E00008, 0x00000000, 0x24020003, 0x03E00008, 0x00000000}, {0x80100000u});
    EXPECT_EQ(shardc::entries_after_returns(pair), std::vector<uint32_t>{0x80100008u});
    const shardc::WindowFunctions both = shardc::find_functions(pair, shardctest::ram_of(pair));
    ASSERT_EQ(both.functions.size(), 2u);
    EXPECT_EQ(both.functions[1].entry, 0x80100008u);
}

// Nested calls laid one after the other (each function calls the next, which begins right after
// its call): each function holds its own words only and reaches the next through the dispatcher,
// so the work grows with the words, where following the flow into each callee made it grow with
// the square of the calls.
TEST(FunctionFinder, NestedCallsEachHoldTheirOwnWords) {
    constexpr uint32_t kBase = 0x80100000u, kCalls = 20000;
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < kCalls; ++i) {
        const uint32_t next = kBase + (i + 1) * 8;
        words.push_back(0x0C000000u | ((next & 0x0FFFFFFFu) >> 2));  // jal next
        words.push_back(0x00000000u);                                // nop
    }
    words.insert(words.end(), {0x03E00008u, 0x00000000u});  // jr ra; nop
    const shardc::CaptureWindow w = shardctest::window_of(kBase, words, {kBase});
    const shardc::WindowFunctions found = shardc::find_functions(w, shardctest::ram_of(w));
    EXPECT_TRUE(found.skipped.empty());
    ASSERT_EQ(found.functions.size(), size_t(kCalls) + 1);
    size_t blocks = 0;
    for (const shardc::GuestFunction& f : found.functions) {
        blocks += f.blocks.size();
        EXPECT_EQ(f.blocks, std::vector<uint32_t>{f.entry}) << std::hex << f.entry;
        EXPECT_EQ(f.manifest.range_count, 1);
    }
    EXPECT_EQ(blocks, size_t(kCalls) + 1);
    // A loop back to its own entry stays inside the function.
    const shardc::CaptureWindow loop = shardctest::window_of(
        kBase, {0x0C040003, 0x00000000, 0x03E00008, 0x2484FFFF, 0x1480FFFE, 0x00000000, 0x03E00008, 0x00000000},
        {kBase});  // jal L; nop; jr ra; L: addiu a0,a0,-1 (the delay slot too); bnez a0,L; nop; jr ra; nop
    const shardc::WindowFunctions looped = shardc::find_functions(loop, shardctest::ram_of(loop));
    ASSERT_GE(looped.functions.size(), 2u);
    EXPECT_EQ(looped.functions[1].entry, 0x8010000Cu);
    EXPECT_EQ(looped.functions[1].blocks, (std::vector<uint32_t>{0x8010000Cu, 0x80100010u, 0x80100018u}));
}

// A function longer than the part size is cut into parts that hold each of its words once: every
// so many words where no delay slot lies and no tight loop spans the word (a branch may open a
// part), and where a branch from one part lands inside another. Only the first is a function of the program;
// the others are parts.
TEST(FunctionFinder, ALongFunctionIsCutIntoPartsEnteredOnlyAtTheirFirstWord) {
    constexpr uint32_t kBase = 0x80100000u;
    constexpr uint32_t kNop = 0, kJrRa = 0x03E00008u, kAddT1 = 0x25290001u;  // addiu t1,t1,1
    constexpr uint32_t kBeqNext = 0x11000001u;  // beq t0,zero,+1: the word after the delay slot either way
    const struct {
        const char* row;
        std::vector<uint32_t> words;
        std::vector<uint32_t> entries;  // offsets from kBase
    } rows[] = {
        {"a branch over a cut lands on a cut",
         {0x24080001u, 0x11000006u /* beq t0,zero,+6 */, kNop, kAddT1, kBeqNext, kNop, kBeqNext, kNop, kAddT1, kJrRa,
          kNop},
         {0, 16, 32}},
        {"no cut inside a tight loop",
         {0x24080003u, kAddT1, 0x2508FFFFu /* addiu t0,t0,-1 */, 0x1500FFFEu /* bnez t0,-2 */, kNop, kAddT1, kJrRa,
          kNop},
         {0, 20}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        const shardc::CaptureWindow w = shardctest::window_of(kBase, r.words, {kBase});
        const shardc::WindowFunctions whole = shardc::find_functions(w, shardctest::ram_of(w), 0);
        ASSERT_EQ(whole.functions.size(), 1u);
        const shardc::WindowFunctions cut = shardc::find_functions(w, shardctest::ram_of(w), 4);
        EXPECT_TRUE(cut.skipped.empty());
        std::vector<uint32_t> entries, blocks;
        for (const shardc::GuestFunction& f : cut.functions) {
            entries.push_back(f.entry - kBase);
            EXPECT_EQ(f.part, f.entry != kBase) << std::hex << f.entry;
            blocks.insert(blocks.end(), f.blocks.begin(), f.blocks.end());
        }
        EXPECT_EQ(entries, r.entries);
        EXPECT_EQ(blocks, whole.functions[0].blocks);
    }
}

}  // namespace

