// BIOS images: acceptance by size and CRC-32, discovery near the program, the shared per-user
// store, and the choice of the image for a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "codegen/setup_host_bios_disc.h"
#include "config/bios_rom.h"
#include "psx/bios.h"

struct PsxBiosBackend;

extern std::string s_bios_exe_dir;
extern std::string s_bundled_bios_rel;

const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& p, uint32_t* crc_out, uint64_t* size_out);
std::string bios_accepted_images();
std::filesystem::path discover_retail_bios_near();
std::filesystem::path shared_bios_folder();
void store_shared_retail_bios(const std::filesystem::path& p);
std::filesystem::path find_shared_retail_bios();

std::filesystem::path resolve_bios_path(const char* text);
std::filesystem::path resolve_bios_for_runtime(const char* text, bool given);
bool validate_bios_for_launch(const std::filesystem::path& p);
int resolve_match_session_bios_path(const char* token, uint32_t crc, const std::filesystem::path& current, const char* text, std::filesystem::path& out, std::string* out_id);
