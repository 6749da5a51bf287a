// When the first-run setup wizard opens and may close, when Mods and Play are possible, and the
// launch that a Play request becomes over the following frames.
#pragma once

struct LauncherModel;

int launcher_model_can_finish_setup(const LauncherModel* model);
// Writes the path files and closes the wizard when it may close.
void launcher_model_finish_setup(LauncherModel* model);
int launcher_model_can_open_mods(const LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
void launcher_model_launch_request(LauncherModel* model);
int launcher_model_launch_announced(const LauncherModel* model);
// Advances the launch by one frame; 1 when the launch must happen now.
int launcher_model_launch_due(LauncherModel* model);
void launcher_model_launch_finish(LauncherModel* model, int launched);
int launcher_model_netplay_disc_ok(const LauncherModel* model);
int launcher_model_disc_refused_by_setup(const LauncherModel* model);
// At initialisation, after the image and the BIOS status: the wizard's toolchain state and
// whether it opens.
void lm_setup_wizard_init(LauncherModel* model);
