// A hook site's register is kept in a local only by the function that holds the site: a function
// elsewhere in the same window neither loads it nor writes it back. What the site's call does is
// checked by the parity tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/shardc/c_emitter.h"

namespace {

constexpr uint32_t kBase = 0x80020000u;
constexpr uint32_t kAddiuA0 = 0x24840001u;  // addiu a0, a0, 1
constexpr uint32_t kAddiuV0 = 0x24420001u;  // addiu v0, v0, 1
constexpr uint32_t kJrRa = 0x03E00008u;

// The emitted body of the function at entry (up to the next function).
std::string body_of(const std::string& source, uint32_t entry) {
    char head[40];
    std::snprintf(head, sizeof head, "static void f_%08X(CPUState* c) {", entry);
    const size_t at = source.find(head);
    if (at == std::string::npos) return "";
    return source.substr(at, source.find("static void f_", at + 1) - at);
}

TEST(ShardcHookSites, OnlyTheFunctionHoldingTheSiteKeepsItsRegister) {
    shardc::CaptureWindow window;
    window.base = kBase;
    for (const uint32_t w : {kAddiuA0, kJrRa, 0u, kAddiuV0, kJrRa, 0u})
        for (int b = 0; b < 4; ++b) window.bytes.push_back(uint8_t(w >> (8 * b)));
    window.executed.assign(6, 1);
    window.seeds = {kBase, kBase + 12};
    shardc::GuestFunction holder, other;
    holder.entry = kBase;
    holder.blocks = {kBase, kBase + 4};
    other.entry = kBase + 12;
    other.blocks = {kBase + 12, kBase + 16};
    shardc::EmitOptions options;
    options.hook_sites = {{kBase, kAddiuA0, shardc::TitleHook::sibling_ot_hint, 13, 0, 0, 0}};
    const std::string source = shardc::emit_shard_source(window, {holder, other}, options);
    const std::string held = body_of(source, kBase), elsewhere = body_of(source, kBase + 12);
    ASSERT_FALSE(held.empty()) << source;
    ASSERT_FALSE(elsewhere.empty()) << source;
    EXPECT_NE(held.find("r13 = c->gpr[13]"), std::string::npos) << held;
    EXPECT_NE(held.find("PSX_SLOT_QO_SIBLING_OT_HINT])(r13)"), std::string::npos) << held;
    EXPECT_EQ(elsewhere.find("r13"), std::string::npos) << elsewhere;
}

}  // namespace
