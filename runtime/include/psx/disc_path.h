// Which file of a disc set is mounted, which holds the data track, and what to tell the player.
#pragma once

#include <filesystem>
#include <string>

namespace KestrivelV4 {

// Why a chosen cue sheet cannot be mounted; callers choose what to offer by this, never by the note's words.
enum class DiscPathFault {
    none,
    sheet_missing,     // nothing at the sheet's path: moved or deleted since it was chosen
    sheet_unreadable,  // something is there that cannot be read as a sheet
    sheet_broken,
    payload_not_binary,
    tracks_missing,
    no_file,
};

struct DiscPathResolution {
    std::filesystem::path requested_path;
    std::filesystem::path mount_path;
    std::filesystem::path data_path;
    bool uses_cue = false;
    bool bin_replaced_by_cue = false;
    bool cue_fallback = false;
    DiscPathFault fault = DiscPathFault::none;
    std::string note;  // UTF-8; empty when there is nothing to say
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

// Empty when the image (and, for a cue sheet, every track file it names) is a regular file or
// missing; else "<path> <reason>" for the first that is something else (a FIFO, a device, a
// socket, a folder), which no reader may open; for a broken cue sheet "<path>: line N: <reason>".
std::string disc_image_refusal(const std::filesystem::path& image);

}  // namespace KestrivelV4
