// Regional front end: hands a start to another region's program when one is set up.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace KestrivelV4::regional {
// -1: this program goes on with the start; anything else is the process exit code.
int startup(int argc, char** argv);
const std::string& selected_disc();
const std::filesystem::path& self();
const std::vector<std::string>& profiles();
}  // namespace KestrivelV4::regional
