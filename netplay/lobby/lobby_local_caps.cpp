#include "netplay/lobby/lobby_local_caps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/state/host_state.h"
#include "launcher/contracts/launcher_netplay_choices.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_netplay.h"
#include "netplay/lobby/lobby_caps_mod_plan.h"

namespace {

void set_aspect(PsxLobbyMatchCaps* caps, int code) {
    caps->aspect_num = code == 2 ? 21 : code == 1 ? 16 : 4;
    caps->aspect_den = code == 2 || code == 1 ? 9 : 3;
}

void write_reason(char* reason, size_t size, const char* text) {
    if (reason && size) std::snprintf(reason, size, "%s", text);
}

// Step 4 of the offer check: the local record decides unless it does not match the game image.
int usable_unless_mismatched(const DravikLauncherCModPackage& local, char* reason, size_t size) {
    if (!local.warning) return 1;
    write_reason(reason, size, local.warning_text[0] ? local.warning_text : "does not match your game image");
    return 0;
}

}  // namespace

int title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps) {
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!caps || !profile || profile->aspects == 0) return 0;
    const int64_t num = caps->aspect_num, den = caps->aspect_den;
    int code = 0;
    if (num > 0 && den > 0) code = num * 9 == den * 21 ? 2 : num * 9 == den * 16 ? 1 : 0;
    if (!psx_mod_netplay_set_aspect(code)) psx_mod_netplay_set_aspect(0);
    set_aspect(caps, psx_mod_netplay_aspect());
    return caps->aspect_den;
}

PsxLobbyMatchCaps zq_netplay_caps_from_settings(const DravikLauncherCSettings* settings) {
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    const int aspect = settings ? settings->display_aspect : 0;
    set_aspect(&caps, aspect == 1 || aspect == 2 ? aspect : 0);
    title_netplay_fix_caps_view(&caps);
    caps.turbo_loads = settings && settings->turbo_loads ? 1 : 0;
    // A guest boots the host's way; the host's own boot comes from its title and settings.
    caps.bios_hle = g_run.bios_hle ? 1 : 0;
    caps.fast_boot = g_run.fast_boot ? 1 : 0;
    caps.auto_skip_fmv = settings && settings->skip_fmv ? 1 : 0;
    caps.input_delay = std::clamp(g_lnch_lobby_input_delay, 2, 20);
    caps.input_prediction = std::clamp(g_lnch_lobby_input_prediction, 2, 16);
    caps.force_input_relay = g_lnch_force_input_relay ? 1 : 0;
    caps.relay_host = g_lnch_relay_host ? 1 : 0;
    caps.force_turn = g_lnch_force_turn ? 1 : 0;
    caps.rollback = g_lnch_rollback ? psx_mod_netplay_rollback_supported() : 0;
    caps.multitap_analog = settings ? settings->multitap_analog : g_lnch_multitap_analog;
    caps.guest_memcard = g_lnch_guest_memcard ? 1 : 0;
    caps.guest_memcard_active = 0;
    if (g_netplay_content_negotiation && !zq_np_fill_caps_mod_plan(&caps)) {
        std::memset(caps.mod_plan_fp, 0, sizeof caps.mod_plan_fp);
        caps.mod_count = 0;
        std::memset(caps.mods, 0, sizeof caps.mods);
    }
    return caps;
}

int zq_fill_lobby_mod_pkg_from_package(PsxLobbyModPkg* pkg, const DravikLauncherCModPackage& package) {
    if (!pkg) return 0;
    *pkg = PsxLobbyModPkg{};
    std::snprintf(pkg->id, sizeof pkg->id, "%.*s", int(sizeof pkg->id - 1), package.id);
    std::snprintf(pkg->ver, sizeof pkg->ver, "%.*s", int(sizeof pkg->ver - 1), package.version);
    std::snprintf(pkg->name, sizeof pkg->name, "%.*s", int(sizeof pkg->name - 1), package.name);
    pkg->builtin = package.removable ? 0 : 1;
    pkg->size = 0;
    return pkg->builtin;
}

int launcher_mod_package_by_id(const DravikLauncherCModProvider* provider, const char* id,
                               DravikLauncherCModPackage* out) {
    if (!provider || !provider->package_count || !provider->package_get || !id || !id[0]) return 0;
    const int count = provider->package_count(provider->context);
    for (int i = 0; i < count; ++i) {
        static DravikLauncherCModPackage package;
        package = DravikLauncherCModPackage{};
        if (!provider->package_get(provider->context, i, &package) || std::strcmp(package.id, id) != 0) continue;
        if (out) *out = package;
        return 1;
    }
    return 0;
}

int zq_mod_package_get_by_id(const char* id, DravikLauncherCModPackage* out) {
    return launcher_mod_package_by_id(KestrivelV4::mod_runtime_launcher_provider(), id, out);
}

int launcher_mod_pkg_usable(const DravikLauncherCModProvider* provider, const PsxLobbyModPkg* pkg, char* reason,
                            size_t reason_size) {
    if (reason && reason_size) reason[0] = '\0';
    if (!pkg || !pkg->id[0]) return 0;
    static DravikLauncherCModPackage local;
    local = DravikLauncherCModPackage{};
    if (!launcher_mod_package_by_id(provider, pkg->id, &local)) {
        write_reason(reason, reason_size, "not installed");
        return 0;
    }
    if (!pkg->ver[0] || std::strcmp(local.version, pkg->ver) == 0)
        return usable_unless_mismatched(local, reason, reason_size);
    if (provider->version_count && provider->version_get) {
        const int count = provider->version_count(provider->context, pkg->id);
        for (int i = 0; i < count; ++i) {
            DravikLauncherCModVersion v{};
            if (provider->version_get(provider->context, pkg->id, i, &v) && std::strcmp(v.version, pkg->ver) == 0)
                return usable_unless_mismatched(local, reason, reason_size);
        }
    }
    write_reason(reason, reason_size, "version mismatch");
    return 0;
}

int zq_mod_pkg_installed(const PsxLobbyModPkg* pkg, char* reason, size_t reason_size) {
    return launcher_mod_pkg_usable(KestrivelV4::mod_runtime_launcher_provider(), pkg, reason, reason_size);
}

void zq_append_feature_options(char* text, const DravikLauncherCModProvider* provider,
                               const DravikLauncherCModFeature& feature) {
    constexpr size_t kSize = 384;
    if (!text || !provider || !provider->feature_option_get || feature.option_count <= 0) return;
    const size_t start = strnlen(text, kSize);
    size_t length = start;
    bool first = true;
    for (int i = 0; i < feature.option_count; ++i) {
        DravikLauncherCModOption option{};
        if (!provider->feature_option_get(provider->context, feature.package_id, feature.id, i, &option) ||
            !option.key[0])
            continue;
        const int n = length < kSize ? std::snprintf(text + length, kSize - length, "%s%s~%s", first ? "=" : "+",
                                                     option.key, option.value)
                                     : -1;
        if (n < 0 || length + size_t(n) >= kSize) {
            text[start < kSize ? start : kSize - 1] = '\0';
            return;
        }
        length += size_t(n);
        first = false;
    }
}
