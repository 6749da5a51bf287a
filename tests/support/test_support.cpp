#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrivel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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
    if (image.size() < 17 * 2048) return false;
    const size_t root = size_t(le32(16 * 2048 + 158)) * 2048, root_size = le32(16 * 2048 + 166);
    for (size_t at = root; at < root + root_size && at < image.size() && image[at] != 0; at += image[at]) {
        const std::string id(reinterpret_cast<const char*>(&image[at + 33]), image[at + 32]);
        if (id != name + ";1") continue;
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

}  // namespace testsupport
