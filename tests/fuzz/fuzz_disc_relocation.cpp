// The disc-roster relocation file of a resumed recording, read against a fixed two-disc roster.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "host/disc_relocation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_input_file(data, size);
    if (path.empty()) return 0;
    static const std::vector<std::filesystem::path> roster = {"/rec/one.cue", "/rec/two.cue"};
    std::vector<std::filesystem::path> out;
    psx_tas_disc_relocation::load(
        path, std::string(64, 'a'), std::string(64, 'b'), roster, "/discs/one.cue",
        [](const std::filesystem::path& p) { return std::string(64, p.filename() == "one.cue" ? '1' : '2'); }, &out);
    return 0;
}
