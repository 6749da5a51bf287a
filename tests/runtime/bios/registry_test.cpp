// Backend registry, activation and the HLE plan. This binary links no built-in backend, so the
// registry starts empty; the registry cases run in order in one test, in a freshly started process
// of its own, because its state is process-wide and never shrinks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "psx/bios.h"
#include "psx/cpu_state.h"

namespace {

PsxBiosImage make_image(const char* id, uint32_t bundled, uint32_t deliver = 0, uint32_t shell = 0) {
    PsxBiosImage img{};
    img.image_id = id;
    img.bundled = bundled;
    img.deliver_event_ret = deliver;
    img.shell_entry_phys = shell;
    img.size = 524288;
    return img;
}

uint32_t s_dispatched_pc = 0;
void fake_dispatch(CPUState*, uint32_t pc) { s_dispatched_pc = pc; }
uint32_t fake_call(CPUState*, uint32_t pc, uint32_t ret) { return pc ^ ret; }

void registry_cases() {
    // Empty: no bundled backend, nothing selectable, dispatch does nothing.
    EXPECT_EQ(psx_bios_registry_seeded_count(), 0u);
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    CPUState cpu{};
    psx_dispatch(&cpu, 0x80010000u);
    EXPECT_EQ(psx_dispatch_call(&cpu, 0x80010000u, 0x80020000u), 0u);

    static PsxBiosImage retail = make_image("SCPH-1001", 0, 0x80001234u, 0x1FC06000u);
    static PsxBiosImage images[8];
    static PsxBiosBackend backends[9];
    static PsxBiosBackend no_image{};
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_register(&no_image), 0);

    backends[0] = {&retail, fake_dispatch, fake_call, nullptr, 0, nullptr, 0, nullptr};
    EXPECT_EQ(psx_bios_register(&backends[0]), 1);
    EXPECT_EQ(psx_bios_register(&backends[0]), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    EXPECT_EQ(psx_bios_find("SCPH-1001"), &backends[0]);
    EXPECT_EQ(psx_bios_find("scph-1001"), nullptr);
    EXPECT_EQ(psx_bios_find("SCPH-1001 "), nullptr);

    // Fill to eight; the ninth distinct backend is refused and the first eight stay.
    for (int i = 1; i < 9; ++i) {
        images[i - 1] = make_image(nullptr, i == 3 ? 1u : 0u);
        backends[i] = {&images[i - 1], nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
        EXPECT_EQ(psx_bios_register(&backends[i]), i < 8 ? 1 : 0) << i;
    }
    EXPECT_EQ(psx_bios_registry_count, 8u);
    EXPECT_EQ(psx_bios_registry[7], &backends[7]);
    EXPECT_EQ(psx_bios_bundled(), &backends[3]);
    EXPECT_EQ(psx_bios_find("SCPH-1001"), &backends[0]);  // backends without an id are skipped

    // Activation copies the descriptor and switches both HLE tiers off.
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    ASSERT_EQ(psx_bios_activate(&backends[0]), 1);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    static PsxBiosImage other = make_image("SCPH-5502", 0);
    static PsxBiosBackend unregistered = {&other, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    ASSERT_EQ(psx_bios_activate(&unregistered), 1);  // need not be registered
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_STREQ(psx_bios_image.image_id, "SCPH-5502");
    EXPECT_EQ(psx_bios_image.deliver_event_ret, 0u);
    EXPECT_EQ(psx_bios_image.shell_entry_phys, 0u);
    EXPECT_EQ(psx_bios_active, &unregistered);

    ASSERT_EQ(psx_bios_activate(&backends[0]), 1);
    retail.image_id = "changed after activation";
    EXPECT_STREQ(psx_bios_image.image_id, "SCPH-1001");
    EXPECT_EQ(psx_bios_active_crc32(), retail.crc32);
    psx_dispatch(&cpu, 0x80012340u);
    EXPECT_EQ(s_dispatched_pc, 0x80012340u);
    EXPECT_EQ(psx_dispatch_call(&cpu, 0x80010000u, 0x80010008u), 8u);
    EXPECT_EQ(psx_bios_is_entry(0xA0), 0);  // the active backend has no entry test
}

// The process exits with 1 when a check failed in it; its output shows which.
TEST(BiosRegistry, RegistrationLookupAndActivation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            registry_cases();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(BiosHlePlan, DecisionTable) {
    struct Row {
        PsxBiosHlePlanIn in;    // hle, keep_intro, fast_boot, deliver, shell, title_allows
        PsxBiosHlePlanOut out;  // hle_on, skip_on, hle_unavailable, skip_unavailable
    };
    const Row rows[] = {
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}}, {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // keep intro
        {{1, 1, 1, 1, 1, 1}, {1, 1, 0, 0}},                                      // fast boot wins over keep intro
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // no DeliverEvent anchor: skip still asked
        {{1, 0, 0, 1, 0, 1}, {1, 0, 0, 1}},  // no shell anchor
        {{1, 0, 1, 1, 1, 0}, {1, 0, 0, 0}},  // the title forbids the skip
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}}, {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},
    };
    for (const Row& r : rows) {
        PsxBiosHlePlanOut out{9, 9, 9, 9};
        psx_bios_hle_plan(&out, &r.in);
        const PsxBiosHlePlanIn& i = r.in;
        SCOPED_TRACE(testing::Message() << i.hle_requested << i.keep_intro << i.fast_boot_requested << i.deliver_anchor
                                        << i.shell_anchor << i.title_allows_skip);
        EXPECT_EQ(out.hle_on, r.out.hle_on);
        EXPECT_EQ(out.boot_skip_on, r.out.boot_skip_on);
        EXPECT_EQ(out.hle_unavailable, r.out.hle_unavailable);
        EXPECT_EQ(out.boot_skip_unavailable, r.out.boot_skip_unavailable);
    }
}

}  // namespace
