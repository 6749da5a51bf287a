// The body of a disc's boot executable (its PS-X EXE header skipped).
#pragma once

#include <cstdint>
#include <string>

// Returns a malloc'd buffer (release with free) or null. hint is an executable path to try first.
uint8_t* psx_read_disc_boot_image(const std::string& exe_path_hint, const std::string& image_path, uint32_t* size_out,
                                  std::string* found_name_out);
