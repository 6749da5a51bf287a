// Input-route and replay files on crafted bytes: each case writes one fault into an otherwise valid
// file and expects the reader's reason; the writer never replaces a file and reads its own back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "psx/input_route_file.h"
#include "psx/replay_file.h"
#include "test_support.h"
#include "tests/runtime/state/route_file_builder.h"

using routefile::Entry;
using routefile::File;
using routefile::u32s;

namespace {

// Crafted byte images go through an in-memory stream into the route and replay readers, and the
// reason each returns is compared as text, with null shown as "ok". read_route picks the reader
// and step type for a pad kind, while ReadReplay owns the output buffers of the replay reader. In
// the two table tests a case starts from a newly built valid File, applies its edit and only then
// turns it into bytes. The later tests call the key lookup and the name composer directly, and run
// the writer against a temporary directory.
struct Mem {
    FILE* f;
    // The stream reads the vector's own memory, so the vector must outlive this object and must
    // not be resized while it is open.
    explicit Mem(std::vector<uint8_t>& bytes) : f(fmemopen(bytes.data(), bytes.size(), "rb")) {}
    ~Mem() {
        if (f) std::fclose(f);
    }
};

std::string text(const char* e) { return e ? e : "ok"; }

std::string read_route(File file, InputRoutePadKind kind = InputRoutePadKind::DualShock, uint32_t* steps = nullptr) {
    // This runs before each read, so it has to answer 1 on repeated calls as well as on the first.
    EXPECT_EQ(input_route_checkpoint_table_alloc(), 1);
    std::vector<uint8_t> bytes = file.bytes();
    Mem m(bytes);
    uint32_t n = 0, frames = 0;
    const char* e;
    if (kind == InputRoutePadKind::DualShock) {
        // The reader is given no buffer size, so the array must hold the largest number of steps
        // it may write. It lives on the heap because of that size.
        std::unique_ptr<InputRouteDualStep[]> s(new InputRouteDualStep[kInputRouteMaxStepsAdmitted]);
        e = input_route_session_read_v3_dualshock(m.f, s.get(), &n, &frames);
    } else {
        std::unique_ptr<InputRouteStep[]> s(new InputRouteStep[kInputRouteMaxStepsAdmitted]);
        // Both digital readers fill the same step type; they differ in the record layout they
        // accept.
        e = kind == InputRoutePadKind::Digital ? input_route_session_read_v3_digital(m.f, s.get(), &n, &frames)
                                               : input_route_session_read_v3_two_digital(m.f, s.get(), &n, &frames);
    }
    // The count is passed on after a refusal too, so it means something only together with "ok".
    if (steps) *steps = n;
    return text(e);
}

// Holds everything the replay reader fills in, so a test can look at the outputs after the call.
// The reader gets bare pointers without sizes, which makes the array lengths here part of its
// contract.
struct ReadReplay {
    InputRouteMeta meta{};
    std::unique_ptr<ReplayFileInfo> info{new ReplayFileInfo};
    std::unique_ptr<InputRouteDualStep[]> steps{new InputRouteDualStep[kInputRouteMaxSteps]};
    InputRouteMarker markers[256];
    std::unique_ptr<InputRouteCheckpoint[]> checkpoints{new InputRouteCheckpoint[256]};
    std::string operator()(const File& file) {
        std::vector<uint8_t> bytes = file.bytes();
        Mem m(bytes);
        return text(input_route_v3_read_impl_capacity(m.f, &meta, steps.get(), markers, checkpoints.get(), info.get()));
    }
};

// A valid power-on replay of three frames without cards.
File replay() {
    File f;
    // The cases below edit by position, so this order matters: 0 to 4 identity, 5 power-on, 6
    // cards, 7 name, 8 END marker, 9 END checkpoint. A new entry belongs at the end, or those
    // indexes must move with it.
    f.entries = routefile::identity();
    f.entries.push_back(Entry{kReplayTagPowerOn, u32s({0}), {}});
    f.entries.push_back(Entry{kReplayTagCards, u32s({0}), {}});
    f.entries.push_back(routefile::text_entry(kReplayTagName, "A name"));
    // Frame 3 is the last frame of the default File, and kind 3 is the END marker, which a plain
    // route may not hold.
    f.entries.push_back(routefile::marker(3, 3));
    f.entries.push_back(routefile::checkpoint(3));
    return f;
}

TEST(RouteFile, VersionThreeChecksNameTheFirstFault) {
    // The edits capture nothing, so they convert to plain function pointers and the table stays a
    // simple array.
    struct Case {
        const char* name;
        void (*edit)(File&);
        const char* want;
    } cases[] = {
        {"valid", [](File&) {}, "ok"},
        {"magic", [](File& f) { f.magic[6] = '2'; }, "header identity"},
        {"no frames", [](File& f) { f.frames = 0; }, "frame count"},
        {"flags", [](File& f) { f.flags = 1; }, "flags"},
        {"extension not a multiple of 4", [](File& f) { f.ext_size = 2; }, "extension size"},
        {"one byte missing",
         [](File& f) {
             f.records.clear();
             // Records are generated only if the list is empty, so they are written out here to be
             // cut short: 35 bytes remain of the 36 that three 12-byte records take.
             for (uint32_t i = 1; i <= 3; ++i) f.add_record(i, 0xFFFF);
             f.records.pop_back();
         },
         "file size"},
        {"unknown mandatory tag", [](File& f) { f.entries.push_back(Entry{0x205, {}, {}}); },
         "unsupported mandatory extension tag"},
        {"unknown identity tag", [](File& f) { f.entries.push_back(Entry{0x80000106, {}, {}}); },
         "unsupported identity/marker tag"},
        {"unknown optional tag skipped", [](File& f) { f.entries.push_back(Entry{0x80000999, {1, 2, 3}, {}}); }, "ok"},
        {"replay tag in a route", [](File& f) { f.entries.push_back(Entry{kReplayTagAnchor, {1}, {}}); },
         "unsupported mandatory extension tag"},
        {"padding not zero", [](File& f) { f.entries.push_back(Entry{0x80000999, {1, 2, 3, 4, 5}, {1, 1, 1}}); },
         "extension padding"},
        {"pin of 39 digits",
         [](File& f) {
             f.entries = routefile::identity();
             // Entry 0 of the identity is the pin, valid at 40 lowercase hex digits.
             f.entries[0] = routefile::text_entry(0x80000101, std::string(39, 'a'));
         },
         "pin length"},
        {"pin uppercase",
         [](File& f) {
             f.entries = routefile::identity();
             // The length stays at 40, so the length check passes and the capital letter alone is
             // refused.
             f.entries[0] = routefile::text_entry(0x80000101, std::string(39, 'a') + "A");
         },
         "pin hex"},
        {"four identity tags",
         [](File& f) {
             f.entries = routefile::identity();
             // Drops the digest, which identity() puts last, and leaves four of the five entries.
             f.entries.pop_back();
         },
         "partial identity"},
        {"second BIOS tag",
         [](File& f) {
             f.entries = routefile::identity();
             // All five entries are present, so the set is not partial and the repeat is the
             // fault.
             f.entries.push_back(routefile::text_entry(0x80000104, "again"));
         },
         "duplicate identity tag"},
        {"boot mode", [](File& f) {
             f.entries = routefile::identity();
             // Entry 3 is the boot mode, "hle" in the valid set.
             f.entries[3] = routefile::text_entry(0x80000105, "fast");
         },
         "boot mode"},
        {"checkpoint between markers",
         [](File& f) {
             // With 200 frames both markers and the checkpoint are in range. The checkpoint at 120
             // shares its frame with neither marker, 60 or 180, and lying between them is not
             // enough.
             f.frames = 200;
             f.entries = {routefile::marker(60, 1), routefile::marker(180, 2), routefile::checkpoint(120)};
         },
         "checkpoint without marker"},
        {"marker kind 3 in a route", [](File& f) { f.entries = {routefile::marker(3, 3)}; }, "marker kind"},
        {"Analog byte 2",
         [](File& f) {
             f.records.clear();
             // The first record carries the bad byte; the other two are valid, so sequence and
             // count still agree with the header.
             f.add_record(1, 0xFFFF, nullptr, 2);
             f.add_record(2, 0xFFFF);
             f.add_record(3, 0xFFFF);
         },
         "record sequence/button/reserved"},
        {"one trailing byte", [](File& f) { f.trailing = {0}; }, "file size"},
        {"events out of order",
         [](File& f) {
             // Twenty frames keep events at 10 and 9 in range, which leaves their order as the
             // fault.
             f.frames = 20;
             std::vector<uint8_t> d = {1, 0, 0, 0};
             d.resize(36, 1);
             // The event payload is a count of 2 and then pairs of frame and value: (10, 1) and
             // (9, 1).
             f.entries = {Entry{kRouteTagDiscSet, u32s({1}), {}},
                          Entry{kRouteTagConsoleEvents, u32s({2, 10, 1, 9, 1}), {}}};
             // The disc set becomes its count word plus one 36-byte digest, 40 bytes in all.
             f.entries[0].payload.insert(f.entries[0].payload.end(), d.begin(), d.end());
         },
         "console event frame/reserved/order"},
        {"tray open with a disc",
         [](File& f) {
             f.frames = 20;
             // A single event at frame 10 of 20 cannot fail on range or order, so its value 0x0102
             // is what gets refused.
             f.entries = {Entry{kRouteTagConsoleEvents, u32s({1, 10, 0x0102}), {}}};
         },
         "console event disc"},
        {"layout of a mouse", [](File& f) { f.entries = {Entry{kRouteTagPortLayout, {1, 0, 0, 0, 3}, {}}}; },
         "port device"},
    };
    for (const Case& c : cases) {
        File f;
        c.edit(f);
        // The bytes are made after the edit, so generated records follow a changed frame count:
        // the case with no frames writes none.
        EXPECT_EQ(read_route(f), c.want) << c.name;
    }
}

TEST(RouteFile, LongRoutesNeedTheCapacityAdmission) {
    File f;
    f.record_size = 8;
    // One frame past a million is refused without the capacity entry and accepted with it.
    f.frames = 1000001;
    EXPECT_EQ(read_route(f, InputRoutePadKind::Digital), "long route lacks capacity admission");
    f.entries = {Entry{kRouteTagCapacity, u32s({1, 4000000}), {}}};
    uint32_t steps = 0;
    EXPECT_EQ(read_route(f, InputRoutePadKind::Digital, &steps), "ok");
    EXPECT_EQ(steps, 1u);  // every record carries the same word

    // Alternating words: one step per record, refused one past the capacity.
    File g;
    g.record_size = 8;
    // Equal words in a row share a step, so the two words must alternate to give each frame its
    // own. Otherwise the file would collapse to one step, as above, and never reach the limit.
    g.frames = kInputRouteMaxSteps + 1;
    for (uint32_t i = 1; i <= g.frames; ++i) g.add_record(i, uint16_t(i & 1 ? 0xFFFF : 0xFFFE));
    EXPECT_EQ(read_route(g, InputRoutePadKind::Digital), "step capacity");
    g.frames = kInputRouteMaxSteps;
    // Shrinking to 8 bytes per frame drops the last record. The header count was lowered by one as
    // well, and the two must agree or the file size check would answer first.
    g.records.resize(size_t(8) * g.frames);
    EXPECT_EQ(read_route(g, InputRoutePadKind::Digital), "ok");
}

TEST(RouteFile, ReaderKindsRefuseOtherLayouts) {
    File digital;
    // The size alone sets this file apart: the generated records take the 8-byte form.
    digital.record_size = 8;
    EXPECT_EQ(read_route(digital, InputRoutePadKind::DualShock), "digital records not admitted");
    EXPECT_EQ(read_route(File(), InputRoutePadKind::Digital), "DualShock records not admitted");
    File two;
    // The payload is a word of 2 followed by one device byte for each of two ports; bytes() adds
    // two zeros to reach a multiple of 4.
    two.entries = {Entry{kRouteTagPortLayout, {2, 0, 0, 0, 1, 1}, {}}};
    for (uint32_t i = 1; i <= 3; ++i) {
        // Sequence and one word per pad also make 12 bytes, the size of a DualShock record. The
        // layout entry is therefore what tells the two apart, and the last check shows the
        // DualShock reader heeding it.
        const std::vector<uint8_t> r = u32s({i, 0xFFFF, 0xFFFE});
        two.records.insert(two.records.end(), r.begin(), r.end());
    }
    EXPECT_EQ(read_route(two, InputRoutePadKind::TwoDigital), "ok");
    EXPECT_EQ(read_route(two, InputRoutePadKind::DualShock), "DualShock records not admitted");
}

TEST(RouteFile, VersionsOneAndTwo) {
    File v1;
    v1.magic = std::string("PSXRTI1", 8);
    v1.version = 1;
    v1.record_size = 8;
    std::vector<uint8_t> b = v1.bytes();
    // The magic takes bytes 0 to 7 and four header words take 8 to 23, so the extension size sits
    // at 24 to 27. Without entries nothing but the records follows it.
    b.erase(b.begin() + 24, b.begin() + 28);  // no extension size in versions 1 and 2
    {
        // The block closes the stream before the bytes under it are changed.
        Mem m(b);
        // Three frames can give three steps at most, so four are enough. The generated records all
        // hold 0xFFFF and fold into one.
        InputRouteStep steps[4];
        uint32_t n = 0, frames = 0;
        EXPECT_EQ(text(input_route_read_v1(m.f, steps, &n, &frames)), "ok");
        EXPECT_EQ(frames, 3u);
        EXPECT_EQ(n, 1u);
    }
    b[20] = 1;  // reserved word
    Mem m(b);
    InputRouteDualStep steps[4];
    uint32_t n = 0, frames = 0;
    EXPECT_EQ(text(input_route_read_v2(m.f, steps, &n, &frames)), "header identity");
}

TEST(ReplayFile, ReaderChecksTheReplayEntries) {
    struct Case {
        const char* name;
        void (*edit)(File&);
        const char* want;
    } cases[] = {
        {"valid", [](File&) {}, "ok"},
        {"END marker missing", [](File& f) { f.entries[8] = routefile::marker(3, 2); }, "replay END marker missing"},
        {"neither anchor nor power-on", [](File& f) { f.entries.erase(f.entries.begin() + 5, f.entries.begin() + 7); },
         "replay anchor missing"},
        {"anchor and power-on", [](File& f) { f.entries.push_back(Entry{kReplayTagAnchor, {1, 2, 3}, {}}); },
         "replay has an anchor and a power-on start"},
        {"power-on without cards", [](File& f) { f.entries.erase(f.entries.begin() + 6); }, "replay cards missing"},
        {"no identity", [](File& f) { f.entries.erase(f.entries.begin(), f.entries.begin() + 5); },
         "replay identity missing"},
        {"second name", [](File& f) { f.entries.push_back(routefile::text_entry(kReplayTagName, "B")); },
         "duplicate replay name"},
        {"name of 97 bytes", [](File& f) { f.entries[7] = routefile::text_entry(kReplayTagName, std::string(97, 'n')); },
         "replay name length"},
        {"name of 96 bytes", [](File& f) { f.entries[7] = routefile::text_entry(kReplayTagName, std::string(96, 'n')); },
         "ok"},
        {"name with a tab", [](File& f) { f.entries[7] = routefile::text_entry(kReplayTagName, "a\tb"); },
         "replay name byte"},
        {"unknown mandatory tag", [](File& f) { f.entries.push_back(Entry{0x205, {}, {}}); },
         "unsupported mandatory extension tag"},
        {"unknown identity tag", [](File& f) { f.entries.push_back(Entry{0x80000106, {}, {}}); },
         "unsupported identity/marker tag"},
        {"padding", [](File& f) { f.entries[7].padding = {0, 7}; }, "extension padding"},
        {"long without admission", [](File& f) { f.frames = 1000001; }, "long route lacks capacity admission"},
        {"record sequence",
         [](File& f) {
             // The sequence runs 1, 5, 3, while the number of records stays right.
             for (uint32_t i = 1; i <= 3; ++i) f.add_record(i == 2 ? 5 : i, 0xFFFF);
         },
         "record sequence/button/reserved"},
        {"record reserved",
         [](File& f) {
             // The comparison gives 1 for the third record alone, so the reader has to check
             // through to the last one.
             for (uint32_t i = 1; i <= 3; ++i) f.add_record(i, 0xFFFF, nullptr, 0, i == 3);
         },
         "record sequence/button/reserved"},
        {"digital records", [](File& f) { f.record_size = 8; }, "digital records not admitted"},
        {"power-on vblank", [](File& f) { f.entries[5].payload = u32s({1}); }, "replay power-on vblank"},
        {"cards mask 4", [](File& f) { f.entries[6].payload = u32s({4}); }, "replay cards length"},
        {"digests longer than the frames",
         [](File& f) { f.entries.push_back(Entry{kReplayTagDigests, u32s({5, 0, 0, 0, 0, 0}), {}}); },
         "replay digests length"},
        {"settings byte", [](File& f) { f.entries.push_back(routefile::text_entry(kReplayTagSettings, "a=\t")); },
         "replay settings byte"},
        {"END checkpoint missing", [](File& f) { f.entries.pop_back(); }, "replay END checkpoint missing"},
    };
    for (const Case& c : cases) {
        // A new replay for each case keeps the entry positions valid after another case has erased
        // some.
        File f = replay();
        c.edit(f);
        ReadReplay read;
        EXPECT_EQ(read(f), c.want) << c.name;
    }
}

TEST(ReplayFile, LineValueMatchesWholeKeys) {
    char out[32];
    // The first line begins with the wanted key plus one more letter, so a lookup by prefix would
    // return "1" rather than "abc".
    const char* t = "exe_sha256x=1\nexe_sha256=abc\nplatform=linux-x64\nempty=\n";
    line_value(t, "exe_sha256", out, sizeof out);
    EXPECT_STREQ(out, "abc");
    line_value(t, "platform", out, sizeof out);
    EXPECT_STREQ(out, "linux-x64");
    // A missing key must clear the buffer, which still holds "linux-x64" from the call before.
    line_value(t, "codegen", out, sizeof out);
    EXPECT_STREQ(out, "");
    line_value(t, "empty", out, sizeof out);  // a line must be longer than the key and its "="
    EXPECT_STREQ(out, "");
}

TEST(ReplayFile, NamesFitNinetySixBytesOnACharacterBoundary) {
    // The name ends in a date and time of day, so the zone is fixed; otherwise the expected text
    // would depend on the host.
    setenv("TZ", "UTC", 1);
    tzset();
    char name[kReplayNameMax + 1];
    // 3723 * 60 frames at 60 per second are 3723 seconds, or 62 minutes and 3 seconds; minutes do
    // not roll over into hours.
    replay_compose_name("", 3723 * 60, 60, 0, name);
    EXPECT_STREQ(name, "Replay \xC2\xB7 62:03 \xC2\xB7 1970-01-01 00:00");
    // 150 frames at 50 per second are 3 seconds. The time is one day, one hour and two minutes
    // after the epoch, hence 01:02 on January 2.
    replay_compose_name("Game", 150, 50, 86400 + 3600 + 120, name);
    EXPECT_STREQ(name, "Game \xC2\xB7 0:03 \xC2\xB7 1970-01-02 01:02");
    // A 91-byte title of one ASCII letter and 45 two-byte characters: 96 minus the 28-byte suffix
    // would cut inside a character, so the cut moves back one byte.
    std::string title = "x";
    for (int i = 0; i < 45; ++i) title += "\xC3\xA9";
    replay_compose_name(title.c_str(), 60, 60, 0, name);
    const std::string got(name);
    // 96 - 28 leaves 68 bytes for the title. Byte 0 is the letter and the pairs start at odd
    // offsets, so a cut at 68 would split the pair at 67 and 68. Cutting at 67 gives 67 + 28 = 95
    // bytes.
    EXPECT_EQ(got, title.substr(0, 67) + " \xC2\xB7 0:01 \xC2\xB7 1970-01-01 00:00");
    EXPECT_EQ(got.size(), 95u);
}

// A complete small recording for the writer. rec points into identity, input and ram of the same
// object, so a Written must outlive the use of its rec and must not be copied: the copy's rec
// would still point at the first object.
struct Written {
    InputRouteMeta identity{};
    std::vector<uint8_t> input, ram = std::vector<uint8_t>(kReplayRamBytes, 0x5A);
    ReplayRecording rec{};
    Written(uint32_t frames) {
        identity.identity_present = 1;
        std::snprintf(identity.pin, sizeof identity.pin, "%s", std::string(40, '0').c_str());
        std::snprintf(identity.serial, sizeof identity.serial, "SLUS-00001");
        std::snprintf(identity.bios, sizeof identity.bios, "openbios");
        std::snprintf(identity.boot_mode, sizeof identity.boot_mode, "hle");
        identity.digest_kind = 1;
        // Six input bytes per frame, all 0xFF.
        input.assign(6 * size_t(frames), 0xFF);
        rec.identity = &identity;
        rec.frames = frames;
        rec.input = input.data();
        rec.last_ram = ram.data();
        rec.last_cycle = 1234;
        rec.power_on = 1;
        rec.product = "platform=linux-x64\n";
        rec.settings = "cd_speed=1\n";
        rec.name = "One";
    }
};

TEST(ReplayFile, WriterReadsBackAndNeverReplaces) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "one.psxrpl").string();
    Written one(1);
    EXPECT_EQ(text(replay_file_write(path.c_str(), one.rec)), "ok");
    InputRouteMeta meta;
    ReplayFileInfo info;
    EXPECT_EQ(text(replay_file_read_path(path.c_str(), &meta, &info)), "ok");
    EXPECT_EQ(meta.frame_count, 1u);
    // The recording names no marker or checkpoint, so the one of each found here was added by the
    // writer.
    EXPECT_EQ(meta.marker_count, 1u);
    EXPECT_EQ(meta.checkpoint_count, 1u);
    EXPECT_STREQ(info.name, "One");
    EXPECT_STREQ(info.product, "platform=linux-x64\n");

    const std::vector<uint8_t> before = testsupport::read_file(path);
    // Two frames make this recording differ from the first, so a replaced file would show in the
    // byte comparison.
    Written two(2);
    EXPECT_EQ(text(replay_file_write(path.c_str(), two.rec)), "the file already exists or cannot be created");
    EXPECT_TRUE(testsupport::read_file(path) == before);

    Written too_long(1);
    // Only the count is raised; the input still covers one frame. The refusal must therefore come
    // before any input is read, or the writer would run past the buffer.
    too_long.rec.frames = 1000001;
    const std::string other = (dir.path() / "long.psxrpl").string();
    EXPECT_EQ(text(replay_file_write(other.c_str(), too_long.rec)), "frame count");
    EXPECT_FALSE(std::filesystem::exists(other)) << "a refused write leaves no file";
}

}  // namespace
