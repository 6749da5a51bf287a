/* A card file that cannot be rewritten: creating a file there fails with the card error. */
#include "klibc.h"

int main(void) {
    _bu_init();
    mb_put(open("bu00:BASLUS-99999KTEST", O_CREAT | O_BLOCKS(1)));
    mb_put(_get_errno());
    return 0;
}
