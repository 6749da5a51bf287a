// The host's loop while the rewind view is open.
#pragma once

// Runs until the view closes (cancel, accept or the window closing); the guest is frozen meanwhile.
void rewind_host_pause_loop();
