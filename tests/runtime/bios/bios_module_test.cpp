// The recompiled BIOS module's cache, build and load, with fake modules built beside this test and a
// fake builder script in a fixture toolchain folder.
#include "psx/bios_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "psx/bios_bundled.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Copies its module (when named) to --out, after printing the lines file and its arguments.
const char* const kBuilder = R"(import os, shutil, sys
args = sys.argv[1:]
lines = os.environ.get("FAKE_BUILDER_LINES")
if lines:
    sys.stdout.write(open(lines).read())
print("args: " + " | ".join(args))
sys.stdout.flush()
module = os.environ.get("FAKE_BUILDER_MODULE")
if module:
    shutil.copyfile(module, args[args.index("--out") + 1])
sys.exit(int(os.environ.get("FAKE_BUILDER_EXIT", "0")))
)";

// Fractions compare exactly, which works because the tests expect the same float constants that
// reach the callback; a computed fraction would need a tolerance.
struct Progress {
    float fraction;
    std::string text;
    bool operator==(const Progress& o) const { return fraction == o.fraction && text == o.text; }
};
// gtest finds this by argument lookup and uses it to print readable entries when two progress
// lists differ.
std::ostream& operator<<(std::ostream& os, const Progress& p) { return os << p.fraction << " " << p.text; }

// The text is copied into a std::string, so the entry stays valid whatever the caller does with
// its buffer afterwards.
void collect(void* context, float fraction, const char* text) {
    static_cast<std::vector<Progress>*>(context)->push_back({fraction, text});
}

// Each test gets its own temporary root, which holds both the toolchain folder and the module
// cache, so nothing one test builds is found cached by the next.
class BiosModule : public ::testing::Test {
protected:
    testsupport::TempDir root;
    std::vector<Progress> progress;

    // The registry is process-wide and seeded once for the whole suite, not per test, so a test
    // that changes it has to put it back.
    static void SetUpTestSuite() { psx_bios_registry_seed(psx_bios_builtin_registry, psx_bios_builtin_registry_count); }

    void SetUp() override {
        fs::create_directories(root / "overlay_toolchain");
        testsupport::write_text(root / "overlay_toolchain" / "bios_module_build.py", kBuilder);
        testsupport::write_text(root / "overlay_toolchain" / "kestrivel-bios", "");
        psx_bios_module_set_progress(collect, &progress);
        // The builder inherits this process's environment, so a value left by an earlier test
        // would steer it. With all three unset it prints only its arguments, writes no module and
        // exits 0.
        for (const char* v : {"FAKE_BUILDER_LINES", "FAKE_BUILDER_MODULE", "FAKE_BUILDER_EXIT"}) unsetenv(v);
    }
    // The callback's context points into this fixture, so it is unhooked before the vector is
    // destroyed.
    void TearDown() override { psx_bios_module_set_progress(nullptr, nullptr); }

    // A retail image of the known table (forged to its CRC-32), or any bytes.
    std::string image(uint32_t crc, size_t size = 524288) {
        // The size is part of the name because one test needs two images with the same CRC, of
        // 524288 and 524289 bytes, side by side.
        const fs::path p = root / ("bios_" + std::to_string(crc) + "_" + std::to_string(size) + ".bin");
        testsupport::write_file(p, testsupport::crc_forced_bytes(size, crc));
        return p.string();
    }
    std::string cache_path(const char* stem, uint32_t crc) {
        char out[1400];
        // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(psx_bios_module_cache_path(root.path().c_str(), stem, crc, out, sizeof out), 1);
        return out;
    }
    // The acquisition's backend (or null) with the sentence and what it printed.
    std::pair<const PsxBiosBackend*, std::string> acquire(const std::string& bios, int build, std::string* out) {
        // Starting empty makes an untouched buffer come back as an empty sentence. The capture has
        // to be closed before returning, as gtest allows one stdout capture at a time.
        char err[256] = "";
        testing::internal::CaptureStdout();
        const PsxBiosBackend* b = psx_bios_module_acquire(bios.c_str(), root.path().c_str(), build, err, sizeof err);
        *out = testing::internal::GetCapturedStdout();
        return {b, err};
    }
};

