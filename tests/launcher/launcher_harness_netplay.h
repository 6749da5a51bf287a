// The harness's scripted netplay table.
#pragma once

#include "launcher/contracts/launcher_netplay_table.h"

// Fills every slot the netplay pages use from the fixture named by LNG_HARNESS_NETPLAY_FIXTURE.
void harness_netplay_fill(DravikLauncherCNetplayCallbacks* table);
