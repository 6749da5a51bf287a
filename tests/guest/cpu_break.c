/* BREAK 0x123 with no guest vector: the run must end in a crash report. */
#include "guest.h"

int main(void) {
    __asm__ volatile(".word 0x000048CD");
    return 0;
}
