// The model's controller paks (Transfer Paks of ports 0..3) and solar-sensor settings.
#pragma once

struct LauncherModel;

int launcher_model_pak_ports(const LauncherModel* model);
// Switched on explicitly, or never switched while a cartridge path is set; false beyond the ports.
bool launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
// Stores the cartridge path, switches the pak on for a non-empty path and has the host inspect it.
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
// Empties the cartridge and save paths, forgets the explicit switch and inspects again.
void launcher_model_clear_tpak(LauncherModel* model, int port);
// Empty path: the runtime's default battery save.
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
// Has the host inspect every port's cartridge (at start-up).
void launcher_model_inspect_tpaks(LauncherModel* model);

// Solar sensor (only when the title offers it): source 0 live, 1 fixed; step 0..8; full sun 300..1200 W/m².
bool launcher_model_solar_available(const LauncherModel* model);
void launcher_model_set_solar_source(LauncherModel* model, int source);
void launcher_model_set_solar_manual_step(LauncherModel* model, int step);
// Spaces and tabs around the text are dropped; at most 15 characters.
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_full_sun(LauncherModel* model, int watts);
