// The host state mods own, set up at the start of every game session.
#pragma once

// false when the session cannot start (the reason is already printed).
bool begin_session_mod_state(bool netplay);
