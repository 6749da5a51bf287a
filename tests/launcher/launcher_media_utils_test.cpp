// Digests, IPS/IPS32/BPS patches and the blank memory card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/launcher_digests.h"
#include "launcher/launcher_memcard_blank.h"
#include "launcher/launcher_memcard_target.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_rom_patch.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A literal passed here becomes a std::string first, so it stops at its first NUL. Binary content
// has to go through append instead.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Taking ints lets one list mix character literals and hex values without a cast for each. Only
// the low 8 bits of a value are kept.
void append(Bytes& b, std::initializer_list<int> values) {
    for (int v : values) b.push_back(uint8_t(v));
}

// Low byte first: 0x12345678 is stored as 78 56 34 12.
void append_le32(Bytes& b, uint32_t v) {
    append(b, {int(v & 255), int(v >> 8 & 255), int(v >> 16 & 255), int(v >> 24)});
}

// Writes seven bits at a time, lowest first, and sets the top bit on the last byte only. The
// decrement after each continuation byte gives every value exactly one encoding: 127 is FF, and
// 128 is 00 80, because the 1 left after the shift drops to 0.
void append_number(Bytes& b, uint64_t value) {
    while (true) {
        const uint8_t x = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            b.push_back(0x80 | x);
            break;
        }
        b.push_back(x);
        --value;
    }
}

// A BPS patch from an action stream, with its three CRCs.
Bytes bps(const Bytes& source, const Bytes& target, const Bytes& actions) {
    Bytes p = bytes("BPS1");
    append_number(p, source.size());
    append_number(p, target.size());
    // Metadata length zero, so the actions start right after this byte.
    append_number(p, 0);
    p.insert(p.end(), actions.begin(), actions.end());
    append_le32(p, dravikui_crc32_compute(source.data(), source.size()));
    append_le32(p, dravikui_crc32_compute(target.data(), target.size()));
    // This sum covers everything already in p, including the two sums above, so it has to be
    // computed and appended last.
    append_le32(p, dravikui_crc32_compute(p.data(), p.size()));
    return p;
}

// out stays empty when ok is 0, so check ok before indexing into it.
struct Applied {
    int ok = 0;
    Bytes out;
};

// Runs one patch function and also checks its output contract. On success the buffer belongs to
// the caller and is released with std::free. On failure the pointer must be null and the length
// must still hold the 12345 put there beforehand. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
Applied apply(int (*fn)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t**, size_t*), const Bytes& source,
              const Bytes& patch) {
    uint8_t* out = nullptr;
    size_t length = 12345;
    Applied r;
    r.ok = fn(source.data(), source.size(), patch.data(), patch.size(), &out, &length);
    if (r.ok) {
        r.out.assign(out, out + length);
        std::free(out);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 12345u);
    }
    return r;
}

