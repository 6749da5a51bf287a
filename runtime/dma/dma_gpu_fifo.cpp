// The GPU's 16-word FIFO as a block DMA from RAM fills it with an image on the console's timing.
// The channel moves a word every 17/16 cycles without waiting for the GPU (sync mode 0, and inside
// a block of sync mode 1); while the scanout starves the GPU it writes a pixel a GPU clock, so a
// long enough burst fills the FIFO and the words that find it full are lost. The image then never
// completes: the GPU waits for its last words and GPUSTAT bit 26 stays 0 until GP1(01h).
#include "dma_internal.h"
#include "psx/gpu.h"

namespace dma {

DmaGpuFifo g_gpu_fifo;

namespace {

// The level's unit: a pixel is 16 x 33,868,800 of them, so that a sixteenth of a CPU cycle drains
// gpu_clock_hz() units, a pixel a GPU clock.
constexpr uint64_t kPixel = 16ull * 33868800ull;
constexpr uint64_t kWord = 2 * kPixel;
constexpr uint64_t kDepth = 16 * kWord;

// When word `i` of the block reaches the GPU, in sixteenths of a cycle after its first: chopping
// leaves the bus to the CPU for the CPU window and 6 cycles between two DMA windows.
uint64_t word_time(uint32_t i, uint32_t chcr) {
    if (!chopped_burst(chcr)) return uint64_t{i} * 17;
    const uint32_t window = 1u << ((chcr >> 16) & 7);
    const uint32_t cpu = 1u << ((chcr >> 20) & 7);
    return uint64_t{i / window} * (uint64_t{window} * 17 + 16 * (cpu + kDmaChopCpuExtra)) + uint64_t{i % window} * 17;
}

}  // namespace

void gpu_fifo_start() {
    g_gpu_fifo = DmaGpuFifo{};
    g_gpu_fifo.starved = g_console && gpu_scanout_starves_uploads() ? 1 : 0;
}

bool gpu_fifo_keeps_word() {
    DmaGpuFifo& f = g_gpu_fifo;
    if (!f.starved) return true;
    const uint32_t i = g_state.gpu_block.words - g_state.gpu_block.remaining;
    const uint32_t chcr = g_state.channels[2][CHCR];
    const uint32_t bs = g_state.channels[2][BCR] & 0xFFFF;
    // Sync mode 1 starts a block when the GPU asks for one, its FIFO empty; a command's words are
    // not an image's, and the GPU takes them at its own pace.
    const bool image = gpu_takes_image_words() != 0;
    if (!image || (((chcr >> 9) & 3) == 1 && bs && i % bs == 0)) {
        f.level = 0;
    } else {
        const uint64_t drained = (word_time(i, chcr) - word_time(f.index, chcr)) * gpu_clock_hz();
        f.level = f.level > drained ? f.level - drained : 0;
    }
    f.index = i;
    if (!image) return true;
    if (f.level + kWord > kDepth) return false;
    f.level += kWord;
    return true;
}

}  // namespace dma
