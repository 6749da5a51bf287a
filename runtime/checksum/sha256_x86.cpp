/*
 * Runs the SHA-256 block function on the x86 SHA extensions, with a cached processor check that
 * must succeed before the routine is called. The state is rearranged once on entry and restored
 * once on exit, so the cost is spread over all the blocks of a call. On other processors the check
 * says no and the routine forwards to the portable one.
 */
#include "sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sha256_blocks {

#if defined(__x86_64__) || defined(__i386__)

bool hardware_available() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // A failed query means the leaf is not supported, which counts as no extensions.
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        const bool sha = (b & (1u << 29)) != 0;
        return ssse3 && sse41 && sha;
    }();
    return available;
}

__attribute__((target("sha,sse4.1,ssse3"))) void hardware(uint32_t state[8], const uint8_t* data, size_t blocks) {
    // Reverses the bytes within each 32-bit lane, giving the big-endian words SHA-256 is defined
    // on.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The rounds instruction wants the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; blocks; --blocks, data += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i msg[4];
        // Sixteen groups of four rounds. msg is a ring of the last 16 schedule words, so slot g &
        // 3 still holds W[t-16] when it is replaced.
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                msg[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byte_swap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four words at a time.
                __m128i w = _mm_sha256msg1_epu32(msg[g & 3], msg[(g - 3) & 3]);
                // Shifting the two newest groups by one word yields W[t-7] to W[t-4].
                w = _mm_add_epi32(w, _mm_alignr_epi8(msg[(g - 1) & 3], msg[(g - 2) & 3], 4));
                msg[g & 3] = _mm_sha256msg2_epu32(w, msg[(g - 1) & 3]);
            }
            __m128i wk = _mm_add_epi32(
                msg[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * g])));
            // Each instruction does two rounds from the low two lanes of wk, so the shuffle brings
            // the upper two down. The old ABEF becomes the new CDGH, which is why the registers
            // trade roles.
            state1 = _mm_sha256rnds2_epu32(state1, state0, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, wk);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    // Undoes the entry shuffle, back to a to d and e to h in memory order.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(tmp, state1, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(state1, tmp, 8));
}

#else

bool hardware_available() { return false; }
void hardware(uint32_t state[8], const uint8_t* data, size_t blocks) { portable(state, data, blocks); }

#endif

}  // namespace sha256_blocks
