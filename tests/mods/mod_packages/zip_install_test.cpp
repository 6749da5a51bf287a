// ZIP installation: archives made by python's zipfile and Debian's zip, and hand-made archives for
// each refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"
#include "mods/mod_plugin_audit.h"
#include "platform/process.h"
#include "psx/checksum.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

namespace fs = std::filesystem;

std::string manifest_text(const std::string& id, const std::string& version, const std::string& channel = "stable") {
    return "format_version = 13\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"N\"\nchannel = \"" +
           channel + "\"\n[[target]]\ngame_id = \"*\"\n";
}

// A stored entry of a hand-made archive; the fields can be bent to make a bad one.
struct Entry {
    // Written unchanged into both headers, so a test can use a path that must be refused.
    std::string name;
    std::string data;
    uint16_t flags = 0;
    uint16_t method = 0;
    // Changes only the size the headers declare; the stored bytes and the compressed size stay as
    // they are.
    int64_t uncompressed = -1;  // -1: the data's size
    // Needs at least one byte of data, because the first one is changed.
    bool corrupt = false;       // one stored byte changed after the CRC was taken
};

// Low byte first, as ZIP wants it. Bits above the sixteenth are dropped, so 65536 is written as 0.
void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
// Low half first: 0x04034B50 comes out as the bytes 50 4B 03 04, which begin with "PK".
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Local entries and directory records grow side by side in one pass and are joined at the end,
// followed by the end record and a trailing comment of the given number of 'c' bytes.
std::string make_zip(const std::vector<Entry>& entries, size_t comment = 0) {
    std::string body, directory;
    for (const Entry& e : entries) {
        const uint32_t crc = crc32_compute(e.data.data(), e.data.size());
        std::string data = e.data;
        // Flipping the lowest bit keeps the length: "abc" becomes "`bc", so the sizes still agree
        // and only the checksum can give it away.
        if (e.corrupt) data[0] = char(data[0] ^ 1);
        // Taken before the local header is appended, since the directory must point at the
        // header's first byte.
        const uint32_t offset = uint32_t(body.size());
        put32(body, 0x04034B50);
        put16(body, 20);
        put16(body, e.flags);
        put16(body, e.method);
        // Modification time and date, two 16-bit fields left at zero.
        put32(body, 0);
        put32(body, crc);
        put32(body, uint32_t(data.size()));
        put32(body, uint32_t(e.uncompressed < 0 ? data.size() : size_t(e.uncompressed)));
        put16(body, uint32_t(e.name.size()));
        // No extra field, so the data starts straight after the name.
        put16(body, 0);
        body += e.name + data;
        put32(directory, 0x02014B50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, e.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, uint32_t(data.size()));
        put32(directory, uint32_t(e.uncompressed < 0 ? data.size() : size_t(e.uncompressed)));
        put16(directory, uint32_t(e.name.size()));
        put32(directory, 0);  // extra and comment lengths
        put32(directory, 0);  // disk number and internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    std::string end;
    put32(end, 0x06054B50);
    // Two 16-bit disk numbers, both zero for an archive in one piece.
    put32(end, 0);
    // The count appears twice: entries on this disk, then entries in total.
    put16(end, uint32_t(entries.size()));
    put16(end, uint32_t(entries.size()));
    put32(end, uint32_t(directory.size()));
    // The directory's offset equals the size of the body, because the body comes first in the
    // file.
    put32(end, uint32_t(body.size()));
    put16(end, uint32_t(comment));
    return body + directory + end + std::string(comment, 'c');
}

class ZipInstall : public testing::Test {
protected:
    testsupport::TempDir dir;
    // Declared after dir because members are initialised in that order and the manager's root lies
    // inside dir.
    ModPackageManager manager{dir / "mods"};
    int archives = 0;

    // The counter gives each archive a fresh name, a0.zip, a1.zip and so on; the newest one is
    // therefore always number archives - 1.
    fs::path write_zip(const std::string& bytes) {
        const fs::path path = dir / ("a" + std::to_string(archives++) + ".zip");
        testsupport::write_text(path, bytes);
        return path;
    }
    // Success and failure share one string, so a test that expects a refusal also shows what was
    // installed instead when it fails.
    std::string install(const fs::path& archive) {
        std::string id, version, error;
        if (manager.install_archive(archive, &id, &version, &error)) return "installed " + id + " " + version;
        return error;
    }
    std::string install_entries(const std::vector<Entry>& entries, size_t comment = 0) {
        return install(write_zip(make_zip(entries, comment)));
    }
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but carries
    // on.
    void run_shell(const std::string& script) {
        const auto r = platform::run_process({"sh", "-c", script});
        ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.output;
    }
};

TEST_F(ZipInstall, ArchivesFromPythonAndZip) {
    const fs::path src = dir / "src";
    fs::create_directories(src / "data");
    std::string big;
    // 68,690 bytes that repeat every 97 lines: enough repetition to compress well, yet longer than
    // deflate's 32 KiB window and than the 65,535 bytes one stored block can hold.
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i % 97) + " of the payload\n";
    testsupport::write_text(src / "data/payload.txt", big);
    int n = 0;
    std::vector<std::string> made;
    for (const char* method : {"ZIP_STORED", "ZIP_DEFLATED"}) {
        const std::string id = "py" + std::to_string(n++);
        // Only the manifest changes between archives; a new id each time keeps the installs from
        // colliding.
        testsupport::write_text(src / "manifest.toml", manifest_text(id, "1.0.0"));
        // Changing into src first makes the entry names relative, which puts manifest.toml at the
        // archive's root.
        run_shell("cd '" + src.string() + "' && python3 -c \"import zipfile; z = zipfile.ZipFile('" +
                  (dir / (id + ".zip")).string() + "', 'w', zipfile." + method +
                  "); z.write('manifest.toml'); z.write('data/payload.txt'); z.close()\"");
        made.push_back(id);
    }
    // Level 0 stores the files and 1 to 9 deflate them with growing effort, so the decoder meets
    // differently built streams of the same text.
    for (int level = 0; level <= 9; ++level) {
        const std::string id = "zip" + std::to_string(level);
        testsupport::write_text(src / "manifest.toml", manifest_text(id, "1.0.0"));
        // With -r zip also writes an entry for the folder data/ itself, which the python archives
        // do not have.
        run_shell("cd '" + src.string() + "' && zip -q -r -" + std::to_string(level) + " '" +
                  (dir / (id + ".zip")).string() + "' manifest.toml data");
        made.push_back(id);
    }
    // Written to a pipe, zip cannot seek back: each entry's sizes follow it in a data descriptor.
    testsupport::write_text(src / "manifest.toml", manifest_text("stream", "1.0.0"));
    run_shell("cd '" + src.string() + "' && zip -q -r - manifest.toml data | cat > '" + (dir / "stream.zip").string() +
              "'");
    made.push_back("stream");
    for (const std::string& id : made) {
        EXPECT_EQ(install(dir / (id + ".zip")), "installed " + id + " 1.0.0");
        const fs::path folder = dir / "mods/installed" / id / "1.0.0";
        EXPECT_EQ(testsupport::read_text(folder / "data/payload.txt"), big) << id;
        // The catalog must already know the package here, with no rescan in between; at() throws
        // if it does not.
        EXPECT_EQ(manager.catalog.at(id).at("1.0.0").folder, folder);
    }
    EXPECT_EQ(install(dir / "zip9.zip"), "package version is already installed");
    EXPECT_EQ(testsupport::read_text(dir / "mods/installed/zip9/1.0.0/manifest.toml"), manifest_text("zip9", "1.0.0"));
    // One manifest for each of the 13 archives: the refused second install of zip9 added none.
    EXPECT_EQ(mod_audit_registered_plugins({dir / "mods/installed"}).manifests, made.size());
    EXPECT_TRUE(fs::is_empty(dir / "mods/.staging"));
}

