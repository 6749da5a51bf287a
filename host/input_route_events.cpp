// Console events of an input route: tray and disc changes through the drive's route entry, with
// the drive observed before and after so that a full audit can show what each event did.
#include "host/input_route_events.h"

#include <cstdio>
#include <string>

#include "host/frame.h"
#include "host/replay/replay_host.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/disc_identity.h"
#include "psx/input_route.h"
#include "psx/iso_handle.h"
#include "psx/savestate.h"

int input_route_apply_event(uint32_t kind, uint32_t disc, const char* path, char* reason, size_t reason_size) {
    CdRouteObservation before{}, after{};
    cdrom_route_observe(&before);
    int result = 0;
    if (kind == 2 || kind == 3 || (kind == 4 && disc >= 1 && path && *path)) {
        result = cdrom_route_apply_event(int(kind), kind == 4 ? path : nullptr, reason, uint32_t(reason_size));
        if (result && kind == 4) {
            // The mounted disc is the product's disc now, for routes and replays alike.
            const KestrivelV4::DiscIdentity id = KestrivelV4::identify_disc(path, "", 0, false, false, nullptr);
            replay_identity_follow_disc(id.boot_serial.c_str(), path);
            // Roster positions are the discs' save-state tokens.
            savestate_note_disc_mounted(int32_t(disc));
        }
    } else {
        std::snprintf(reason, reason_size, "unsupported event or disc index");
    }
    cdrom_route_observe(&after);
    char bin[4096] = "";
    const IsoHandle media = cdrom_route_media_handle();
    const int available = media ? iso_source_bin_path(media, bin, sizeof bin) : 0;
    if (!input_route_session_event_receipt(kind, disc, result, host_frame_counter(), psx_cycle_count, &before, &after,
                                           bin, available, reason)) {
        std::snprintf(reason, reason_size, "committed disc-event receipt write failed");
        return 0;
    }
    return result;
}
