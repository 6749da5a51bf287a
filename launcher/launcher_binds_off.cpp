// The bind stores are not built yet: the model keeps the labels its initialisation seeded.
#include "launcher/launcher_binds.h"

void launcher_binds_load(LauncherModel*, const char*, const char*) {}
