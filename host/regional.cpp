#include "host/regional.h"

#include "host/paths.h"

namespace KestrivelV4::regional {

namespace {
std::string s_selected_disc;
std::filesystem::path s_self;
std::vector<std::string> s_profiles;  // no regional profiles are shipped with this build
}  // namespace

int startup(int, char** argv) {
    s_self = exe_file_from_argv(argv ? argv[0] : nullptr);
    return -1;
}

const std::string& selected_disc() { return s_selected_disc; }
const std::filesystem::path& self() { return s_self; }
const std::vector<std::string>& profiles() { return s_profiles; }

}  // namespace KestrivelV4::regional
