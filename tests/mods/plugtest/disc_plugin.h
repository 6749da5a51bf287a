// The test.disc plugin's callbacks (see disc_plugin.cpp).
#pragma once

void plugtest_disc_activation();
void plugtest_disc_vblank();
