/*
 * Finds and mounts the disc image a save state asks for, in two steps. The first callback tries
 * the known images for that disc number and begins a restore mount with the first that fits,
 * parking its path and serial in the g_restore_mount globals. The second ends that mount and, if
 * it was committed, makes the disc the session's current one. Images mounted this session are
 * remembered by disc number and tried before the roster's.
 */
#include "host/savestate_remount.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/disc_roster.h"
#include "host/menus/menus.h"
#include "host/replay/replay_host.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "psx/cdrom.h"
#include "psx/disc_identity.h"
#include "psx/disc_path.h"
#include "psx/replay.h"

// Keyed by disc number, counted from 1.
std::map<int32_t, std::filesystem::path> g_session_disc_images;
// Set by a successful mount_disc and read by the mount_result that follows it.
std::filesystem::path g_restore_mount_image;
std::string g_restore_mount_serial;

namespace {

// Writes nothing without a buffer; a text that is too long is cut to fit.
void say(char* error, size_t size, const char* text) {
    if (error && size) std::snprintf(error, size, "%s", text);
}

}  // namespace

// The last session's images are forgotten even when no valid disc number or image is given.
void savestate_remount_session_start(int32_t scope, const std::filesystem::path& image) {
    g_session_disc_images.clear();
    if (scope > 0 && !image.empty()) g_session_disc_images[scope] = image;
}

// Returns 1 with the mount begun but not yet final, or 0 with the reason in error.
int psx_frontend_savestate_mount_disc(int32_t disc, char* error, size_t size) {
    if (error && size) error[0] = '\0';
    // An empty program list admits every disc of the roster.
    const bool program_disc = g_program_discs.empty() ||
                              std::find(g_program_discs.begin(), g_program_discs.end(), disc) != g_program_discs.end();
    if (disc < 1 || size_t(disc) > g_disc_metadata_roster.size() || !program_disc) {
        say(error, size, "it is not a disc of this game");
        return 0;
    }
    if (psx_netplay_active()) {
        say(error, size, "the disc cannot change during netplay");
        return 0;
    }
    if (replay_session_state() != 0) {
        say(error, size, "the disc cannot change while a replay records or plays");
        return 0;
    }
    // The serial list may be shorter than the roster; an empty serial means the image's identity
    // is not checked.
    const std::string serial = size_t(disc) <= g_disc_serials.size() ? g_disc_serials[size_t(disc) - 1] : "";
    std::vector<std::filesystem::path> candidates;
    if (auto it = g_session_disc_images.find(disc); it != g_session_disc_images.end()) candidates.push_back(it->second);
    const char* roster_path = cdrom_disc_roster_path(disc);
    candidates.push_back(roster_path ? std::filesystem::path(roster_path) : g_disc_metadata_roster[size_t(disc) - 1]);
    // Separates the two failures reported below: an image was there but did not serve, or none
    // could be read.
    bool wrong = false;
    for (const std::filesystem::path& candidate : candidates) {
        const std::filesystem::path image = KestrivelV4::resolve_disc_path(candidate).mount_path;
        const KestrivelV4::DiscIdentity id = KestrivelV4::identify_disc(image, serial, 0, false, false, nullptr);
        const bool layout = id.toc_readable && !image.empty();
        // With a serial known, the image must open, hold a file system and match it; without one,
        // a readable layout is enough.
        const bool same = serial.empty() || (id.image_opened && id.iso_found && id.serial_matches);
        if (layout && same) {
            if (cdrom_restore_mount_begin(image.string().c_str())) {
                g_restore_mount_image = image;
                // The serial read from the image itself, which is there even when the roster has
                // none.
                g_restore_mount_serial = id.boot_serial;
                return 1;
            }
            // A mount the drive refuses also counts as a wrong disc, and the next candidate is
            // tried.
            wrong = true;
        } else if (layout && !serial.empty()) {
            wrong = true;
        }
    }
    // The brackets go with the serial: ABCD-12345 gives "its image (ABCD-12345) was not found", no
    // serial gives "its image was not found".
    const std::string open = serial.empty() ? "" : " (", close = serial.empty() ? "" : ")";
    if (error && size) {
        if (wrong)
            std::snprintf(error, size, "the image at its path is not that disc%s%s%s", open.c_str(), serial.c_str(),
                          close.c_str());
        else
            std::snprintf(error, size, "its image%s%s%s was not found", open.c_str(), serial.c_str(), close.c_str());
    }
    return 0;
}

// The mount is ended either way. Without a commit the roster selection, the session images and the
// replay identity keep their values.
void psx_frontend_savestate_mount_result(int32_t disc, int committed) {
    cdrom_restore_mount_end(committed);
    if (!committed) return;
    cdrom_disc_note_selected(disc);
    // From now on this image is the first candidate when a state asks for the disc again.
    g_session_disc_images[disc] = g_restore_mount_image;
    replay_identity_follow_disc(g_restore_mount_serial.c_str(), g_restore_mount_image.string().c_str());
    platform::log_raw_stdout("kestrivel: disc %d mounted for a save state (%s)\n", int(disc),
                             g_restore_mount_image.string().c_str());
    psx_savestate_menu_note_slots_changed();
}
