// Loading a save state of another disc of the roster: the disc it was taken on is found, staged
// in the CD-ROM drive for the load, then kept or rolled back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

// The image this session mounted for each disc (1-based roster position).
extern std::map<int32_t, std::filesystem::path> g_session_disc_images;
extern std::filesystem::path g_restore_mount_image;
extern std::string g_restore_mount_serial;

// Session start: the starting disc's image, when its position is known (scope > 0).
void savestate_remount_session_start(int32_t scope, const std::filesystem::path& image);
// 1 when disc `disc` was staged; else 0 with the reason in error.
int psx_frontend_savestate_mount_disc(int32_t disc, char* error, size_t size);
// Keeps (committed) or rolls back the staged disc once the load finished.
void psx_frontend_savestate_mount_result(int32_t disc, int committed);
