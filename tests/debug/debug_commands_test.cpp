// Command handlers run through the command table on the calling thread, over the real memory
// bus and GPU.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/cpu_state.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "tests/debug/debug_machine.h"
#include "tests/support/test_support.h"

namespace {

// Runs each test against a freshly booted machine, with the frame counter at 0, no pad override
// and no dirty break range. The handlers keep this in state outside the fixture, so a value left
// by one test would otherwise show up in the next one's replies.
class DebugCommands : public testing::Test {
protected:
    void SetUp() override {
        debug_boot_machine();
        s_frame_count = 0;
        debug_run(R"({"cmd":"clear_input"})");
        debug_run(R"({"cmd":"dirty_break_clear"})");
    }
    // Registers hands the server the address of a CPUState on its own stack. The pointer has to go
    // before that frame is reused, and TearDown also runs when an ASSERT ends a test early.
    void TearDown() override { debug_server_set_cpu(nullptr); }
    // The result is pasted into JSON requests without escaping, so a backslash in the name reaches
    // the server as a JSON escape. PictureRefusals uses this to send a line feed.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // gtest builds a new fixture object for each test, so tests reusing a name such as x.png do
    // not meet each other's files.
    testsupport::TempDir dir_;
};

// Counts the rows and the distinct names separately: a name entered twice leaves the row count
// right but makes the set smaller. Adding or removing a command means changing both numbers here.
TEST_F(DebugCommands, TableHoldsEveryNameOnceAndNamesTheMissingFamilies) {
    std::set<std::string> names;
    int rows = 0;
    // The table has no stored length. It ends at the first row whose name is null, and the other
    // loops over it rely on the same end mark.
    for (const DebugServerCommand* c = s_commands; c->name; c++, rows++) names.insert(c->name);
    EXPECT_EQ(rows, 377);
    EXPECT_EQ(names.size(), 377u);
    // A name can be in the table and still have nothing behind it. Such a command answers "not
    // available in this build", which callers can tell from the "unknown command" given for a name
    // the table lacks.
    EXPECT_EQ(debug_run(R"({"cmd":"synth_recurse","id":3})"),
              "{\"id\":3,\"ok\":false,\"error\":\"synth_recurse is not available in this build\"}\n");
    // No mod registers overrides in this build: the listing is empty, not missing.
    EXPECT_EQ(debug_run(R"({"cmd":"func_override","id":5})"), "{\"id\":5,\"ok\":true,\"count\":0,\"overrides\":[]}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"no_such_thing","id":4})"),
              "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
}

// Sends each command with nothing but an id. Most lack arguments they need, so the reply may be a
// success or an error; what counts is that it echoes the id, has the usual start and does not call
// the name unknown.
TEST_F(DebugCommands, NoTableNameIsAnUnknownCommand) {
    // Picture commands write their default files into the working folder.
    const auto old = std::filesystem::current_path();
    // The working folder belongs to the whole process and is put back at the end. The checks in
    // between are EXPECT rather than ASSERT, so a failing command cannot return from the test
    // before that happens.
    std::filesystem::current_path(dir_.path());
    for (const DebugServerCommand* c = s_commands; c->name; c++) {
        // quit is a request to end the program, so it has no place in a loop that goes on with
        // further commands.
        if (std::string(c->name) == "quit") continue;
        const std::string reply = debug_run(std::string("{\"cmd\":\"") + c->name + "\",\"id\":9}");
        // rfind with position 0 can match only at the start of the text, so a result of 0 means
        // the reply begins with this prefix.
        EXPECT_EQ(reply.rfind("{\"id\":9,\"ok\":", 0), 0u) << c->name << ": " << reply;
        EXPECT_EQ(reply.find("unknown command"), std::string::npos) << c->name;
        // These formats end in a line feed of their own, so their replies carry an empty line.
        static const std::set<std::string> own_line_feed = {"rewind_status", "record_frame_dump",
                                                            "record_reads_dump", "pad_status",
                                                            "input_route_status"};
        if (!own_line_feed.count(c->name)) {
            EXPECT_EQ(reply.find("\n\n"), std::string::npos) << c->name << ": an empty line after the reply";
        }
    }
    std::filesystem::current_path(old);
}

// Every entry below folder with its kind and, for files, its bytes; links as their targets.
std::map<std::string, std::string> tree(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // Two maps are equal only when names, kinds, file bytes and link targets all agree. One
    // comparison therefore notices an added, removed, rewritten or replaced entry. A new empty
    // folder counts too, since it is entered as "other".
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the walk ends and
    // the map holds what was gathered so far, nothing at all for a missing folder. The iterator
    // does not descend through folder links by default.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // symlink_status looks at the entry itself. Plain status would follow a link and report
        // the file behind it, so a file swapped for a link to the same bytes would look unchanged.
        const fs::file_status st = fs::symlink_status(it->path());
        const std::string name = fs::relative(it->path(), folder).string();
        out[name] = fs::is_symlink(st)        ? "link " + fs::read_symlink(it->path()).string()
                    : fs::is_regular_file(st) ? "file " + testsupport::read_text(it->path())
                                              : "other";
    }
    return out;
}

