// The state_soak guest on a fresh in-process machine, with a probe the poll point calls at every
// interrupt check: tests take and restore machine states from inside a running workload.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/guest_runner.h"
#include "test_support.h"

namespace soak {

// Called at each interrupt check with the live CPU and the poll point's resume PC hint.
using Probe = std::function<void(CPUState* cpu, uint32_t hint)>;

struct Run {
    testsupport::TempDir dir;
    PsxRunResult result;
    std::string error;
    bool ok = false;
    int polls = 0;  // interrupt checks the probe saw
};

// Runs state_soak (disc in the drive, cards in a temporary folder) to its mailbox with the probe
// installed; the probe stays until the run ends.
void run(Run& out, Probe probe);

// The mailbox words of a run.
std::vector<uint32_t> mailbox(const PsxRunResult& r);

// A container as its sections: header words and (id, encoding, stored bytes) in file order.
struct Section {
    uint32_t id, encoding;
    std::vector<uint8_t> bytes;
};
struct Container {
    uint32_t header[9];
    std::vector<Section> sections;
};
bool parse(const uint8_t* bytes, size_t size, Container& out);
std::vector<uint8_t> build(const Container& c);
// The payload of a section, inflated when stored compressed.
std::vector<uint8_t> payload(const Section& s);
// Stores payload p in s with the encoding it had (compressed sections keep the u32 size prefix).
void set_payload(Section& s, const std::vector<uint8_t>& p);

}  // namespace soak
