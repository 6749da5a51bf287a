/*
 * Edits the Transfer Pak and solar-sensor settings held in the model, ignoring calls for a port or
 * feature the title does not have. A change to a port's cartridge or save path ends in inspect,
 * which asks the host's callback about the cartridge and refreshes the cached result, so paths and
 * result stay in step. Switching a pak on or off changes the switch alone and asks the host
 * nothing.
 */
#include "launcher/launcher_model_paks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"

namespace {

// tpak_enabled: 0 never switched, 1 switched on, -1 switched off.
bool valid_port(const LauncherModel* m, int port) { return m && port >= 0 && port < std::min(m->pak_ports, 4); }

// Clears the cached result first, so an empty path or a host without the callback leaves no
// details of an earlier cartridge behind. tpak_cart_known becomes true only when the callback
// returns non-zero.
void inspect(LauncherModel* m, int port) {
    m->tpak_cart_known[port] = false;
    m->tpak_cart[port] = {};
    const char* rom = m->settings.tpak_rom[port];
    if (!rom[0] || !m->tpak_inspect) return;
    const char* save = m->settings.tpak_save[port][0] ? m->settings.tpak_save[port] : nullptr;
    m->tpak_cart_known[port] = m->tpak_inspect(rom, save, &m->tpak_cart[port], m) != 0;
}

// Cuts after trimming, so leading blanks do not use up the limit. Null or all-blank text gives an
// empty string.
std::string trimmed(const char* text, size_t limit) {
    std::string s = text ? text : "";
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    s = s.substr(a, s.find_last_not_of(" \t") - a + 1);
    return s.substr(0, limit);
}

}  // namespace

int launcher_model_pak_ports(const LauncherModel* model) { return model ? std::clamp(model->pak_ports, 0, 4) : 0; }

bool launcher_model_tpak_enabled(const LauncherModel* model, int port) {
    if (!valid_port(model, port)) return false;
    const int on = model->settings.tpak_enabled[port];
    return on > 0 || (on == 0 && model->settings.tpak_rom[port][0]);
}

// Flips the effective state, not the stored number: 0 with a cartridge path counts as on and
// becomes -1, while 0 without one becomes 1. Only clearing the pak brings back 0.
void launcher_model_toggle_tpak(LauncherModel* model, int port) {
    if (!valid_port(model, port)) return;
    model->settings.tpak_enabled[port] = launcher_model_tpak_enabled(model, port) ? -1 : 1;
}

void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path) {
    if (!valid_port(model, port)) return;
    std::snprintf(model->settings.tpak_rom[port], sizeof model->settings.tpak_rom[port], "%s", path ? path : "");
    // An empty path leaves the switch alone, so a pak switched on explicitly stays on without a
    // cartridge.
    if (model->settings.tpak_rom[port][0]) model->settings.tpak_enabled[port] = 1;
    inspect(model, port);
}

void launcher_model_clear_tpak(LauncherModel* model, int port) {
    if (!valid_port(model, port)) return;
    model->settings.tpak_rom[port][0] = '\0';
    model->settings.tpak_save[port][0] = '\0';
    model->settings.tpak_enabled[port] = 0;
    inspect(model, port);
}

void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path) {
    if (!valid_port(model, port)) return;
    std::snprintf(model->settings.tpak_save[port], sizeof model->settings.tpak_save[port], "%s", path ? path : "");
    // The save path is an argument of the host's inspection, so a new one makes the cached result
    // stale.
    inspect(model, port);
}

void launcher_model_inspect_tpaks(LauncherModel* model) {
    for (int port = 0; model && port < launcher_model_pak_ports(model); ++port) inspect(model, port);
}

bool launcher_model_solar_available(const LauncherModel* model) { return model && model->offer_solar; }

// An unknown source is dropped, whereas the step and full-sun setters clamp theirs.
void launcher_model_set_solar_source(LauncherModel* model, int source) {
    if (launcher_model_solar_available(model) && (source == 0 || source == 1)) model->settings.solar_source = source;
}

void launcher_model_set_solar_manual_step(LauncherModel* model, int step) {
    if (launcher_model_solar_available(model)) model->settings.solar_manual_step = std::clamp(step, 0, 8);
}

void launcher_model_set_solar_zip(LauncherModel* model, const char* text) {
    if (!launcher_model_solar_available(model)) return;
    const std::string s = trimmed(text, sizeof model->settings.solar_zip - 1);
    std::snprintf(model->settings.solar_zip, sizeof model->settings.solar_zip, "%s", s.c_str());
}

void launcher_model_set_solar_country(LauncherModel* model, const char* text) {
    if (!launcher_model_solar_available(model)) return;
    const std::string s = trimmed(text, sizeof model->settings.solar_country - 1);
    std::snprintf(model->settings.solar_country, sizeof model->settings.solar_country, "%s", s.c_str());
}

void launcher_model_set_solar_full_sun(LauncherModel* model, int watts) {
    if (launcher_model_solar_available(model)) model->settings.solar_full_sun = std::clamp(watts, 300, 1200);
}
