// The widescreen commands through the command table: their refusals, the margin modes they name,
// and the answers of switches that have nothing to report.
#include <gtest/gtest.h>

#include <string>

#include "debug/debug_server.h"
#include "psx/widescreen.h"
#include "tests/debug/debug_machine.h"

namespace {

// Each test sends JSON request lines to the command table through debug_run and compares the reply
// text, mostly as a whole, so field order, spacing and the closing newline are part of what is
// checked. SetUp boots the machine and sets widescreen to 4:3 with the remaining arguments zero
// before every test, which is why the margins and modes are expected to start at 0 or "off".
// Requests inside a test share that one machine, so a value set by one request is still there for
// the next.
class DebugWidescreen : public testing::Test {
protected:
    void SetUp() override {
        debug_boot_machine();
        gpu_ws_configure(4, 3, 0, 0, 0);
    }
};

// The table order matters: id 3 forces a margin of 12, and id 4 clears it with -1, bringing
// x_margin and activation_margin back to 0. For trq6_freshfix, id 7 only reads the switch, id 8
// turns it off and id 9 turns it on again, as it was found.
TEST_F(DebugWidescreen, CommandsRefuseMissingValues) {
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"ws_margin","id":1})",
         "{\"id\":1,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
        {R"({"cmd":"ws_margin","id":2,"value":-2})",
         "{\"id\":2,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
        {R"({"cmd":"ws_margin","id":3,"value":12})",
         "{\"id\":3,\"ok\":true,\"override\":12,\"x_margin\":12,\"activation_margin\":12,\"active\":0}\n"},
        {R"({"cmd":"ws_margin","id":4,"value":-1})",
         "{\"id\":4,\"ok\":true,\"override\":-1,\"x_margin\":0,\"activation_margin\":0,\"active\":0}\n"},
        {R"({"cmd":"ws_aspect_cone_site","id":5})", "{\"id\":5,\"ok\":false,\"error\":\"missing address\"}\n"},
        {R"({"cmd":"ws_aspect_cone_site","id":6,"address":"0x80010000"})",
         "{\"id\":6,\"ok\":false,\"error\":\"aspect-cone site not configured\"}\n"},
        {R"({"cmd":"trq6_freshfix","id":7})",
         "{\"id\":7,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n"},
        {R"({"cmd":"trq6_freshfix","id":8,"on":0})",
         "{\"id\":8,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n"},
        {R"({"cmd":"trq6_freshfix","id":9,"on":1})",
         "{\"id\":9,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_run(c.request), c.reply) << c.request;
}

TEST_F(DebugWidescreen, BackdropMarginNamesItsMode) {
    // A request without "m" only reports, so this pins the starting mode before the loop changes
    // it.
    EXPECT_EQ(debug_run(R"({"cmd":"ws_backdrop_margin","id":1})"),
              "{\"id\":1,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n");
    struct Case {
        int m;
        const char* mode;
    } cases[] = {{-2, "adaptive"}, {-5, "whole-row"}, {0, "off"}, {3, "widen-cols"}};
    for (const Case& c : cases)
        EXPECT_EQ(debug_run("{\"cmd\":\"ws_backdrop_margin\",\"id\":2,\"m\":" + std::to_string(c.m) + "}"),
                  "{\"id\":2,\"ok\":true,\"margin\":" + std::to_string(c.m) + ",\"mode\":\"" + c.mode + "\"}\n");
    // The loop ends on margin 3, so it is set back to 0 for whatever runs next in the same
    // process.
    debug_run(R"({"cmd":"ws_backdrop_margin","id":3,"m":0})");
}

TEST_F(DebugWidescreen, NativeWideSwitchNeedsTheHost) {
    EXPECT_EQ(debug_run(R"({"cmd":"ws_nw","id":1,"on":1})"),
              "{\"id\":1,\"ok\":false,\"error\":\"the native-wide switch is not available in this run\"}\n");
    const std::string ring = debug_run(R"({"cmd":"ws_backdrop_ring","id":2})");
    // The value of seq is not fixed here, so only the start and the end of the reply are compared.
    // rfind with position 0 can match only at the very beginning, which makes it a prefix test.
    EXPECT_EQ(ring.rfind("{\"id\":2,\"ok\":true,\"seq\":", 0), 0u) << ring;
    EXPECT_EQ(ring.substr(ring.size() - 3), "]}\n") << ring;
    const std::string state = debug_run(R"({"cmd":"gpu_state","id":3})");
    EXPECT_NE(state.find("\"ws\":{\"configured\":0,\"active\":0,\"game_mode\":0,\"present_native_43\":0,"),
              std::string::npos)
        << state;
    // Both values still being 0 shows that the refused ws_nw request changed nothing.
    EXPECT_NE(state.find("\"mode\":0,\"nw_extra\":0,"), std::string::npos) << state;
}

}  // namespace