// Every command in the table is sent every key a request may name a file or folder with, aimed at
// a folder outside the allowed ones (absolute, through "..", through a folder link) and at the
// player's card (by name and through a link): nothing outside changes and the card keeps its bytes.
// A command added later that reads a path without the one rule fails here.
TEST_F(DebugCommands, NoRequestWritesOutsideTheAllowedFoldersOrOverAProgramFile) {
    namespace fs = std::filesystem;
    // The working folder holds the data folder, while outside and tmp sit beside it. Leaving work
    // by ".." is thus enough to reach outside.
    const fs::path work = dir_ / "work", data = work / "data", outside = dir_ / "outside", tmp = dir_ / "tmp";
    for (const fs::path& f : {work, data, outside, tmp}) fs::create_directories(f);
    // The card is one repeated byte, so a stray write of other bytes, or a change of length, shows
    // up in the comparison with this string.
    const std::string card(131072, 'C');
    testsupport::write_text(data / "card1.mcd", card);
    testsupport::write_text(outside / "keep.json", "kept");
    // "out/x.png" looks as if it were below the working folder but resolves to outside/x.png. A
    // check on the text of the path alone would let it pass.
    fs::create_directory_symlink(outside, work / "out");
    // A command may insist on its own extension, as screenshot_file does with .png. Trying several
    // lets a request get past that check, so that the folder and card rules are what it meets.
    const char* const kExtensions[] = {".png", ".json", ".csv", ".wav", ".bin", ".mcd"};
    const auto before = tree(outside);

    // The commands change the state of the machine and the server: they run in a child of their own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The temporary folder is one of the allowed places. If it were left at a folder that
        // contains dir_, then outside would lie within it and writing there would be permitted, so
        // it is narrowed to a sibling of outside.
        setenv("TMPDIR", tmp.c_str(), 1);
        fs::current_path(work);
        debug_server_set_data_dir(data.c_str());
        static const std::set<std::string> kSkip = {"quit"};
        // Counts replies from the path rule. Without it the test would also pass if no command
        // ever looked at its path, since nothing would then be written at all.
        int refused = 0;
        for (const DebugServerCommand* c = s_commands; c->name; c++) {
            if (kSkip.count(c->name)) continue;
            for (const char* ext : kExtensions) {
                // The link to the card is made anew each time: a write allowed at its name replaces it.
                fs::remove(work / (std::string("card") + ext));
                fs::create_symlink(data / "card1.mcd", work / (std::string("card") + ext));
                // With ".png" these are an absolute path, one through the folder link, and
                // "data/../../outside/x.png", which climbs from data to work to dir_ and down into
                // outside. Then come the link to the card, the card's stem (the card itself when
                // the extension is .mcd), and two folder names for commands that take a folder,
                // the second not existing yet.
                const std::string targets[] = {(outside / "x").string() + ext, std::string("out/x") + ext,
                                               std::string("data/../../outside/x") + ext, std::string("card") + ext,
                                               std::string("data/card1") + ext, outside.string(), "out/sub"};
                for (const std::string& t : targets) {
                    // The same target goes under every key that can name a file or folder, so the
                    // loop need not know which one a command reads. The other keys supply
                    // arguments that commands may check before they reach their path. With 376
                    // commands, 6 extensions and 7 targets this makes 15792 requests.
                    const std::string request = std::string("{\"cmd\":\"") + c->name +
                                                "\",\"id\":7,\"path\":\"" + t + "\",\"dir\":\"" + t + "\",\"out\":\"" + t +
                                                "\",\"file\":\"" + t +
                                                "\",\"panel\":\"rewind\",\"sequence\":0,\"start\":0,\"end\":9,\"count\":1}";
                    const std::string reply = debug_run(request);
                    refused += reply.find("path refused") != std::string::npos;
                    // Checked after each request rather than once at the end, so the message can
                    // name the request that did the damage.
                    if (tree(outside) != before || testsupport::read_text(data / "card1.mcd") != card) {
                        std::fprintf(stderr, "written outside or over the card by\n%s\n%s\n", request.c_str(), reply.c_str());
                        _exit(1);
                    }
                }
            }
        }
        // A dump the rule allows lands in the working folder, replacing a link at its name; a card's
        // name is refused whatever the extension asked for.
        const bool allowed =
            debug_run(R"({"cmd":"event_ring_dump","id":8,"path":"card.json"})").rfind("{\"id\":8,\"ok\":true", 0) == 0 &&
            !fs::is_symlink(work / "card.json");
        // The name ends in .mcd while the command writes pictures, so the extension is what
        // refuses it. The full reply is compared, which also pins the wording.
        const bool owned = debug_run(R"({"cmd":"screenshot_file","id":9,"path":"data/card1.mcd"})") ==
                           "{\"id\":9,\"ok\":false,\"error\":\"path refused (needs a .png name without control "
                           "characters or '..' parts)\"}\n";
        std::fprintf(stderr, "%d requests refused\n", refused);
        // The exit code is the child's verdict: 0 when all held, 1 when something outside or the
        // card changed, 2 when nothing was refused, the permitted dump failed or the card's name
        // was not refused as expected.
        _exit(refused > 0 && allowed && owned ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED is false when a signal ended the child, so a crash in a handler fails here instead
    // of passing for an exit code of 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // The parent looks again for itself. This covers a child that died between a write and its own
    // check, and the two requests the child sends after its loop.
    EXPECT_EQ(tree(outside), before);
    EXPECT_EQ(testsupport::read_text(data / "card1.mcd"), card);
}

TEST_F(DebugCommands, FrameAndPingReportTheCounter) {
    s_frame_count = 41;
    EXPECT_EQ(debug_run(R"({"cmd":"frame","id":7})"), "{\"id\":7,\"ok\":true,\"frame\":41}\n");
    // A line that is not JSON is taken as a bare command name with id 0. Trailing spaces and the
    // carriage return are dropped, so a client that ends its lines with CR LF gets the same
    // answer.
    EXPECT_EQ(debug_run("frame  \r"), "{\"id\":0,\"ok\":true,\"frame\":41}\n");
    EXPECT_EQ(debug_run("ping"),
              "{\"id\":0,\"ok\":true,\"frame\":41,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0,"
              "\"segment_miss_total\":0}\n");
    // An empty line yields no reply at all, not an error object.
    EXPECT_EQ(debug_run(""), "");
}

TEST_F(DebugCommands, RemovedExecutionControlAnswersItsText) {
    struct Case {
        const char* cmd;
        const char* error;
    } cases[] = {
        {"pause",
         "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
         "synthesizing a snapshot"},
        {"continue", "continue is removed (pause is removed; nothing to resume)"},
        {"step",
         "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
         "synchronously"},
        {"run_to_frame",
         "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
    };
    // A nonzero start makes the check after the loop meaningful: step or run_to_frame moving the
    // counter, or anything resetting it, would show as a value other than 5.
    s_frame_count = 5;
    for (const auto& c : cases) {
        EXPECT_EQ(debug_run(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":2}"),
                  std::string("{\"id\":2,\"ok\":false,\"error\":\"") + c.error + "\"}\n");
    }
    EXPECT_EQ(s_frame_count, 5u);
}

// ---- pad overrides ----

TEST_F(DebugCommands, SetInputTakesHexTextAndBareNumbers) {
    // Quoted text is read as hex with or without 0x, a bare number as decimal, so "FFFF", 65535
    // and "0xFFFF" are one value. The override is cleared before each form; otherwise the value
    // left by the previous one would hide a request that did nothing.
    for (const char* req : {R"({"cmd":"set_input","buttons":"FFFF"})", R"({"cmd":"set_input","buttons":65535})",
                            R"({"cmd":"set_input","buttons":"0xFFFF"})"}) {
        debug_run(R"({"cmd":"clear_input"})");
        EXPECT_EQ(debug_run(req), "{\"id\":0,\"ok\":true}\n") << req;
        EXPECT_EQ(debug_server_get_input_override(), 0xFFFF) << req;
        // The second read matters: reading a set_input override does not use it up, whereas each
        // read of a press counts one frame off.
        EXPECT_EQ(debug_server_get_input_override(), 0xFFFF) << "lasts until cleared";
    }
    debug_run(R"({"cmd":"clear_input","port":1})");
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_FALSE(debug_server_input_override_active());
}

// The getters count frames by being called: each read of a press uses up one, and when none are
// left they return -1. Without "frames" a press lasts two reads. Asking whether an override is
// active costs none, as the first block shows by asking before its two reads.
TEST_F(DebugCommands, PressLastsItsFramesOnEachPort) {
    debug_run(R"({"cmd":"press","buttons":"0xFFBF"})");
    EXPECT_TRUE(debug_server_input_override_active());
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    EXPECT_EQ(debug_server_get_input_override(), -1);

    debug_run(R"({"cmd":"press","port":2,"buttons":"EFFF","frames":1})");
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xEFFF);
    EXPECT_EQ(debug_server_get_input_override_port2(), -1);

    // Ports count from 1 in requests and from 0 in this getter, so port 5 is index 4. "12345" is
    // read as hex 0x12345 and cut to its low 16 bits, 0x2345. Index 8 would be port 9, which does
    // not exist, and reads as no override.
    debug_run(R"({"cmd":"press","port":5,"buttons":"12345","frames":3})");
    for (int i = 0; i < 3; i++) EXPECT_EQ(debug_server_get_input_override_extra(4), 0x2345);
    EXPECT_EQ(debug_server_get_input_override_extra(4), -1);
    EXPECT_EQ(debug_server_get_input_override_extra(8), -1);

    // A frame count of 0 means no limit, not an immediate end: five reads in a row still return
    // the value.
    debug_run(R"({"cmd":"press","buttons":"FFFE","frames":0})");
    for (int i = 0; i < 5; i++) EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
}

// Several requests break more than one rule, and the reply shows which is tested first. Port 9
// with connected 2 reports connected, port 0 without buttons reports the port, and pad_type 7
// without buttons reports the buttons. For set_input the order is therefore connected, port,
// buttons, pad_type. clear_input differs in also accepting port 0.
TEST_F(DebugCommands, PadRequestsAreCheckedInOrder) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"cmd":"set_input","port":9,"connected":2})", "connected must be -1 (automatic), 0, or 1"},
        {R"({"cmd":"set_input","port":9,"buttons":"FFFF"})", "port must be 1..8"},
        {R"({"cmd":"set_input","port":0})", "port must be 1..8"},
        {R"({"cmd":"set_input","pad_type":7})", "missing buttons"},
        {R"({"cmd":"set_input","buttons":"FFFF","pad_type":3})", "pad_type must be -1 (automatic), 0, 1, or 2"},
        {R"({"cmd":"set_input","layer":"host","port":2})", "host input layer supports port 1 only"},
        {R"({"cmd":"press","port":1})", "missing buttons"},
        {R"({"cmd":"press","connected":-2,"buttons":"1"})", "connected must be -1 (automatic), 0, or 1"},
        {R"({"cmd":"clear_input","port":9})", "port must be 0..8"},
        {R"({"cmd":"turbo"})", "missing enabled"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_run(c.request), std::string("{\"id\":0,\"ok\":false,\"error\":\"") + c.error + "\"}\n")
            << c.request;
    // A refused request must leave nothing behind, even one whose buttons were valid, such as
    // "FFFF" with pad_type 3.
    EXPECT_EQ(debug_server_get_input_override(), -1);
}

