// Scripted neighbours of the SIO tests and the byte-exchange helpers that drive the port like a
// game's pad and card driver: write a byte, let the clock run, read the answer and the ACK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "psx/interrupts.h"
#include "psx/sio.h"

struct SioFake {
    uint64_t cycle = 0;
    std::vector<uint32_t> irq_tags;    // tag of every psx_irq_raise(7, tag)
    std::vector<uint32_t> card_reads;  // sector of every card read summary record
};
SioFake& sio_fake();
void sio_fake_reset();

constexpr uint32_t kSioData = 0x1F801040u;
constexpr uint32_t kSioStat = 0x1F801044u;
constexpr uint32_t kSioCtrl = 0x1F80104Au;

struct SioReply {
    uint8_t rx;
    bool irq;  // an ACK interrupt followed the byte
};

// Selects port (control 0x1003 | port << 13) and leaves it selected.
void sio_select(int port);
void sio_deselect();
// One byte the way a driver sends it: write, 1088 cycles, read the answer, wait for the ACK
// (170 cycles, or `ack_wait`), acknowledge the interrupt.
SioReply sio_xfer(uint8_t byte, uint32_t ack_wait = 0x100);
// A whole selection: select, each byte, deselect.
std::vector<SioReply> sio_exchange(int port, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> answers(const std::vector<SioReply>& replies);

// The byte and interrupt sequence numbers run on across sio_init; this sets them to fixed values
// through a section, so that a section taken next does not depend on what ran before.
void sio_fix_sequence_numbers();
// Expects the full and the replay section of the current state to have these sizes and CRCs, and
// each, read into a freshly started port, to write back the same bytes.
void expect_sections_pinned(size_t full_size, uint32_t full_crc, size_t replay_size, uint32_t replay_crc);
