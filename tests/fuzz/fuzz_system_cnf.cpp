// A disc's SYSTEM.CNF is outside input: any bytes must give either a usable boot or a reason.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "psx/system_cnf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SystemCnf cnf{"PSX.EXE", "", 4, 16, 0x801FFF00u};
    const std::string why = psx_system_cnf_parse(std::string(reinterpret_cast<const char*>(data), size), &cnf);
    if (why.empty() && cnf.boot.empty()) std::abort();
    if (!why.empty() && (cnf.boot != "PSX.EXE" || cnf.tcbs != 4)) std::abort();
    return 0;
}
