// Register file: what a guest reads back after each kind of write, through the CPU record and on a
// bare register record, and the words save states keep.
#include <cstring>

#include "psx/cpu_state.h"
#include "psx/gte.h"
#include "tests/runtime/gte/fakes.h"

using Kestrivel::GTE::GTEState;

namespace {

// The writes run in order on a zeroed register file, and then the reads are compared. A kind of
// 'D' means a data register, and any other kind is handled as a control register.
struct TransferCase {
    const char* name;
    std::vector<RegOp> writes;
    std::vector<RegOp> reads;
};

// Both transfer tests walk this one table, so a rule added here is checked through the CPU record
// and on the bare record alike. In the colour cases each channel is IR >> 7 held to 0..31: IR1 =
// 0x1000 gives 32, which saturates to 31, and IR2 = 0x007F gives 0. In the other direction a 5-bit
// 31 becomes 31 << 7 = 0x0F80.
const std::vector<TransferCase>& transfer_cases() {
    static const std::vector<TransferCase> cases = {
        {"VZ0 sign-extends", {{'D', 1, 0x00018000}}, {{'D', 1, 0xFFFF8000}}},
        {"OTZ and SZ1 zero-extend",
         {{'D', 7, 0x00018000}, {'D', 17, 0x00018000}},
         {{'D', 7, 0x8000}, {'D', 17, 0x8000}}},
        {"IR sign-extends", {{'D', 8, 0x00018000}, {'D', 11, 0x7FFF}}, {{'D', 8, 0xFFFF8000}, {'D', 11, 0x7FFF}}},
        {"IRGB spreads to IR1-3",
         {{'D', 28, 0x7FFF}},
         {{'D', 9, 0x0F80}, {'D', 10, 0x0F80}, {'D', 11, 0x0F80}, {'D', 28, 0x7FFF}, {'D', 29, 0x7FFF}}},
        {"negative IR1 packs to 0", {{'D', 28, 0x7FFF}, {'D', 9, 0xFFFFFFFF}}, {{'D', 28, 0x7FE0}, {'D', 29, 0x7FE0}}},
        {"packed colour saturates", {{'D', 9, 0x1000}, {'D', 10, 0x007F}}, {{'D', 28, 31}}},
        {"ORGB write ignored", {{'D', 10, 0x0F80}, {'D', 29, 0x1234}}, {{'D', 29, 31 << 5}, {'D', 28, 31 << 5}}},
        {"LZCR write ignored", {{'D', 30, 1}, {'D', 31, 5}}, {{'D', 31, 31}}},
        {"SXYP pushes the FIFO",
         {{'D', 12, 0xA}, {'D', 13, 0xB}, {'D', 14, 0xC}, {'D', 15, 0xD}},
         {{'D', 12, 0xB}, {'D', 13, 0xC}, {'D', 14, 0xD}, {'D', 15, 0xD}}},
        {"SXY2 write mirrors to SXYP only",
         {{'D', 12, 0xA}, {'D', 13, 0xB}, {'D', 14, 0xC}},
         {{'D', 12, 0xA}, {'D', 13, 0xB}, {'D', 14, 0xC}, {'D', 15, 0xC}}},
        {"FLAG all ones", {{'C', 31, 0xFFFFFFFF}}, {{'C', 31, 0xFFFFF000}}},
        {"FLAG bit 12 alone", {{'C', 31, 0x00001000}}, {{'C', 31, 0x00001000}}},
        {"FLAG bit 13 sets summary", {{'C', 31, 0x00002000}}, {{'C', 31, 0x80002000}}},
        {"FLAG bit 19 alone", {{'C', 31, 0x00080000}}, {{'C', 31, 0x00080000}}},
        {"H reads sign-extended", {{'C', 26, 0x00008000}}, {{'C', 26, 0xFFFF8000}}},
        {"short control registers",
         {{'C', 4, 0x18000},
          {'C', 12, 0x18000},
          {'C', 20, 0x18000},
          {'C', 27, 0x18000},
          {'C', 29, 0x18000},
          {'C', 30, 0x17FFF},
          {'C', 5, 0x18000},
          {'C', 3, 0x80008000}},
         {{'C', 4, 0xFFFF8000},
          {'C', 12, 0xFFFF8000},
          {'C', 20, 0xFFFF8000},
          {'C', 27, 0xFFFF8000},
          {'C', 29, 0xFFFF8000},
          {'C', 30, 0x7FFF},
          {'C', 5, 0x18000},
          {'C', 3, 0x80008000}}},
    };
    return cases;
}

class TransferTest : public GteTest {};

TEST_F(TransferTest, CpuRecordReadsBackCanonicalWords) {
    for (const auto& c : transfer_cases()) {
        SCOPED_TRACE(c.name);
        // A case lists just the registers it writes, so the others must start at zero. A leftover
        // IR2 would change the packed colour that the next case reads.
        cpu = CPUState{};
        apply(c.writes);
        expect(c.reads);
    }
}

TEST_F(TransferTest, RecordFollowsTheSameRules) {
    for (const auto& c : transfer_cases()) {
        SCOPED_TRACE(c.name);
        GTEState s{};
        for (const auto& op : c.writes) {
            if (op.kind == 'D')
                Kestrivel::GTE::gte_mtc2(&s, static_cast<unsigned char>(op.reg), op.value);
            else
                Kestrivel::GTE::gte_ctc2(&s, static_cast<unsigned char>(op.reg), op.value);
        }
        for (const auto& op : c.reads) {
            const auto reg = static_cast<unsigned char>(op.reg);
            // The reads follow all of the case's writes, so they see the effect one register has
            // on another, such as an SXYP write moving SXY0 to SXY2.
            EXPECT_EQ(op.kind == 'D' ? Kestrivel::GTE::gte_mfc2(&s, reg) : Kestrivel::GTE::gte_cfc2(&s, reg), op.value)
                << op.kind << op.reg;
        }
    }
}

// The CPU's moves take each register its own way; each must be the register record's transfer.
TEST_F(TransferTest, CpuMovesAreTheRecordsTransfersForEveryRegister) {
    uint32_t start_data[32], start_ctrl[32];
    for (unsigned i = 0; i < 32; ++i) {
        // The multiplication binds tighter than the XOR and wraps at 32 bits. The odd multiplier
        // gives each data register a different start word, so a write that lands in the wrong one
        // shows up.
        start_data[i] = 0x01234567u * (i + 1) ^ 0x89ABCDEFu;
        start_ctrl[i] = 0x76543210u * (i + 3) ^ 0xFEDCBA98u;
    }
    // The low halves 0x7FFF and 0x8001 lie on either side of the 16-bit sign, with high halves of
    // the opposite sign, so sign extension, zero extension and a full 32-bit store give different
    // results.
    for (uint32_t value : {0x80017FFFu, 0x7FFE8001u, 0x00000000u, 0xFFFFFFFFu}) {
        for (unsigned reg = 0; reg < 32; ++reg) {
            // Reloading before each write keeps the effects of one register out of the next. The
            // bare record is copied after the load, so both sides start from the same state.
            gte_registers_from_words(&cpu, start_data, start_ctrl);
            GTEState record = cpu.gte;
            gte_write_data(&cpu, reg, static_cast<int>(value));
            Kestrivel::GTE::gte_mtc2(&record, static_cast<unsigned char>(reg), value);
            // Comparing the whole record also catches a difference in state that the register
            // reads below would not return.
            EXPECT_EQ(std::memcmp(&cpu.gte, &record, sizeof record), 0) << std::hex << reg << " " << value;
            // One write can change several registers (28 sets IR1 to IR3, 15 moves the screen
            // FIFO), so the check reads back all 32 and not just the one written.
            for (unsigned r = 0; r < 32; ++r)
                EXPECT_EQ(gte_read_data(&cpu, r), Kestrivel::GTE::gte_mfc2(&record, static_cast<unsigned char>(r)))
                    << std::hex << reg << " " << value << " read " << r;
        }
    }
}

TEST_F(TransferTest, LeadingBitCount) {
    // LZCR counts the leading bits equal to the top bit, that bit included. 0x40000000 has a
    // single leading 0 and gives 1, 0xFFFFFFFE has 31 leading ones, and a word of all zeros or all
    // ones gives 32.
    const struct {
        uint32_t lzcs, lzcr;
    } cases[] = {{1, 31}, {0x40000000, 1},  {0x80000000, 1}, {0xFFFFFFFE, 31},
                 {0, 32}, {0xFFFFFFFF, 32}, {0x7FFFFFFF, 1}};
    for (const auto& c : cases) {
        gte_write_data(&cpu, 30, static_cast<int>(c.lzcs));
        EXPECT_EQ(data(30), c.lzcs);
        EXPECT_EQ(data(31), c.lzcr) << std::hex << c.lzcs;
    }
}

TEST_F(TransferTest, RegisterNumbersAbove31ReadZeroAndIgnoreWrites) {
    uint32_t in_data[32], in_ctrl[32];
    for (unsigned i = 0; i < 32; ++i) {
        in_data[i] = 0x11110000 + i;
        in_ctrl[i] = 0x22220000 + i;
    }
    gte_registers_from_words(&cpu, in_data, in_ctrl);
    // The snapshot is taken after the load because loading canonicalises: data word 1 goes in as
    // 0x11110001 and comes back as 0x00000001. Comparing with the input words would fail even if
    // no write got through.
    uint32_t before_data[32], before_ctrl[32];
    gte_registers_to_words(&cpu, before_data, before_ctrl);
    // Keeping just the low five bits would turn these numbers into registers 0, 1, 31 and 31. They
    // all fit in an unsigned char, so the casts below do not alter them.
    for (unsigned reg : {32u, 33u, 63u, 255u}) {
        EXPECT_EQ(gte_read_data(&cpu, reg), 0u);
        EXPECT_EQ(gte_read_ctrl(&cpu, reg), 0u);
        gte_write_data(&cpu, reg, -1);
        gte_write_ctrl(&cpu, reg, -1);
        GTEState s{};
        Kestrivel::GTE::gte_mtc2(&s, static_cast<unsigned char>(reg), 0xFFFFFFFF);
        Kestrivel::GTE::gte_ctc2(&s, static_cast<unsigned char>(reg), 0xFFFFFFFF);
        EXPECT_EQ(Kestrivel::GTE::gte_mfc2(&s, static_cast<unsigned char>(reg)), 0u);
        const GTEState zero{};
        EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
    }
    // The input arrays are reused here to hold the state after the ignored writes.
    gte_registers_to_words(&cpu, in_data, in_ctrl);
    EXPECT_EQ(std::memcmp(before_data, in_data, sizeof in_data), 0);
    EXPECT_EQ(std::memcmp(before_ctrl, in_ctrl, sizeof in_ctrl), 0);
}

TEST_F(TransferTest, WordsTakenAsRegistersReadBackCanonical) {
    uint32_t in_data[32] = {}, in_ctrl[32] = {};
    in_data[1] = 0x00018000;   // VZ0 with bits above its 16
    in_data[14] = 0x00050006;  // SXY2, its mirror SXYP left 0
    in_data[12] = 0x000A000B;  // SXY0: no FIFO push
    in_data[9] = 0x00010F80;   // IR1 with junk above bit 15
    in_data[28] = 0x1234;      // IRGB: follows IR1-3
    in_data[30] = 0x0000FFFF;  // LZCS
    in_data[31] = 7;           // LZCR: follows LZCS
    in_ctrl[26] = 0x12348000;  // H
    in_ctrl[31] = 0x00002000;  // FLAG without its summary bit
    gte_registers_from_words(&cpu, in_data, in_ctrl);
    EXPECT_EQ(data(1), 0xFFFF8000u);
    EXPECT_EQ(data(12), 0x000A000Bu);
    // The mirror is rebuilt from SXY2, and the 0 supplied for SXYP is dropped.
    EXPECT_EQ(data(15), 0x00050006u);
    // IR1 keeps 0x0F80 from its low half, which packs to 31, while IR2 and IR3 are 0. The supplied
    // 0x1234 has no effect.
    EXPECT_EQ(data(28), 31u);
    EXPECT_EQ(data(29), 31u);
    // 0x0000FFFF starts with 16 zero bits, so the count replaces the supplied 7.
    EXPECT_EQ(data(31), 16u);
    EXPECT_EQ(ctrl(26), 0xFFFF8000u);
    EXPECT_EQ(ctrl(31), 0x80002000u);

    // The bulk export must agree with the single reads, derived registers included, so that
    // exported words can be loaded again without changing value.
    uint32_t words[32], ctrl_words[32];
    gte_registers_to_words(&cpu, words, ctrl_words);
    for (unsigned r = 0; r < 32; ++r) {
        EXPECT_EQ(words[r], data(r)) << r;
        EXPECT_EQ(ctrl_words[r], ctrl(r)) << r;
    }
}

TEST_F(TransferTest, ScreenRegisterWritesAndStoresReachPrecisionTracking) {
    // Registers 11 and 16 sit just outside the screen range 12 to 15 and must not be reported,
    // either here or for the stores below.
    for (unsigned reg = 11; reg <= 16; ++reg) gte_write_data(&cpu, reg, 1);
    EXPECT_EQ(gtefake::regs_written, (std::vector<unsigned>{12, 13, 14, 15}));
    for (unsigned reg : {11u, 12u, 15u, 16u}) gte_precision_store_word(0x80001000, reg);
    EXPECT_EQ(gtefake::regs_stored, (std::vector<unsigned>{12, 15}));

    gtefake::reset();
    // Between begin and end, a screen register write and a store that would otherwise be reported
    // must leave both lists empty.
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    gte_write_data(&cpu, 15, 1);
    gte_precision_store_word(0x80001000, 14);
    gte_replay_side_effects_end();
    EXPECT_TRUE(gtefake::regs_written.empty());
    EXPECT_TRUE(gtefake::regs_stored.empty());
}

}  // namespace
