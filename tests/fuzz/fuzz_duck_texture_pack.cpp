// The DuckStation-format pack's readers of untrusted text. First byte even: the rest is a
// replacement name, which must format back to a stem that parses to the same key. Odd: the rest
// is a config.yaml read by a real pack folder, which always loads.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "render/duckstation_texture_pack.h"

namespace {

const std::string& pack_folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/kestrivel-fuzz-duck-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        static std::string keep = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        std::filesystem::create_directories(keep + "/replacements/sub");
        FILE* f = std::fopen((keep + "/replacements/sub/image.png").c_str(), "wb");
        if (!f) abort();
        std::fclose(f);
        return keep;
    }();
    return dir;
}

void check_name(const std::string& name) {
    DuckTextureKey key{};
    if (!duck_texture_parse_name(name.c_str(), &key)) return;
    char stem[192];
    if (!duck_texture_format_name(&key, stem, sizeof stem)) abort();
    DuckTextureKey again{};
    if (!duck_texture_parse_name(stem, &again) || std::memcmp(&key, &again, sizeof key) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        check_name(text.substr(0, text.find('\0')));
        return 0;
    }
    const std::string& dir = pack_folder();
    FILE* f = std::fopen((dir + "/config.yaml").c_str(), "wb");
    if (!f) abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    DuckTexturePack* pack = nullptr;
    char error[256];
    if (!duck_texture_pack_create(dir.c_str(), &pack, error, sizeof error)) abort();
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    if (info.replacement_count > text.size() || std::strlen(info.diagnostic) > 2047 + 2 + text.size()) abort();
    DuckTexturePackConfig config;
    duck_texture_pack_get_config(pack, &config);
    duck_texture_pack_destroy(pack);
    return 0;
}
