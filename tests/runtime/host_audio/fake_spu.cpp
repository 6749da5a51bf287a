/*
 * Implements the SPU output and trace functions that the pump calls on a queue in memory, and
 * keeps counts for the tests. The ring holds interleaved samples, two per frame, while counts
 * passed in and out are in frames. Call fakespu::reset() at the start of a case, since the state
 * lives as long as the process.
 */
#include "fake_spu.h"

#include <deque>
#include <mutex>

#include "psx/spu.h"

namespace {
std::mutex m;
std::deque<int16_t> ring;
uint64_t s_dropped, s_flushes, s_catch_ups;
std::vector<fakespu::Event> s_events;
}  // namespace

namespace fakespu {
void reset() {
    std::lock_guard<std::mutex> lock(m);
    ring.clear();
    s_dropped = s_flushes = s_catch_ups = 0;
    s_events.clear();
}
void add(const std::vector<int16_t>& frames) {
    std::lock_guard<std::mutex> lock(m);
    ring.insert(ring.end(), frames.begin(), frames.end());
}
void add_silence(int frames) { add(std::vector<int16_t>(static_cast<size_t>(frames) * 2, 0)); }
int available() { return static_cast<int>(ring.size() / 2); }
uint64_t dropped() { return s_dropped; }
uint64_t flushes() { return s_flushes; }
uint64_t catch_ups() { return s_catch_ups; }
const std::vector<Event>& events() { return s_events; }
}  // namespace fakespu

void spu_catch_up() { ++s_catch_ups; }
int spu_output_available() { return fakespu::available(); }
uint32_t spu_output_pop(int16_t* buffer, uint32_t count) {
    std::lock_guard<std::mutex> lock(m);
    uint32_t n = 0;
    // A short ring ends the loop early, and the result tells how many frames were written.
    while (n < count && ring.size() >= 2) {
        buffer[2 * n] = ring.front();
        ring.pop_front();
        buffer[2 * n + 1] = ring.front();
        ring.pop_front();
        ++n;
    }
    return n;
}
void spu_output_drop(uint32_t n) {
    std::lock_guard<std::mutex> lock(m);
    // Counts frames really removed, so asking for more than the ring holds adds just what was
    // there. A flush does not add to this count.
    for (uint32_t i = 0; i < n && ring.size() >= 2; ++i) {
        ring.pop_front();
        ring.pop_front();
        ++s_dropped;
    }
}
void spu_output_flush() {
    std::lock_guard<std::mutex> lock(m);
    ring.clear();
    ++s_flushes;
}
void audio_trace_event(uint32_t type, int a, uint32_t b) { s_events.push_back({type, a, b}); }
void audio_trace_pcm(uint32_t, const int16_t*, int) {}
