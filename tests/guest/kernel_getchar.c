/* getchar without console input waits, as on the console: "waiting" is printed once and the
 * program never goes on. */
#include "klibc.h"

int main(void) {
    int n;
    printf("waiting\n");
    for (n = 0; n < 3; ++n) printf("got %d\n", getchar());
    return 0;
}
