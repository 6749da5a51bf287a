// The ROM patch page is not built: its view body is empty.
#include "launcher/ui/launcher_pages.h"

void draw_rom_patch(LauncherModel*, const LauncherTheme*) {}