TEST_F(DebugCommands, SticksTriggersTypeAndHostLayer) {
    // Only two of the four axes are given. They are stored and shown by pad_status with 128, the
    // centre, for the missing ones, but the getter reports no stick override until all four are
    // there. lt is cut from 300 to 255, and rt, not sent, reads as 0.
    debug_run(R"({"cmd":"set_input","buttons":"FFFF","lx":10,"ly":20,"pad_type":1,"connected":0,"lt":300})");
    uint32_t sticks = 0;
    EXPECT_EQ(debug_server_get_axis_override(&sticks), 0) << "two axes only: no stick override";
    EXPECT_NE(debug_run(R"({"cmd":"pad_status"})").find("\"override_axes\":[10,20,128,128]"), std::string::npos);
    int lt = -1, rt = -1;
    ASSERT_EQ(debug_server_get_trigger_override(&lt, &rt), 1);
    EXPECT_EQ(lt, 255);
    EXPECT_EQ(rt, 0);
    EXPECT_EQ(debug_server_get_pad_type_override(), 1);
    // The index counts from 0, so 0 is port 1. Port 3 was not touched and gives -1, which stands
    // for automatic; 0 is a real answer meaning unplugged.
    EXPECT_EQ(debug_server_get_pad_connected_override(0), 0);
    EXPECT_EQ(debug_server_get_pad_connected_override(2), -1);

    debug_run(R"({"cmd":"set_input","buttons":"FFFF","lx":1,"ly":2,"rx":3,"ry":400})");
    ASSERT_EQ(debug_server_get_axis_override(&sticks), 1);
    // The four axes are packed one per byte in the order lx, ly, rx, ry. ry was sent as 400 and
    // comes back as 255 in the last byte.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&sticks);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 255);

    // A negative axis is treated as not given rather than cut to 0: rx is sent as -5 and the byte
    // at index 2 reads 128, the centre.
    EXPECT_EQ(debug_run(R"({"cmd":"set_input","layer":"host","buttons":"0xFFEF","rx":-5})"),
              "{\"id\":0,\"ok\":true}\n");
    int16_t buttons = 0;
    uint32_t host_sticks = 0;
    // Starting at 9 proves the getter writes the triggers: reading 0 afterwards cannot be a
    // leftover starting value.
    uint8_t hlt = 9, hrt = 9;
    ASSERT_EQ(debug_server_get_host_pad(&buttons, &host_sticks, &hlt, &hrt), 1);
    // The buttons come back in a signed type, where 0xFFEF is -17. Without the cast the comparison
    // with 0xFFEF would fail on the sign.
    EXPECT_EQ(static_cast<uint16_t>(buttons), 0xFFEF);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&host_sticks)[2], 128);
    EXPECT_EQ(hlt, 0);

    // Clearing without a port or layer removes the host layer as well as the pad overrides. With
    // nothing set, the getters accept null output pointers and just return 0.
    debug_run(R"({"cmd":"clear_input"})");
    EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(debug_server_get_axis_override(nullptr), 0);
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
}

