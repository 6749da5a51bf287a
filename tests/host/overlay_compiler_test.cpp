// The overlay compiler that compiler.txt names: the portable layout, and the shared compiler store
// verified file by file, in process and through the real program's start.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "host/overlay_compiler_path.h"
#include "program_folder.h"
#include "psx/checksum.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Lowercase hex of the SHA-256 of bytes, the form used in the pin, in the list and in the store
// folder's name.
std::string sha_hex(const std::string& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    // Each snprintf writes two digits and a NUL that the next one overwrites; the last NUL lands
    // at index 64, hence 65 bytes for 64 digits.
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return std::string(hex, 64);
}

// A store in root with the files (relative path, contents) listed in that order.
struct Store {
    // clang is filled in even when the files hold no bin/clang, so a test can ask for a compiler
    // the list does not name.
    fs::path folder, clang, sums;
    std::string digest;
    Store(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files,
          const std::string& line_end = "\n") {
        // The list is built before anything is written because the folder's name contains the
        // digest of the list. line_end is part of the hashed text, so a list with "\r\n" still
        // agrees with its own digest and folder name.
        std::string list;
        // One line is the digest, two spaces and the relative path. Order and repeats are kept as
        // given, which lets a test build an unsorted list or one that names a file twice.
        for (const auto& [rel, bytes] : files) list += sha_hex(bytes) + "  " + rel + line_end;
        digest = sha_hex(list);
        folder = root / ("overlay-clang-" + digest);
        for (const auto& [rel, bytes] : files) {
            fs::create_directories((folder / rel).parent_path());
            testsupport::write_text(folder / rel, bytes);
        }
        sums = folder / "SHA256SUMS.txt";
        testsupport::write_text(sums, list);
        clang = folder / "bin" / "clang";
    }
};

// Listed in ascending order of path, which the store's list must keep: the "unsorted" case below
// is refused for lib/y.a before bin/clang.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"bin/clang", "#!/bin/sh\n"}, {"lib/x.a", "x"}, {"lib/y.a", "y"}};

