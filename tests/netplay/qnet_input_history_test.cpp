// The input history and the input contract of the rollback core.
#include <gtest/gtest.h>

#include "netplay/qnet/qnet_input_history.h"

namespace {

// Every frame built here is marked valid, so a test that wants a refused frame has to clear the
// flag itself. Stick, invented and mode default to 0, and fields not named are zeroed by the
// braces.
QNetHistFrame frame(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0, uint8_t invented = 0,
                    uint8_t mode = 0) {
    QNetHistFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.stick_x = x;
    f.stick_y = y;
    f.invented = invented;
    f.valid = 1;
    f.mode = mode;
    return f;
}

TEST(QNetInputHistory, ResetClampsSeatsAndSlotsAreReusedAfter128Ticks) {
    // Static storage outlives the test body, so the reset at the top is what gives each run a
    // known start.
    static QNetInputHistory h;
    // The seat count is clamped to 1..8: 0 and -3 become 1, 12 becomes 8, and 3 passes unchanged.
    for (const auto& [asked, seats] : {std::pair{0, 1}, {-3, 1}, {12, 8}, {3, 3}}) {
        qnet_ih_reset(&h, asked);
        EXPECT_EQ(h.seat_count, seats);
        for (const QNetHistFrame& d : h.defaults) EXPECT_EQ(d.buttons, 0xFFFF);
    }
    qnet_ih_reset(&h, 2);
    QNetHistFrame f = frame(5, 0xFFEF), out{};
    EXPECT_EQ(qnet_ih_put(&h, 2, &f), 0);  // seat beyond the count
    // Seat 1 exists here, so this refusal can only come from the cleared valid flag.
    f.valid = 0;
    EXPECT_EQ(qnet_ih_put(&h, 1, &f), 0);
    f.valid = 1;
    ASSERT_EQ(qnet_ih_put(&h, 1, &f), 1);
    EXPECT_EQ(qnet_ih_get(&h, 1, 5, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFEF);
    // Ticks 5 and 133 share a slot, since 133 - 128 = 5. Storing the later one evicts the earlier,
    // and a lookup compares the stored tick, so asking for 5 fails instead of returning the input
    // of 133.
    QNetHistFrame later = frame(5 + 128, 0xFFFE);
    ASSERT_EQ(qnet_ih_put(&h, 1, &later), 1);
    EXPECT_EQ(qnet_ih_get(&h, 1, 5, &out), 0);
    EXPECT_EQ(qnet_ih_get(&h, 1, 133, &out), 1);
    EXPECT_EQ(qnet_ih_get(nullptr, 0, 0, &out), 0);
}

TEST(QNetInputHistory, InventionsRepeatTheNewestFrameOrTheDefault) {
    static QNetInputHistory h;
    qnet_ih_reset(&h, 2);
    // Tick 99 and the invented mark are set on purpose: the stored default must drop both, while
    // the stick value 3 survives into the inventions below.
    QNetHistFrame neutral = frame(99, 0xFFFF, 3, -3, 1, 1);
    ASSERT_EQ(qnet_ih_set_neutral(&h, 7, &neutral), 1);  // any seat up to 7
    ASSERT_EQ(qnet_ih_set_neutral(&h, 0, &neutral), 1);
    EXPECT_EQ(h.defaults[0].tick, 0u);
    EXPECT_EQ(h.defaults[0].invented, 0);
    QNetHistFrame out{};
    // Tick 0 searches nothing: the default.
    ASSERT_EQ(qnet_ih_invent_hold_last(&h, 0, 0, &out), 1);
    EXPECT_EQ(out.stick_x, 3);
    // The default was stored with invented 0, so the mark is set by the act of inventing, not
    // copied.
    EXPECT_EQ(out.invented, 1);
    // Mode 2 differs from the neutral frame's mode 1, which later tells whether the mode came from
    // the newest frame or from the default.
    const QNetHistFrame real = frame(10, 0xBFFF, 20, 30, 0, 2);
    qnet_ih_put(&h, 0, &real);
    ASSERT_EQ(qnet_ih_invent_hold_last(&h, 0, 11, &out), 1);
    EXPECT_EQ(out.buttons, 0xBFFF);
    // The input is copied from tick 10, but the tick is rewritten to the one asked for.
    EXPECT_EQ(out.tick, 11u);
    // The invented tick 11 is what tick 12 repeats.
    ASSERT_EQ(qnet_ih_invent_hold_last(&h, 0, 12, &out), 1);
    EXPECT_EQ(out.buttons, 0xBFFF);
    // Idle keeps the default input and takes the newest mode byte.
    ASSERT_EQ(qnet_ih_invent_idle(&h, 0, 13, nullptr), 1);
    // The idle call got no output frame, so its result is read back from the history, which also
    // shows that it was stored.
    ASSERT_EQ(qnet_ih_get(&h, 0, 13, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.stick_x, 3);
    // Mode 2 travelled from real tick 10 through invented ticks 11 and 12; the default would have
    // given 1.
    EXPECT_EQ(out.mode, 2);
    // Ticks 0, 11, 12 and 13 were invented; the real frame put at tick 10 does not count.
    EXPECT_EQ(h.invented_count, 4u);
    // Nothing in the previous 127 ticks: the default again.
    ASSERT_EQ(qnet_ih_invent_hold_last(&h, 0, 13 + 128, &out), 1);
    // For tick 141 the search reaches back to 141 - 127 = 14, so tick 13, the newest stored frame,
    // is just out of range.
    EXPECT_EQ(out.buttons, 0xFFFF);
    // Promotion over an empty slot still stores and counts.
    const QNetHistFrame promoted = frame(300, 0xFFFD, 1, 1, 1);
    ASSERT_EQ(qnet_ih_promote(&h, 1, &promoted), 1);
    ASSERT_EQ(qnet_ih_get(&h, 1, 300, &out), 1);
    // The frame went in with invented 1; promotion clears the mark as it stores.
    EXPECT_EQ(out.invented, 0);
    EXPECT_EQ(h.promoted_count, 1u);
    QNetContractFrame c{};
    qnet_ih_frame_to_contract(&real, &c);
    EXPECT_EQ(c.tick, 10u);
    EXPECT_EQ(c.stick_y, 30);
    EXPECT_EQ(c.predicted, 0);
}

TEST(QNetInputContract, StickTests) {
    QNetContractParams p;
    // The struct is declared without an initialiser, so this call must come before any use of its
    // fields.
    qnet_input_contract_params_init_defaults(&p);
    EXPECT_EQ(p.dash_gate, 56);
    EXPECT_EQ(p.digital_axis, 85);
    // -128 has no positive counterpart in int8_t, so the magnitude has to be taken in a wider
    // type.
    EXPECT_TRUE(qnet_input_contract_stick_looks_analog(-128, 0, &p));
    EXPECT_FALSE(qnet_input_contract_stick_looks_analog(12, -12, &p));
    EXPECT_FALSE(qnet_input_contract_stick_looks_analog(85, 0, &p));
    // A digital axis value never shares an analog intent.
    for (int8_t cx : {int8_t(20), int8_t(85), int8_t(-60), int8_t(100)})
        EXPECT_FALSE(qnet_input_contract_stick_same_analog_intent(85, 0, cx, 0, &p));
    EXPECT_TRUE(qnet_input_contract_stick_same_analog_intent(40, 5, 44, -5, &p));
    EXPECT_FALSE(qnet_input_contract_stick_same_analog_intent(40, 20, 44, -20, &p));
    // With the gate at 56, 40 and 60 fall on different sides. 60 and -60 are both past it but in
    // opposite directions, while 60 and 70 agree.
    EXPECT_TRUE(qnet_input_contract_stick_dash_gate_disagree_x(40, 60, &p));
    EXPECT_TRUE(qnet_input_contract_stick_dash_gate_disagree_x(60, -60, &p));
    EXPECT_FALSE(qnet_input_contract_stick_dash_gate_disagree_x(60, 70, &p));
    // A gate of 0 switches the test off: the pair that disagreed above no longer does.
    p.dash_gate = 0;
    EXPECT_FALSE(qnet_input_contract_stick_dash_gate_disagree_x(40, 60, &p));
    const QNetHistFrame held = frame(1, 0xFFFF, 60, 0), rest = frame(1, 0xFFFF, 2, 2), half = frame(1, 0xFFFF, 30, 0);
    const int32_t radius = 12;
    EXPECT_TRUE(qnet_input_contract_stick_replace_is_release(&held, &rest, &radius));
    // 30 lies outside the radius of 12, yet a drop from 60 to half its size still counts as a
    // release. The reverse move, from rest to held, does not.
    EXPECT_TRUE(qnet_input_contract_stick_replace_is_release(&held, &half, &radius));
    EXPECT_FALSE(qnet_input_contract_stick_replace_is_release(&rest, &held, &radius));
}

TEST(QNetInputContract, SignificanceAndClasses) {
    QNetContractParams p;
    qnet_input_contract_params_init_defaults(&p);
    const QNetHistFrame up = frame(1, 0xFFFF, 0, -85), small = frame(1, 0xFFFF, 5, -20);
    // Same buttons and same sticks in both calls: only the third argument decides whether this
    // stick difference matters.
    EXPECT_FALSE(qnet_input_contract_correction_is_significant(&up, &small, 1, &p));
    EXPECT_TRUE(qnet_input_contract_correction_is_significant(&up, &small, 0, &p));
    const QNetHistFrame a = frame(1, 0xFFFF, 40, 0), b = frame(1, 0xFFFE, 40, 0);
    // The sticks are equal, so the single differing button bit is enough. A missing earlier frame
    // counts as significant too.
    EXPECT_TRUE(qnet_input_contract_correction_is_significant(&a, &b, 0, &p));
    EXPECT_TRUE(qnet_input_contract_correction_is_significant(nullptr, &b, 0, &p));
    struct Case {
        int8_t px, py, cx, cy;
        int klass;
    };
    // From (40,0), a move to (42,1) is class 3, to (48,5) class 4 and to (70,0) class 5. The last
    // pair is only 5 apart but starts at the digital axis value 85, and is class 5 as well.
    const Case cases[] = {{40, 0, 2, 0, 1}, {2, 0, 40, 0, 2}, {40, 0, 42, 1, 3}, {40, 0, 48, 5, 4}, {40, 0, 70, 0, 5},
                          {85, 0, 80, 0, 5}};
    for (const Case& c : cases) {
        const QNetHistFrame P = frame(1, 0xFFFF, c.px, c.py), C = frame(1, 0xFFFF, c.cx, c.cy);
        // The casts make the message print numbers; an int8_t would be streamed as a character.
        EXPECT_EQ(qnet_input_contract_classify_correction(&P, &C, &p), c.klass) << int(c.px) << "," << int(c.cx);
    }
    // Class 0 is the answer when the buttons differ, even though the sticks match.
    EXPECT_EQ(qnet_input_contract_classify_correction(&a, &b, &p), 0);
    // With no jitter allowed, the pair that was class 3 above moves up to class 4.
    p.jitter_max = 0;
    const QNetHistFrame P = frame(1, 0xFFFF, 40, 0), C = frame(1, 0xFFFF, 42, 1);
    EXPECT_EQ(qnet_input_contract_classify_correction(&P, &C, &p), 4);
}

bool yes(void*) { return true; }
bool no(void*) { return false; }
bool yes_frame(void*, const void*, int) { return true; }

TEST(QNetInputContract, ReplacementDecisions) {
    QNetContractParams p;
    qnet_input_contract_params_init_defaults(&p);
    struct Case {
        QNetHistFrame P, C;
        int wobble;
        int code;
    };
    // Rows 3 and 6 hold the same pair, and only the wobble flag changes the code from 5 to 9. The
    // move from 40 to 60 crosses the gate at 56 and gives 0, as do a button change and a release.
    const Case cases[] = {
        {frame(1, 0xFFFF, 4, 4), frame(1, 0xFFFF, 4, 4), 0, 2},
        {frame(1, 0xFFFF), frame(1, 0xFFFE), 1, 0},
        {frame(1, 0xFFFF, 40, 0), frame(1, 0xFFFF, 42, 1), 1, 5},
        {frame(1, 0xFFFF, 40, 0), frame(1, 0xFFFF, 48, 5), 1, 6},
        {frame(1, 0xFFFF, 40, 0), frame(1, 0xFFFF, 60, 0), 1, 0},
        {frame(1, 0xFFFF, 40, 0), frame(1, 0xFFFF, 42, 1, 0), 0, 9},
        {frame(1, 0xFFFF, 60, 0), frame(1, 0xFFFF, 0, 0), 0, 0},
        {frame(1, 0xFFFF, 40, 0, 1), frame(1, 0xFFFF, 42, 1), 1, 0},  // invented without a gate
    };
    for (const Case& c : cases)
        EXPECT_EQ(qnet_input_contract_stick_replace_decide(&c.P, &c.C, c.wobble, &p, nullptr), c.code)
            << int(c.P.stick_x) << "->" << int(c.C.stick_x) << " wobble " << c.wobble;
    QNetContractHooks h{};
    // The hooks pile up in one struct, so the order of the checks matters. This gate alone turns
    // the invented pair from code 0 into 7.
    h.promote_gate = yes;
    const QNetHistFrame inv = frame(1, 0xFFFF, 40, 0, 1), real = frame(1, 0xFFFF, 42, 1);
    EXPECT_EQ(qnet_input_contract_stick_replace_decide(&inv, &real, 1, &p, &h), 7);
    // A veto wins over the open gate.
    h.veto = yes;
    EXPECT_EQ(qnet_input_contract_stick_replace_decide(&inv, &real, 1, &p, &h), 0);
    h.veto = no;
    h.same_frame = yes_frame;
    const QNetHistFrame same_inv = frame(1, 0xFFFF, 4, 4, 1), same = frame(1, 0xFFFF, 4, 4);
    EXPECT_EQ(qnet_input_contract_stick_replace_decide(&same_inv, &same, 0, &p, &h), 1);
    // The gate is still open here, but wobble is 0, and the decision comes out as 3 instead of 7.
    h.buttons_equal = yes_frame;
    EXPECT_EQ(qnet_input_contract_stick_replace_decide(&inv, &real, 0, &p, &h), 3);
}

}  // namespace