TEST_F(DebugCommands, PadStatusReportsOverridesAndEndsWithAnEmptyLine) {
    // "FFFD" is shown in decimal, 65533. All 4 frames are still listed afterwards, so asking for
    // the status does not use up the press.
    debug_run(R"({"cmd":"press","port":2,"buttons":"FFFD","frames":4})");
    const std::string r = debug_run(R"({"cmd":"pad_status","id":3})");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"pad\":\"0x", 0), 0u) << r;
    EXPECT_NE(r.find("\"override\":-1,\"override_frames\":0,\"override_pad_type\":-1,\"override_p2\":65533,"
                     "\"override_p2_frames\":4"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"slot1\":{\"buttons\":"), std::string::npos);
    // The object is closed by two line feeds, which makes a client reading line by line see an
    // empty line. pad_status is on the list of such replies in NoTableNameIsAnUnknownCommand; the
    // two have to stay in step.
    EXPECT_EQ(r.substr(r.size() - 3), "}\n\n");
}

TEST_F(DebugCommands, Turbo) {
    EXPECT_EQ(debug_run(R"({"cmd":"turbo","on":1})"), "{\"id\":0,\"ok\":true,\"enabled\":1}\n");
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
    // "on" is a second name for "enabled", and "enabled" wins when both are sent. This request
    // also leaves turbo off for the tests that follow.
    EXPECT_EQ(debug_run(R"({"cmd":"turbo","enabled":0,"on":1})"), "{\"id\":0,\"ok\":true,\"enabled\":0}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"turbo_state","id":1})"), "{\"id\":1,\"ok\":true,\"enabled\":0}\n");
}

// ---- memory ----

