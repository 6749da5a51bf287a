/* The GTE command table (gte_cases.h) run through the console's COP2 path, with two fixed cases
 * of known console results and a command with an unassigned function code. The mailbox holds
 * the fixed results and the address of the table's results; each table entry holds MAC1-3, IR1-3,
 * SXY2, RGB0 and RGB2 after its command. */
#include "gte_cases.h"
#include "gte_guest.h"

static u32 table_out[GTE_TABLE_CASES * GTE_TABLE_OUT];

static void set_ctrl(int reg, u32 v) {
    switch (reg) {
#define C(n) case n: CTC2(v, n); break;
        C(0) C(1) C(2) C(3) C(4) C(5) C(6) C(7) C(8) C(9) C(10) C(11) C(12) C(13) C(14) C(15)
        C(16) C(17) C(18) C(19) C(20) C(21) C(22) C(23) C(24) C(25) C(26) C(27) C(28) C(29) C(30)
#undef C
    }
}

static void set_data(int reg, u32 v) {
    switch (reg) {
#define D(n) case n: MTC2(v, n); break;
        D(0) D(1) D(2) D(3) D(4) D(5) D(6) D(8) D(9) D(10) D(11) D(14) D(20) D(21) D(22) D(25) D(26) D(27)
#undef D
    }
}

/* The command words are data: each case gets its own COP2 instruction in RAM, all written before
 * the first one runs, so no cached instruction is ever stale. */
static u32 table_code[GTE_TABLE_CASES][4];

static void run_code(u32* code) { __asm__ volatile("jalr %0\n\tnop" : : "r"(code) : "ra", "memory"); }

static void clear_ctrl(void) {
    int i;
    for (i = 0; i < 31; ++i) set_ctrl(i, 0);
}

static void put_results(u32* out) {
    out[0] = MFC2(25);
    out[1] = MFC2(26);
    out[2] = MFC2(27);
    out[3] = MFC2(9);
    out[4] = MFC2(10);
    out[5] = MFC2(11);
    out[6] = MFC2(14);
    out[7] = MFC2(20);
    out[8] = MFC2(22);
}

int main(void) {
    u32 fixed[GTE_TABLE_OUT];
    int i, k;
    GTE_ENABLE();

    /* RTPS, sf = 0: the Y row sums to -1961917290344, whose low 32 bits 0x349DE898 are positive. */
    clear_ctrl();
    CTC2(1, 2);           /* RT22 */
    CTC2(0xE37349DE, 6);  /* TRY = -478983714 */
    CTC2(1000, 7);        /* TRZ */
    CTC2(1000, 26);       /* H */
    MTC2(2200 << 16, 0);
    MTC2(0, 1);
    COP2(0x00000001);
    put_results(fixed);
    mb_put(fixed[1]); /* MAC2 0x349DE898 */
    mb_put(fixed[4]); /* IR2 0x7FFF */
    mb_put(fixed[6]); /* SXY2: SY 0x3FF */

    /* NCS, sf = 1: IR = (2016, 2016, 2016) after the light matrix; every light-colour row takes a
     * quarter of IR1 and of IR2, so all three rows give 1008. */
    clear_ctrl();
    CTC2(0x1000, 8);  /* L11 */
    CTC2(0x1000, 10); /* L22 */
    CTC2(0x1000, 12); /* L33 */
    CTC2(0x04000400, 16); /* LR1 LR2 */
    CTC2(0x04000000, 17); /* LR3 = 0, LG1 */
    CTC2(0x00000400, 18); /* LG2, LG3 = 0 */
    CTC2(0x04000400, 19); /* LB1 LB2 */
    CTC2(0, 20);          /* LB3 */
    MTC2(2016 | 2016 << 16, 0);
    MTC2(2016, 1);
    MTC2(0x20000000, 6);
    COP2(0x0008001E);
    put_results(fixed);
    mb_put(fixed[3]); /* IR1-3 1008 */
    mb_put(fixed[4]);
    mb_put(fixed[5]);
    mb_put(fixed[8]); /* RGB2 0x203F3F3F */

    /* An unassigned function code: nothing changes, the program goes on. */
    MTC2(0x1234, 9);
    MTC2(0x55AA, 25);
    __asm__ volatile("nop\n\tnop\n\t.word 0x4BE00000\n\tnop\n\tnop");
    mb_put(MFC2(9));  /* 0x1234 */
    mb_put(MFC2(25)); /* 0x55AA */
    mb_put(CFC2(31)); /* FLAG of the NCS before */

    for (i = 0; i < GTE_TABLE_CASES; ++i) {
        struct gte_table_case c;
        gte_table_make(i, &c);
        table_code[i][0] = 0x4A000000u | c.cmd;
        table_code[i][1] = 0;
        table_code[i][2] = 0x03E00008u; /* jr ra */
        table_code[i][3] = 0;
    }
    for (i = 0; i < GTE_TABLE_CASES; ++i) {
        struct gte_table_case c;
        gte_table_make(i, &c);
        for (k = 0; k < 31; ++k) set_ctrl(k, c.ctrl[k]);
        for (k = 0; k < GTE_TABLE_DATA; ++k) set_data(gte_table_data_regs[k], c.data[k]);
        run_code(table_code[i]);
        put_results(&table_out[i * GTE_TABLE_OUT]);
    }
    mb_put((u32)table_out);
    return 0;
}
