// The save-state and replay menu as the host runs it: opening and closing, the slot moves, saves,
// loads, replay playback, export, rename and delete, and the nested loop while it is open.
#pragma once

// The save-state-menu hotkey (key code, 0 for the pad chord) opens or closes the menu.
void savestate_menu_toggle(int key);
void savestate_menu_close();
// Saves (1) or loads (0) the selected slot, or exports (1) or plays (0) the selected replay.
void savestate_menu_submit(int save);
// Copies the menu's state (open, slot, view, unavailability) into the panel.
void savestate_menu_sync_overlay();
// Runs while the menu is open; the guest stays frozen.
void savestate_menu_host_pause_loop();
// While this menu is open an on-screen message goes to its notice line, while the game menu is
// open to that menu's status line, so that no message covers a menu's header; 1 when one took it.
int savestate_menu_take_message(const char* text);
