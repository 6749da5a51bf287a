// The host's event loop, run once per host frame.
#pragma once

// Empties SDL's event queue: a window close ends the run in order, controllers that come and go
// update the players. False only when netplay was left (never, while netplay does not exist).
bool drain_host_events();
