// [[patch]] entries: hexadecimal byte texts, guarded ranges, option-driven values and conditions.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_packages/manifest_sections.h"
#include "mods/mod_packages/mod_packages.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

// One vector passes through all the calls, so each check of its content also depends on what the
// call before left in it.
TEST(HexBytes, Parse) {
    // Starts with a byte in it, to show that a successful parse replaces the content and does not
    // append.
    std::vector<uint8_t> bytes{7};
    // Spaces, tabs and underscores are skipped, even between unevenly grouped digits, and both
    // letter cases are read.
    EXPECT_TRUE(parse_hex_bytes("DE ad_BE\tef", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_FALSE(parse_hex_bytes("abc", bytes));  // odd: left as it was
    EXPECT_EQ(bytes.size(), 4u);
    // Four characters, so the even count passes and the failure comes at the second pair, "x4",
    // after 0x12 has been stored. A caller must therefore not use the vector after a false return.
    EXPECT_FALSE(parse_hex_bytes("12x4", bytes));  // the pairs before the bad one stay
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x12}));
    // There is no prefix form: the x is just another character that is not a hex digit.
    EXPECT_FALSE(parse_hex_bytes("0x12", bytes));
    // Separators alone are a success with zero bytes. Code that needs bytes has to test for
    // emptiness itself, as the row with expected = " " in the patch table shows.
    EXPECT_TRUE(parse_hex_bytes(" _ ", bytes));
    EXPECT_TRUE(bytes.empty());
}

// The manifest head here is fixed: two features and four options of f that the patch rows refer
// to. A row supplies the format and the [[patch]] text, and read() returns the error without its
// path, or "(accepted)". The rows of one test share the folder and the record.
class ManifestPatches : public testing::Test {
protected:
    testsupport::TempDir dir;
    ModPackage package;

    std::string read(int format, const std::string& body) {
        // The option ranges are chosen for the encoding rows. b spans 0 to 255 and fits one byte;
        // n spans 0 to 300 and does not; m spans 45 to 300 and fits after an addend of -45, which
        // maps it to 0 to 255. on is a boolean, for the rows that need an option of the wrong
        // type. Changing a bound changes which rows are accepted.
        const std::string text = "format_version = " + std::to_string(format) +
                                 "\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n"
                                 "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n"
                                 "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                                 "min = 0\nmax = 300\nstep = 3\ndefault = 0\n"
                                 "[[option]]\nfeature = \"f\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\n"
                                 "min = 45\nmax = 300\ndefault = 45\n"
                                 "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"integer\"\n"
                                 "min = 0\nmax = 255\ndefault = 0\n"
                                 "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n" +
                                 body;
        testsupport::write_text(dir / "manifest.toml", text);
        std::string error;
        if (ModPackageManager::read_manifest(dir / "manifest.toml", package, &error)) return "(accepted)";
        return error.substr((dir / "manifest.toml").string().size() + 2);
    }
};

// place carries the target and its address or offset, and is written before keys in the same
// table. The default address is a multiple of 4, as the typed MIPS encodings require.
std::string patch(const std::string& keys, const std::string& place = "target = \"main_exe\"\naddress = 0x80010000\n") {
    return "[[patch]]\nfeature = \"f\"\n" + place + keys;
}

// Two little-endian MIPS instructions that form a linked pair: LUI loads the upper half of
// register 4, then ORI reads and writes the same register. The refused variants alter one byte
// each: 00 for 04 makes LUI write register 0, and A4 for 84 makes ORI read register 5.
const std::string kGuard = "expected = \"01 80 04 3C 00 00 84 34\"\n";

