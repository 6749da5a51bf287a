// The bind stores are not built yet: the model keeps the labels its initialisation seeded, and no
// store file is written.
#include "launcher/launcher_binds.h"

void launcher_binds_load(LauncherModel*, const char*, const char*) {}
void launcher_ini_kv_write(const char*, const char*, const char*, const char*) {}
