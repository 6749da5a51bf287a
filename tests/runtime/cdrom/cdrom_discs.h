// Fixture discs of the CD-ROM tests: the same 1,000-sector ISO 9660 disc as a raw Mode 2 image
// and as a cooked image, built once per test binary.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/mkdisc.h"

namespace cdrom_discs {

using Bytes = std::vector<uint8_t>;

struct Discs {
    testsupport::TempDir dir;
    std::filesystem::path raw, cooked;
    Bytes raw_bytes, cooked_bytes;
    bool ok = false;
};

inline const Discs& get() {
    static Discs* d = [] {
        static Discs built;  // removed with its folder when the test binary ends
        auto* x = &built;
        mkdisc::DiscSpec spec;
        Bytes data(60 * 2048);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + (i >> 11) * 7 + 1);
        spec.files.push_back({"DATA.BIN", data});
        spec.iso.min_sectors = 1000;
        std::string error;
        x->raw = x->dir / "disc.bin";
        x->cooked = x->dir / "disc.iso";
        x->ok = mkdisc::write_disc(spec, x->raw.string(), error) && mkdisc::write_disc(spec, x->cooked.string(), error);
        if (x->ok) {
            x->raw_bytes = testsupport::read_file(x->raw);
            x->cooked_bytes = testsupport::read_file(x->cooked);
        }
        return x;
    }();
    return *d;
}

inline Bytes raw_slice(int lba, size_t from, size_t n) {
    const Bytes& b = get().raw_bytes;
    return Bytes(b.begin() + lba * 2352 + long(from), b.begin() + lba * 2352 + long(from + n));
}

inline Bytes user_data(int lba) {
    const Bytes& b = get().cooked_bytes;
    return Bytes(b.begin() + lba * 2048, b.begin() + (lba + 1) * 2048);
}

inline uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// BCD minute, second and sector of an LBA.
inline Bytes msf(int lba) {
    const int a = lba + 150;
    return {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
}

// What a whole-sector read (mode 0x20) of a cooked image puts in its slot.
inline Bytes cooked_whole_sector(int lba) {
    Bytes out = msf(lba);
    out.push_back(2);
    out.resize(12, 0);
    const Bytes user = user_data(lba);
    out.insert(out.end(), user.begin(), user.end());
    return out;
}

}  // namespace cdrom_discs
