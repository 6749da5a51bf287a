// Whether the presenters keep thumbnails for the present image ring. Only the debug server reads
// the ring, so they do only while it listens: players without it pay for no read-back.
#pragma once

int present_ring_gate_open();