TEST_F(ZipInstall, DirectoryRefusals) {
    const Entry manifest{"manifest.toml", manifest_text("x", "1.0.0")};
    // One byte short of the 22 that the smallest end record takes.
    EXPECT_EQ(install(write_zip(std::string(21, 'x'))), "not a ZIP archive");
    EXPECT_EQ(install_entries({}), "archive root does not contain manifest.toml");
    // The longest comment a 16-bit length can state; the end record then starts 65557 bytes before
    // the end of the file.
    EXPECT_EQ(install_entries({manifest}, 65535), "installed x 1.0.0");
    // One byte further, the record is out of the range searched, and its comment length has
    // wrapped to 0.
    EXPECT_EQ(install_entries({manifest}, 65536), "ZIP end record is missing");
    // 4096 entries are the limit. The next line passes the directory check with exactly that many
    // and fails only for want of a manifest.
    EXPECT_EQ(install_entries(std::vector<Entry>(4097, Entry{"a", ""})), "ZIP central directory is invalid");
    EXPECT_EQ(install_entries(std::vector<Entry>(4096, Entry{"a", ""})), "archive root does not contain manifest.toml");
    EXPECT_EQ(install_entries({Entry{"a", "x", 0, 12}}), "ZIP compression method is not supported");
    // Bit 0 of the flags marks encryption. Method 12 is unsupported as well, so the message shows
    // that encryption is checked first.
    EXPECT_EQ(install_entries({Entry{"a", "x", 1, 12}}), "encrypted ZIP entries are not supported");
    // Rooted, drive-letter and climbing paths, and an empty component. "a\..\..\x" goes one folder
    // down and two up, ending above the root.
    for (const char* name : {"/x", "\\x", "C:x", "../x", "a\\..\\..\\x", "a//"}) {
        std::string shown = name;
        // The message shows the path with backslashes already turned into slashes.
        for (char& c : shown)
            if (c == '\\') c = '/';
        EXPECT_EQ(install_entries({manifest, Entry{name, ""}}), "unsafe ZIP path: " + shown) << name;
    }
    EXPECT_EQ(install_entries({Entry{std::string(513, 'a'), ""}}), "unsafe ZIP path: " + std::string(513, 'a'));
    // The limit applies to the sum of declared sizes, as the first entry holds no data: 268435455
    // + 1 is exactly 256 MiB and passes, while the next case is one byte over. A manifest in a
    // subfolder does not count as the root's.
    EXPECT_EQ(install_entries({Entry{"a", "", 0, 0, 268435455}, Entry{"nested/manifest.toml", "x"}}),
              "archive root does not contain manifest.toml");
    EXPECT_EQ(install_entries({Entry{"a", "", 0, 0, 268435456}, Entry{"b", "x"}}),
              "expanded archive exceeds the size limit");
}