TEST_F(BiosModule, CachePathAndKnownImages) {
    char out[200];
    ASSERT_EQ(psx_bios_module_cache_path("/data", "SCPH1001", 0x37157331u, out, sizeof out), 1);
    // The 3 and 68ad6057 in the folder name are the host ABI tag and codegen hash that the load
    // refusals below also spell out, so a change to either has to be made in both places.
    EXPECT_STREQ(out, "/data/cache/bios/linux-x64/bm3_68ad6057_f0/SCPH1001_37157331.so");
    // A path that does not fit in 20 bytes is refused with 0.
    EXPECT_EQ(psx_bios_module_cache_path("/data", "SCPH1001", 0x37157331u, out, 20), 0);
    EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", 1, out, sizeof out), 0);
    EXPECT_EQ(psx_bios_module_cache_path("/data", "", 1, out, sizeof out), 0);
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 524288), "SCPH-1001");
    EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 524289), nullptr);
    EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 524288), nullptr);
}

TEST_F(BiosModule, AcquisitionRefusals) {
    const std::string scph1001 = image(0x37157331u);
    struct Case {
        const char* what;
        // Owned strings, because image() and the path expressions return temporaries that would be
        // gone before the loop reads them.
        std::string bios;
        int build;
        const char* error;
    } cases[] = {
        {"unreadable file", (root / "missing.bin").string(), 1, "cannot read the BIOS file"},
        {"unknown CRC", image(0x12345678u), 1, "no shipped profile matches this image (size/CRC)"},
        {"known CRC, other size", image(0x37157331u, 524289), 1, "no shipped profile matches this image (size/CRC)"},
        {"no build allowed", scph1001, 0, "not built yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        const auto [backend, error] = acquire(c.bios, c.build, &out);
        EXPECT_EQ(backend, nullptr);
        EXPECT_EQ(error, c.error);
    }
    fs::remove_all(root / "overlay_toolchain");
    std::string out;
    EXPECT_EQ(acquire(scph1001, 1, &out).second, "no overlay toolchain beside the executable (or no compiler)");
    EXPECT_EQ(psx_bios_module_supported(root.path().c_str()), 0);

    // A setup host registers no built-in backend of its own and builds nothing.
    const uint32_t held = psx_bios_registry_count;
    // The toolchain is already deleted here, yet the registry sentence comes back, so an empty
    // registry is reported ahead of a missing toolchain. The checks up to the restore are EXPECTs,
    // so a failure cannot skip it and leave later tests with an empty registry.
    psx_bios_registry_count = 0;
    EXPECT_EQ(acquire(scph1001, 1, &out).second, "no bundled backend (setup host)");
    psx_bios_registry_count = held;
}

TEST_F(BiosModule, LoadRefusesWhatIsNotAModuleOfThisRuntime) {
    testsupport::write_text(root / "text.so", "not an ELF file");
    struct Case {
        std::string path;
        const char* error;
    } cases[] = {
        {(root / "none.so").string(), "module file missing"},
        {(root / "text.so").string(), "cannot load the module: "},
        {FAKE_MODULE_NOEXPORTS, "not a BIOS module (exports missing)"},
        {FAKE_MODULE_ABI2, "ABI tag 00000002 != host 00000003"},
        {FAKE_MODULE_HASH, "codegen hash 12345678 != host 68ad6057"},
    };
    for (const Case& c : cases) {
        char err[256] = "";
        EXPECT_EQ(psx_bios_module_load(c.path.c_str(), err, sizeof err), nullptr);
        // Compares only the start of the message, since the loader's own text after "cannot load
        // the module: " varies with the system and path.
        EXPECT_EQ(std::string(err).rfind(c.error, 0), 0u) << err;
    }
    // Eight bytes hold the seven characters of "ABI tag" and the terminator, so a long message is
    // cut and still terminated.
    char tiny[8];
    psx_bios_module_load(FAKE_MODULE_ABI2, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "ABI tag");
}

TEST_F(BiosModule, ACachedModuleOfAnotherAbiIsDeletedAndRebuilt) {
    const std::string bios = image(0x37157331u);
    const std::string module = cache_path("SCPH1001", 0x37157331u);
    fs::create_directories(fs::path(module).parent_path());
    fs::copy_file(FAKE_MODULE_ABI2, module);
    // The answer is 1 although this module has the wrong ABI: being cached does not mean it will
    // load. The mismatch only shows up during acquire.
    EXPECT_EQ(psx_bios_module_is_cached(bios.c_str(), root.path().c_str()), 1);
    EXPECT_EQ(psx_bios_module_supported(root.path().c_str()), 1);
    setenv("FAKE_BUILDER_MODULE", FAKE_MODULE_GOOD, 1);
    std::string out;
    const auto [backend, error] = acquire(bios, 1, &out);
    ASSERT_NE(backend, nullptr) << error << out;
    // The name comes from the module's own image record, not from the table entry SCPH-1001 that
    // matched the file.
    EXPECT_STREQ(backend->image->image_id, "fake retail module");
    EXPECT_NE(out.find("psx_bios_module: cached module " + module +
                       " rejected: ABI tag 00000002 != host 00000003 (rebuilding)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("args: --dump | " + bios + " | --toolchain | " + (root / "overlay_toolchain").string() +
                       " | --stem | SCPH1001 | --out | " + module +
                       " | --flavor | 0 | --arch-abi | linux-x64 | "
                       "--compiler | gcc\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psx_bios_module: loaded " + module + " (fake retail module, CRC 00000000)\n"),
              std::string::npos);
    // Equal bytes show that the rejected file was replaced on disk, not merely bypassed for this
    // run.
    EXPECT_EQ(testsupport::read_file(module), testsupport::read_file(FAKE_MODULE_GOOD));
    EXPECT_EQ(psx_bios_module_last_message(), "loaded " + module + " (fake retail module, CRC 00000000)");
}

TEST_F(BiosModule, BuilderOutputBecomesProgress) {
    // 2000 characters in one line, changing letter at 1023 so that the two pieces delivered to the
    // sink can be told apart.
    const std::string long_line = std::string(1023, 'a') + std::string(977, 'b');
    testsupport::write_text(root / "lines.txt",
                            "dump: SCPH5500 read\nemit: 812 functions\n  compile: unit 1 of 3\n"
                            "emit: opcode 0x2F at 0xBFC01234 left to the interpreter\n"
                            "\n" +
                                long_line +
                                "\nself-check: ok\n"
                                "PSX_BIOS_MODULE_PUBLISHED\n");
    setenv("FAKE_BUILDER_LINES", (root / "lines.txt").c_str(), 1);
    setenv("FAKE_BUILDER_MODULE", FAKE_MODULE_GOOD, 1);
    std::string out;
    const auto [backend, error] = acquire(image(0xFF3EEB8Cu), 1, &out);
    ASSERT_NE(backend, nullptr) << error << out;
    // Two of the lines add no entry: the "emit: opcode" note and the blank one. "BIOS backend
    // ready." answers the PUBLISHED line, not the later load, because the arguments line, printed
    // after it, is still the last entry.
    const std::vector<Progress> expected = {
        {0.02f, "Starting the BIOS build\u2026"},
        {0.05f, "dump: SCPH5500 read"},
        {0.15f, "Recompiling your BIOS image\u2026"},
        {0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
        {-1.0f, std::string(199, 'a')},  // 1,023 characters, cut for the sink
        {-1.0f, std::string(199, 'b')},  // the other 977
        {0.90f, "Checking the built backend\u2026"},
        {1.0f, "BIOS backend ready."},
    };
    // Fatal on purpose: end() - 1 and back() below need a list that is not empty. The extra entry
    // is the arguments line, compared by prefix because it contains temporary paths.
    ASSERT_EQ(progress.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<Progress>(progress.begin(), progress.end() - 1), expected);
    EXPECT_EQ(progress.back().text.rfind("args: --dump | ", 0), 0u);  // any other line: no fraction
    EXPECT_EQ(progress.back().fraction, -1.0f);
    // Everything the builder printed reaches standard output unchanged.
    EXPECT_NE(out.find("emit: opcode 0x2F at 0xBFC01234 left to the interpreter\n\n" + long_line + "\n"),
              std::string::npos);
}

TEST_F(BiosModule, BuilderFailuresAreSentences) {
    // All cases share one image and therefore one cache path. The first two write no module, so
    // the next case still has to run the builder instead of loading a cached file.
    const std::string bios = image(0xD786F0B9u);
    struct Case {
        const char* module;
        const char* exit_code;
        const char* error;
    } cases[] = {
        {nullptr, "3", "bios_module_build.py exited 3 (see log above)"},
        {nullptr, "0", "builder reported success but wrote no module"},
        {FAKE_MODULE_ABI2, "0", "freshly built module rejected: ABI tag 00000002 != host 00000003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // setenv must not be given a null value, so a case without a module removes the variable,
        // which the fake builder takes as "copy nothing".
        if (c.module)
            setenv("FAKE_BUILDER_MODULE", c.module, 1);
        else
            unsetenv("FAKE_BUILDER_MODULE");
        // The fake builder copies its module before exiting, so the exit code and the presence of
        // a file can be set independently.
        setenv("FAKE_BUILDER_EXIT", c.exit_code, 1);
        std::string out;
        const auto [backend, error] = acquire(bios, 1, &out);
        EXPECT_EQ(backend, nullptr);
        EXPECT_EQ(error, c.error) << out;
    }
}

}  // namespace
