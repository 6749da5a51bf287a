// BIOS acceptance, discovery, the shared store and the choice of the image for a run, with
// synthetic 512 KB images whose CRC-32 is forced by their last four bytes.
#include "host/bios_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host/paths.h"
#include "host/start_refusal.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "platform/process.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCrc1001 = 0x37157331u, kCrc5501 = 0x8D8CB7E4u;

void put(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    testsupport::write_file(p, bytes);
}

// A 524,288-byte image whose CRC-32 is `crc`.
std::vector<uint8_t> forced_image(uint32_t crc, uint32_t seed = 1) {
    return testsupport::crc_forced_bytes(524288, crc, seed);
}

PsxBiosImage make_image(uint32_t crc, const char* id) {
    PsxBiosImage im{};
    im.size = 524288;
    im.crc32 = crc;
    im.image_id = id;
    return im;
}
PsxBiosImage s_image1001 = make_image(kCrc1001, "SCPH1001");
PsxBiosImage s_image5501 = make_image(kCrc5501, "SCPH5501");
const PsxBiosBackend kRetail1001 = {&s_image1001, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
const PsxBiosBackend kRetail5501 = {&s_image5501, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};

// Each test chooses the registry it needs; the user folder and store are temporary.
class BiosSetup : public ::testing::Test {
protected:
    const testsupport::EnvRestore restore{{"KESTRIVEL_BIOS_DIR", "XDG_DATA_HOME"}};
    testsupport::TempDir dir;
    fs::path bundled;
    void SetUp() override {
        psx_bios_registry_count = 0;
        run_folders_set_data_dir(dir.path());
        setenv("KESTRIVEL_BIOS_DIR", (dir / "store").c_str(), 1);
        g_headless = 1;
        s_openbios_allowed = 1;
        std::vector<uint8_t> image(kBundledBiosSize);
        psx_bundled_bios_build(image.data());
        bundled = dir / "shipped.bin";
        testsupport::write_file(bundled, image);
        s_bundled_bios_rel = bundled.string();
    }
    void TearDown() override { run_folders_set_data_dir({}); }
    void registry(std::initializer_list<const PsxBiosBackend*> backends) {
        psx_bios_registry_count = 0;
        for (const PsxBiosBackend* b : backends) psx_bios_registry[psx_bios_registry_count++] = b;
    }
    fs::path image(const std::string& name, uint32_t crc, uint32_t seed = 1) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        testsupport::write_file(p, forced_image(crc, seed));
        return p;
    }
};

TEST_F(BiosSetup, ForcedImagesCarryTheirCrc) {
    const auto b = forced_image(kCrc5501, 7);
    EXPECT_EQ(crc32_compute(b.data(), b.size()), kCrc5501);
}

TEST_F(BiosSetup, AcceptedImagesText) {
    registry({});
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    registry({&psx_bundled_backend});
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    registry({&psx_bundled_backend, &kRetail1001, &kRetail5501});
    EXPECT_EQ(bios_accepted_images(), "SCPH1001 (512 KB), SCPH5501 (512 KB)");
    EXPECT_STREQ(psx_expected_bios_label(), "SCPH1001.BIN");
}

