// The launcher's mod selection has no plan fingerprint for a match in this build: with content
// negotiation on, the match capabilities carry no mods.
#include "launcher/launcher_netplay_choices.h"

int zq_np_fill_caps_mod_plan(PsxLobbyMatchCaps*) { return 0; }
