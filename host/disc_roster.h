// The discs of a multi-disc title: roster positions, serial keys and the program's own discs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Index i means the same disc in the roster, the serials and the netplay fingerprints. The last
// two may be shorter or hold empty entries, so check the size and the entry before use.
extern std::vector<std::filesystem::path> g_disc_metadata_roster;
extern std::vector<std::string> g_disc_serials;
extern std::vector<std::string> g_disc_netplay_fps;
// One-based roster positions, so roster index 0 is position 1; an empty list sets no limit.
extern std::vector<int32_t> g_program_discs;

namespace KestrivelV4 {
// Answers -1 for an empty path, no match or an ambiguous stem.
int32_t disc_roster_index(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& path);
std::string disc_roster_serial_key(const std::string& serial);
std::string disc_roster_serial_list(const std::vector<std::string>& serials);
std::vector<std::filesystem::path> disc_roster_program_subset(const std::vector<std::filesystem::path>& roster,
                                                              const std::vector<int32_t>& positions);
std::string disc_roster_expected_serial(const std::vector<std::filesystem::path>& roster,
                                        const std::vector<std::string>& serials, const std::vector<int32_t>& positions,
                                        const std::filesystem::path& path, const std::string& fallback);
}  // namespace KestrivelV4