TEST_F(BiosSetup, BackendForFileMatchesSizeAndCrc) {
    registry({&kRetail1001});
    uint32_t crc = 1;
    uint64_t size = 1;
    EXPECT_EQ(bios_backend_for_file(image("a.bin", kCrc1001), &crc, &size), &kRetail1001);
    EXPECT_EQ(crc, kCrc1001);
    EXPECT_EQ(size, 524288u);
    EXPECT_EQ(bios_backend_for_file(image("b.bin", kCrc5501), &crc, &size), nullptr);
    EXPECT_EQ(crc, kCrc5501);
    crc = 1, size = 1;
    EXPECT_EQ(bios_backend_for_file(dir / "missing.bin", &crc, &size), nullptr);
    EXPECT_EQ(crc, 1u);  // outputs untouched when the file does not open
    testsupport::write_file(dir / "empty.bin", {});
    EXPECT_EQ(bios_backend_for_file(dir / "empty.bin", &crc, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(BiosSetup, SharedStoreKeepsOneImageUnderTheExpectedName) {
    registry({&kRetail1001, &kRetail5501});
    const fs::path store = dir / "store";
    EXPECT_TRUE(find_shared_retail_bios().empty());
    store_shared_retail_bios(image("x/SCPH5501.BIN", kCrc5501));
    store_shared_retail_bios(image("y/other.bin", kCrc5501, 9));  // same image again
    ASSERT_TRUE(fs::exists(store / "SCPH1001.BIN"));
    EXPECT_EQ(std::distance(fs::directory_iterator(store), fs::directory_iterator()), 1);
    EXPECT_EQ(find_shared_retail_bios(), store / "SCPH1001.BIN");

    fs::remove(store / "SCPH1001.BIN");
    put(store / "SCPH1001.BIN.part", forced_image(kCrc1001));
    EXPECT_TRUE(find_shared_retail_bios().empty());         // a copy in progress is never used
    store_shared_retail_bios(image("z.bin", 0x12345678u));  // not a retail image: nothing stored
    EXPECT_FALSE(fs::exists(store / "SCPH1001.BIN"));
    unsetenv("KESTRIVEL_BIOS_DIR");
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    EXPECT_EQ(shared_bios_folder(), dir / "xdg/kestrivel/bios");
}

TEST_F(BiosSetup, ResolveBiosRomByModelToken) {
    image("roms/sony-scph1001.ROM", kCrc1001);
    image("roms/bios/SCPH5501.bin", kCrc5501);
    testsupport::write_text(dir / "roms/SCPH7001.txt", "x");
    struct Case {
        const char* wanted;
        const char* found;  // empty: the input comes back
    } cases[] = {
        {"roms/PSX-SCPH1001.BIN", "roms/sony-scph1001.ROM"},  // differs only before the hyphen
        {"roms/scph5501.bin", "roms/bios/SCPH5501.bin"},      // the bios sub-folder is searched second
        {"roms/SCPH7001.bin", ""},                            // another extension is never taken
        {"roms/sony-scph1001.ROM", ""},                       // an existing file is itself
    };
    for (const Case& c : cases) {
        const fs::path in = dir / c.wanted;
        EXPECT_EQ(KestrivelV4::resolve_bios_rom(in), *c.found ? dir / c.found : in) << c.wanted;
    }
    EXPECT_EQ(KestrivelV4::bios_model_token("dir/scph1001.bin"), "SCPH1001");
    EXPECT_EQ(KestrivelV4::bios_model_token("PS-scph-5501.rom"), "5501");
}

TEST_F(BiosSetup, SetupHostWithoutBackends) {
    registry({});
    EXPECT_TRUE(resolve_bios_for_runtime(nullptr, false).empty());
    EXPECT_EQ(s_player_message_title, "Setup host — finish Generate & rebuild");
}

TEST_F(BiosSetup, VanishedRememberedImageFallsBackToTheShippedOneQuietly) {
    registry({&psx_bundled_backend, &kRetail1001});
    testsupport::write_text(dir / "bios.cfg", (dir / "gone.bin").string() + "\n");
    const uint32_t seq = s_player_message_seq;
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, false), bundled);
    EXPECT_EQ(s_player_message_seq, seq);
    EXPECT_EQ(psx_bios_active, &psx_bundled_backend);
    // Only the shipped backend: a given retail image is not run (the run says why).
    registry({&psx_bundled_backend});
    EXPECT_EQ(resolve_bios_for_runtime(image("r.bin", kCrc1001).c_str(), true), bundled);
}

// With only the bundled image runnable, a BIOS the player names is looked at and the run says what
// it is and that the bundled image runs instead; the bundled image itself passes without a word.
TEST_F(BiosSetup, BiosThatCannotRunIsExplained) {
    registry({&psx_bundled_backend});
    fs::create_directories(dir / "folder");
    const std::string tail = "the bundled BIOS (Kestrivel HLE) runs instead\n";
    const struct {
        fs::path given;
        std::string err;
    } cases[] = {
        {image("scph1001.bin", kCrc1001),
         "kestrivel: BIOS " + (dir / "scph1001.bin").string() +
             " is recognised as SCPH-1001, a retail image; this build has no recompiled BIOS to run it, so " + tail},
        {image("x.bin", kCrc5501), "kestrivel: BIOS " + (dir / "x.bin").string() +
                                       " is recognised as SCPH-5501, a retail image; this build has no recompiled "
                                       "BIOS to run it, so " +
                                       tail},
        {image("odd.bin", 0xDEADBEEFu), "kestrivel: BIOS " + (dir / "odd.bin").string() +
                                            " is not an image this build recognises (524288 bytes, CRC32 DEADBEEF); " +
                                            tail},
        {dir / "missing.bin", "kestrivel: BIOS " + (dir / "missing.bin").string() + " not found; " + tail},
        {dir / "folder", "kestrivel: BIOS " + (dir / "folder").string() + " is a folder, not a BIOS image; " + tail},
        {bundled, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_bios_for_runtime(c.given.c_str(), true), bundled);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    // Not chosen by the player: nothing to explain.
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime((dir / "x.bin").c_str(), false), bundled);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A build that runs retail images falls back for a given image that is missing, and says so.
    registry({&psx_bundled_backend, &kRetail1001});
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime((dir / "missing.bin").c_str(), true), bundled);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), cases[3].err);
}