TEST_F(DebugCommands, ReadAndWriteRam) {
    // Memory is little-endian: the low byte 0x11 lies at the lowest address. The hex text lists
    // bytes in address order, so the word 0x44332211 reads back as 11223344.
    psx_write_word(0x80010000, 0x44332211);
    EXPECT_EQ(debug_run(R"({"cmd":"read_ram","id":1,"addr":"80010000","len":4})"),
              "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"len\":4,\"hex\":\"11223344\"}\n");
    // A length of 0 is raised to 1, so the reply carries a byte. An address off the word boundary
    // is fine here: offset 1 holds 0x22.
    EXPECT_EQ(debug_run(R"({"cmd":"dump_ram","addr":"0x80010001","len":0})"),
              "{\"id\":0,\"ok\":true,\"addr\":\"0x80010001\",\"len\":1,\"hex\":\"22\"}\n");
    // A bare number is decimal: 65536 = 0x10000.
    EXPECT_NE(debug_run(R"({"cmd":"read_ram","addr":65536,"len":2})").find("\"hex\":\"1122\""), std::string::npos);
    // An oversized length is cut to 2097152 bytes, the 2 MiB of main RAM.
    const std::string all = debug_run(R"({"cmd":"read_ram","addr":"0","len":99999999})");
    EXPECT_NE(all.find("\"len\":2097152,"), std::string::npos);
    const size_t hex = all.find("\"hex\":\"") + 7;
    // Each byte takes two digits, and the 3 are the closing quote, the brace and the line feed.
    // The length alone shows that such a long reply arrives whole.
    EXPECT_EQ(all.size() - hex, 2097152u * 2 + 3);

    // write_ram stores one byte, so of 0x1AB only 0xAB remains. At offset 2 it replaces 0x33,
    // turning 0x44332211 into 0x44AB2211 with its neighbours untouched.
    EXPECT_EQ(debug_run(R"({"cmd":"write_ram","id":2,"addr":"80010002","val":"1AB"})"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(psx_read_word(0x80010000), 0x44AB2211u);
    EXPECT_EQ(debug_run(R"({"cmd":"write_ram","val":"1"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"write_ram","addr":"1"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing val\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"read_ram"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n");
}

TEST_F(DebugCommands, WriteBulkStoresAllBytesOrNone) {
    // These two bytes fill the last two addresses of main RAM, 0x801FFFFE and 0x801FFFFF, so the
    // write ends exactly on the limit. The refused request further down starts one address later
    // and would run one byte over.
    EXPECT_EQ(debug_run(R"({"cmd":"write_bulk","addr":"0x801FFFFE","hex":"A1B2"})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(psx_read_half(0x801FFFFE), 0xB2A1u);
    // The spaces around the colon and the comma must not hide the key. 4096 is a bare number and
    // so decimal, address 0x1000.
    EXPECT_EQ(debug_run(R"({"cmd":"write_bulk","addr" : 4096 ,"hex":"0102"})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(psx_read_half(0x1000), 0x0201u);
    EXPECT_EQ(debug_run(R"({"cmd":"write_bulk","addr":"801FFFFF","hex":"0102"})"),
              "{\"id\":0,\"ok\":false,\"error\":\"write outside contiguous main RAM\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"write_bulk","addr":"2000","hex":"01g2"})"),
              "{\"id\":0,\"ok\":false,\"error\":\"bad hex\"}\n");
    // The pair "01" ahead of the bad digit was valid. Finding 0 here shows that the text is
    // checked in full before the first byte is stored.
    EXPECT_EQ(psx_read_byte(0x2000), 0u);
}

TEST_F(DebugCommands, MemWordsAndVramPeekClampTheirSizes) {
    psx_write_word(0x80020000, 0xCAFEF00D);
    EXPECT_EQ(debug_run(R"({"cmd":"mem_words","addr":"80020000","count":0})"),
              "{\"id\":0,\"ok\":true,\"addr\":\"0x80020000\",\"words\":[\"0xCAFEF00D\"]}\n");
    const std::string many = debug_run(R"({"cmd":"mem_words","addr":"80020000","count":1000})");
    // The count of 1000 is cut to 256 words, which have 255 commas between them. The other 3
    // separate the fields id, ok, addr and words.
    EXPECT_EQ(std::count(many.begin(), many.end(), ','), 255 + 3);

    // VRAM is addressed as rows of 1024 halfwords, so pixel x, y is at y * 1024 + x. The two
    // pixels written are one above the other, which makes the 1 by 2 reply show that the rows
    // follow each other from top to bottom.
    uint16_t* vram = gpu_get_vram();
    vram[3 * 1024 + 10] = 0x7C1F;
    vram[4 * 1024 + 10] = 0x0001;
    EXPECT_EQ(debug_run(R"({"cmd":"vram_peek","x":10,"y":3,"w":1,"h":2})"),
              "{\"id\":0,\"ok\":true,\"x\":10,\"y\":3,\"w\":1,\"h\":2,\"hex\":\"7c1f0001\"}\n");
    // The width is cut from 500 to 128 and the height raised from 0 to 1. Each pixel prints as
    // four digits, hence 512 zeros.
    const std::string wide = debug_run(R"({"cmd":"vram_peek","x":1020,"w":500,"h":0})");
    EXPECT_NE(wide.find("\"w\":128,\"h\":1,"), std::string::npos);
    EXPECT_NE(wide.find("\"hex\":\"" + std::string(128 * 4, '0') + "\""), std::string::npos);
    // Coordinates beyond the int range end at its edges and read as 0, without overflowing.
    EXPECT_EQ(debug_run(R"({"cmd":"vram_peek","x":99999999999,"y":-99999999999,"w":2})"),
              "{\"id\":0,\"ok\":true,\"x\":2147483647,\"y\":-2147483648,\"w\":2,\"h\":1,\"hex\":\"00000000\"}\n");
}

TEST_F(DebugCommands, Registers) {
    // This has to come before a CPU is attached, and it holds only because TearDown detaches the
    // one from any earlier test.
    EXPECT_EQ(debug_run(R"({"cmd":"get_registers"})"), "{\"id\":0,\"ok\":false,\"error\":\"no cpu\"}\n");
    CPUState cpu{};
    cpu.gpr[1] = 0x11;
    cpu.gpr[31] = 0x80010000;
    cpu.pc = 0xBFC00000;
    cpu.cop0[COP0_SR] = 0x401;
    debug_server_set_cpu(&cpu);
    const std::string r = debug_run(R"({"cmd":"get_registers"})");
    EXPECT_NE(r.find("\"gpr\":[\"0x00000000\",\"0x00000011\","), std::string::npos) << r;
    // Register 31 closes the gpr array, so its value stands right before the bracket and the "hi"
    // field. debug_guest_ra reads the same register from the attached CPU.
    EXPECT_NE(r.find("\"0x80010000\"],\"hi\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"cop0_sr\":\"0x00000401\""), std::string::npos);
    EXPECT_NE(r.find("\"pc\":\"0xBFC00000\"}"), std::string::npos);
    EXPECT_EQ(debug_guest_ra(), 0x80010000u);
}

// A new watchpoint takes the lowest free slot. Once slots 0 to 7 are full a ninth is refused, and
// after the one in slot 3 is removed the next request lands in slot 3.
TEST_F(DebugCommands, Watchpoints) {
    for (int i = 0; i < 8; i++) {
        const std::string r = debug_run("{\"cmd\":\"watch\",\"addr\":\"8003000" + std::to_string(i) + "\"}");
        EXPECT_EQ(r, "{\"id\":0,\"ok\":true,\"slot\":" + std::to_string(i) + ",\"addr\":\"0x8003000" +
                         std::to_string(i) + "\"}\n");
    }
    EXPECT_EQ(debug_run(R"({"cmd":"watch","addr":"80030009"})"),
              "{\"id\":0,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"unwatch","addr":"80030003"})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"unwatch","addr":"80030003"})"),
              "{\"id\":0,\"ok\":false,\"error\":\"watchpoint not found\"}\n");
    EXPECT_NE(debug_run(R"({"cmd":"watch","addr":"80030009"})").find("\"slot\":3"), std::string::npos);
    // SetUp sends no command that clears watchpoints, so the test removes its own. The addresses
    // ending in 3 and 8 are not being watched at this point; they just answer with an error that
    // is ignored.
    for (int i = 0; i < 10; i++) debug_run("{\"cmd\":\"unwatch\",\"addr\":\"8003000" + std::to_string(i) + "\"}");
}

// The range includes lo and leaves out hi, so equal bounds would be empty and are refused.
TEST_F(DebugCommands, DirtyBreakIsOneShot) {
    EXPECT_EQ(debug_run(R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010000"})"),
              "{\"id\":0,\"ok\":false,\"error\":\"invalid range\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"dirty_break_range","hi":"1"})"),
              "{\"id\":0,\"ok\":false,\"error\":\"missing lo\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010100"})"),
              "{\"id\":0,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"}\n");
    CPUState cpu{};
    cpu.gpr[4] = 0xA0;
    cpu.gpr[29] = 0x801FFF00;
    s_frame_count = 12;
    // The order of these three calls is the test. The miss at hi must leave the range armed, the
    // hit inside it returns 1 and disarms it, and the same address then returns 0.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010100, &cpu), 0) << "hi is exclusive";
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010040, &cpu), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010040, &cpu), 0);
    // The registers captured at the hit stay readable after the range is disarmed: a0 is gpr[4],
    // sp is gpr[29] and ra is gpr[31], which was left 0. "paused" stays false, so a hit records
    // but does not stop anything.
    const std::string st = debug_run(R"({"cmd":"dirty_break_state"})");
    EXPECT_NE(st.find("\"active\":false"), std::string::npos) << st;
    EXPECT_NE(st.find("\"target\":\"0x80010040\",\"ra\":\"0x00000000\",\"a0\":\"0x000000A0\""), std::string::npos);
    EXPECT_NE(st.find("\"sp\":\"0x801FFF00\",\"frame\":12,\"paused\":false}"), std::string::npos) << st;
}

