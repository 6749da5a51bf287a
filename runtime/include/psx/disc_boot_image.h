// The body of a disc's boot executable (its PS-X EXE header skipped).
#pragma once

#include <cstdint>
#include <string>

// Returns a malloc'd buffer (release with free) or null. hint is an executable path to try first.
uint8_t* psx_read_disc_boot_image(const std::string& exe_path_hint, const std::string& image_path, uint32_t* size_out,
                                  std::string* found_name_out);

// The entry address (the PS-X EXE header's initial pc) of the executable the disc's SYSTEM.CNF
// boots; 0 when the disc, its boot file or the header cannot be read.
uint32_t psx_read_disc_boot_entry(const std::string& image_path);
