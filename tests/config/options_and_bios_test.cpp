// game_options.toml and BIOS profiles: the two small authored files beside game.toml.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "config/bios_profile.h"
#include "config/game_options.h"
#include "tests/support/test_support.h"

using namespace KestrivelV4;
namespace fs = std::filesystem;

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

template <typename Record>
struct Case {
    const char* name;
    std::string text;
    std::string error;  // whole message, "{path}" = the absolute file; "" = loads
    std::function<void(const Record&)> check = nullptr;
};

// A folder that is its own project root.
struct Folder {
    testsupport::TempDir dir;
    Folder() {
        fs::create_directories(dir / "licenses");
        testsupport::write_text(dir / "licenses" / "kestrivel-LICENSE", "");
    }
};

template <typename Record>
void run_cases(const std::vector<Case<Record>>& cases, const std::function<Record(const fs::path&)>& load) {
    Folder f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = f.dir / (std::string(c.name) + ".toml");
        testsupport::write_text(path, c.text);
        try {
            const Record r = load(path);
            EXPECT_EQ(c.error, "") << "loaded";
            if (c.check) c.check(r);
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), replace_all(c.error, "{path}", path.string()));
        }
    }
}

using Options = std::vector<GameOption>;
using OptionCase = Case<Options>;

TEST(GameOptions, EntriesRangesAndMessages) {
    const std::string x = "[[option]]\nname = \"x\"\naddr = \"800A0000\"\nsize = 1\n";
    run_cases<Options>(
        std::vector<OptionCase>{
            {"no_option_key", "[other]\nk = 1\n", "", [](const Options& o) { EXPECT_TRUE(o.empty()); }},
            {"entries_in_order",
             x + "max = 5\n[[option]]\nname = \"x\"\naddr = \"0x800A0002\"\nsize = 2\nmin = 5\n"
                 "init_store_pc = \"80012340\"\n",
             "",
             [](const Options& o) {
                 ASSERT_EQ(o.size(), 2u);
                 EXPECT_EQ(o[0].addr, 0x800A0000u);
                 EXPECT_TRUE(o[0].has_range);
                 EXPECT_EQ(o[0].min, 0);
                 EXPECT_EQ(o[0].max, 5);
                 EXPECT_EQ(o[1].addr, 0x800A0002u);
                 EXPECT_EQ(o[1].size, 2);
                 EXPECT_FALSE(o[1].has_range);  // min alone sets no range
                 EXPECT_EQ(o[1].init_store_pc, 0x80012340u);
             }},
            {"size_4", replace_all(x, "size = 1", "size = 4"), "game_options [[option]] 'x' size must be 1 or 2: 4"},
            {"max_below_min", x + "max = 3\nmin = 5\n", "game_options 'x' max (3) < min (5)"},
            {"bad_addr", replace_all(x, "800A0000", "zz"),
             "config field 'game_options [[option]] 'x' addr': expected hex string, got 'zz' (stoul)"},
            {"wide_addr", replace_all(x, "800A0000", "100000000"),
             "config field 'game_options [[option]] 'x' addr': expected hex string, got '100000000' (stoul)"},
            {"bad_store_pc", x + "init_store_pc = \"q\"\n",
             "config field 'game_options 'x' init_store_pc': expected hex string, got 'q' (stoul)"},
        },
        load_game_options);

    Folder f;
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(f.dir / "game_options.toml").empty());
    testsupport::write_text(f.dir / "table.toml", "[option]\nname = \"x\"\naddr = \"1\"\nsize = 1\n");
    EXPECT_ANY_THROW(load_game_options(f.dir / "table.toml"));
}

const char* const kProfile =
    "[program]\nname = \"BIOS\"\nrom = \"SCPH1001.BIN\"\nload_address = \"BFC00000\"\ntext_size = \"80000\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

using BiosCase = Case<BiosProfile>;

