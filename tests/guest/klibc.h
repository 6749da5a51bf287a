/* The tiny C library of our kernel test programs (klibc.S): kernel calls by table and number. */
#ifndef KESTRIVEL_KLIBC_H
#define KESTRIVEL_KLIBC_H

#include "guest.h"

typedef unsigned int size_t;

/* Files. */
int open(const char* name, int mode);
int lseek(int fd, int offset, int how);
int read(int fd, void* dst, int len);
int write(int fd, const void* src, int len);
int close(int fd);
/* Forty bytes without padding, 20 of name and five words. The caller owns it; firstfile answers 0
   when nothing matches. */
struct DIRENTRY {
    char name[20];
    int attr;
    int size;
    int reserved1;
    int head;
    int reserved2;
};
struct DIRENTRY* firstfile(const char* pattern, struct DIRENTRY* de);
struct DIRENTRY* nextfile(struct DIRENTRY* de);
int rename(const char* from, const char* to);
int erase(const char* name);
int undelete(const char* name);
int _get_errno(void);
#define O_RDONLY 0x0001
#define O_WRONLY 0x0002
#define O_RDWR 0x0003
#define O_CREAT 0x0200
#define O_NOWAIT 0x8000
/* The block count sits in the upper half, clear of the flag bits: O_CREAT | O_BLOCKS(1) is
   0x10200. */
#define O_BLOCKS(n) ((n) << 16)

/* Strings, memory and conversions. */
long strtol(const char* s, char** end, int base);
int atoi(const char* s);
/* buf needs 12 words. As longjmp hands its value back unchanged, a longjmp with 0 looks like
   setjmp's first return. */
int setjmp(u32* buf);
void longjmp(u32* buf, int value);
char* strcat(char* dst, const char* src);
char* strncat(char* dst, const char* src, size_t n);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strcpy(char* dst, const char* src);
char* strncpy(char* dst, const char* src, size_t n);
size_t strlen(const char* s);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
char* strpbrk(const char* s, const char* list);
char* strtok(char* s, const char* list);
char* strstr(const char* s, const char* sub);
int toupper(int c);
void* bcopy(const void* src, void* dst, size_t n);
void* bzero(void* dst, size_t n);
void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
/* Not fit for overlapping upward moves: shifting the first 4 bytes of "0123456789" up by one
   copies forwards and leaves "0000056789". */
void* memmove(void* dst, const void* src, size_t n);
int memcmp(const void* a, const void* b, size_t n);
int rand(void);
void srand(unsigned seed);
void qsort(void* base, size_t n, size_t width, int (*cmp)(const void*, const void*));

/* Heap. */
void* malloc(size_t n);
void free(void* p);
void* calloc(size_t n, size_t size);
void* realloc(void* p, size_t n);
/* Must run before the first malloc. Running it again drops every block, so older pointers must not
   be used or freed afterwards. */
void InitHeap(void* addr, size_t size);

/* TTY. */
int ioctl(int fd, int cmd, int arg);
#define FIOCSCAN (('f' << 8) | 2)
int getchar(void);
int puts(const char* s);
int printf(const char* fmt, ...);

/* Executables, cache and system. */
struct EXEC {
    u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size, sp, fp, gp, ret, base;
};
int LoadTest(const char* name, struct EXEC* hb);
int Load(const char* name, struct EXEC* hb);
int Exec(struct EXEC* hb, int a0, int a1);
void Exit(int code);
void FlushCache(void);
u32 GetSystemInfo(int index);

/* CD-ROM. */
int _96_init(void);
int CdGetLbn(const char* name);
int CdReadSector(int count, int lba, void* dst);

/* Memory cards. */
int _bu_init(void);
int _card_info(int port);
int _card_load(int port);
int card_write_test(int port);
int _card_write(int port, int sector, const void* src);
int _card_read(int port, int sector, void* dst);
void _new_card(void);
int _card_status(int slot);
int _card_wait(int slot);
void InitCARD(int pad_enable);
int StartCARD(void);

/* Root counters, events, threads. */
int init_timer(int t, int reload, int flags);
int enable_timer_irq(int t);
void DeliverEvent(u32 cls, u32 spec);
/* A new event reacts to nothing until EnableEvent. With EvMdINTR func runs inside the delivery;
   with EvMdNOINTR func is 0 and the program asks through TestEvent or WaitEvent. */
int OpenEvent(u32 cls, u32 spec, u32 mode, void (*func)(void));
int CloseEvent(int ev);
int WaitEvent(int ev);
/* A ready answer consumes the event, so a second call gives 0 until the next delivery. */
int TestEvent(int ev);
int EnableEvent(int ev);
int DisableEvent(int ev);
void UnDeliverEvent(u32 cls, u32 spec);
/* sp is the upper end of the stack, which grows down. Leave some words above it, as
   &worker_stack[500] of 512 does, for the argument home area. */
int OpenTh(void (*pc)(void), u32 sp, u32 gp);
int CloseTh(int th);
int ChangeTh(int th);
#define EvMdINTR 0x1000
#define EvMdNOINTR 0x2000
/* These states reuse the numbers of the EvMd modes above, with other meanings. */
#define EvStWAIT 0x1000
#define EvStACTIVE 0x2000
#define EvStALREADY 0x4000

/* Pads. */
int InitPAD(void* buf1, int len1, void* buf2, int len2);
int StartPAD(void);
int StopPAD(void);
int PAD_init(u32 type, u32* dest);
u32 PAD_dr(void);
void ChangeClearPAD(int flag);

/* Interrupts and exceptions. */
struct INT_RP {
    struct INT_RP* next;
    int (*func2)(int);
    int (*func1)(void);
    u32 unused;
};
/* Adds at the head: of two elements with one prio, the one queued last runs first. */
void SysEnqIntRP(int prio, struct INT_RP* elem);
void SysDeqIntRP(int prio, struct INT_RP* elem);
int ChangeClearRCnt(int t, int flag);
void ReturnFromException(void);
u32* ResetEntryInt(void);
/* buf is laid out as setjmp's: word 0 the entry address, word 1 the stack pointer, words 3 and 4
   s0 and s1. It must stay valid until ResetEntryInt. */
void HookEntryInt(u32* buf);
u32* GetC0Table(void);
u32* GetB0Table(void);
int EnterCriticalSection(void);
/* Turns interrupts on whatever their state was before EnterCriticalSection, so pairs do not nest. */
void ExitCriticalSection(void);

#endif
