// The media keyframe switch of the rollback controller.
#include "netplay/driver/netplay_rb_media_kf.h"

#include <cstdlib>

bool rb_media_kf_switch_on(const char* value) { return !value || value[0] != '0'; }

bool np_rb_media_kf_enabled() {
    static const bool on = rb_media_kf_switch_on(std::getenv("PSX_NET_FMV_MEDIA_KF"));
    return on;
}
