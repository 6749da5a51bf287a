// Helpers shared by the test binaries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system temporary folder, removed when the object goes (by the process
// that made it).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    int owner_;  // the process that made the folder and removes it
};

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

// `size` bytes of a seeded pattern whose last four bytes make the standard CRC-32 come out as
// `crc` (for synthetic BIOS images of a known identity).
std::vector<uint8_t> crc_forced_bytes(size_t size, uint32_t crc, uint32_t seed = 1);
// Sets the data length a cooked ISO image's root directory record gives for the file name (as
// stored, without ";1"); false when the name is not in the root.
bool set_iso_file_size(const std::filesystem::path& iso, const std::string& name, uint32_t size);

// Path of a guest program built by kestrivel_guest_exe in tests/guest (NAME.exe).
std::filesystem::path guest_exe(const std::string& name);
// Path of a file in the build tree / source tree.
std::filesystem::path build_path(const std::string& relative);
std::filesystem::path source_path(const std::string& relative);

// Whether the shell finds the tool on PATH (tests that need X tools skip without them).
bool on_path(const std::string& tool);
// The text in single quotes for a POSIX shell script.
std::string shell_quote(const std::string& text);

// The command line that runs `command` under xvfb-run on a display of its own, the X server given
// `server_args` (such as "-screen 0 1280x720x24") and never reset between clients. xvfb-run keeps
// its files in `own_dir`, which the caller removes: killed on a time limit it cannot remove them
// itself. `command` keeps this process's TMPDIR, so what it leaves there still shows.
std::vector<std::string> xvfb_run(const std::filesystem::path& own_dir, const std::string& server_args,
                                  const std::vector<std::string>& command);

// Asks `done` every 50 ms until it answers true (true) or `seconds` (times time_scale()) have passed.
bool wait_until(const std::function<bool()>& done, int seconds);

// Built with AddressSanitizer: the program runs several times slower, too slow for what a test
// checks against the wall clock (input the program drops once it is a quarter second old).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Puts the named environment variables back as they were when it was made: a case that sets or
// unsets them leaves the process environment, which later cases and every program they start
// inherit, as it found it.
class EnvRestore {
public:
    explicit EnvRestore(std::vector<std::string> names);
    ~EnvRestore();
    EnvRestore(const EnvRestore&) = delete;
    EnvRestore& operator=(const EnvRestore&) = delete;

private:
    struct Saved {
        std::string name, value;
        bool set;
    };
    std::vector<Saved> saved_;
};

}  // namespace testsupport
