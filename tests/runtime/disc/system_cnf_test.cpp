// SYSTEM.CNF as discs write it: keys in any case and spacing, CR LF or LF, a NUL or end-of-file
// mark after the text; and the texts that cannot boot, which leave the defaults alone.
#include "psx/system_cnf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SystemCnf, ReadsTheKeysOrSaysWhyNot) {
    struct Case {
        std::string text;
        std::string why;  // empty: usable
        SystemCnf want;
    };
    const SystemCnf defaults{"PSX.EXE", "", 4, 16, 0x801FFF00u};
    static const char kNulEnded[] = "BOOT = cdrom:\\B.EXE;1\r\n\0TCB = 9\r\n";
    const Case cases[] = {
        {"BOOT = cdrom:\\SLUS_123.45;1 -x 2\r\nTCB = 6\r\nEVENT = 20\r\nSTACK = 801FE000\r\n",
         "",
         {"SLUS_123.45", "-x 2", 6, 0x20, 0x801FE000u}},
        {"boot=cdrom:\\game\\main.exe\nvmode = PAL\n\x1A\x00garbage", "", {"GAME/MAIN.EXE", "", 4, 16, 0x801FFF00u}},
        {"  BOOT\t=\tcdrom0:PSX.EXE;1  \r\n\r\n", "", {"PSX.EXE", "", 4, 16, 0x801FFF00u}},
        {std::string(kNulEnded, sizeof kNulEnded - 1), "", {"B.EXE", "", 4, 16, 0x801FFF00u}},
        {"TCB = 8\r\n", "it has no BOOT line", defaults},
        {"BOOT cdrom:\\A.EXE;1\r\n", "the line \"BOOT cdrom:\\A.EXE;1\" has no '='", defaults},
        {"BOOT = cdrom:\\A.EXE;1\r\nSTACK = top\r\n", "its STACK value \"top\" is not hexadecimal", defaults},
        {"BOOT = cdrom:\\A.EXE;1\r\nEVENT =\r\n", "its EVENT value \"\" is not hexadecimal", defaults},
        {"BOOT = cdrom:\\;1\r\n", "its BOOT line names no file", defaults},
        {"", "it has no BOOT line", defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SystemCnf cnf = defaults;
        EXPECT_EQ(psx_system_cnf_parse(c.text, &cnf), c.why);
        EXPECT_EQ(cnf.boot, c.want.boot);
        EXPECT_EQ(cnf.arg, c.want.arg);
        EXPECT_EQ(cnf.tcbs, c.want.tcbs);
        EXPECT_EQ(cnf.events, c.want.events);
        EXPECT_EQ(cnf.stack, c.want.stack);
    }
}

}  // namespace