// The address rows test the end of the 32-bit range. At 0xFFFFFFFC four bytes end exactly at
// 4294967296 and are accepted, a fifth goes past it, and a patch that starts at 4294967296 is
// refused even with one byte. The replace_from rows do the same inside the guard: a u16le at
// offset 2 ends at byte 4 of 4, at offset 3 it would end at 5.
TEST_F(ManifestPatches, Sentences) {
    // Disc rows depend on the sector size of the target. In a raw sector of 2352 bytes, offset
    // 2350 leaves room for two bytes but not three; in a user sector of 2048 bytes, offset 2047
    // leaves room for one. The offset is a long long because the LBA row uses 2048 * 4294967296,
    // which gives sector 4294967296, one past the largest 32-bit index.
    const auto disc = [](const std::string& target, long long offset) {
        return "target = \"" + target + "\"\noffset = " + std::to_string(offset) + "\n";
    };
    // For the choice between replace, replace_from and fields, the presence of a key counts, not
    // its content: fields = [] beside replace is one too many, and alone it gets as far as "must
    // not be empty". Sparse fields may touch but not share a byte: u16le at 0 takes bytes 0 and 1,
    // so a field at 1 overlaps. The LUI/ORI encoding takes just the two immediates, bytes 0-1 and
    // 4-5, which is why literals at 2 and 6 are accepted beside it.
    const struct {
        int format;
        std::string body;
        const char* sentence;
    } cases[] = {
        {13, "[[patch]]\nfeature = \"h\"\n", "patch references unknown feature"},
        {13, patch("", "target = \"ram\"\n"), "patch target must be main_exe, disc_raw, or disc_user"},
        {13, patch("", "target = \"main_exe\"\naddress = -1\n"), "patch address is negative"},
        {13, patch("", disc("disc_user", -1)), "patch offset is negative"},
        {13, patch("expected = \" \"\n"), "patch expected must be non-empty hex"},
        {13, patch("expected = \"00\"\n"), "patch requires exactly one of replace, replace_from, or fields"},
        {13, patch("expected = \"00\"\nreplace = \"01\"\nfields = []\n"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {13, patch("expected = \"0000\"\nreplace = \"01\"\n"),
         "patch expected/replace must be equal-length non-empty hex"},
        {13,
         patch("expected = \"00000000\"\nreplace = \"01020304\"\n", "target = \"main_exe\"\naddress = 0xFFFFFFFC\n"),
         nullptr},
        {13,
         patch("expected = \"0000000000\"\nreplace = \"0102030405\"\n",
               "target = \"main_exe\"\naddress = 0xFFFFFFFC\n"),
         "main_exe patch exceeds 32-bit guest address space"},
        {13, patch("expected = \"00\"\nreplace = \"01\"\n", "target = \"main_exe\"\naddress = 4294967296\n"),
         "main_exe patch exceeds 32-bit guest address space"},
        {13, patch("expected = \"0000\"\nreplace = \"0102\"\n", disc("disc", 2350)), nullptr},
        {13, patch("expected = \"000000\"\nreplace = \"010203\"\n", disc("disc_raw", 2350)),
         "disc patch may not cross a sector boundary"},
        {13, patch("expected = \"0000\"\nreplace = \"0102\"\n", disc("disc_user", 2047)),
         "disc patch may not cross a sector boundary"},
        {13, patch("expected = \"00\"\nreplace = \"01\"\n", disc("disc_user", 2048LL * 4294967296LL)),
         "disc patch LBA exceeds runtime index range"},
        // replace_from
        {1, patch("expected = \"00\"\nreplace_from = { option = \"b\", encoding = \"u8\" }\n"),
         "replace_from requires format_version 2"},
        {13, patch("expected = \"00\"\nreplace_from = { option = \"b\", encoding = \"u8\", scale = 2 }\n"),
         "replace_from has unknown field: scale"},
        {13, patch("expected = \"00\"\nreplace_from = { option = \"b\", encoding = \"u8\", offset = -1 }\n"),
         "replace_from offset must not be negative"},
        {13, patch("expected = \"00\"\nreplace_from = { option = \"b\", encoding = \"u24\" }\n"),
         "replace_from encoding is unsupported"},
        {2,
         patch("expected = \"00\"\nreplace_from = { option = \"b\", encoding = \"u8\", omit_when_default = true }\n"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {13, patch("expected = \"00\"\nreplace_from = { option = \"on\", encoding = \"u8\" }\n"),
         "replace_from must reference a same-feature integer option"},
        {13, patch("expected = \"00000000\"\nreplace_from = { option = \"b\", encoding = \"u16le\", offset = 3 }\n"),
         "replace_from value exceeds expected byte range"},
        {13, patch("expected = \"00000000\"\nreplace_from = { option = \"b\", encoding = \"u16le\", offset = 2 }\n"),
         nullptr},
        {13, patch("expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\" }\n"),
         "replace_from option range/addend does not fit encoding"},
        {13, patch("expected = \"00\"\nreplace_from = { option = \"m\", encoding = \"u8\", addend = -45 }\n"), nullptr},
        {13, patch(kGuard + "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"), nullptr},
        {13,
         patch(kGuard + "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n",
               "target = \"main_exe\"\naddress = 0x80010002\n"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
         "an addend"},
        {13,
         patch("expected = \"01 80 00 3C 00 00 84 34\"\nreplace_from = { option = \"n\", encoding = "
               "\"mips_lui_ori_u32\" }\n"),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {13,
         patch("expected = \"01 80 04 3C 00 00 A4 34\"\nreplace_from = { option = \"n\", encoding = "
               "\"mips_lui_ori_u32\" }\n"),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        // sparse fields
        {3, patch("expected = \"00\"\nfields = []\n"), "sparse patch fields require format_version 4"},
        {13, patch("expected = \"00\"\nfields = []\n"), "sparse patch fields must not be empty"},
        {13, patch("expected = \"0000\"\nfields = [{ option = \"b\", encoding = \"u8\", omit_when_default = true }]\n"),
         "sparse patch field has unknown field: omit_when_default"},
        {13, patch("expected = \"0000\"\nfields = [{ offset = -1, replace = \"01\" }]\n"),
         "sparse patch field offset must not be negative"},
        {13, patch("expected = \"0000\"\nfields = [{ replace = \"01\", addend = 1 }]\n"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {13, patch("expected = \"0000\"\nfields = [{ option = \"b\" }]\n"),
         "sparse dynamic field requires option and encoding"},
        {13, patch("expected = \"0000\"\nfields = [{ addend = 1 }]\n"),
         "sparse dynamic field requires option and encoding"},
        {13, patch("expected = \"0000\"\nfields = [{ offset = 0 }]\n"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {13, patch("expected = \"0000\"\nfields = [{ replace = \"\" }]\n"),
         "sparse patch literal field must be non-empty hex"},
        {13, patch("expected = \"0000\"\nfields = [{ option = \"b\", encoding = \"u12\" }]\n"),
         "sparse dynamic field encoding is unsupported"},
        {13, patch("expected = \"0000\"\nfields = [{ option = \"on\", encoding = \"u8\" }]\n"),
         "sparse dynamic field must reference a same-feature integer option"},
        {13, patch("expected = \"0000\"\nfields = [{ option = \"n\", encoding = \"u8\" }]\n"),
         "sparse dynamic field option range/addend does not fit encoding"},
        {13, patch("expected = \"0000\"\nfields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }]\n"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {13, patch("expected = \"0000\"\nfields = [{ offset = 1, replace = \"0102\" }]\n"),
         "sparse patch field exceeds expected guard"},
        {13,
         patch("expected = \"0000\"\nfields = [{ option = \"b\", encoding = \"u8\" }, { offset = 1, replace = \"01\" "
               "}]\n"),
         nullptr},
        {13,
         patch("expected = \"0000\"\nfields = [{ option = \"b\", encoding = \"u16le\" }, { offset = 1, option = \"b\", "
               "encoding = \"u8\" }]\n"),
         "sparse patch fields overlap"},
        {13,
         patch(kGuard +
               "fields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, replace = \"0000\" }, "
               "{ offset = 6, replace = \"0000\" }]\n"),
         nullptr},
        // when_integer
        {3, patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"eq\", value = 3 }\n"),
         "when_integer requires format_version 4"},
        {13,
         patch(
             "expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"eq\", value = 3, x = 1 }\n"),
         "when_integer has unknown field: x"},
        {13, patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"==\", value = 3 }\n"),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {13, patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"on\", op = \"eq\", value = 3 }\n"),
         "when_integer must reference a same-feature integer option"},
        {13,
         patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 301 }\n"),
         "when_integer value is outside option bounds"},
        {13, patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"eq\", value = 4 }\n"),
         "when_integer equality value is not selectable"},
        {13, patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 4 }\n"),
         nullptr},
        {13, patch("expected = \"00\"\nreplace = \"01\"\nwhen_option = \"on\"\n"),
         "patch condition requires both when_option and when_value"},
    };
    // The when_integer rows near the end treat operators differently. n moves in steps of 3 from
    // 0, so 4 is not a value it can have, and eq with 4 is refused; lt with 4 still divides the
    // range and is accepted. The value must lie within 0 to 300 even for lt, so 301 is refused.
    for (const auto& c : cases) EXPECT_EQ(read(c.format, c.body), c.sentence ? c.sentence : "(accepted)") << c.body;
}

// Three patches, one for each thing to read back: conditions, an explicit order on the "disc"
// target, and a value taken from an option.
TEST_F(ManifestPatches, RecordsReadBack) {
    ASSERT_EQ(
        read(13, patch("expected = \"00\"\nreplace = \"01\"\nwhen = { on = \"true\", b = \"3\" }\n") +
                     patch("expected = \"00\"\nreplace = \"02\"\norder = 9\n", "target = \"disc\"\noffset = 16\n") +
                     patch("expected = \"0000\"\nreplace_from = { option = \"b\", encoding = \"u8\", offset = 1, "
                           "addend = -0, omit_when_default = true }\n")),
        "(accepted)");
    ASSERT_EQ(package.patch.size(), 3u);
    const ModPatch& a = package.patch[0];
    // For main_exe the address is stored in the same offset field that holds the disc offset of
    // other targets.
    EXPECT_EQ(a.offset, 0x80010000);
    EXPECT_EQ(a.order, 0);
    EXPECT_EQ(a.when_option, "b");  // the first condition in id order
    EXPECT_EQ(a.when_value, "3");
    // Both conditions are kept here; when_option and when_value hold just the first of them.
    EXPECT_EQ(a.conditions.size(), 2u);
    // "disc" in the manifest is another spelling of disc_raw, so the record does not tell the two
    // apart.
    EXPECT_EQ(package.patch[1].target, ModPatchTarget::disc_raw);
    EXPECT_EQ(package.patch[1].order, 9);
    const ModPatch& c = package.patch[2];
    // The default order is the entry's own position, index 2. The explicit 9 of the patch before
    // it does not move the count.
    EXPECT_EQ(c.order, 2);
    // No fixed bytes exist for a patch driven by an option, so code that applies patches has to
    // look at replace_from when replace is empty.
    EXPECT_TRUE(c.replace.empty());
    EXPECT_EQ(c.replace_from.option, "b");
    EXPECT_EQ(c.replace_from.offset, 1);
    EXPECT_TRUE(c.replace_from.omit_when_default);
    // Leaving out when_integer is recorded through the present flag, not by an error.
    EXPECT_FALSE(c.when_integer.present);
}

}  // namespace
}  // namespace KestrivelV4
