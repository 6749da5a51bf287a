// Fixture discs shared by the disc tests, built with the mkdisc library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/mkdisc.h"

namespace disc_fixtures {

inline std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A PS-X EXE stand-in: 2048 header bytes then a body whose bytes tell their position.
inline std::vector<uint8_t> exe_image(std::size_t size) {
    std::vector<uint8_t> exe(size);
    for (std::size_t i = 0; i < size; ++i) exe[i] = uint8_t(i * 7 + (i >> 11));
    return exe;
}

// SYSTEM.CNF booting TEST.EXE, TEST.EXE (6000 bytes), DIR/FILE.TXT.
inline mkdisc::DiscSpec standard_spec(const std::string& cnf = "BOOT = cdrom:\\TEST.EXE;1\r\nTCB = 4\r\n") {
    mkdisc::DiscSpec spec;
    spec.files.push_back({"SYSTEM.CNF", bytes(cnf)});
    spec.files.push_back({"TEST.EXE", exe_image(6000)});
    spec.files.push_back({"DIR/FILE.TXT", bytes("one level down")});
    spec.iso.volume_id = "TEST DISC";
    spec.iso.min_sectors = 300;
    return spec;
}

inline std::filesystem::path make(const testsupport::TempDir& dir, const std::string& name,
                                  const mkdisc::DiscSpec& spec) {
    std::string error;
    const std::filesystem::path out = dir / name;
    EXPECT_TRUE(mkdisc::write_disc(spec, out.string(), error)) << error;
    return out;
}

}  // namespace disc_fixtures
