// Disc validation (serial, original-content and netplay checks) and the disc choice for a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/contracts/launcher_game_info.h"
#include "psx/disc_identity.h"

struct DiscValidation {
    bool opened = false;
    bool iso_header = false;
    bool ok = false;
    std::string reason;
    std::string mismatch_sentence;
};

extern KestrivelV4::NetplayDiscExpect g_netplay_disc_expect;
extern std::string s_wrong_disc_sentence;
extern std::filesystem::path g_launcher_disc_path;
extern std::string g_session_disc_fp;
// What the game on that disc reads (the netplay content check compares it).
extern std::string g_session_disc_content_fp;
extern bool g_session_netplay_disc_ok;
// The fingerprint a lobby room compares: what the game reads when it is known, so that a different
// dump of the same size is told apart at the door instead of at the match's start.
std::string session_lobby_disc_fp();
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern bool g_lnch_netplay_available;
extern int g_lnch_can_regen;  // 1 when this program can generate and rebuild from the launcher

DiscValidation validate_disc_image(const std::filesystem::path& path, const std::string& expected);
std::string serial_for_list_judgement(const std::filesystem::path& path, const KestrivelV4::DiscIdentity& id);
bool disc_belongs_to_other_program(const std::filesystem::path& path);
KestrivelV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& path);
std::string region_label_from_serial(const std::string& serial);

std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& stored,
                                                  const std::filesystem::path& base);
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& expected);
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured, const char* disc_option, const std::string& expected);
// A disc image present whose data (a cue sheet's track file) is not.
bool disc_track_file_missing(const std::filesystem::path& disc);
// Why the start cannot find its disc (the one named, else the configured one, else disc.cfg's):
// a file that is gone, a cue sheet whose track file is gone, or none set up for a title; empty
// when the disc is there or the run boots the BIOS alone. chosen (when given) is set when a disc
// was named or set up, that is, when the sentence is about a disc that was there before.
std::string start_disc_missing(const char* disc_option, bool* chosen = nullptr);
std::string session_disc_path(const std::filesystem::path& stock);
int zq_disc_verify(const char* path, DravikLauncherCDiscVerify* record);
// Turns a raw dump into a cue sheet with its track through tools/prepare_disc.py (found from the
// program folder upwards): 1 with the image in out, else 0 with a sentence in error (when given).
int zq_prepare_disc(const char* source, char* out, size_t out_size, char* error, size_t error_size);
// The preparation script near the program, or an empty path.
std::filesystem::path prepare_disc_script();

namespace KestrivelV4 {
bool required_original_disc_matches(const std::filesystem::path& path, std::string* error);
}  // namespace KestrivelV4