// The error text of the resolution, or "" when it returned.
std::string failure(const fs::path& toolchain, const std::string& line, fs::path* result = nullptr) {
    // Only std::runtime_error becomes text; another exception leaves the helper and fails the
    // test. On a throw *result keeps its earlier value, so callers look at it only after an empty
    // string.
    try {
        const fs::path p = resolve_overlay_compiler_path(toolchain, line);
        if (result) *result = p;
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// The tests compare this whole message, so a change to its wording in the resolver has to be made
// here too. Only the path differs between faults: the pin, compiler.txt, the store folder, the
// list or one listed file.
std::string names(const fs::path& p) {
    return "shared overlay compiler unavailable or corrupt: " + p.string() +
           "; re-run the Oskeline with --repair-shared-toolchain, or rebuild as portable";
}

// Without a pin the line is a path relative to the toolchain folder. An empty line, a missing file
// and a folder are no errors: the call returns an empty path.
TEST(OverlayCompilerPath, PortableLayout) {
    testsupport::TempDir dir;
    const fs::path tc = dir.path() / "overlay_toolchain";
    fs::create_directories(tc / "gcc" / "bin");
    testsupport::write_text(tc / "gcc" / "bin" / "gcc", "");
    fs::path got;
    EXPECT_EQ(failure(tc, "", &got), "");
    EXPECT_TRUE(got.empty());
    // Path comparison goes component by component, so the doubled slash would not matter but the
    // "." would: the result has to come back normalized.
    EXPECT_EQ(failure(tc, "gcc/./bin//gcc", &got), "");
    EXPECT_EQ(got, tc / "gcc" / "bin" / "gcc");
    EXPECT_EQ(failure(tc, "gcc/bin/missing", &got), "");
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(failure(tc, "gcc", &got), "");  // a folder
    EXPECT_TRUE(got.empty());
}

TEST(OverlayCompilerPath, SharedStoreIsVerifiedFileByFile) {
    testsupport::TempDir dir;
    const fs::path tc = dir.path() / "overlay_toolchain";
    fs::create_directories(tc);
    const fs::path pin = tc / "compiler-store.sha256";
    Store good(dir.path(), kFiles);
    // An accepted pin is exactly 65 bytes, 64 lowercase hex digits and "\n".
    testsupport::write_text(pin, good.digest + "\n");
    fs::path got;
    ASSERT_EQ(failure(tc, good.clang.string(), &got), "");
    EXPECT_EQ(got, good.clang);
    // The += appends to the last component without a separator, so the lock file lies beside the
    // store folder and not among the verified files.
    fs::path lock = good.folder;
    lock += ".lock";
    EXPECT_TRUE(fs::exists(lock));

    // Each case spoils the pin or the line while the store stays intact, and named is the path the
    // refusal must give. A pin of 64 "A" is wrong in form and names the pin; 64 "a" is well formed
    // but belongs to another store, so the store folder is named.
    const struct {
        const char* what;
        std::string pin, line;
        fs::path named;
    } cases[] = {
        {"66 bytes", good.digest + "\r\n", good.clang.string(), pin},
        {"uppercase", std::string(64, 'A') + "\n", good.clang.string(), pin},
        {"relative line", good.digest + "\n", "bin/clang", tc / "compiler.txt"},
        {"not clang", good.digest + "\n", (good.folder / "bin" / "gcc").string(), tc / "compiler.txt"},
        {"another store", std::string(64, 'a') + "\n", good.clang.string(), good.folder},
    };
    // The pin is left as the last case wrote it, so later steps write their own first.
    for (const auto& c : cases) {
        testsupport::write_text(pin, c.pin);
        EXPECT_EQ(failure(tc, c.line), names(c.named)) << c.what;
    }

    // Faults of the list and of the listed files, each in a store of its own.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string line_end;
        std::string fault;  // "sums" or a listed file
    } lists[] = {
        {"unsorted", {{"lib/y.a", "y"}, {"bin/clang", "c"}}, "\n", "sums"},
        {"twice", {{"bin/clang", "c"}, {"bin/clang", "c"}}, "\n", "sums"},
        {"dot-dot", {{"bin/clang", "c"}, {"lib/../z", "z"}}, "\n", "sums"},
        {"dot segment", {{"bin/clang", "c"}, {"lib/./z", "z"}}, "\n", "sums"},
        {"backslash", {{"bin/clang", "c"}, {"lib\\z", "z"}}, "\n", "sums"},
        {"no clang", {{"lib/x.a", "x"}}, "\n", "sums"},
        {"crlf", {{"bin/clang", "c"}, {"lib/x.a", "x"}}, "\r\n", "bin/clang\r"},
    };
    // The pin is the digest of the faulty list itself, so pin, folder name and list agree and only
    // the list's content can cause the refusal. In "twice" both entries have the same bytes, which
    // leaves the repeated name as the one fault.
    for (const auto& l : lists) {
        testsupport::TempDir root;
        Store s(root.path(), l.files, l.line_end);
        testsupport::write_text(pin, s.digest + "\n");
        // With "\r\n" the carriage return stays on the path read from the line, so the file
        // reported is "bin/clang\r", which the store does not have.
        const fs::path fault = l.fault == "sums" ? s.sums : s.folder / l.fault;
        EXPECT_EQ(failure(tc, s.clang.string()), names(fault)) << l.what;
    }
    // A listed file changed by one byte.
    testsupport::write_text(pin, good.digest + "\n");
    // "y" becomes "z", so the size stays the same and only the digest can tell the difference.
    testsupport::write_text(good.folder / "lib" / "y.a", "z");
    EXPECT_EQ(failure(tc, good.clang.string()), names(good.folder / "lib" / "y.a"));
}

// The real program with overlay_cache on: the store's compiler is the one the gcc tier names, a
// bad pin refuses the start naming the pin.
TEST(OverlayCompilerRun, TheStoresCompilerOrARefusalNamingThePin) {
    // Both runs share one argv and one folder; only the pin changes between them, so the second
    // result is due to the pin alone.
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path tc = p.dir / "overlay_toolchain";
    fs::create_directories(tc / "python" / "bin");
    testsupport::write_text(tc / "python" / "bin" / "python3", "");
    testsupport::TempDir root;
    Store store(root.path(), kFiles);
    testsupport::write_text(tc / "compiler-store.sha256", store.digest + "\n");
    testsupport::write_text(tc / "compiler.txt", store.clang.string() + "\n");
    const fs::path game = p.game_config("game.toml", "SLUS-00001", "[runtime]\noverlay_cache = true\n");
    const std::vector<std::string> argv = {
        p.exe.string(), "--headless",  "--data-dir", (p.dir / "data").string(),
        "--game",       game.string(), "--disc",     p.boot_disc("smoke.iso", "smoke").string()};
    const auto ok = platform::run_process(argv, p.run_options({"PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN=1"}));
    EXPECT_EQ(ok.exit_code, 0) << ok.output;
    EXPECT_NE(ok.output.find("kestrivel: gcc tier using bundled toolchain (" + tc.string() + ") with " +
                             store.clang.string() + "\n"),
              std::string::npos)
        << ok.output;

    // The two-byte line end makes the pin 66 bytes. The program must stop with exit code 1 and
    // print the same text the resolver throws in process, after its own prefix.
    testsupport::write_text(tc / "compiler-store.sha256", store.digest + "\r\n");
    const auto refused = platform::run_process(argv, p.run_options({"PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN=1"}));
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(
        refused.output.find("kestrivel: overlay cache init failed: " + names(tc / "compiler-store.sha256") + "\n"),
        std::string::npos)
        << refused.output;
}

}  // namespace
