// The one stop check: Ctrl+C, SIGTERM or SIGHUP end the run in order (memory cards flushed,
// netplay peers told, the exit handlers run) within a pass of whatever loop holds the program.
#pragma once

// Polled by every loop that holds the guest: the host frame and the core's polls inside it, the
// pause, game-menu, save-state and rewind loops, the netplay admit wait, and after every wait on a
// dialog (a message box, the file chooser). Returns when no stop was asked.
void host_stop_check();
// Lets the dialogs' waits and the core's polls inside a frame see the stop request (once, at
// start-up, after the signal handlers and the debug hooks).
void host_stop_check_install();
