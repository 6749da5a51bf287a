// What the rewind overlay picture and the tests share with the rewind history.
#pragma once

struct ZizSnapRing;

// 1 when the overlay picture must be repainted before it is handed out.
int& rewind_panel_dirty();
// The snapshot ring behind the list; null while not configured.
ZizSnapRing* rewind_ring();