TEST_F(BiosSetup, RejectedImageEndsTheStartWithoutFallback) {
    registry({&psx_bundled_backend, &kRetail1001});
    s_openbios_allowed = 0;
    EXPECT_TRUE(resolve_bios_for_runtime(image("bad.bin", 0xDEADBEEFu).c_str(), true).empty());
    EXPECT_EQ(s_player_message_title, "BIOS Mismatch");
    EXPECT_NE(s_player_message_text.find("CRC32 DEADBEEF"), std::string::npos);
    s_openbios_allowed = 1;  // the same refusal with the fallback possible runs the shipped image
    EXPECT_EQ(resolve_bios_for_runtime((dir / "bad.bin").c_str(), true), bundled);
}

TEST_F(BiosSetup, FolderGivenAsBiosIsAMismatchOfZeroBytes) {
    registry({&kRetail1001});
    fs::create_directories(dir / "folder");
    EXPECT_TRUE(resolve_bios_for_runtime((dir / "folder").c_str(), true).empty());
    EXPECT_EQ(s_player_message_title, "BIOS Mismatch");
    EXPECT_EQ(s_player_message_text,
              "That BIOS (0 bytes, CRC32 00000000) is not an image this build was compiled from.\n\nThis build "
              "accepts: SCPH1001 (512 KB)\n\nThe compiled-in code would execute against mismatched data and crash.");
}

TEST_F(BiosSetup, BiosCfgIsWrittenOnlyForAStoreImage) {
    registry({&kRetail1001});
    // A given image runs without being remembered.
    EXPECT_EQ(resolve_bios_for_runtime(image("given.bin", kCrc1001).c_str(), true), dir / "given.bin");
    EXPECT_FALSE(fs::exists(dir / "bios.cfg"));
    // Nothing usable and headless: the guided choice cannot prompt.
    EXPECT_TRUE(resolve_bios_for_runtime(nullptr, false).empty());
    EXPECT_FALSE(fs::exists(dir / "bios.cfg"));
    // An image in the shared store is taken and remembered.
    put(dir / "store/SCPH1001.BIN", forced_image(kCrc1001));
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, false), dir / "store/SCPH1001.BIN");
    EXPECT_EQ(read_cached_path("bios.cfg"), dir / "store/SCPH1001.BIN");
}