TEST(BiosProfile, RecordAndMessages) {
    const std::string p = kProfile;
    run_cases<BiosProfile>(
        std::vector<BiosCase>{
            {"defaults", p, "",
             [](const BiosProfile& b) {
                 EXPECT_EQ(b.name, "BIOS");
                 EXPECT_EQ(b.entry_pc, 0xBFC00000u);
                 EXPECT_EQ(b.text_size, 0x80000u);
                 EXPECT_EQ(b.rom, b.project_root / "SCPH1001.BIN");
                 EXPECT_EQ(b.out_stem, "SCPH1001");
                 EXPECT_EQ(b.out_dir, b.project_root / "generated");
                 EXPECT_EQ(b.seeds, b.project_root / "seeds.txt");
                 EXPECT_TRUE(b.strict);
                 EXPECT_EQ(b.shell_entry_phys, 0u);
             }},
            {"program_wins_over_game", p + "[game]\nname = \"ignored\"\n", "",
             [](const BiosProfile& b) { EXPECT_EQ(b.name, "BIOS"); }},
            {"tables",
             p + "out_stem = \"kernel\"\n"
                 "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\n"
                 "table_count = 4294967298\n"
                 "[[recompiler.bios_aliases]]\nram_addr = \"B0\"\ntarget_key = \"C0\"\n"
                 "[recompiler.address_model]\nnormalize_mask = \"1FFFFFFF\"\n"
                 "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
                 "runtime_base = \"4\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
                 "[[recompiler.install_slots]]\nram_addr = \"500\"\n"
                 "[[recompiler.install_slots]]\nram_addr = \"600\"\nlen = \"20\"\nresume = \"none\"\n"
                 "[recompiler.runtime_exports]\nshell_entry_phys = \"30000\"\n",
             "",
             [](const BiosProfile& b) {
                 EXPECT_EQ(b.out_stem, "kernel");
                 ASSERT_EQ(b.bios_vectors.size(), 1u);
                 EXPECT_EQ(b.bios_vectors[0].table_count, 2u);
                 EXPECT_EQ(b.bios_vectors[0].table_ram_addr, 0u);
                 EXPECT_EQ(b.bios_aliases.at(0).target_key, 0xC0u);
                 ASSERT_EQ(b.copy_ranges.size(), 1u);
                 EXPECT_TRUE(b.copy_ranges[0].dispatch_from_ram);
                 EXPECT_TRUE(b.copy_ranges[0].kernel_bless);
                 ASSERT_EQ(b.install_slots.size(), 2u);
                 EXPECT_EQ(b.install_slots[0].len, 0x10u);
                 EXPECT_EQ(b.install_slots[0].resume, 0u);
                 EXPECT_EQ(b.install_slots[1].len, 0x20u);
                 EXPECT_EQ(b.install_slots[1].resume, 2u);
                 EXPECT_EQ(b.shell_entry_phys, 0x30000u);
                 EXPECT_EQ(b.deliver_event_ret, 0u);
             }},
            {"runtime_table", p + "[runtime]\nfast_boot = true\n",
             "{path}: a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. "
             "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)"},
            {"no_program", "[recompiler]\nseeds = \"s\"\n", "{path}: missing [program] (or [game]) block"},
            {"no_rom", replace_all(p, "rom = ", "romx = "), "{path}: [program] missing 'rom' or 'exe' field"},
            {"no_recompiler", p.substr(0, p.find("[recompiler]")), "{path}: missing [recompiler] block"},
            {"no_seeds", replace_all(p, "seeds =", "seedz ="), "{path}: [recompiler] missing 'seeds' field"},
            {"bad_load_address", replace_all(p, "BFC00000", "x"),
             "config field 'program.load_address': expected hex string, got 'x' (stoul)"},
            {"normalize_mask", p + "[recompiler.address_model]\nnormalize_mask = \"0FFFFFFF\"\n",
             "{path}: address_model.normalize_mask must be 0x1FFFFFFF"},
            {"dispatch_key_case",
             p + "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
                 "runtime_base = \"4\"\ndispatch_key = \"RAM\"\n",
             "{path}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
            {"resume_word", p + "[[recompiler.install_slots]]\nram_addr = \"500\"\nresume = \"jump\"\n",
             "{path}: install_slots 0x00000500: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
        },
        load_bios_config);
}

TEST(BiosProfile, MissingRomIsFoundByModelTokenInTheBiosSubfolder) {
    Folder f;
    fs::create_directories(f.dir / "bios");
    testsupport::write_text(f.dir / "bios" / "psx-1001.Bin", "rom");
    const fs::path profile = f.dir / "bios.toml";
    testsupport::write_text(profile, replace_all(kProfile, "SCPH1001.BIN", "SCPH-1001.bin"));
    EXPECT_EQ(load_bios_config(profile).rom, f.dir / "bios" / "psx-1001.Bin");

    // An existing file stands as named, and with no candidate the resolved path stands.
    testsupport::write_text(f.dir / "SCPH-1001.bin", "rom");
    EXPECT_EQ(load_bios_config(profile).rom, f.dir / "SCPH-1001.bin");
    testsupport::write_text(profile, replace_all(kProfile, "SCPH1001.BIN", "SCPH-7002.bin"));
    EXPECT_EQ(load_bios_config(profile).rom, f.dir / "SCPH-7002.bin");
}

TEST(BiosProfile, MissingFileAndSyntaxErrorNameTheAbsolutePath) {
    Folder f;
    const fs::path missing = f.dir / "none.toml";
    try {
        load_bios_config(missing);
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + missing.string());
    }
    testsupport::write_text(f.dir / "bad.toml", "[program\n");
    try {
        load_bios_config(f.dir / "bad.toml");
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + (f.dir / "bad.toml").string() + ": ", 0), 0u);
    }
}

}  // namespace
