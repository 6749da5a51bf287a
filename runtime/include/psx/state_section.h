// One field list per state section serves sizing, writing and reading: a section's byte layout is
// written down once, so its write and read sides cannot drift apart.
//
//   template <class S> void timer_fields(StateSection& io, S& t) { io.field(t.mode); io.as<uint32_t>(t.on); }
//   StateSection io = StateSection::writing(buf, cap); timer_fields(io, state); io.ok();
//
// Fields are copied as they lie in host memory (the host is little-endian, like the files). A write
// or read past the end stops the pass: `ok()` turns false and later fields are left untouched.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

class StateSection {
public:
    enum class Mode : uint8_t { Size, Write, Read };

    static StateSection sizing() { return StateSection(Mode::Size, nullptr, 0); }
    static StateSection writing(void* buffer, uint32_t capacity) {
        return StateSection(Mode::Write, static_cast<uint8_t*>(buffer), capacity);
    }
    static StateSection reading(const void* buffer, uint32_t size) {
        return StateSection(Mode::Read, static_cast<uint8_t*>(const_cast<void*>(buffer)), size);
    }

    Mode mode() const { return mode_; }
    bool is_reading() const { return mode_ == Mode::Read; }
    bool ok() const { return ok_; }
    // Bytes counted, written or consumed so far.
    uint32_t offset() const { return pos_; }
    // Reading: every byte of the section was consumed and nothing ran past its end.
    bool consumed_all() const { return ok_ && pos_ == size_; }

    void bytes(void* data, uint32_t n) {
        if (!ok_) return;
        if (mode_ != Mode::Size) {
            if (size_ - pos_ < n) {
                ok_ = false;
                return;
            }
            if (mode_ == Mode::Write) {
                std::memcpy(buf_ + pos_, data, n);
            } else {
                std::memcpy(data, buf_ + pos_, n);
            }
        }
        pos_ += n;
    }

    template <typename T>
    void field(T& v) {
        static_assert(std::is_trivially_copyable_v<T>, "state fields are plain values");
        bytes(&v, static_cast<uint32_t>(sizeof(T)));
    }

    // A value kept in the section at another width than in memory (a bool as a word, an enum as a
    // byte). Reading converts back with a plain cast.
    template <typename Stored, typename T>
    void as(T& v) {
        Stored s = static_cast<Stored>(v);
        field(s);
        if (mode_ == Mode::Read && ok_) v = static_cast<T>(s);
    }

    // A four-character tag marking a part of the section: written as it stands; on read, bytes
    // that differ stop the pass like a short buffer.
    void tag(const char (&text)[5]) {
        char got[4];
        std::memcpy(got, text, 4);
        bytes(got, 4);
        if (mode_ == Mode::Read && ok_ && std::memcmp(got, text, 4) != 0) ok_ = false;
    }

    // Reserved bytes: zeros on write, skipped on read.
    void zeros(uint32_t n) {
        if (!ok_) return;
        if (mode_ != Mode::Size && size_ - pos_ < n) {
            ok_ = false;
            return;
        }
        if (mode_ == Mode::Write) std::memset(buf_ + pos_, 0, n);
        pos_ += n;
    }

    // Reading: the bytes at `at` (from the section's start) as a T, without moving; 0 past the end.
    template <typename T>
    T peek(uint32_t at) const {
        T v{};
        if (mode_ != Mode::Size && at <= size_ && size_ - at >= sizeof(T)) std::memcpy(&v, buf_ + at, sizeof(T));
        return v;
    }

private:
    StateSection(Mode mode, uint8_t* buf, uint32_t size) : mode_(mode), buf_(buf), size_(size) {}

    Mode mode_;
    bool ok_ = true;
    uint8_t* buf_;
    uint32_t size_;
    uint32_t pos_ = 0;
};