TEST_F(BiosSetup, MatchSessionBiosSkipsARetailImageOfAnotherCrc) {
    registry({&psx_bundled_backend, &kRetail1001, &kRetail5501});
    put(dir / "store/anything.bin", forced_image(kCrc5501));
    fs::path out = "unchanged";
    std::string id = "x";
    EXPECT_EQ(
        resolve_match_session_bios_path("scph1001", kCrc5501, image("mine.bin", kCrc1001), nullptr, out, &id),
        1);
    EXPECT_EQ(out, dir / "store/anything.bin");
    EXPECT_EQ(id, "SCPH5501");
    EXPECT_EQ(resolve_match_session_bios_path("openbios", 0, dir / "mine.bin", nullptr, out, &id), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(resolve_match_session_bios_path("", 0, {}, nullptr, out, nullptr), 0);
    EXPECT_EQ(resolve_match_session_bios_path("scph7001", 0, {}, nullptr, out, nullptr), 0);
    EXPECT_EQ(resolve_match_session_bios_path("scph1001", 0, dir / "mine.bin", nullptr, out, &id), 1);
    EXPECT_EQ(out, dir / "mine.bin");
}

// Discovery searches from the program folder upwards, so it runs in a copy of this test program
// placed in a temporary tree (the child prints what it found).
TEST(BiosDiscoveryChild, PrintDiscovery) {
    const char* mode = std::getenv("KESTRIVEL_TEST_DISCOVERY");
    if (!mode) GTEST_SKIP() << "runs only as a child of BiosDiscovery";
    psx_bios_registry_count = 0;
    if (std::strcmp(mode, "retail") == 0) psx_bios_registry[psx_bios_registry_count++] = &kRetail5501;
    std::printf("found=[%s]\n", discover_retail_bios_near().c_str());
}

TEST(BiosDiscovery, OrderAndAcceptance) {
    testsupport::TempDir root;
    const fs::path prog = root / "a/b/prog";
    fs::create_directories(prog);
    fs::copy_file(fs::read_symlink("/proc/self/exe"), prog / "host_tests");
    auto run = [&](const char* mode) {
        platform::ProcessOptions o;
        o.working_dir = root.path().string();
        o.env = {std::string("KESTRIVEL_TEST_DISCOVERY=") + mode};
        o.timeout_ms = testsupport::scaled_ms(20000);
        const auto r =
            platform::run_process({(prog / "host_tests").string(), "--gtest_filter=BiosDiscoveryChild.*"}, o);
        const size_t at = r.output.find("found=[");
        return at == std::string::npos ? std::string("?") : r.output.substr(at + 7, r.output.find(']', at) - at - 7);
    };
    EXPECT_EQ(run("empty"), "");
    // Two levels up, in "system", lower-case name: found with an empty registry; another CRC is not.
    put(root / "a/system/scph1001.bin", forced_image(kCrc1001));
    EXPECT_EQ(run("empty"), (root / "a/system/scph1001.bin").string());
    fs::remove(root / "a/system/scph1001.bin");
    put(root / "a/system/scph1001.bin", forced_image(kCrc5501));
    EXPECT_EQ(run("empty"), "");
    // "bios" beats the program folder itself; a wrong CRC in "bios" is passed over.
    put(prog / "SCPH1001.BIN", forced_image(kCrc1001));
    put(prog / "bios/SCPH1001.BIN", forced_image(kCrc1001, 3));
    EXPECT_EQ(run("empty"), (prog / "bios/SCPH1001.BIN").string());
    put(prog / "bios/SCPH1001.BIN", forced_image(0x1111u));
    EXPECT_EQ(run("empty"), (prog / "SCPH1001.BIN").string());
    // With a retail backend registered the file must identify it: the SCPH-5501 image two levels up.
    EXPECT_EQ(run("retail"), (root / "a/system/scph1001.bin").string());
}

}  // namespace
