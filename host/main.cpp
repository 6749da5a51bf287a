// Program entry.
#include <cstdio>
#include <cstring>

#include "platform/log.h"

int main(int argc, char** argv) {
    platform::log_init();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: kestrivel [options]\n");
            return 0;
        }
    }
    platform::log_error("no game can be started yet: the emulation core is not part of this build");
    return 1;
}
