// The launch request and the media verdicts the Play button reads.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"

namespace {

bool regular_file(const char* path, long long* size) {
    struct stat st {};
    if (!path || !*path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<long long>(st.st_size);
    return true;
}

bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->disc_media; }

bool media_ready(const LauncherModel* m) {
    if (!m->rom_present || std::strcmp(m->rom_size, "--") == 0) return false;
    return !disc_profile(m) || (m->verify != 0 && m->verify != 3);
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

void launcher_model_launch_request(LauncherModel* m) {
    if (m && m->launch_pending == 0) m->launch_pending = 1;
}

bool launcher_model_launch_announced(const LauncherModel* m) { return m && m->launch_pending != 0; }

bool launcher_model_launch_due(LauncherModel* m) {
    if (!m) return false;
    if (m->launch_pending == 1) {
        m->launch_pending = 2;
        return false;
    }
    if (m->launch_pending == 2) {
        m->launch_pending = 3;
        return m->outcome == 0;
    }
    return false;
}

void launcher_model_launch_finish(LauncherModel* m, bool ok) {
    if (m) m->launch_pending = ok ? 3 : 0;
}

bool launcher_model_can_launch(const LauncherModel* m) {
    return m && media_ready(m) && (!m->has_bios || m->bios_ok) && !m->preparing;
}

bool launcher_model_bios_blocks_play(const LauncherModel* m) {
    return m && media_ready(m) && !m->preparing && m->has_bios && !m->bios_ok;
}

bool launcher_model_bios_missing(const LauncherModel* m) {
    return m && m->has_bios && m->bios_noun && !m->settings.bios_path[0] && !launcher_model_bundled_bios_offered(m);
}

bool launcher_model_bundled_bios_offered(const LauncherModel*) { return false; }

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_prompt_open = true;
}

void launcher_model_rom_headline(const LauncherModel* m, char* out, int out_size) {
    if (!out || out_size <= 0) return;
    out[0] = 0;
    if (!m) return;
    const char* path = launcher_model_effective_rom_path(m);
    const char* name = path;
    for (const char* c = path; c && *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    std::snprintf(out, size_t(out_size), "%s (%s)", name && *name ? name : m->media_noun, m->rom_size);
}

bool launcher_model_prepare_rom_patch(LauncherModel*) { return true; }

bool launcher_model_can_open_mods(const LauncherModel* m) { return m && m->rom_present; }

bool launcher_model_netplay_disc_ok(const LauncherModel* m) { return m && m->rom_present && m->verify != 3; }