TEST_F(ZipInstall, ExtractionRefusalsLeaveNothingBehind) {
    const Entry manifest{"manifest.toml", manifest_text("y", "1.0.0")};
    // Three stored bytes declared as two; without compression both sizes must match.
    EXPECT_EQ(install_entries({manifest, Entry{"f", "abc", 0, 0, 2}}), "stored ZIP entry has inconsistent size");
    Entry bad{"f.bin", "abc"};
    bad.corrupt = true;
    const std::string archive = make_zip({manifest, bad});
    EXPECT_EQ(install(write_zip(archive)), "ZIP entry checksum failed: f.bin");
    // The CRC is printed in decimal and covers the whole archive, not a single entry.
    const std::string staging = "install-" + std::to_string(crc32_compute(archive.data(), archive.size()));
    EXPECT_FALSE(fs::exists(dir / "mods/.staging" / staging));
    EXPECT_EQ(install_entries({Entry{"manifest.toml", manifest_text("d", "1.0.0", "developer")}}),
              "this package contains only developer-channel features, which are not available in this build");
    // A broken manifest is named by the archive it came in, not by the staging folder that is gone.
    const std::string broken = install_entries({Entry{"manifest.toml", "format_version = 14\n"}});
    // The full message starts with a path that differs from run to run, so only its fixed part is
    // searched for.
    EXPECT_NE(broken.find("a" + std::to_string(archives - 1) + ".zip (manifest.toml): [error]"), std::string::npos)
        << broken;
    EXPECT_EQ(broken.find(".staging"), std::string::npos) << broken;
    EXPECT_TRUE(fs::is_empty(dir / "mods/.staging"));
    EXPECT_FALSE(fs::exists(dir / "mods/installed/d"));

    // A staging folder already there is never removed.
    const std::string good = make_zip({manifest});
    // The same bytes give the same CRC, so the folder this install will want can be put in its way
    // beforehand.
    const fs::path kept =
        dir / "mods/.staging" / ("install-" + std::to_string(crc32_compute(good.data(), good.size())));
    fs::create_directories(kept);
    testsupport::write_text(kept / "note", "mine");
    EXPECT_EQ(install(write_zip(good)), "install staging path already exists; remove " + kept.string());
    EXPECT_EQ(testsupport::read_text(kept / "note"), "mine");
}

