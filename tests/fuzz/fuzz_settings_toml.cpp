// settings.toml reader and writer over arbitrary file contents: the reader never throws,
// and whatever it accepts is written back as text it reads again.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/user_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char name[] = "/tmp/fuzz_settings_toml-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        static std::string keep = name;
        std::atexit([] {
            unlink((keep + "/in.toml").c_str());
            unlink((keep + "/out.toml").c_str());
            rmdir(keep.c_str());
        });
        return std::string(name);
    }();
    const std::string in = dir + "/in.toml", out = dir + "/out.toml";
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const KestrivelV4::UserSettings s = KestrivelV4::load_user_settings(in);
    if (s.parse_failed) return 0;
    KestrivelV4::save_user_settings(out, s);
    if (KestrivelV4::load_user_settings(out).parse_failed) std::abort();
    return 0;
}
