// The few SDL3 audio-stream calls the program uses, provided over SDL2. The stream converts
// nothing: the device is opened for exactly the requested format, channels and rate (SDL2
// converts to the hardware behind it). Kept in a namespace of its own so SDL2's own
// SDL_AudioStream never meets ours.
#pragma once

#include <cstdint>

namespace psx_sdl3 {

typedef uint32_t SDL_AudioDeviceID;
constexpr SDL_AudioDeviceID SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK = 0xFFFFFFFFu;

struct SDL_AudioSpec {
    int format;  // 0x8010: signed 16-bit little-endian
    int channels;
    int freq;
};

struct SDL_AudioStream;

// Called on the audio thread (stream lock held) when the device wants more bytes.
typedef void (*SDL_AudioStreamCallback)(void* userdata, SDL_AudioStream* stream, int additional_amount,
                                        int total_amount);

// Opens the device paused. Null on failure (the SDL2 error text is kept by SDL_GetError).
SDL_AudioStream* SDL_OpenAudioDeviceStream(SDL_AudioDeviceID device, const SDL_AudioSpec* spec,
                                           SDL_AudioStreamCallback callback, void* userdata);
SDL_AudioDeviceID SDL_GetAudioStreamDevice(SDL_AudioStream* stream);
bool SDL_PutAudioStreamData(SDL_AudioStream* stream, const void* buf, int len);
bool SDL_ClearAudioStream(SDL_AudioStream* stream);
int SDL_GetAudioStreamQueued(SDL_AudioStream* stream);
bool SDL_ResumeAudioStreamDevice(SDL_AudioStream* stream);
bool SDL_PauseAudioStreamDevice(SDL_AudioStream* stream);
bool SDL_LockAudioStream(SDL_AudioStream* stream);
bool SDL_UnlockAudioStream(SDL_AudioStream* stream);
void SDL_DestroyAudioStream(SDL_AudioStream* stream);

}  // namespace psx_sdl3