// A version or id that would name a folder outside installed/ is refused before anything moves
// there; nothing is written outside the mods root.
TEST_F(ZipInstall, AVersionThatClimbsOutIsRefused) {
    // The second version has no slash: two dots alone are enough for a refusal.
    for (const char* version : {"1.0.0-x/../../../evil", "1.0.0-.."}) {
        const std::string error = install_entries({Entry{"manifest.toml", manifest_text("e", version)}});
        EXPECT_NE(error.find("(manifest.toml): invalid semantic version: a version names its package's folder, and "
                             "this one holds "),
                  std::string::npos)
            << version << ": " << error;
    }
    EXPECT_TRUE(fs::is_empty(dir / "mods/.staging"));
    // Not even installed/ is created, so the refusal comes before any folder is made for the
    // package.
    EXPECT_FALSE(fs::exists(dir / "mods/installed"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
}

// A start sweeps the staging folders a killed install left, and lock files without their folder,
// but neither one that a running install holds nor a name of another kind.
TEST_F(ZipInstall, LeftStagingIsSweptUnlessAnInstallHoldsIt) {
    const fs::path staging = dir / "mods/.staging";
    // Three names of the swept kind, install- and digits, and two that are not. The nested file
    // means a sweep has to remove whole trees.
    for (const char* name : {"install-1", "install-22", "install-333", "install-x", "mine"}) {
        fs::create_directories(staging / name / "data");
        testsupport::write_text(staging / name / "data/payload.bin", std::string(1000, 'p'));
    }
    testsupport::write_text(staging / "install-4.lock", "");
    // The name fits the swept kind, but it is a link: the sweep must neither remove it nor reach
    // through it to the files in elsewhere.
    fs::create_directory_symlink(dir / "elsewhere", staging / "install-5");
    fs::create_directories(dir / "elsewhere");
    testsupport::write_text(dir / "elsewhere/keep", "kept");
    std::vector<fs::path> swept;
    {
        // Held until the block ends, so the sweep below runs while this install counts as running.
        const InstallStagingLock running(staging / "install-333");
        ASSERT_TRUE(running.held());
        // A second lock on the same folder fails even within one process, and its end must not
        // release the first.
        EXPECT_FALSE(InstallStagingLock(staging / "install-333").held());
        ASSERT_TRUE(manager.sweep_install_staging(swept));
    }
    std::sort(swept.begin(), swept.end());
    // Only folders are reported; the stray install-4.lock is removed without being listed.
    EXPECT_EQ(swept, (std::vector<fs::path>{staging / "install-1", staging / "install-22"}));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(staging)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // No .lock file remains either, including one for install-333, whose lock ended with the
    // block.
    EXPECT_EQ(left, (std::vector<std::string>{"install-333", "install-5", "install-x", "mine"}));
    EXPECT_EQ(testsupport::read_text(dir / "elsewhere/keep"), "kept");

    // The same archive installs once its left folder is gone.
    fs::remove_all(staging / "install-333");
    const std::string archive = make_zip({Entry{"manifest.toml", manifest_text("s", "1.0.0")}});
    const fs::path left_behind = staging / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())));
    fs::create_directories(left_behind);
    EXPECT_EQ(install(write_zip(archive)), "install staging path already exists; remove " + left_behind.string());
    swept.clear();
    // The refused install must have let go of its lock by now, or the sweep would pass over the
    // folder as in use.
    ASSERT_TRUE(manager.sweep_install_staging(swept));
    EXPECT_EQ(swept, std::vector<fs::path>{left_behind});
    EXPECT_EQ(install(write_zip(archive)), "installed s 1.0.0");
}

}  // namespace
}  // namespace KestrivelV4
