// A recording stand-in for the SPU output ring and audio trace.
#pragma once

#include <cstdint>
#include <vector>

namespace fakespu {

struct Event {
    uint32_t type;
    int a;
    uint32_t b;
};

void reset();
// Appends frames (interleaved L/R) to the ring.
void add(const std::vector<int16_t>& frames);
void add_silence(int frames);
int available();
uint64_t dropped();
uint64_t flushes();
uint64_t catch_ups();
const std::vector<Event>& events();

}  // namespace fakespu
