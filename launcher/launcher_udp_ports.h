// The netplay pages' local UDP ports: whether one can be bound now, a free one in a range, the
// guest's bind endpoint and the port of a "host:port" endpoint text. Test sockets live only for
// the test. UI thread.
#pragma once

#include <cstddef>

// The socket layer's start: 0 on the first call, 1 on every later one (POSIX needs no start-up).
int lng_net_startup();
// 1 when a UDP socket can be bound to 0.0.0.0:port now; 0 otherwise and for ports outside 1..65535.
int launcher_udp_port_available(int port);
// The first bindable port of start .. start + count - 1 (never above 65535), -1 when none. A start
// outside 1..65535 becomes 7777, a count of 0 or less 32.
int launcher_udp_find_free_port(int start, int count);
// "0.0.0.0:<port>" with the first bindable port of 7778..7809: 0, or -1 (out untouched) when none
// is free, out is null, size is below 16 or the text does not fit.
int launcher_udp_prepare_guest_bind(char* out, size_t size);
// The number after the last ':' when it is 1..65535, else 7777.
int launcher_endpoint_port(const char* endpoint);
// The ports a LAN scan asks when the player chose none, and the most one range may span.
constexpr int kLauncherLanScanFirst = 7777, kLauncherLanScanLast = 7808, kLauncherLanScanMostPorts = 256;
// A range of ports "FIRST-LAST" (or one port "N") of 1..65535 spanning at most 256 ports: 0 with
// first and last set, or -1 (both untouched) for any other text.
int launcher_port_range_parse(const char* text, int* first, int* last);
// Rewrites endpoint as "<host>:<port>" (an empty host becomes "0.0.0.0"); 0, or -1 for a null
// text, a size below 4, a port outside 1..65535 or a result that does not fit (the text is then cut).
int launcher_endpoint_set_port(char* endpoint, size_t size, int port);
