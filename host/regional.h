// Regional front end: a package of several backend programs, one per edition of the game's disc,
// listed in "regional-launch.toml" at the package root. The front end finds the edition of the
// chosen disc and lets this program go on, starts the right backend instead, or answers a probe;
// it remembers the choice in "europe-selection.toml".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrivelV4::regional {

struct Profile {
    std::string id;      // the disc's boot serial
    std::string sha256;  // of the disc's data file, 64 lowercase hexadecimal digits
    int64_t size = 0;    // of the disc's data file
    std::filesystem::path backend;
};

// Reads the catalog within four folders of this program (nothing without one); throws on a bad
// catalog or when this program is not one of its backends.
void load(const char* argv0);
// The profile whose serial, data-file size and SHA-256 match the disc, or null.
const Profile* identify(const std::string& disc, bool require_backend);
// -1: this program goes on with the start; anything else is the process exit code.
int startup(int argc, char** argv);
// 0 the disc is this backend's (remembered), 1 another backend's (pending hand-off), -1 neither.
int picked(const std::string& disc);
// Starts the profile's backend with the disc and the passed-on arguments: 0 started, 1 not.
int spawn(const Profile& profile, const std::string& disc);
// Writes the selection record; throws "Cannot save regional selection" or "Cannot commit regional selection".
void remember(const Profile& profile, const std::string& disc);
// spawn for the pending hand-off; 1 when nothing is pending or the record could not be written.
int handoff();

const std::string& selected_disc();
const std::filesystem::path& self();
const std::filesystem::path& root();
const std::vector<Profile>& profiles();
bool disc_selection_locked();

}  // namespace KestrivelV4::regional