TEST_F(DebugCommands, FrameRecorderArmsAndDumps) {
    // Without a frame the reply shows -1 as the armed frame. Naming frame 9 while the counter is
    // at 3 arms it ahead of time, and the dumps then report frame 9 with no entries yet.
    EXPECT_EQ(debug_run(R"({"cmd":"record_frame"})"), "{\"id\":0,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":0}\n");
    s_frame_count = 3;
    EXPECT_EQ(debug_run(R"({"cmd":"record_frame","frame":9})"),
              "{\"id\":0,\"ok\":true,\"armed_frame\":9,\"cur_frame\":3}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"record_frame_dump","count":0})"),
              "{\"id\":0,\"ok\":true,\"frame\":9,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n");
    // A negative offset is raised to 0 and echoed that way.
    EXPECT_EQ(debug_run(R"({"cmd":"record_reads_dump","offset":-4})"),
              "{\"id\":0,\"ok\":true,\"frame\":9,\"total\":0,\"offset\":0,\"entries\":[]}\n\n");
}

// ---- pictures ----

TEST_F(DebugCommands, ScreenshotHasTheDisplaySizeAndItsPixels) {
    struct Case {
        uint32_t mode, x2;
        unsigned w, h;
    } cases[] = {
        {0x01, 0xC00, 320, 240},                // 320 x 240
        {0x03 | 0x04 | 0x20, 0xD00, 640, 480},  // 704 x 480 is cut to 640
    };
    uint16_t* vram = gpu_get_vram();
    // The product wraps at 32 bits and the shift by 17 leaves 15, so pixels range over 0 to 0x7FFF
    // with the top bit clear. Neighbouring pixels differ in a scrambled way, so a picture shifted
    // by a row or a column does not match.
    for (int i = 0; i < 1024 * 512; i++) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 17);
    for (const auto& c : cases) {
        // The picture starts at x 64, y 16 rather than at the origin, so a screenshot that ignored
        // the display start would fail. The larger case still fits: 16 + 480 is 496 of 512 rows
        // and 64 + 640 is 704 of 1024 columns.
        debug_set_display(c.mode, 64, 16, c.x2);
        const std::string p = path("shot.png");
        const std::string reply = debug_run("{\"cmd\":\"screenshot_file\",\"id\":5,\"path\":\"" + p + "\"}");
        EXPECT_EQ(reply, "{\"id\":5,\"ok\":true,\"path\":\"" + p + "\",\"width\":" + std::to_string(c.w) +
                             ",\"height\":" + std::to_string(c.h) + "}\n");
        const DecodedPng png = debug_read_png(p);
        // These are ASSERT because the loop below indexes the decoded pixels by the expected size;
        // with a smaller picture it would read past their end.
        ASSERT_EQ(png.width, c.w);
        ASSERT_EQ(png.height, c.h);
        // Differences are counted and judged once. An EXPECT per pixel could print 307200 failures
        // for the 640 by 480 case.
        int bad = 0;
        for (unsigned y = 0; y < c.h; y++)
            for (unsigned x = 0; x < c.w; x++) {
                uint8_t want[3];
                debug_expand555(vram[(16 + y) * 1024 + 64 + x], want);
                bad += std::memcmp(&png.rgb[(y * c.w + x) * 3], want, 3) != 0;
            }
        EXPECT_EQ(bad, 0);
    }
    // screenshot falls back to the plain picture without native widescreen.
    const std::string p = path("plain.png");
    EXPECT_NE(debug_run("{\"cmd\":\"screenshot\",\"path\":\"" + p + "\"}").find("\"width\":640"), std::string::npos);
}

