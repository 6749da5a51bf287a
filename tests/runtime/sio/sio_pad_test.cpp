// Controller answers byte by byte: polls, configuration commands, rumble, port devices.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "psx/sio.h"
#include "tests/runtime/sio/sio_fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The reset comes first because plugged devices, swapped ports and the recorded interrupts outlast
// sio_init.
class SioPad : public ::testing::Test {
protected:
    void SetUp() override {
        sio_fake_reset();
        sio_init();
    }
    // Runs one whole selection and returns the answers; irqs, if given, is emptied and then gets
    // one entry for each byte.
    static Bytes run(int port, const Bytes& bytes, std::vector<bool>* irqs = nullptr) {
        const auto replies = sio_exchange(port, bytes);
        if (irqs) {
            irqs->clear();
            for (const auto& r : replies) irqs->push_back(r.irq);
        }
        return answers(replies);
    }
};

struct PollCase {
    const char* name;
    std::function<void()> setup;
    int port;
    Bytes sent;
    Bytes expected;
    // The last byte of a complete answer is not ACKed, so a 5-byte poll has 4 here. A refused
    // command is ACKed for the address byte only.
    int acked;  // bytes followed by an ACK interrupt, from the first
};

TEST_F(SioPad, PollAnswers) {
    const PollCase cases[] = {
        {"digital",
         [] { sio_connect_pad(0), sio_set_pad_state(0xFFFE); },
         0,
         {0x01, 0x42, 0x00, 0x00, 0x00},
         {0xFF, 0x41, 0x5A, 0xFE, 0xFF},
         4},
        {"analog",
         [] {
             sio_connect_pad(0);
             // The four values differ to show the order: the pair given first, 0x10 and 0x20,
             // comes back last, after 0x30 and 0x40.
             sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
             sio_set_pad_state(0xFFFE);
         },
         0,
         Bytes{0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x73, 0x5A, 0xFE, 0xFF, 0x30, 0x40, 0x10, 0x20},
         8},
        {"analog centred",
         [] { sio_connect_pad(0), sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80); },
         0,
         Bytes{0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80},
         8},
        {"only slot 1 connected", [] { sio_connect_pad(1); }, 0, {0x01}, {0xFF}, 0},
        {"slot 1 on port 1",
         [] { sio_connect_pad(1), sio_set_pad_state_slot(1, 0xBFFF); },
         1,
         {0x01, 0x42, 0x00, 0x00, 0x00},
         {0xFF, 0x41, 0x5A, 0xFF, 0xBF},
         4},
        {"unknown command", [] { sio_connect_pad(0); }, 0, {0x01, 0x30, 0x00}, {0xFF, 0xFF, 0xFF}, 1},
        {"rejected config command of a digital pad",
         [] { sio_connect_pad(0); },
         0,
         {0x01, 0x45, 0x00},
         {0xFF, 0x41, 0xFF},
         1},
        {"not configuration-capable analog pad",
         [] {
             sio_connect_pad(0);
             sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
             // Without the configuration commands, 0x43 is answered just like an unknown command,
             // with 0xFF and no ACK.
             sio_set_pad_config_capable(0, 0);
         },
         0,
         {0x01, 0x43, 0x00},
         {0xFF, 0xFF, 0xFF},
         1},
        {"mouse",
         [] {
             sio_connect_pad(0);
             sio_set_port_device(0, SIO_DEV_MOUSE);
             sio_set_mouse_buttons(0, 1, 0);
             // Motion is sent as signed bytes, so 5 comes back as 0x05 and -3 as 0xFD.
             sio_mouse_add_motion(0, 5, -3);
         },
         0,
         {0x01, 0x42, 0, 0, 0, 0, 0},
         {0xFF, 0x12, 0x5A, 0xFF, 0xF4, 0x05, 0xFD},
         6},
        {"GunCon without aim",
         [] { sio_connect_pad(0), sio_set_port_device(0, SIO_DEV_GUNCON); },
         0,
         Bytes{0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x63, 0x5A, 0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00},
         8},
        {"NeGcon device",
         [] { sio_connect_pad(0), sio_set_port_device(0, SIO_DEV_NEGCON); },
         0,
         Bytes{0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00},
         8},
        {"NeGcon mode of a pad",
         [] {
             sio_connect_pad(0);
             // The value 0x44 comes back as the steering byte after the buttons; the three values
             // of the next call follow it in order.
             sio_set_pad_type(0, SIO_PAD_NEGCON, 0x44, 0x80, 0x80, 0x80);
             sio_set_pad_negcon(0, 1, 2, 3);
         },
         0,
         Bytes{0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x44, 0x01, 0x02, 0x03},
         8},
        {"power-on pad answers its ID with no port device",
         [] { sio_connect_pad(0); },
         0,
         {0x01, 0x42},
         {0xFF, 0x41},
         2},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh port; otherwise a mouse or pad type from the row before
        // would still be plugged in. The row's own setup has to come after this.
        SetUp();
        c.setup();
        std::vector<bool> irqs;
        EXPECT_EQ(run(c.port, c.sent, &irqs), c.expected);
        for (size_t i = 0; i < irqs.size(); ++i) EXPECT_EQ(irqs[i], static_cast<int>(i) < c.acked) << "byte " << i;
    }
}

