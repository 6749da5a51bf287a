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

}  // namespace soak
