/* Memory-card calls with no card in either slot, and names the file layer refuses. */
#include "klibc.h"

static u8 pad1[34], pad2[34];

int main(void) {
    EnterCriticalSection();
    InitPAD(pad1, 34, pad2, 34);
    InitCARD(1);
    StartCARD();
    _bu_init();
    int timeout = OpenEvent(0xF0000011u, 0x0100, EvMdNOINTR, 0);
    /* A disabled event makes WaitEvent answer 0 at once, so this one is enabled before _card_info
       starts the request it reports on. */
    EnableEvent(timeout);
    ExitCriticalSection();
    mb_put(_card_info(0x10));
    /* Blocks until the 0x0100 outcome is delivered; another outcome would leave the program
       waiting here. */
    mb_put(WaitEvent(timeout));
    mb_put(_card_status(1));
    struct DIRENTRY de;
    mb_put(open("bu00:BASLUS-99999KTEST", O_CREAT | O_BLOCKS(1)));
    /* Read before the next file call can replace the code. */
    mb_put(_get_errno());
    mb_put(firstfile("bu10:*", &de) == 0);
    mb_put(open("bu01:BASLUS-99999KTEST", O_RDONLY));
    mb_put(_get_errno());
    mb_put(open("nodev:FILE", O_RDONLY));
    mb_put(_get_errno());
    mb_put(erase("bu00:BASLUS-99999KTEST"));
    return 0;
}
