/*
 * Checks and stores a plugin's disc speed, load acceleration and bezel artwork requests in one
 * shared record, which the query functions read back. A refused call logs its reason and leaves
 * the record as it was, and a later accepted call replaces the earlier request of its kind.
 * psx_mod_host_requests_reset puts the whole record back to its defaults.
 */
#include "mods/runtime/host_mod_requests.h"

#include <string>

#include "platform/log.h"

namespace {

struct HostModRequests {
    bool disc_speed = false;
    uint32_t divisor = 0;
    uint32_t instant_budget = 0;
    bool load_acceleration = false;
    uint32_t multiplier = 0;
    uint32_t release_frames = 0;
    std::string bezel_artwork;
};

// Built on the first call, so a setter that runs during static initialization still finds a
// constructed record.
HostModRequests& requests() {
    static HostModRequests r;
    return r;
}

}  // namespace

extern "C" {

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    const bool ok = divisor == 0 ? instant_budget >= 1 && instant_budget <= 256 : divisor <= 1024;
    if (!ok) {
        platform::log_raw("kestrivel: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                          instant_budget);
        return 0;
    }
    HostModRequests& r = requests();
    r.disc_speed = true;
    r.divisor = divisor;
    // The budget counts only with divisor 0, so a call with divisor 4 and budget 10 is kept as 4
    // and 0.
    r.instant_budget = divisor == 0 ? instant_budget : 0;
    return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        platform::log_raw("kestrivel: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                          release_frames);
        return 0;
    }
    HostModRequests& r = requests();
    r.load_acceleration = true;
    r.multiplier = multiplier;
    r.release_frames = release_frames;
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        platform::log_raw("kestrivel: mod rejected empty bezel artwork path\n");
        return 0;
    }
    requests().bezel_artwork = path;
    platform::log_raw_stdout("kestrivel: mod selected bezel artwork %s\n", path);
    return 1;
}

// The outputs are written even when the answer is 0, and then hold zeros. Either pointer may be
// null.
int psx_mod_disc_speed_request(uint32_t* divisor, uint32_t* instant_budget) {
    const HostModRequests& r = requests();
    if (divisor) *divisor = r.divisor;
    if (instant_budget) *instant_budget = r.instant_budget;
    return r.disc_speed ? 1 : 0;
}

int psx_mod_load_acceleration_request(uint32_t* multiplier, uint32_t* release_frames) {
    const HostModRequests& r = requests();
    if (multiplier) *multiplier = r.multiplier;
    if (release_frames) *release_frames = r.release_frames;
    return r.load_acceleration ? 1 : 0;
}

// The pointer belongs to the stored string: a later artwork request or a reset can invalidate it,
// so a caller that keeps the path must copy it.
const char* psx_mod_bezel_artwork_request() { return requests().bezel_artwork.c_str(); }

void psx_mod_host_requests_reset() { requests() = HostModRequests{}; }
}
