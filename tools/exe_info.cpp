// Prints the parsed header of a PS-X EXE, or the parser's message when it is refused.
#include <cstdio>
#include <string>

#include "platform/log.h"
#include "psx/ps1_exe.h"

// Exit status is 2 for wrong usage, 1 when the parser refuses the file and 0 once the header is
// printed.
int main(int argc, char** argv) {
    platform::log_init();
    if (argc != 2) {
        std::fprintf(stderr, "usage: exe_info FILE.exe\n");
        return 2;
    }
    std::string error;
    const auto exe = Kestrivel::PS1ExeParser::parse_file(argv[1], error);
    if (!exe) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // The parser can return a header and still leave a message. It goes to stderr as a remark,
    // keeping stdout to the report alone, and the exit status stays 0.
    if (!error.empty()) std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    const auto& h = exe->header;
    std::printf("file:          %s\n", argv[1]);
    std::printf("entry PC:      0x%08X\n", h.entry_pc());
    std::printf("load address:  0x%08X\n", h.load_address());
    std::printf("text size:     %u bytes (0x%X)\n", h.text_size(), h.text_size());
    std::printf("initial GP:    0x%08X\n", h.initial_gp());
    std::printf("BSS:           0x%08X + 0x%X\n", h.bss_start(), h.bss_size());
    std::printf("stack:         0x%08X + 0x%X\n", h.stack_base(), h.stack_offset());
    return 0;
}
