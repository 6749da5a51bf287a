// What the trace commands share: a bounded reply text, the ring walk and the request readers for
// addresses and numbers written as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A reply built in one private buffer of a fixed size and sent as one line; ok() is false when
// the buffer could not be had.
class ReplyText {
public:
    explicit ReplyText(size_t capacity);
    ~ReplyText();
    ReplyText(const ReplyText&) = delete;
    ReplyText& operator=(const ReplyText&) = delete;
    bool ok() const { return buf_ != nullptr; }
    size_t size() const { return len_; }
    // Appends; text that does not fit is cut at the end of the buffer.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void send() const;
    const char* text() const { return buf_ ? buf_ : ""; }

private:
    char* buf_ = nullptr;
    size_t cap_ = 0, len_ = 0;
};

// Records held by a wrapping ring with `total` appended so far and `capacity` slots.
inline uint64_t ring_available(uint64_t total, uint64_t capacity) { return total < capacity ? total : capacity; }
inline uint64_t ring_oldest_seq(uint64_t total, uint64_t capacity) { return total <= capacity ? 0 : total - capacity; }
inline uint64_t ring_newest_seq(uint64_t total) { return total ? total - 1 : 0; }

// Visits the held slots of a wrapping ring whose next slot is `head`: oldest first (from slot 0
// while the ring is not full, else from the head) or newest first (head - 1 downwards). visit(slot)
// returns false to stop.
template <class Visit>
void ring_walk(uint64_t total, uint64_t capacity, uint64_t head, bool newest, Visit visit) {
    const uint64_t available = ring_available(total, capacity);
    const uint64_t start = total < capacity ? 0 : head % capacity;
    for (uint64_t i = 0; i < available; i++) {
        const uint64_t slot = newest ? (head % capacity + 2 * capacity - 1 - i) % capacity : (start + i) % capacity;
        if (!visit(slot)) return;
    }
}

// An address field: hexadecimal text with an optional 0x, masked to the physical address.
// False when the key is missing; text that is not hexadecimal reads as 0.
bool trace_get_phys(const char* line, const char* key, uint32_t* out);
// The same without the mask.
bool trace_get_hex(const char* line, const char* key, uint32_t* out);
// A number written as text in automatic base (decimal, 0x hexadecimal, leading-zero octal).
bool trace_get_auto(const char* line, const char* key, uint64_t* out);

// {"id":N,"ok":true}
void trace_reply_ok(int id);
const char* trace_flag(bool on);
// An integer request field (json_get_int) clamped into [lo, hi].
int trace_get_count(const char* line, const char* key, int fallback, int lo, int hi);
// Zeroes a ring's records; nothing for a ring that was never allocated.
template <class T>
void ring_zero(T* ring, size_t capacity) {
    if (ring) std::memset(static_cast<void*>(ring), 0, sizeof(T) * capacity);
}
