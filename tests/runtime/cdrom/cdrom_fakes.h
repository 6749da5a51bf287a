// The controller's neighbours as a scripted fake: a settable cycle clock, a recorder of
// interrupt raises, a switchable CD-ROM DMA transfer, a recorder of CD audio and its resets and the
// netplay CD bisect window.
#pragma once

#include <cstdint>
#include <vector>

struct CdromFake {
    struct Raise {
        uint64_t cycle;
        uint32_t line;
        uint32_t tag;
    };
    std::vector<Raise> raises;
    uint32_t dma_active = 0;
    int spu_resets = 0;
    std::vector<int16_t> pushed;  // every stereo frame handed to the sound processor
    std::vector<int> push_counts;
    struct Event {
        uint32_t type;
        int a;
        uint32_t b;
    };
    std::vector<Event> audio_events;
    int bisect = 0;
    int netplay = 0;
    std::vector<int32_t> scopes;  // save-state disc scopes set  // the netplay CD bisect window is open
};
CdromFake& cd_fake();
void cd_fake_reset();
