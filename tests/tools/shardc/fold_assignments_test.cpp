// The fold of a counted loop's pass: which values move into their reader, as a nested assignment
// or bare, and which stay where they are because moving them would change a local or leave C an
// unsequenced read or assignment. What the folded code computes is checked by the parity tests.
#include <gtest/gtest.h>

#include <string>

#include "tools/shardc/pass_fold.h"

namespace {

// One row of the table: the input text and the exact text the fold must give back. A row whose two
// texts are equal states that nothing may move.
struct FoldCase {
    const char* what;
    // One statement per line. The end of this text counts as a read of every local, so a value
    // still held there must stay assigned.
    const char* pass;
    // Compared character for character, so the casts, parentheses, indentation and comment lines
    // belong to the expectation.
    const char* folded;
};

TEST(FoldAssignments, MovesAValueIntoItsReaderOnlyWhenEveryLocalEndsAsBefore) {
    // A moved value goes in bare when its local is assigned again before any other read, and as a
    // nested assignment otherwise. With "r2 = r4; r4 = r5; r3 = r2;" the write to r4 has to land
    // after the reader, or r2 would take r5's value instead of the old r4. The CRC row needs the
    // same: its load through r4 ends up in the last statement, so the step of r4 follows it. Where
    // such a write can't be moved past the reader, the value stays put.
    const FoldCase cases[] = {
        {"the CRC pass: the chain in one statement, the step after it",
         "    /* 80010000: 90880000 */\n"
         "    pv = fram[r4 - 0x80000000u];\n"
         "    r5 = r3 >> 8;\n"
         "    r2 = r6 + ((uint32_t)(((uint32_t)(((uint32_t)(pv)) ^ r3)) & 0x00FFu));\n"
         "    pv = *(const u32a*)(fram + (r2 - 0x80000000u));\n"
         "    r4 = r4 + 0x00000001u;\n"
         "    r3 = ((uint32_t)(pv)) ^ r5;\n",
         "    /* 80010000: 90880000 */\n"
         "    r3 = ((uint32_t)((pv = (uint32_t)(*(const u32a*)(fram + ((r2 = (uint32_t)(r6 + "
         "((uint32_t)(((uint32_t)(((uint32_t)(((uint32_t)(fram[r4 - 0x80000000u])))) ^ r3)) & 0x00FFu)))) "
         "- 0x80000000u)))))) ^ (r5 = (uint32_t)(r3 >> 8));\n"
         "    r4 = r4 + 0x00000001u;\n"},
        {"assigned again before a read: bare", "r2 = r4 + 1u;\nr3 = r2 ^ r5;\nr2 = r6;\n",
         "r3 = ((uint32_t)(r4 + 1u)) ^ r5;\nr2 = r6;\n"},
        {"assigned again by its reader: bare", "r2 = r4 + 1u;\nr2 = r2 << 2;\n", "r2 = ((uint32_t)(r4 + 1u)) << 2;\n"},
        {"read after its reader: still assigned", "r2 = r4 + 1u;\nr3 = r2 ^ r5;\nr6 = r2;\n",
         "r3 = (r2 = (uint32_t)(r4 + 1u)) ^ r5;\nr6 = r2;\n"},
        {"the pass's end reads every local", "r2 = r4 + 1u;\nr3 = r2 ^ r5;\n",
         "r3 = (r2 = (uint32_t)(r4 + 1u)) ^ r5;\n"},
        {"a step read once keeps its own read", "r4 = r4 + 1u;\nr3 = r4 ^ r5;\n",
         "r3 = (r4 = (uint32_t)(r4 + 1u)) ^ r5;\n"},
        {"read twice by its reader: stays", "r2 = r4 + 1u;\nr3 = r2 ^ r2;\n", "r2 = r4 + 1u;\nr3 = r2 ^ r2;\n"},
        {"a step read twice: stays", "r4 = r4 + 1u;\nr3 = r4 + r4;\n", "r4 = r4 + 1u;\nr3 = r4 + r4;\n"},
        {"a write between moves after the reader", "r2 = r4;\nr4 = r5;\nr3 = r2;\n",
         "r3 = (r2 = (uint32_t)(r4));\nr4 = r5;\n"},
        {"a write between the reader reads: stays", "r5 = r4 >> 1;\nr4 = r4 + 1u;\nr2 = r4 ^ r5;\n",
         "r5 = r4 >> 1;\nr2 = (r4 = (uint32_t)(r4 + 1u)) ^ r5;\n"},
        {"a write between a later line reads: stays", "r2 = r4;\nr4 = r5;\nr6 = r4;\nr3 = r2;\n",
         "r2 = r4;\nr6 = (r4 = (uint32_t)(r5));\nr3 = r2;\n"},
        {"a write between whose input a later line assigns: stays", "r2 = r4;\nr4 = r5;\nr5 = r3;\nr3 = r2;\n",
         "r2 = r4;\nr4 = r5;\nr5 = r3;\nr3 = r2;\n"},
        {"one statement would assign a local twice", "r2 = r4 + 1u;\nr3 = r2 ^ r5;\nr2 = r3 + r2;\n",
         "r3 = (r2 = (uint32_t)(r4 + 1u)) ^ r5;\nr2 = r3 + r2;\n"},
        {"a call stays", "r2 = f(r4);\nr3 = r2;\n", "r2 = f(r4);\nr3 = r2;\n"},
        {"nothing crosses another statement", "r2 = r4;\nif (r2) {\nr3 = r2;\n}\n",
         "r2 = r4;\nif (r2) {\nr3 = r2;\n}\n"},
        {"comments stay in their place", "    /* a */\n    r2 = r4;\n    /* b */\n    r3 = r2;\n",
         "    /* a */\n    /* b */\n    r3 = (r2 = (uint32_t)(r4));\n"},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(shardc::fold_assignments(c.pass), c.folded);
    }
}

// A value that would make its reader's too long stays its own statement.
TEST(FoldAssignments, StopsAtTheValueCap) {
    // Each round adds five characters to the initial two, so the loop stops at 1302, the first
    // length not below 1300.
    std::string sum = "r4";
    while (sum.size() < 1300) sum += " + r4";
    // r2 has one reader and nothing is written in between, so only the length can keep it from
    // moving.
    const std::string pass = "r2 = " + sum + ";\nr3 = r2;\n";
    EXPECT_EQ(shardc::fold_assignments(pass), pass);
    // The same shape with a short value does fold, which shows that the result above comes from
    // the length alone.
    const std::string short_pass = "r2 = r4 + r4;\nr3 = r2;\n";
    EXPECT_EQ(shardc::fold_assignments(short_pass), "r3 = (r2 = (uint32_t)(r4 + r4));\n");
}

}  // namespace
