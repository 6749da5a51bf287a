/* A spread of timing samples, handed to the host as min, average, max. */
#ifndef SAMPLE_SPREAD_H
#define SAMPLE_SPREAD_H
#include "guest.h"

struct spread {
    u32 min, max, sum, n;
};

static inline void take(struct spread* s, u32 v) {
    if (s->n == 0 || v < s->min) s->min = v;
    if (v > s->max) s->max = v;
    s->sum += v;
    s->n++;
}

static inline void put(const struct spread* s) {
    mb_put(s->min);
    mb_put(s->n ? s->sum / s->n : 0);
    mb_put(s->max);
}

#endif
