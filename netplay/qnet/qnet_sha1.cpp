// SHA-1 for the WebSocket accept key, over the program's one SHA-1.
#include "netplay/qnet/qnet_ws.h"
#include "psx/checksum.h"

void qnet_sha1(const void* data, size_t length, uint8_t digest[20]) { psx_sha1_compute(data, length, digest); }