std::string hex(const uint8_t* d, size_t n) {
    std::string s;
    // Two digits and the terminating NUL.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

TEST(LauncherDigests, KnownVectors) {
    const std::string abc = "abc";
    EXPECT_EQ(dravikui_crc32_compute(abc.data(), 0), 0u);
    EXPECT_EQ(dravikui_crc32_compute("123456789", 9), 0xCBF43926u);
    uint8_t sha1[20];
    // Forty hex digits for the 20 bytes, and the NUL.
    char text[41];
    dravikui_sha1_compute(abc.data(), 3, sha1);
    dravikui_sha1_hex(sha1, text);
    EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes long: with the 0x80 marker and the 8-byte length that makes 65, one more than a
    // 64-byte block, so the padding spills into a second block.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    dravikui_sha1_compute(two_blocks.data(), two_blocks.size(), sha1);
    EXPECT_EQ(hex(sha1, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A null pointer is accepted when the length is 0.
    dravikui_sha1_compute(nullptr, 0, sha1);
    EXPECT_EQ(hex(sha1, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    uint8_t sha256[32];
    dravikui_sha256_compute(abc.data(), 3, sha256);
    EXPECT_EQ(hex(sha256, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(LauncherRomPatch, IpsCases) {
    const Bytes source = {1, 2, 3, 4};
    struct Case {
        const char* name;
        Bytes patch;
        int ok;
        Bytes out;
    };
    // Wraps a record body in the header and, unless eof is false, the end marker. A plain record
    // is a 3-byte offset, a 2-byte size and the data, high byte first. Size 0 marks a run instead:
    // a 2-byte count and one fill byte follow, so {0, 0, 2, 0, 0, 0, 3, 5} writes three 5s at
    // offset 2.
    auto ips = [](std::initializer_list<int> body, bool eof = true) {
        Bytes p = bytes("PATCH");
        append(p, body);
        if (eof) append(p, {'E', 'O', 'F'});
        return p;
    };
    Bytes ips32_far = bytes("IPS32");
    // The offset is four bytes here: 0x01000002, then size 1 and the byte 0x77.
    append(ips32_far, {0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 0x77});
    append(ips32_far, {'E', 'E', 'O', 'F'});
    const std::vector<Case> cases = {
        {"empty patch copies", ips({}), 1, source},
        {"record inside", ips({0, 0, 1, 0, 2, 9, 8}), 1, {1, 9, 8, 4}},
        {"record past the end zero-fills", ips({0, 0, 6, 0, 1, 7}), 1, {1, 2, 3, 4, 0, 0, 7}},
        {"RLE", ips({0, 0, 2, 0, 0, 0, 3, 5}), 1, {1, 2, 5, 5, 5}},
        {"RLE of length 0 only extends", ips({0, 0, 6, 0, 0, 0, 0, 5}), 1, {1, 2, 3, 4, 0, 0}},
        {"no EOF after a whole record", ips({0, 0, 0, 0, 1, 9}, false), 1, {9, 2, 3, 4}},
        {"record cut short", ips({0, 0, 0, 0, 3, 9}, false), 0, {}},
        {"RLE cut short", ips({0, 0, 0, 0, 0, 0}, false), 0, {}},
        {"bytes after EOF ignored",
         [&] {
             Bytes p = ips({0, 0, 0, 0, 1, 6});
             // Read as another record, these three bytes would be an offset with no size, hence
             // cut short.
             append(p, {0, 0, 8});
             return p;
         }(),
         1,
         {6, 2, 3, 4}},
        {"unknown header", bytes("PATCX123EOF"), 0, {}},
        {"header only", bytes("PATCH"), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Applied r = apply(ips_apply, source, c.patch);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.out, c.out);
        }
        // The general entry point must accept and refuse the same patches as the direct call.
        EXPECT_EQ(apply(rom_patch_apply, source, c.patch).ok, c.ok);
    }
    // IPS32 addresses past 16 MiB.
    const Applied far = apply(ips_apply, source, ips32_far);
    // ASSERT, since a failed call leaves out empty and the indexing below would run past it.
    ASSERT_EQ(far.ok, 1);
    ASSERT_EQ(far.out.size(), 0x01000003u);
    EXPECT_EQ(far.out[0x01000002], 0x77);
    EXPECT_EQ(far.out[3], 4);
    EXPECT_EQ(far.out[0x01000001], 0);
    // A record past the largest accepted image is refused rather than allocated.
    Bytes ips32_huge = bytes("IPS32");
    append(ips32_huge, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x77});
    EXPECT_EQ(apply(ips_apply, source, ips32_huge).ok, 0);
    // An empty source grows from nothing.
    const Applied grown = apply(ips_apply, {}, ips({0, 0x20, 0, 0, 1, 1}));
    // One byte at offset 0x2000 makes the image 0x2001 bytes long.
    ASSERT_EQ(grown.ok, 1);
    EXPECT_EQ(grown.out.size(), 0x2001u);
}

TEST(LauncherRomPatch, BpsCases) {
    const Bytes source = bytes("ABCDEFGH");
    const Bytes target = bytes("ABCxxxxxEFGH");
    // SourceRead 3, TargetRead "x", TargetCopy 4 from cursor 3 (one behind), SourceCopy 4 from 4.
    Bytes actions;
    // Each action packs (length - 1) << 2 with its kind in the low two bits: 0 SourceRead, 1
    // TargetRead, 2 SourceCopy, 3 TargetCopy. Three bytes of SourceRead give 2 << 2 | 0 = 8,
    // stored as 88.
    append_number(actions, (3 - 1) << 2 | 0);
    append_number(actions, (1 - 1) << 2 | 1);
    actions.push_back('x');
    append_number(actions, (4 - 1) << 2 | 3);
    // A copy offset is relative to that copy's own cursor, with the sign in bit 0, so +3 is 6.
    // Output stands at 4 and the cursor at 3, so the copy reads the bytes it has just written and
    // one x becomes five.
    append_number(actions, 3 << 1);
    append_number(actions, (4 - 1) << 2 | 2);
    append_number(actions, 4 << 1);
    const Bytes good = bps(source, target, actions);
    const Applied r = apply(bps_apply, source, good);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.out, target);
    EXPECT_EQ(apply(rom_patch_apply, source, good).out, target);

    Bytes flipped = good;
    // Byte 6 is the metadata length, after the 4-byte magic and two one-byte sizes. The stored
    // patch CRC no longer matches either.
    flipped[6] ^= 1;
    EXPECT_EQ(apply(bps_apply, source, flipped).ok, 0);
    EXPECT_EQ(apply(bps_apply, bytes("ABCDEFGX"), good).ok, 0);   // another source: its CRC
    EXPECT_EQ(apply(bps_apply, bytes("ABCDEFGHI"), good).ok, 0);  // another size
    // Drops both copies with their offsets, leaving 4 of the 12 target bytes produced.
    Bytes short_actions(actions.begin(), actions.end() - 4);
    EXPECT_EQ(apply(bps_apply, source, bps(source, target, short_actions)).ok, 0);  // ends early
    Bytes long_actions = actions;
    // A zero is a SourceRead of one byte, which would be the thirteenth.
    append_number(long_actions, 0);
    EXPECT_EQ(apply(bps_apply, source, bps(source, target, long_actions)).ok, 0);  // past the target
    Bytes ahead;
    // TargetCopy of two bytes with the cursor at 0 while nothing has been written. The length fits
    // the two-byte target, so only the cursor is at fault.
    append_number(ahead, (2 - 1) << 2 | 3);
    append_number(ahead, 0);
    EXPECT_EQ(apply(bps_apply, source, bps(source, bytes("ab"), ahead)).ok, 0);  // copy of unwritten output
    // An empty target with no actions is a valid patch.
    EXPECT_EQ(apply(bps_apply, source, bps(source, {}, {})).ok, 1);
    // A target larger than any accepted image is refused before anything is allocated.
    Bytes huge = bytes("BPS1");
    append_number(huge, source.size());
    append_number(huge, uint64_t(kRomPatchMaxOutput) + 1);
    append_number(huge, 0);
    append_le32(huge, dravikui_crc32_compute(source.data(), source.size()));
    append_le32(huge, 0);
    // The source size, source CRC and patch CRC are all correct, so the refusal has to come from
    // the target size.
    append_le32(huge, dravikui_crc32_compute(huge.data(), huge.size()));
    EXPECT_EQ(apply(bps_apply, source, huge).ok, 0);
}

// Four bytes are enough to recognise BPS, while the other two formats need all five of their
// header.
TEST(LauncherRomPatch, DetectFormat) {
    struct Case {
        std::string patch;
        int format;
    };
    for (const Case& c : std::vector<Case>{{"BPS1", 3},
                                           {"PATC", 0},
                                           {"PATCH", 1},
                                           {"IPS32", 2},
                                           {"IPS3", 0},
                                           {"BPS1xxxx", 3},
                                           {"BPS", 0},
                                           {"XXXXX", 0}}) {
        SCOPED_TRACE(c.patch);
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.patch.data()), c.patch.size()), c.format);
    }
    // Null is answered with 0 even when the length claims 8 bytes.
    EXPECT_EQ(ips_detect_format(nullptr, 8), 0);
}

TEST(LauncherMemcardBlank, Layout) {
    testsupport::TempDir dir;
    const std::string path = (dir / "blank.mcd").string();
    ASSERT_EQ(dravikui_memcard_format_file(path.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    const Bytes card((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(card.size(), 131072u);
    // The card is laid out in 128-byte frames. Frame 0 and frame 63, the last of the first 8192
    // bytes, both carry the MC mark.
    for (size_t at : {size_t(0), size_t(8064)}) {
        EXPECT_EQ(card[at], 'M');
        EXPECT_EQ(card[at + 1], 'C');
    }
    // A frame's last byte is the XOR of the others: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E.
    EXPECT_EQ(card[127], 0x0E);
    // First and last bytes of frames 1 and 2, and the last byte of frame 15.
    for (size_t at : {128, 255, 256, 383, 15 * 128 + 127}) EXPECT_EQ(card[at], 0xA0) << at;
    EXPECT_EQ(card[16 * 128], 0xFF);
    EXPECT_EQ(card[16 * 128 + 127], 0x00);
    EXPECT_EQ(card[36 * 128], 0x00);
    for (size_t at = 8192; at < card.size(); ++at)
        if (card[at] != 0xFF) {
            // Stops at the first wrong byte, as a bad card could otherwise report up to 122880
            // failures.
            ADD_FAILURE() << "byte " << at;
            break;
        }
    EXPECT_EQ(card[8191], 0x0E);
    // Exactly owner read and write: a file created with the common default mode of 0644 would fail
    // here.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(path);
    EXPECT_EQ(dravikui_memcard_format_file(""), -1);
    EXPECT_EQ(dravikui_memcard_format_file(nullptr), -1);
    // Missing parent folders are not created; the call fails.
    EXPECT_EQ(dravikui_memcard_format_file((dir / "no/such/folder.mcd").c_str()), -1);
}

// A new card may go only where nothing is, or over a memory card: what a file is decides, not its
// name.
TEST(LauncherMemcardTarget, RefusesWhatIsNotACard) {
    testsupport::TempDir dir;
    ASSERT_EQ(dravikui_memcard_format_file((dir / "card.mcd").c_str()), 0);
    // Real card content under a name with the wrong ending.
    std::filesystem::copy_file(dir / "card.mcd", dir / "card.cue");
    // The right size, but it starts with MM instead of MC.
    testsupport::write_text(dir / "disc.mcd", std::string(131072, 'M'));
    // The right mark, but one byte short of 131072.
    Bytes short_card(131071, 0xFF);
    short_card[0] = 'M', short_card[1] = 'C';
    testsupport::write_file(dir / "short.mcr", short_card);
    std::filesystem::create_directory(dir / "folder.mc");
    // A link is judged by the file it leads to, so this one is accepted.
    std::filesystem::create_symlink(dir / "card.mcd", dir / "link.mcd");
    struct Case {
        const char* name;
        const char* refusal;  // "" accepted
    } const cases[] = {
        {"new.mcd", ""},
        {"NEW.MCR", ""},
        {"card.mcd", ""},
        {"link.mcd", ""},
        {"new.mc", ""},
        {"new.cue", "A memory card's name ends in .mcd, .mcr or .mc: \"new.cue\" does not."},
        {"card.cue", "A memory card's name ends in .mcd, .mcr or .mc: \"card.cue\" does not."},
        {"disc.mcd", "\"disc.mcd\" is not a memory card, so it is not replaced. Choose another name."},
        {"short.mcr", "\"short.mcr\" is not a memory card, so it is not replaced. Choose another name."},
        {"folder.mc", "\"folder.mc\" is not a file, so no memory card is made there."},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_memcard_new_refusal((dir / c.name).string()), c.refusal) << c.name;
    // This check looks at content alone: card.cue passes here although its name is refused above.
    EXPECT_TRUE(launcher_memcard_file_is_card((dir / "card.cue").string()));
    EXPECT_FALSE(launcher_memcard_file_is_card((dir / "short.mcr").string()));

    // The model formats nothing the check refuses.
    const std::string before = testsupport::read_text(dir / "disc.mcd");
    static LauncherModel m;
    launcher_model_init(&m, nullptr, nullptr, nullptr);
    launcher_model_new_memcard(&m, 0, (dir / "disc.mcd").c_str());
    EXPECT_EQ(testsupport::read_text(dir / "disc.mcd"), before);
    // The refused path must not become the card of slot 0 either.
    EXPECT_STRNE(m.settings.memcard_path[0], (dir / "disc.mcd").c_str());
}

}  // namespace
