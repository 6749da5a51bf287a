/* Memory and string calls, with the console kernel's own results where they differ from C's. */
#include "klibc.h"

static int by_value(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

int main(void) {
    char buf[64];
    /* memcmp answers the difference of the bytes after the first mismatch. */
    mb_put(memcmp("abXd", "abYf", 4)); /* 'd' - 'f' */
    mb_put(memcmp("abXd", "abYd", 4)); /* 0 although they differ */
    /* strstr does not backtrack. */
    mb_put(strstr("aaab", "aab") == 0);
    const char *hay = "xxabcxx";
    mb_put(strstr(hay, "abc") == hay + 2);
    /* strpbrk answers the string itself when nothing matches. */
    const char *s = "hello";
    mb_put(strpbrk(s, "xyz") == s);
    mb_put(strpbrk(s, "l") == s + 2);
    /* strcmp on null pointers and sign-extended bytes. */
    mb_put(strcmp(0, 0));
    mb_put(strcmp(0, "a"));
    mb_put(strcmp("a", 0));
    mb_put(strcmp("\x80", "a")); /* -128 - 97 */
    mb_put(strncmp("abcd", "abce", 3));
    /* memcpy and memset answer dst; memset of nothing answers 0. */
    mb_put(memcpy(buf, "kestrivel", 10) == buf && strcmp(buf, "kestrivel") == 0);
    mb_put((u32)memset(buf, 'z', 0));
    mb_put(memset(buf, 'z', 3) == buf && buf[2] == 'z' && buf[3] == 't');
    /* bcopy takes (src, dst) and answers src. */
    mb_put(bcopy("AB", buf, 2) != 0 && buf[0] == 'A' && buf[1] == 'B');
    /* memmove copies backwards only when dst lies above src + n, and then one byte more. */
    strcpy(buf, "0123456789");
    memmove(buf + 5, buf, 3);
    mb_put(((u32)buf[5] << 24) | ((u32)buf[7] << 16) | ((u32)buf[8] << 8) | (u32)buf[9]);
    strcpy(buf, "0123456789");
    memmove(buf + 1, buf, 4); /* overlapping: copied forwards */
    mb_put(strcmp(buf, "0000056789") == 0);
    /* strncpy: no NUL when clipped, padding otherwise. */
    memset(buf, 'q', 16);
    strncpy(buf, "abc", 2);
    mb_put(buf[2] == 'q');
    strncpy(buf, "ab", 5);
    mb_put(buf[2] == 0 && buf[4] == 0 && buf[5] == 'q');
    strcpy(buf, "ab");
    mb_put(strcat(buf, "cd") == buf && strcmp(buf, "abcd") == 0);
    mb_put(strcpy(0, "x") == 0);
    /* strtok copies into the kernel's buffer; one separator skips runs, a list does not. */
    strcpy(buf, "a,,b");
    char *t1 = strtok(buf, ",");
    char *t2 = strtok(0, ",");
    mb_put(t1 != buf && strcmp(t1, "a") == 0 && strcmp(t2, "b") == 0);
    strcpy(buf, "a,,b");
    strtok(buf, ",;");
    mb_put(strlen(strtok(0, ",;")));
    /* strtol's prefixes, '-' without '+', and atoi's octal. */
    char *end = 0;
    mb_put(strtol("  -0x1F", &end, 10));
    mb_put(*end);
    mb_put(strtol("0b101", 0, 10));
    mb_put(strtol("o17", 0, 10));
    mb_put(strtol("+5", &end, 10));
    mb_put(*end); /* nothing read: end is the start */
    mb_put(atoi("017"));
    mb_put(toupper('q') + toupper(0xE1));
    srand(1);
    u32 r1 = rand();
    u32 r2 = rand();
    mb_put(r1);
    mb_put(r2);
    int v[6] = {5, -3, 9, 0, 9, 1};
    qsort(v, 6, sizeof v[0], by_value);
    mb_put((u32)v[0] << 24 | (u32)(v[1] & 0xFF) << 16 | (u32)v[4] << 8 | (u32)v[5]);
    /* setjmp/longjmp: longjmp's value comes back as it is, 0 included. */
    static u32 jb[12];
    static volatile int round;
    int got = setjmp(jb);
    if (round == 0) {
        round = 1;
        longjmp(jb, 0x77);
    } else if (round == 1) {
        mb_put(got);
        round = 2;
        longjmp(jb, 0);
    }
    mb_put(got);
    return 0;
}
