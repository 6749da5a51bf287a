// Files of the disc as the game sees them: lookup through the patched view, replacement, reads for
// plugins and resident packs, the thread's read session, the mounted disc and disc requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace KestrivelV4 {
// The disc request provider's answer, when the game's own code runs (see mod_runtime_disc_request).
int mod_runtime_disc_request_answer(int* flag);
// Forgets the disc request provider (plan installation and initialisation).
void clear_disc_request_provider();
// The 2048 user bytes of a sector as the game sees them.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out);
// A path of the disc's ISO 9660 tree through the patched view; record_pos (when given) is the
// user-data byte position of the entry's directory record.
bool find_effective_file(PS1::ISOReader& reader, const std::string& disc_path, uint32_t& lba, uint32_t& size,
                         bool& is_dir, uint64_t* record_pos = nullptr);
// The reader a file read uses: the thread's session reader, or fallback opened on the path.
PS1::ISOReader* mod_disc_read_reader(const std::string& path, PS1::ISOReader& fallback);
// Reads a whole file of the mounted disc (every sector, 2048 bytes each); cap 0 means no cap. On
// failure error holds the path, ": " and the reason.
bool mod_runtime_read_disc_file_sectors(const std::string& disc_path, uint32_t cap, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);

// While one is alive on a thread, that thread's file reads share one open disc image.
class ModDiscReadSession {
public:
    ModDiscReadSession();
    ~ModDiscReadSession();
    ModDiscReadSession(const ModDiscReadSession&) = delete;
    ModDiscReadSession& operator=(const ModDiscReadSession&) = delete;
};
// How many disc images this process opened for file reads (tests count them).
uint64_t mod_disc_file_image_opens();
}  // namespace KestrivelV4

extern "C" {
// The mounted image's path and its 1-based roster number (each may be null).
void mod_runtime_set_mounted_disc_resolver(const char* (*path)(), int (*number)());
int psx_mod_replace_disc_file(const char* path, const uint8_t* content, uint32_t size, uint32_t* out_lba);
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* out_size);
int psx_mod_disc_file_extent(const char* path, uint32_t* out_lba, uint32_t* out_size);
int psx_mod_mounted_disc();
void psx_mod_set_disc_request_provider(int (*provider)(int32_t* flag));
}
