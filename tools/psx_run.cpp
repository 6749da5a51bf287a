// psx-run: runs a PS-X EXE headless on the test backend, prints the scheduler's result and the
// guest's result mailbox, and exits with the scheduler's result (1 when the run stopped loudly).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "psx/guest_runner.h"
#include "psx/switches.h"

int main(int argc, char** argv) {
    platform::log_init();
    psx_switches_load();
    if (argc != 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
        fprintf(stderr, "usage: psx-run PROGRAM.EXE\n");
        return argc == 2 ? 0 : 1;
    }
    PsxRunResult r;
    std::string error;
    if (!psx_run_exe(argv[1], &r, error)) {
        platform::log_error("psx-run: %s: %s", argv[1], error.c_str());
        return 1;
    }
    printf("scheduler=%d cycles=%llu\n", r.scheduler, static_cast<unsigned long long>(r.cycles));
    printf("mailbox magic=0x%08X status=%u retval=%d count=%u\n", r.mailbox_magic, r.mailbox_status,
           static_cast<int>(r.mailbox_retval), r.mailbox_count);
    for (uint32_t i = 0; i < r.mailbox_count && i < 252; ++i) printf("result[%u]=0x%08X\n", i, r.results[i]);
    fflush(stdout);
    if (r.failed) return 1;
    return r.scheduler;
}
