// The launch request and the media verdicts the Play button reads.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"

namespace {

bool regular_file(const char* path, long long* size) {
    struct stat st{};
    if (!path || !*path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<long long>(st.st_size);
    return true;
}


}  // namespace

void launcher_model_refresh_media(LauncherModel* m) {
    if (!m) return;
    const char* path = launcher_model_effective_rom_path(m);
    long long size = 0;
    m->rom_present = regular_file(path, &size);
    m->media_note[0] = 0;
    m->verify = 0;
    if (!m->rom_present) {
        std::snprintf(m->rom_size, sizeof m->rom_size, "--");
        return;
    }
    if (size >= 1024 * 1024)
        std::snprintf(m->rom_size, sizeof m->rom_size, "%.1f MB", double(size) / (1024.0 * 1024.0));
    else
        std::snprintf(m->rom_size, sizeof m->rom_size, "%lld KB", (size + 1023) / 1024);
    // Without a host check a chosen file counts as verified: nothing could refuse it.
    m->verify = 1;
    if (m->game && m->game->disc_verify) {
        DravikLauncherCDiscVerify record{};
        if (m->game->disc_verify(path, &record)) {
            m->verify = record.verdict >= 1 && record.verdict <= 3 ? record.verdict : 3;
            std::snprintf(m->media_note, sizeof m->media_note, "%s", record.note);
        } else {
            m->verify = 3;
        }
    }
}

bool launcher_model_prepare_rom_patch(LauncherModel*) { return true; }