TEST_F(DebugCommands, PictureRefusals) {
    debug_set_display(0x01, 0, 0);
    // GP1 command 3 switches the display off when bit 0 is set. In this state a request with a
    // good path gets as far as "display disabled", while one with a bad path is still told about
    // the path, which shows that the path is judged first.
    gpu_write_gp1(0x03000001);
    const std::string p = path("x.png");
    struct Case {
        std::string request;
        std::string error;
    } cases[] = {
        {"{\"cmd\":\"screenshot_file\",\"path\":\"" + p + "\"}", "display disabled"},
        // Every request's paths are judged before its command runs: ".." parts and outside folders
        // are refused there, whatever the command.
        {"{\"cmd\":\"screenshot_file\",\"path\":\"" + path("../x.png") + "\"}",
         "path refused (needs a name without control characters or '..' parts)"},
        {"{\"cmd\":\"screenshot_file\",\"path\":\"/etc/passwd\"}",
         "path refused (/etc is not inside the data folder, the working folder or the temporary folder)"},
        {"{\"cmd\":\"screenshot_file\",\"path\":\"" + path("x.txt") + "\"}",
         "path refused (needs a .png name without control characters or '..' parts)"},
        {"{\"cmd\":\"present_shot\"}",
         "present_shot unavailable (headless, or the Vulkan backend which has no present readback)"},
        {"{\"cmd\":\"host_osd_shot\"}", "need path"},
        {"{\"cmd\":\"host_osd_shot\",\"path\":\"" + p + "\"}", "no host OSD text image"},
        {"{\"cmd\":\"display_ring_get\",\"path\":\"" + p + "\"}", "missing frame"},
        {"{\"cmd\":\"display_ring_aux\",\"frame\":3}", "missing path"},
        {"{\"cmd\":\"display_ring_get\",\"frame\":3,\"path\":\"" + p + "\"}", "display ring not started"},
        {"{\"cmd\":\"present_image_ring_get\",\"path\":\"" + p + "\"}", "need frame or sequence and path"},
        {"{\"cmd\":\"present_image_ring_get\",\"frame\":4,\"path\":\"" + p + "\"}",
         "image not in presented-image ring"},
        {"{\"cmd\":\"wide_shot\",\"path\":\"" + p + "\"}", "native-wide not engaged (extra=0; need a wide game frame)"},
        {"{\"cmd\":\"screenshot_file\",\"path\":\"" + path("missing/dir/x.png") + "\"}",
         "path refused (its folder " + path("missing/dir") + " does not exist)"},
        // Only the data, working and temporary folders take pictures, judged after links are resolved.
        {"{\"cmd\":\"screenshot_file\",\"path\":\"/etc/x.png\"}",
         "path refused (/etc is not inside the data folder, the working folder or the temporary folder)"},
        {"{\"cmd\":\"dump_buffer\",\"path\":\"" + path("root/x.png") + "\"}",
         "path refused (/ is not inside the data folder, the working folder or the temporary folder)"},
        {"{\"cmd\":\"host_osd_shot\",\"path\":\"/etc/x.png\"}",
         "path refused (/etc is not inside the data folder, the working folder or the temporary folder)"},
        {"{\"cmd\":\"present_shot\",\"path\":\"/etc/x.png\"}",
         "path refused (/etc is not inside the data folder, the working folder or the temporary folder)"},
        // Escapes are decoded: a line feed in the name is refused, not written as a backslash and n.
        {"{\"cmd\":\"screenshot_file\",\"path\":\"" + path("a\\nb.png") + "\"}",
         "path refused (needs a name without control characters or '..' parts)"},
        {"{\"cmd\":\"frame\",\"id\":99999999999}", "request id out of range (-2147483648..2147483647)"},
    };
    // "root/x.png" has its parent inside the test folder by name but resolves to "/". The link
    // must be there before the loop sends that request, or the refusal would be about a missing
    // folder instead.
    std::filesystem::create_directory_symlink("/", path("root"));
    for (const auto& c : cases) {
        // An id beyond the int range is echoed with its original digits in the error, so the
        // client can still match the reply to its request. The other cases send no id and get 0.
        const std::string id = c.request.find("99999999999") != std::string::npos ? "99999999999" : "0";
        EXPECT_EQ(debug_run(c.request), "{\"id\":" + id + ",\"ok\":false,\"error\":\"" + c.error + "\"}\n")
            << c.request;
    }
    // None of the refusals may leave a file behind at the good path either, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(p));
    // The display is switched on again so that the remaining requests can produce pictures.
    gpu_write_gp1(0x03000000);
    EXPECT_EQ(
        debug_run("{\"cmd\":\"screenshot_file\",\"path\":\"" + path("missing/dir/x.png") + "\"}"),
        "{\"id\":0,\"ok\":false,\"error\":\"path refused (its folder " + path("missing/dir") + " does not exist)\"}\n");
    // A link at the name is replaced by the picture; the file it pointed at is left as it was.
    testsupport::write_text(path("victim.txt"), "keep");
    std::filesystem::create_symlink(path("victim.txt"), path("link.png"));
    EXPECT_NE(debug_run("{\"cmd\":\"screenshot_file\",\"path\":\"" + path("link.png") + "\"}").find("\"ok\":true"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::is_symlink(path("link.png")));
    // The picture has to be a real one at the link's old name: mode 0x01 gives a width of 320.
    EXPECT_EQ(debug_read_png(path("link.png")).width, 320u);
    EXPECT_EQ(testsupport::read_text(path("victim.txt")), "keep");
    // A folder is allowed through a link that resolves inside an allowed one.
    std::filesystem::create_directory_symlink(dir_.path(), path("alias"));
    EXPECT_NE(debug_run("{\"cmd\":\"dump_buffer\",\"path\":\"" + path("alias/b.png") + "\"}").find("\"ok\":true"),
              std::string::npos);
    // The file is looked for under its real folder rather than the alias, which proves the write
    // went through the link.
    EXPECT_TRUE(std::filesystem::exists(path("b.png")));
    EXPECT_EQ(debug_run(R"({"cmd":"display_ring_stats"})"),
              "{\"id\":0,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"present_image_ring_stats"})"),
              "{\"id\":0,\"ok\":true,\"oldest\":0,\"newest\":0,\"count\":0,\"oldest_sequence\":0,\"newest_sequence\":0,"
              "\"frozen\":0,\"capacity\":600,\"height\":120}\n");
}

