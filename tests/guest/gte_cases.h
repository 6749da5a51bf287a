/* The GTE command table: inputs built the same way by the guest program (gte_table.c) and by the
 * host test that computes the expected results. Values spread over all magnitudes so that sums
 * reach past 32 bits with sf = 0 and light-colour rows read IR vectors with different entries. */
#ifndef GTE_CASES_H
#define GTE_CASES_H

#define GTE_TABLE_CASES 240
#define GTE_TABLE_OUT 9 /* MAC1-3, IR1-3, SXY2, RGB0, RGB2 */
#define GTE_TABLE_DATA 18

/* The data registers a case sets: V0-V2, RGBC, IR0-IR3, SXY2, RGB0-RGB2, MAC1-MAC3. */
static const unsigned char gte_table_data_regs[GTE_TABLE_DATA] = {0, 1, 2, 3, 4, 5, 6, 8, 9,
                                                                  10, 11, 14, 20, 21, 22, 25, 26, 27};
static const unsigned char gte_table_codes[] = {0x01, 0x30, 0x12, 0x12, 0x1E, 0x20, 0x1B, 0x3F, 0x13, 0x16,
                                                0x1C, 0x14, 0x10, 0x2A, 0x29, 0x11, 0x3D, 0x3E, 0x28, 0x0C};

struct gte_table_case {
    unsigned int ctrl[31];
    unsigned int data[GTE_TABLE_DATA];
    unsigned int cmd;
};

static unsigned int gte_table_next(unsigned int* seed) {
    unsigned int x = *seed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *seed = x;
}

/* A word whose magnitude is spread: the random value shifted right by a random amount, sign kept. */
static unsigned int gte_table_value(unsigned int* seed) {
    const int v = (int)gte_table_next(seed);
    return (unsigned int)(v >> (gte_table_next(seed) & 31));
}

static void gte_table_make(int index, struct gte_table_case* c) {
    unsigned int seed = 0x9E3779B9u ^ ((unsigned int)index * 0x01000193u);
    unsigned int code, r;
    int i;
    for (i = 0; i < 31; ++i) c->ctrl[i] = gte_table_value(&seed);
    for (i = 0; i < GTE_TABLE_DATA; ++i) c->data[i] = gte_table_value(&seed);
    code = gte_table_codes[index % (int)sizeof gte_table_codes];
    r = gte_table_next(&seed);
    c->cmd = code | (r & 1u) << 19 | ((r >> 1) & 1u) << 10;
    if (code == 0x12) c->cmd |= ((r >> 2) & 0xFu) << 15 | ((r >> 6) & 3u) << 13;
}

#endif
