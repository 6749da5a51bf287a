/*
 * Plays sound through an SDL2 device behind a stream interface, in one of two modes fixed at
 * opening. With a callback, SDL2's audio thread runs device_callback, which has the caller top up
 * a ring buffer and then copies from it. Without one, fifo stays null and data goes to SDL2's own
 * queue; the data calls test fifo to tell the modes apart. Both threads use the ring's head and
 * count, so they are changed under the device lock. A new stream is silent until it is resumed.
 */
#include "platform/sdl3_audio.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace psx_sdl3 {

// With a callback the device pulls: the callback fills a fixed byte queue of ours and the
// device drains it. Without one the device is in SDL2's queue mode.
struct SDL_AudioStream {
    ::SDL_AudioDeviceID device = 0;
    SDL_AudioStreamCallback callback = nullptr;
    void* userdata = nullptr;
    uint8_t* fifo = nullptr;
    int fifo_size = 0;
    int fifo_head = 0;  // oldest byte
    int fifo_used = 0;
};

namespace {

// 131072 bytes; at 4 bytes a frame that is 32 device requests of 1024 frames.
constexpr int kFifoBytes = 1 << 17;

// Needs len no larger than fifo_used. The copy splits where the ring wraps: with head 131000 and
// len 200, 72 bytes come from the end and 128 from the start, and head becomes 128.
void fifo_take(SDL_AudioStream* s, uint8_t* dst, int len) {
    const int first = std::min(len, s->fifo_size - s->fifo_head);
    std::memcpy(dst, s->fifo + s->fifo_head, static_cast<size_t>(first));
    std::memcpy(dst + first, s->fifo, static_cast<size_t>(len - first));
    s->fifo_head = (s->fifo_head + len) % s->fifo_size;
    s->fifo_used -= len;
}

void SDLCALL device_callback(void* userdata, Uint8* out, int len) {
    auto* s = static_cast<SDL_AudioStream*>(userdata);
    // The callback is told how many bytes are short and how many are wanted in all, and is
    // expected to call SDL_PutAudioStreamData. SDL2 holds the device lock here and lets the same
    // thread take it again.
    if (s->callback && s->fifo_used < len) s->callback(s->userdata, s, len - s->fifo_used, len);
    const int n = std::min(len, s->fifo_used);
    fifo_take(s, out, n);
    // Zeros fill what the callback did not supply, which is silence for signed samples.
    if (n < len) std::memset(out + n, 0, static_cast<size_t>(len - n));
}

}  // namespace

SDL_AudioStream* SDL_OpenAudioDeviceStream(SDL_AudioDeviceID device, const SDL_AudioSpec* spec,
                                           SDL_AudioStreamCallback callback, void* userdata) {
    if (!spec) return nullptr;
    auto* s = new (std::nothrow) SDL_AudioStream;
    if (!s) return nullptr;
    s->callback = callback;
    s->userdata = userdata;
    if (callback) {
        s->fifo = new (std::nothrow) uint8_t[kFifoBytes];
        if (!s->fifo) {
            delete s;
            return nullptr;
        }
        s->fifo_size = kFifoBytes;
    }
    ::SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = spec->freq;
    want.format = static_cast<SDL_AudioFormat>(spec->format);
    want.channels = static_cast<Uint8>(spec->channels);
    want.samples = 1024;
    if (callback) {
        want.callback = device_callback;
        want.userdata = s;
    }
    ::SDL_AudioSpec have;
    // Only the default playback device is ever asked for.
    (void)device;
    // No format changes are allowed, so SDL2 converts behind the device and the callback sees
    // exactly the requested layout.
    s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s->device == 0) {
        delete[] s->fifo;
        delete s;
        return nullptr;
    }
    return s;
}

SDL_AudioDeviceID SDL_GetAudioStreamDevice(SDL_AudioStream* stream) { return stream ? stream->device : 0; }

bool SDL_PutAudioStreamData(SDL_AudioStream* s, const void* buf, int len) {
    if (!s || len < 0 || (len > 0 && !buf)) return false;
    if (!s->fifo) return SDL_QueueAudio(s->device, buf, static_cast<Uint32>(len)) == 0;
    SDL_LockAudioDevice(s->device);
    // All or nothing: a block that does not fit is refused whole, so samples are never cut in the
    // middle.
    bool ok = len <= s->fifo_size - s->fifo_used;
    if (ok) {
        // First free byte, wrapped: head 131000 with 100 used gives 28.
        const int tail = (s->fifo_head + s->fifo_used) % s->fifo_size;
        const int first = std::min(len, s->fifo_size - tail);
        std::memcpy(s->fifo + tail, buf, static_cast<size_t>(first));
        std::memcpy(s->fifo, static_cast<const uint8_t*>(buf) + first, static_cast<size_t>(len - first));
        s->fifo_used += len;
    }
    SDL_UnlockAudioDevice(s->device);
    return ok;
}

bool SDL_ClearAudioStream(SDL_AudioStream* s) {
    if (!s) return false;
    if (!s->fifo) {
        SDL_ClearQueuedAudio(s->device);
        return true;
    }
    SDL_LockAudioDevice(s->device);
    s->fifo_head = 0;
    s->fifo_used = 0;
    SDL_UnlockAudioDevice(s->device);
    return true;
}

int SDL_GetAudioStreamQueued(SDL_AudioStream* s) {
    if (!s) return -1;
    if (!s->fifo) return static_cast<int>(SDL_GetQueuedAudioSize(s->device));
    SDL_LockAudioDevice(s->device);
    const int used = s->fifo_used;
    SDL_UnlockAudioDevice(s->device);
    return used;
}

bool SDL_ResumeAudioStreamDevice(SDL_AudioStream* s) {
    if (!s) return false;
    SDL_PauseAudioDevice(s->device, 0);
    return true;
}

bool SDL_PauseAudioStreamDevice(SDL_AudioStream* s) {
    if (!s) return false;
    SDL_PauseAudioDevice(s->device, 1);
    return true;
}

bool SDL_LockAudioStream(SDL_AudioStream* s) {
    if (!s) return false;
    SDL_LockAudioDevice(s->device);
    return true;
}

bool SDL_UnlockAudioStream(SDL_AudioStream* s) {
    if (!s) return false;
    SDL_UnlockAudioDevice(s->device);
    return true;
}

void SDL_DestroyAudioStream(SDL_AudioStream* s) {
    if (!s) return;
    // Closing waits for a running callback, so the queue can go afterwards.
    SDL_CloseAudioDevice(s->device);
    delete[] s->fifo;
    delete s;
}

}  // namespace psx_sdl3