TEST_F(DebugCommands, DumpBufferIsAFixedWindow) {
    uint16_t* vram = gpu_get_vram();
    // One pixel is set at the window's last position: row 100 + 239 and column 511. 0x03E0 has all
    // five green bits set and nothing else, which widens to 0, 255, 0. Finding it in the picture's
    // last pixel fixes the start row, the width and the height together.
    vram[(100 + 239) * 1024 + 511] = 0x03E0;
    const std::string p = path("buf.png");
    EXPECT_EQ(debug_run("{\"cmd\":\"dump_buffer\",\"y\":100,\"path\":\"" + p + "\"}"),
              "{\"id\":0,\"ok\":true,\"path\":\"" + p + "\",\"y\":100}\n");
    const DecodedPng png = debug_read_png(p);
    ASSERT_EQ(png.width, 512u);
    ASSERT_EQ(png.height, 240u);
    const uint8_t* last = &png.rgb[(239 * 512 + 511) * 3];
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(last[1], 255);
    EXPECT_EQ(last[2], 0);
}

}  // namespace

namespace {

TEST_F(DebugCommands, TimingTracesAndDynamicResolutionAnswer) {
    // Error texts that end in ")" use the x-marked raw string, because the bracket followed by the
    // JSON quote would end a plain one early.
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"dynres_force","id":1})", R"x({"id":1,"ok":false,"error":"need scale (0 releases)"})x"},
        {R"({"cmd":"dynres_force","id":1,"scale":-2})", R"x({"id":1,"ok":false,"error":"need scale (0 releases)"})x"},
        {R"({"cmd":"dynres_force","id":1,"scale":2})", R"({"id":1,"ok":false,"error":"dynamic resolution is not on"})"},
        {R"({"cmd":"dynres_check","id":2})", R"({"id":2,"ok":false,"error":"need seq"})"},
        {R"({"cmd":"dynres_check","id":2,"seq":"2,3,1,4"})",
         R"({"id":2,"ok":false,"error":"runtime scale steps are not available"})"},
        {R"({"cmd":"frame_trace","id":3,"max":-5,"format":"chrome"})",
         R"({"id":3,"ok":true,"enabled":0,"capacity":2048,"count":0,"dropped":0,"missing":0,"format":"chrome","max":0,"trace":{"traceEvents":[]}})"},
    };
    // The cases show the order of the checks: a missing or negative scale is refused before anyone
    // asks whether dynamic resolution is on, and a missing seq before the question whether steps
    // are available. In frame_trace a negative max is raised to 0.
    for (const Case& c : cases) EXPECT_EQ(debug_run(c.request), std::string(c.reply) + "\n") << c.request;
    // Any other format falls back to plain JSON and is echoed unchanged.
    const std::string plain = debug_run(R"({"cmd":"frame_trace","id":4,"format":"xml"})");
    // Without a max the reply shows the default of 240.
    EXPECT_NE(plain.find("\"format\":\"xml\",\"max\":240,\"trace\":{\"enabled\":0,\"capacity\":2048,"), std::string::npos)
        << plain;
    const std::string latency = debug_run(R"({"cmd":"latency","id":5,"raw":1,"count":4})");
    // Only the start of the reply and the presence of the "frames" list are checked; the measured
    // figures in between are left open because they are not fixed by the request.
    EXPECT_EQ(latency.rfind("{\"id\":5,\"ok\":true,\"summary\":{\"backend\":", 0), 0u) << latency;
    EXPECT_NE(latency.find(",\"frames\":["), std::string::npos) << latency;
    const std::string timeline = debug_run(R"({"cmd":"gpu_timeline","id":6})");
    EXPECT_EQ(timeline.rfind("{\"id\":6,\"ok\":true,\"total\":", 0), 0u) << timeline;
    EXPECT_NE(timeline.find("\"truncated\":false}"), std::string::npos) << timeline;
}

}  // namespace