TEST_F(SioPad, RumbleFollowsTheMotorMap) {
    sio_connect_pad(0);
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    // Starting from 9 shows that both values are really written, as 0 is the expected result.
    uint8_t small = 9, large = 9;
    // The motor bytes 0xAA and 0xBB are sent, but have no effect until a map names the motor each
    // of them drives.
    run(0, {0x01, 0x42, 0x00, 0xAA, 0xBB, 0, 0, 0, 0});
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0);  // default map: all unmapped
    EXPECT_EQ(large, 0);

    // The command that enters configuration mode is itself still answered as a normal poll, with
    // ID 0x73. In the same way the one that leaves it below still answers 0xF3.
    EXPECT_EQ(run(0, {0x01, 0x43, 0x00, 0x01, 0x00}), (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xFF}));
    EXPECT_TRUE(sio_get_pad_config_mode(0));
    // The new map gives the first motor byte to the small motor (0x00) and the second to the large
    // one (0x01). The answer is the old map, all 0xFF for unmapped.
    EXPECT_EQ(run(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}),
              (Bytes{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(run(0, {0x01, 0x43, 0x00, 0x00, 0x00}), (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x00}));
    EXPECT_FALSE(sio_get_pad_config_mode(0));
    run(0, {0x01, 0x42, 0x00, 0xAA, 0xBB, 0, 0, 0, 0});
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0xAA);
    EXPECT_EQ(large, 0xBB);
    // Unplugging has to stop the motors, or they would keep the values of the last poll.
    sio_set_pad_connected(0, 0);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(large, 0);
}

