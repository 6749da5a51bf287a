// The audit observer of an input route: checks each delivered record against the route and writes
// the capture files into the capture directory. Every audit fault prints one line and ends the
// process with code 3. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Starts the observer for a route of `frames` records; false when it cannot run. Without a capture
// directory the observer stays off and every other call does nothing.
bool input_route_observer_init(uint32_t frames);
bool input_route_observer_dualshock_init(uint32_t frames);
bool input_route_observer_two_digital_init(uint32_t frames);

// Returns the observer to its state before any start: open capture streams are closed, the
// capture directory and the watched-writes exporter are forgotten.
void input_route_observer_reset();

// The route supplies a record, and port 1 (or port 2) delivered one.
void input_route_observer_input(uint16_t word);
void input_route_observer_applied(uint16_t word, int connected, int analog);
void input_route_observer_dualshock_input(uint16_t word, const uint8_t sticks[4], uint8_t analog_button);
// The DualShock delivery is checked with SIO's port layout (input_route_port2_as_declared).
void input_route_observer_dualshock_applied(uint16_t word, const uint8_t sticks[4], int config_capable,
                                            int guest_analog_mode);
void input_route_observer_port2_input(uint16_t word);
void input_route_observer_port2_applied(uint16_t word, int connected, int analog);
// Reads back from SIO what the ports delivered for the route's previous record and reports it:
// pad 0 as a DualShock or a digital pad, first port 2's pad for a two-pad route.
void input_route_observer_report_delivery(bool dualshock, bool two_pads);
// Whether PSX_INPUT_ROUTE_PORT2 declares port 2 of a DualShock route a neutral DualShock
// ("dualshock-neutral"); else port 2 stays empty.
bool input_route_port2_neutral_dualshock();
// Whether SIO's ports are as a DualShock route declares them: port 1 plugged straight in (no
// multitap) and port 2 a neutral DualShock when declared so (connected, configuration-capable,
// nothing pressed, mode button up, sticks centred), else empty.
bool input_route_port2_as_declared();
// The route frame of the next DualShock input, for the full audit.
void input_route_observer_source_frame(uint32_t frame);
// Once per frame before the next input: `frame` inputs were supplied so far, `runtime` is the host
// frame counter. Its result carries nothing for the callers.
int input_route_observer_boundary(uint32_t frame, uint64_t runtime);

// The frame at which a deferred completion happened, else 0.
uint32_t input_route_observer_terminal_frame();
void input_route_observer_resume(uint32_t frame);
void input_route_observer_set_end(uint32_t frames);
// A new stream `name` in the capture directory (created exclusively, owner-only).
FILE* input_route_observer_output(const char* name);
// Observer checkpoints are not kept by this product: all three answer 0.
int input_route_observer_checkpoint_active();
int input_route_observer_checkpoint_save(void* buffer, size_t size);
int input_route_observer_checkpoint_prepare();

// Writes the recorded writes to the watched RAM offsets; installed by the host, which owns the
// write recorder. Without one, a watch list cannot be captured.
using InputRouteWatchedWritesExporter = void (*)(FILE* out, const uint32_t* offsets, unsigned count);
void input_route_observer_set_watched_writes_exporter(InputRouteWatchedWritesExporter exporter);

// Writes the device event ring into "device-events.json" at completion; installed by the host,
// which owns the ring. Without one the file stays empty.
using InputRouteEventRingExporter = long (*)(FILE* out);
void input_route_observer_set_event_ring_exporter(InputRouteEventRingExporter exporter);
