/* A reserved instruction with no handler of the program's own: the kernel's A(40h) ends the run,
 * and the run says why. */
#include "klibc.h"

int main(void) {
    printf("before\n");
    __asm__ volatile(".word 0xFC000000");
    printf("after\n");
    return 0;
}