TEST_F(SioPad, ConfigurationModeAnswers) {
    sio_connect_pad(0);
    // All rows depend on this: a digital pad refuses such commands outside configuration mode.
    run(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    const struct {
        uint8_t cmd;
        uint8_t param;
        Bytes expected;  // answers to bytes 2..9
    } rows[] = {
        {0x45, 0x00, {0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}},
        {0x46, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {0x46, 0x01, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
        {0x47, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {0x47, 0x02, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x4C, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {0x4C, 0x01, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}},
        {0x4F, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "command " << std::hex << int(r.cmd));
        // The parameter is the fourth byte sent, and it picks the tail of the answer: 0x46 ends in
        // 0x0A for parameter 0 and in 0x14 for 1. The first answer is 0xFF in each row and is left
        // out of the comparison.
        Bytes got = run(0, {0x01, r.cmd, 0x00, r.param, 0, 0, 0, 0, 0});
        EXPECT_EQ(Bytes(got.begin() + 1, got.end()), r.expected);
    }
    EXPECT_EQ(run(0, {0x01, 0x40, 0x00}), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST_F(SioPad, ModeLockAndDeferredRequests) {
    sio_connect_pad(0);
    run(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    // 0x01 selects analog and 0x03 locks the mode, so the toggle two lines down is refused.
    run(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);
    EXPECT_TRUE(sio_get_pad_mode_locked(0));
    EXPECT_EQ(sio_toggle_pad_mode(0), 0);

    // A request made in configuration mode waits until the game leaves it and the next byte comes.
    sio_request_pad_type(0, SIO_PAD_DIGITAL);
    run(0, {0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0});  // unlock, still in configuration
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);
    sio_request_pad_type(0, SIO_PAD_DIGITAL);
    // Leaving configuration mode does not switch the pad by itself, although the bytes after the
    // command still pass in this selection.
    run(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);
    // The first byte of the next selection applies the request, so the poll already answers with
    // the digital ID 0x41.
    EXPECT_EQ(run(0, {0x01, 0x42, 0x00, 0x00, 0x00}), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);

    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(run(0, {0x01, 0x42, 0x00})[1], 0x73);
}

TEST_F(SioPad, MouseMotionIsReportedInClampedSteps) {
    sio_connect_pad(0);
    sio_set_port_device(0, SIO_DEV_MOUSE);
    sio_mouse_add_motion(0, 300, 0);
    // A signed byte carries at most 127, so 300 is sent as 127 + 127 + 46. What is left over waits
    // for the next poll, and the fourth one finds nothing.
    for (uint8_t want : {127, 127, 46, 0}) EXPECT_EQ(run(0, {0x01, 0x42, 0, 0, 0, 0, 0})[5], want);
    sio_mouse_add_motion(0, -5000, 0);  // pending motion is clamped to -1024
    int total = 0;
    // The cast restores the sign of each step. Ten polls are enough: 1024 takes at most nine steps
    // of 127 or less.
    for (int i = 0; i < 10; ++i) total += static_cast<int8_t>(run(0, {0x01, 0x42, 0, 0, 0, 0, 0})[5]);
    EXPECT_EQ(total, -1024);
}

TEST_F(SioPad, JogConSteeringAndDirection) {
    sio_connect_pad(0);
    sio_set_pad_type(0, SIO_PAD_JOGCON, 0x90, 0x80, 0x80, 0x80);
    Bytes first = run(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(first[1], 0xE3);
    // The steering value is the distance from the centre: 0x90 - 0x80 = 0x10.
    EXPECT_EQ(first[5], 0x10);
    EXPECT_EQ(first[7] & 3, 1);
    sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
    Bytes second = run(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    // 0x70 - 0x80 is -0x10, sent as 0xFFF0 with the low byte first. The direction bits change from
    // 1 to 2 with it.
    EXPECT_EQ(second[5], 0xF0);
    EXPECT_EQ(second[6], 0xFF);
    EXPECT_EQ(second[7] & 3, 2);
}

TEST_F(SioPad, PressHistoryCountsNewPresses) {
    sio_connect_pad(0);
    sio_set_pad_state(0xFFFE);
    // The same state again is a button still held and adds no press. Bit 0 counts again only after
    // the release in the next line, which makes 2, while bit 1 goes down once.
    sio_set_pad_state(0xFFFE);
    sio_set_pad_state(0xFFFF);
    sio_set_pad_state(0xFFFC);
    SioPadPressHistory h{};
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_EQ(h.counters[0], 2u);
    EXPECT_EQ(h.counters[1], 1u);
    // The pressed mask is the inverse of the last state: 0xFFFC leaves bits 0 and 1.
    EXPECT_EQ(h.pressed, 3u);
    const uint32_t gen = h.generation;
    // The history holds for a digital pad only. Going to analog and back clears the counters and
    // raises the generation twice, so a reader that kept the old counts can tell that they no
    // longer apply.
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_resolved_digital_pad(0, &h), 0);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_EQ(h.counters[0], 0u);
    EXPECT_EQ(h.generation, gen + 2);
}

TEST_F(SioPad, OutOfRangeSlotsGiveNeutralValues) {
    uint8_t sticks[4] = {};
    sio_get_pad_sticks(5, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(sio_get_pad_buttons_slot(-1), 0xFFFFFFFFu);
    EXPECT_EQ(sio_get_pad_connected(2), 0);
    // The setters must ignore a slot that does not exist; writing past the state of the two pads
    // would be the danger here.
    sio_set_pad_state_slot(2, 0);
    sio_connect_pad(7);
    EXPECT_EQ(sio_get_port_device(3), 0);
    // Starting from 1 shows that the outputs are set to 0 even for a bad slot.
    uint8_t small = 1, large = 1;
    sio_get_pad_rumble(9, &small, &large);
    EXPECT_EQ(small + large, 0);
    // Slot 0 exists, so this is about the null outputs alone: the call has to return without
    // writing through them.
    sio_get_pad_rumble(0, nullptr, nullptr);
}

TEST_F(SioPad, NetplayCanonicalState) {
    // The start differs from the wanted state on purpose: swapped ports, a mouse, an analog pad
    // and no call that connects one. All of it has to be gone afterwards, so that two sides begin
    // alike.
    sio_set_pads_swapped(1);
    sio_set_port_device(1, SIO_DEV_MOUSE);
    sio_set_pad_analog(0, 1, 1, 2, 3, 4);
    sio_netplay_canonicalize_session_pads();
    EXPECT_EQ(sio_get_pads_swapped(), 0);
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(sio_get_pad_connected(slot), 1);
        EXPECT_EQ(sio_get_port_device(slot), SIO_DEV_PAD);
        EXPECT_EQ(sio_get_pad_analog(slot), SIO_PAD_DIGITAL);
        EXPECT_EQ(sio_get_pad_buttons_slot(slot), 0xFFFFu);
    }
}

}  // namespace
