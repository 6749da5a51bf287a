// Finding a BIOS ROM file by its model token (the stem after its last '-': "PS-scph1001.bin" is
// SCPH1001), shared by the BIOS profile reader and the host's BIOS set-up.
#pragma once

#include <filesystem>
#include <string>

namespace KestrivelV4 {

// The stem after its last '-', upper-cased.
std::string bios_model_token(const std::filesystem::path& p);
// p itself when it names a file; else the first .bin/.rom file of the same model token in p's
// folder, then in its "bios" subfolder; else p.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& p);

}  // namespace KestrivelV4
