// The nested loop that runs while the game menu is open: the guest stands still, the menu takes
// the keys and player 1's pad, and the held picture is presented with the menu over it.
#pragma once

void runtime_menu_host_loop();
