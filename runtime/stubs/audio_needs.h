// What host audio output needs of the host volume setting until it lands.
#pragma once

// The host master volume, 0..100.
int host_volume_get();
