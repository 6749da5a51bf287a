// The BIOS call recorder: a ring of every kernel call a run made and a table of distinct
// (table, index) calls with their counts, read by the debug server and the run report.
#pragma once

#include <cstdint>
#include <cstdio>

struct BiosCallCount {
    uint32_t table, index;
    uint64_t count;
};

// Records one call: table (0xA0, 0xB0 or 0xC0), index (the function number), the function's
// address, its arguments and return address. Returns the call's distinct-call slot, or null when
// the table of distinct calls is full.
const BiosCallCount* psx_bioscall_record(uint32_t table, uint32_t index, uint32_t function, uint32_t a0, uint32_t a1,
                                         uint32_t a2, uint32_t a3, uint32_t ra);
uint64_t psx_bioscall_total();
// Names calls in the run report; the kernel that serves them registers it.
void psx_bioscall_set_namer(const char* (*namer)(uint32_t table, uint32_t index));
// Writes the run report's "kernel_calls" value: the distinct calls by table and index.
void psx_bioscall_write_report(FILE* f);
