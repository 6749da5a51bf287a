// The SDL wrapper around the process's one audio stream.
#include <cstring>

#include "host/audio/audio_out.h"

using namespace psx_sdl3;

namespace {

// Doubles as the open flag: the wrappers that take a device id ignore it and work on this stream.
SDL_AudioStream* s_audio_stream = nullptr;
void (*s_audio_callback)(void*, uint8_t*, int) = nullptr;
void* s_audio_userdata = nullptr;

}  // namespace

// SDL calls this with the stream locked and the number of bytes it needs now. The request is
// served in pieces that fit the stack buffer: 20000 bytes become 16384 and then 3616. A failed put
// ends the loop, as retrying could spin on the audio thread.
void psx_sdl3_audio_feed(void*, SDL_AudioStream* stream, int additional, int) {
    uint8_t piece[16384];
    while (additional > 0 && s_audio_callback) {
        const int n = additional < static_cast<int>(sizeof(piece)) ? additional : static_cast<int>(sizeof(piece));
        s_audio_callback(s_audio_userdata, piece, n);
        if (!SDL_PutAudioStreamData(stream, piece, n)) break;
        additional -= n;
    }
}

// Returns 0 on failure or when a stream is already open. Without a callback no feed is installed
// and the caller must queue data itself. SDL opens the device paused, so sound needs a resume
// afterwards.
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have) {
    if (!want || s_audio_stream) return 0;
    // Stored before the open so that the feed finds its callback from its first call.
    s_audio_callback = want->callback;
    s_audio_userdata = want->userdata;
    SDL_AudioSpec spec{want->format, want->channels, want->freq};
    s_audio_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec,
                                               want->callback ? psx_sdl3_audio_feed : nullptr, nullptr);
    if (!s_audio_stream) {
        s_audio_callback = nullptr;
        s_audio_userdata = nullptr;
        return 0;
    }
    if (have) {
        std::memset(static_cast<void*>(have), 0, sizeof(*have));
        // Reports the requested format, not the hardware's, because the SDL stream converts
        // between the two.
        have->freq = want->freq;
        have->format = want->format;
        have->channels = want->channels;
        have->samples = want->samples;
    }
    return SDL_GetAudioStreamDevice(s_audio_stream);
}

int psx_sdl_audio_resume(uint32_t) {
    if (!s_audio_stream) return -1;
    return SDL_ResumeAudioStreamDevice(s_audio_stream) ? 0 : -1;
}

void psx_sdl_audio_set_paused(uint32_t, int paused) {
    if (!s_audio_stream) return;
    if (paused)
        SDL_PauseAudioStreamDevice(s_audio_stream);
    else
        SDL_ResumeAudioStreamDevice(s_audio_stream);
}

void psx_sdl_audio_close(uint32_t) {
    // Destroying the stream also closes the device SDL opened with it. The callback is cleared
    // afterwards, once no feed can be using it.
    SDL_DestroyAudioStream(s_audio_stream);
    s_audio_stream = nullptr;
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear() {
    if (s_audio_stream) SDL_ClearAudioStream(s_audio_stream);
}

uint32_t psx_sdl_audio_queued_size() {
    if (!s_audio_stream) return 0;
    const int q = SDL_GetAudioStreamQueued(s_audio_stream);
    // SDL reports an error as -1, which as unsigned would look like a huge queue; it becomes 0.
    return q < 0 ? 0u : static_cast<uint32_t>(q);
}

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
    if (!s_audio_stream) return -1;
    return SDL_PutAudioStreamData(s_audio_stream, data, static_cast<int>(bytes)) ? 0 : -1;
}

// Holds off the feed function, and with it the bridge pull, until the matching unlock. Keep the
// locked section short, because the audio thread waits for it.
void psx_sdl_audio_lock(uint32_t) {
    if (s_audio_stream) SDL_LockAudioStream(s_audio_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_audio_stream) SDL_UnlockAudioStream(s_audio_stream);
}
