// Which file of a disc set is mounted, which holds the data track, and what to tell the player.
#pragma once

#include <filesystem>
#include <string>

namespace KestrivelV4 {

struct DiscPathResolution {
    std::filesystem::path requested_path;
    std::filesystem::path mount_path;
    std::filesystem::path data_path;
    bool uses_cue = false;
    bool bin_replaced_by_cue = false;
    bool cue_fallback = false;
    std::string note;  // UTF-8; empty when there is nothing to say
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

// Empty when the image (and, for a cue sheet, every track file it names) is a regular file or
// missing; else "<path> <reason>" for the first that is something else (a FIFO, a device, a
// socket, a folder), which no reader may open; for a broken cue sheet "<path>: line N: <reason>".
std::string disc_image_refusal(const std::filesystem::path& image);

}  // namespace KestrivelV4
