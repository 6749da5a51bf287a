// Comparison-profile variables: refusals, the silent fallback of the mode model, synchronous answers.
// Each case runs in a fresh child process because the variables are read once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "psx/sio.h"
#include "tests/runtime/sio/sio_fakes.h"
#include "tests/support/switch_env.h"

namespace {

struct EnvGuard {
    const char* name;
    EnvGuard(const char* n, const char* v) : name(n) { testsupport::set_switch(n, v); }
    ~EnvGuard() { testsupport::set_switch(name, nullptr); }
};

TEST(SioProfilesDeathTest, UnsupportedNamesAbortWithTheirMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* var;
        const char* message;
    } cases[] = {
        {"PSX_INPUT_ROUTE_CARD_MODEL", "Unsupported input route card model: bogus-9\n"},
        {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "Unsupported pad command model: bogus-9\n"},
        {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "Unsupported input route pad ACK model: bogus-9\n"},
    };
    for (const auto& c : cases) {
        EnvGuard g(c.var, "bogus-9");
        EXPECT_DEATH(sio_init(), c.message) << c.var;
    }
}

TEST(SioProfilesDeathTest, PadAckProfileRefusesSynchronousAnswers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnvGuard ack("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital");
    EnvGuard sync("PSX_SIO_PAD_SYNC_RX", "1");
    EXPECT_DEATH(sio_init(), "Source pad ACK timing requires cycle-paced RX\n");
}

// Exit code: the pad's mode after an ANALOG-button press while its port is not selected.
[[noreturn]] void press_mode_button_and_exit() {
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_mode_button(0, 1);
    exit(sio_get_pad_analog(0));
}

TEST(SioProfilesDeathTest, ModeModelNamesAndSilentFallback) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* value;
        int mode_after_press;
    } cases[] = {{"nymashock-1.29.0", 1}, {"octoshock-2.4.2", 0}, {"no-such-core", 0}};
    for (const auto& c : cases) {
        EnvGuard g("PSX_INPUT_ROUTE_MODE_MODEL", c.value);
        EXPECT_EXIT(press_mode_button_and_exit(), ::testing::ExitedWithCode(c.mode_after_press), "") << c.value;
    }
}

// Exit code 0 when a pad byte is answered at once and its ACK interrupt follows 1258 cycles later.
[[noreturn]] void synchronous_poll_and_exit() {
    sio_fake_reset();
    sio_init();
    sio_connect_pad(0);
    sio_select(0);
    sio_write(kSioData, 0x01);
    int bad = sio_peek_rx_data() != 0xFF;
    sio_advance(1257);
    bad |= !sio_fake().irq_tags.empty();
    sio_advance(1);
    bad |= sio_fake().irq_tags.size() != 1;
    sio_write(kSioCtrl, 0x1013);
    sio_write(kSioData, 0x42);
    bad |= sio_peek_rx_data() != 0x41;
    uint32_t audit[21];
    sio_get_card_arm_audit(audit);
    bad |= audit[7] != 2 || audit[8] != 2;  // pad record: decisions, armed
    exit(bad);
}

TEST(SioProfilesDeathTest, SynchronousAnswerMode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnvGuard sync("PSX_SIO_PAD_SYNC_RX", "1");
    EXPECT_EXIT(synchronous_poll_and_exit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
