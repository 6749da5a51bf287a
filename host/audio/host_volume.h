// The host master volume (0..100) that scales what the program plays.
#pragma once

int host_volume_get();
void host_volume_set(int volume);
// Adds delta (clamped to 0..100), shows the volume on screen and returns the new value.
int host_volume_adjust(int delta);
