// BIOS profiles: a TOML description of one BIOS image for recompilation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrivelV4 {

// A BIOS call vector and its function table (in RAM too when table_ram_addr is non-zero).
struct BiosVector {
    uint32_t ram_addr = 0;
    uint32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// ROM from rom_lo to rom_hi that the kernel copies to RAM at ram_lo.
struct AddressCopyRange {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_from_ram = false;
    bool kernel_bless = false;
};

struct InstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 0x10;
    uint32_t resume = 0;  // 0 jalr, 1 fallthrough, 2 none
};

struct BiosProfile {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVector> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<AddressCopyRange> copy_ranges;
    std::vector<InstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;   // non-zero enables the boot skip
    uint32_t deliver_event_ret = 0;  // non-zero enables the kernel-call tier of the BIOS emulation
};

// Throws std::runtime_error whose text begins with the profile's absolute path (or toml11's own
// errors for a missing key or a wrong type).
BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace KestrivelV4
