/*
 * Gives the tests temporary folders, whole-file reading and writing, crafted file contents, paths
 * into the build and source trees, polling and pieces of shell commands. The text helpers go
 * through the byte helpers, so line ends pass unchanged and a file that cannot be opened throws.
 * TempDir and EnvRestore work by scope: the constructor takes or records something, and the
 * destructor removes it or puts it back.
 */
#include "test_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "time_scale.h"

namespace testsupport {

TempDir::TempDir() : owner_(getpid()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrivel-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the path is taken from the string
    // only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // A forked child (a death test ending through exit) runs the destructors of its parent's
    // objects: the folder is the parent's to remove.
    if (getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open leaves the stream in its fail state, so this check covers it too, even with no
    // bytes to write.
    if (!o) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The pattern fills the buffer, the CRC is run forwards over all but the last four bytes and
// backwards from `crc`, and those four bytes are chosen to join the two states. `size` must
// therefore be at least 4.
std::vector<uint8_t> crc_forced_bytes(size_t size, uint32_t crc, uint32_t seed) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 2654435761u + seed) >> 13);
    uint32_t table[256];
    uint8_t top_to_index[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
        // The top bytes of the 256 table entries all differ, so a top byte is enough to find its
        // entry again.
        top_to_index[c >> 24] = uint8_t(n);
    }
    uint32_t before = 0xFFFFFFFFu;
    for (size_t i = 0; i + 4 < b.size(); ++i) before = table[(before ^ b[i]) & 0xFF] ^ (before >> 8);
    // Run the register backwards from the wanted final value to the four bytes that reach it.
    uint32_t x = ~crc;
    for (int i = 0; i < 4; ++i) {
        // A forward step shifts the old register right by eight, which leaves its top byte zero;
        // the new top byte thus comes from the table entry alone and names it.
        const uint8_t idx = top_to_index[x >> 24];
        x = ((x ^ table[idx]) << 8) | idx;
    }
    // Data enters the register by xor, so the xor of the state reached and the state needed is the
    // four bytes themselves, lowest first.
    x ^= before;
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + size_t(i)] = uint8_t(x >> (8 * i));
    return b;
}

std::string read_text(const std::filesystem::path& path) {
    const auto b = read_file(path);
    return std::string(b.begin(), b.end());
}

bool set_iso_file_size(const std::filesystem::path& iso, const std::string& name, uint32_t size) {
    std::vector<uint8_t> image = read_file(iso);
    auto le32 = [&](size_t at) {
        return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
               uint32_t(image[at + 3]) << 24;
    };
    // The volume descriptor read below fills sector 16, so the image must reach the end of that
    // sector, 34816 bytes.
    if (image.size() < 17 * 2048) return false;
    // The root's directory record starts at byte 156 of the descriptor, with its first sector at
    // offset 2 and its length at offset 10.
    const size_t root = size_t(le32(16 * 2048 + 158)) * 2048, root_size = le32(16 * 2048 + 166);
    // Each record begins with its own length, which leads to the next one; a zero length ends the
    // walk.
    for (size_t at = root; at < root + root_size && at < image.size() && image[at] != 0; at += image[at]) {
        const std::string id(reinterpret_cast<const char*>(&image[at + 33]), image[at + 32]);
        if (id != name + ";1") continue;
        // The size is stored twice in a row: 0x1234 becomes 34 12 00 00 00 00 12 34 at offsets 10
        // to 17.
        for (int i = 0; i < 4; ++i) {
            image[at + 10 + size_t(i)] = uint8_t(size >> (8 * i));  // little-endian half
            image[at + 17 - size_t(i)] = uint8_t(size >> (8 * i));  // big-endian half
        }
        write_file(iso, image);
        return true;
    }
    return false;
}

std::filesystem::path guest_exe(const std::string& name) {
    return std::filesystem::path(KESTRIVEL_BINARY_DIR) / "tests" / "guest" / (name + ".exe");
}

std::filesystem::path build_path(const std::string& relative) {
    return std::filesystem::path(KESTRIVEL_BINARY_DIR) / relative;
}

std::filesystem::path source_path(const std::string& relative) {
    return std::filesystem::path(KESTRIVEL_SOURCE_DIR) / relative;
}

bool wait_until(const std::function<bool()>& done, int seconds) {
    const auto start = std::chrono::steady_clock::now();
    // The condition is asked before the clock is read, so it gets at least one try even with 0
    // seconds, and one more after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds * time_scale())) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool on_path(const std::string& tool) {
    return std::system(("command -v '" + tool + "' >/dev/null 2>&1").c_str()) == 0;
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> xvfb_run(const std::filesystem::path& own_dir, const std::string& server_args,
                                  const std::vector<std::string>& command) {
    // As on a desktop, whose session keeps a client open all along, the server does not reset when
    // its last client leaves: a reset drops the resource database (xrdb's) and fails a client
    // connecting meanwhile, such as a message box opening while a probe looks for it.
    const std::string args = "-noreset " + server_args;
    // The first env points xvfb-run at `own_dir`; the second, inside it, undoes that for the
    // command.
    std::vector<std::string> argv = {"env", "TMPDIR=" + own_dir.string(), "xvfb-run", "-a", "-s", args, "env"};
    const char* tmp = std::getenv("TMPDIR");
    if (tmp) {
        argv.push_back(std::string("TMPDIR=") + tmp);
    } else {
        argv.insert(argv.end(), {"-u", "TMPDIR"});
    }
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

EnvRestore::EnvRestore(std::vector<std::string> names) {
    for (std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        // The flag keeps a variable set to empty text apart from one that is not set, which the
        // destructor must unset.
        saved_.push_back({std::move(name), value ? value : "", value != nullptr});
    }
}

EnvRestore::~EnvRestore() {
    for (const Saved& s : saved_) {
        if (s.set)
            setenv(s.name.c_str(), s.value.c_str(), 1);
        else
            unsetenv(s.name.c_str());
    }
}

}  // namespace testsupport
