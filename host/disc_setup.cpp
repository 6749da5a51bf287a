/*
 * Decides whether a disc image may run, chooses the image for a run and fills in the launcher's
 * verdict on a picked disc. For a run, a path is first resolved to the file that is mounted, then
 * validate_disc_for_launch checks image refusal and original content before the serial check of
 * validate_disc_image. The launcher route, zq_disc_verify, uses the same serial rules but also
 * weighs CRC and netplay, and leaves the disc's fingerprints in session globals for the lobby. The
 * roster, serial and program lists must be filled before these calls, since they decide which
 * serial is expected.
 */
#include "host/disc_setup.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/disc_roster.h"
#include "host/paths.h"
#include "host/regional.h"
#include "host/start_refusal.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "launcher/launcher_services.h"
#include "mods/runtime/disc_content.h"
#include "mods/runtime/mod_runtime.h"
#include "netplay/bridge/np_callbacks.h"
#include "platform/log.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "psx/debug_hooks.h"
#include "psx/checksum.h"
#include "psx/disc_path.h"
#include "psx/iso_reader.h"
#include "psx/sha256_file.h"

namespace fs = std::filesystem;
using KestrivelV4::DiscIdentity;

KestrivelV4::NetplayDiscExpect g_netplay_disc_expect;
// Cleared at the start of validate_disc_for_launch and set there only for a serial mismatch, so an
// empty sentence after a refusal means another cause.
std::string s_wrong_disc_sentence;
fs::path g_launcher_disc_path;
std::string g_session_disc_fp;
std::string g_session_disc_content_fp;
// True only when netplay is available, the disc passed its netplay check with a non-empty TOC
// fingerprint, and the original-content check passed too.
bool g_session_netplay_disc_ok = false;
std::string g_lnch_expected_serial;
// Has a meaning only while g_lnch_has_crc is true.
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
bool g_lnch_netplay_available = false;
int g_lnch_can_regen = 0;

std::string session_lobby_disc_fp() {
    return g_session_disc_content_fp.empty() ? g_session_disc_fp : g_session_disc_content_fp;
}

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Identification by serial alone: no CRC and no netplay expectation go in, unlike the call in
// zq_disc_verify.
DiscIdentity identify(const fs::path& path, const std::string& expected) {
    return KestrivelV4::identify_disc(path, expected, 0, false, false, nullptr);
}

bool in_roster(const fs::path& path) { return KestrivelV4::disc_roster_index(g_disc_metadata_roster, path) >= 0; }

// The serial list can judge a disc outside the roster only when it names every roster disc.
bool list_judgement_applies(const DiscIdentity& id, const fs::path& path) {
    // A disc already compared with one expected serial, or found in the roster, is not judged a
    // second time by the list.
    if (!id.image_opened || !id.iso_found || id.expected_serial_given || in_roster(path)) return false;
    // With three roster discs and two serials, an unknown disc could be the third one, so the list
    // could not prove it wrong.
    if (g_disc_serials.empty() || g_disc_serials.size() < g_disc_metadata_roster.size()) return false;
    return std::none_of(g_disc_serials.begin(), g_disc_serials.end(), [](const std::string& s) { return s.empty(); });
}

// 0 none, 1 listed, 2 unlisted.
int list_verdict(const fs::path& path, const DiscIdentity& id, std::string* list_serial) {
    if (!list_judgement_applies(id, path)) return 0;
    const std::string serial = serial_for_list_judgement(path, id);
    if (list_serial) *list_serial = serial;
    // Neither a boot serial nor a match with a listed serial was found; that counts as unlisted,
    // not as undecided.
    if (serial.empty()) return 2;
    const std::string key = KestrivelV4::disc_roster_serial_key(serial);
    // Comparing keys instead of raw text lets SLUS_012.34 match SLUS-01234.
    for (const std::string& s : g_disc_serials)
        if (KestrivelV4::disc_roster_serial_key(s) == key) return 1;
    return 2;
}

bool player_at_screen() { return s_start_interactive && !g_headless; }

void copy_text(char* dst, size_t size, const std::string& src) { std::snprintf(dst, size, "%s", src.c_str()); }

}  // namespace

DiscValidation validate_disc_image(const fs::path& path, const std::string& expected) {
    const std::string e = KestrivelV4::disc_roster_expected_serial(g_disc_metadata_roster, g_disc_serials,
                                                                   g_program_discs, path, expected);
    const DiscIdentity id = identify(path, e);
    DiscValidation v;
    v.opened = id.image_opened;
    v.iso_header = id.iso_found;
    const int verdict = e.empty() ? list_verdict(path, id, nullptr) : 0;
    // Without a single expected serial only the unlisted verdict fails the disc. An undecided
    // verdict passes, also for an image that did not open, so callers have to look at opened and
    // iso_header as well as ok.
    v.ok = e.empty() ? verdict != 2 : id.serial_matches;
    v.reason = id.error;
    // The mismatch sentence is written only for a readable disc with the wrong serial;
    // validate_disc_for_launch takes a non-empty sentence as its sign to refuse.
    if (v.opened && v.iso_header && !v.ok) {
        if (v.reason.empty() && !e.empty())
            v.reason = "The disc header is readable, but it does not contain the expected game ID " + upper(e) +
                       " in the early disc metadata.";
        const std::string needed =
            KestrivelV4::disc_roster_serial_list(e.empty() ? g_disc_serials : std::vector<std::string>{upper(e)});
        v.mismatch_sentence = id.boot_serial.empty()
                                  ? "No serial was found on this disc. This build needs " + needed + "."
                                  : "This disc is " + id.boot_serial + ". This build needs " + needed + ".";
    }
    return v;
}

// Gives the boot serial when there is one. Otherwise, for a disc the list may judge, it identifies
// the image again with each listed serial as the expected one and returns the first that matches,
// so the cost grows with the list.
std::string serial_for_list_judgement(const fs::path& path, const DiscIdentity& id) {
    if (!id.boot_serial.empty() || id.expected_serial_given || !id.image_opened || !id.iso_found ||
        g_disc_serials.empty() || in_roster(path))
        return id.boot_serial;
    for (const std::string& s : g_disc_serials) {
        if (s.empty()) continue;
        if (identify(path, s).serial_matches) return upper(s);
    }
    return {};
}

bool disc_belongs_to_other_program(const fs::path& path) {
    if (g_program_discs.empty() || path.empty()) return false;
    auto is_program = [](int32_t pos) {
        return std::find(g_program_discs.begin(), g_program_discs.end(), pos) != g_program_discs.end();
    };
    const int32_t i = KestrivelV4::disc_roster_index(g_disc_metadata_roster, path);
    // A roster disc is decided by its position, without opening the image: with g_program_discs
    // {1, 2}, index 2 is position 3 and belongs to another program.
    if (i >= 0) return !is_program(i + 1);
    // Outside the roster, the image is tried against each serial that is not this program's. A
    // disc that cannot be read or matches none of them is not counted as another program's.
    for (size_t p = 0; p < g_disc_serials.size(); ++p) {
        if (g_disc_serials[p].empty() || is_program(int32_t(p) + 1)) continue;
        const DiscIdentity id = identify(path, g_disc_serials[p]);
        if (id.image_opened && id.iso_found && id.serial_matches) return true;
    }
    return false;
}

KestrivelV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path& path) {
    // The override goes into a copy, so one disc's fingerprint does not stay behind in the shared
    // expectation. A missing or empty entry keeps the common fingerprint.
    KestrivelV4::NetplayDiscExpect e = g_netplay_disc_expect;
    if (g_disc_netplay_fps.empty()) return e;
    const int32_t i = KestrivelV4::disc_roster_index(g_disc_metadata_roster, path);
    if (i >= 0 && size_t(i) < g_disc_netplay_fps.size() && !g_disc_netplay_fps[size_t(i)].empty())
        e.required_disc_fp = g_disc_netplay_fps[size_t(i)];
    return e;
}

std::string region_label_from_serial(const std::string& serial) {
    // Two characters or fewer cannot hold even the three-letter prefix tested below. SLES-01234
    // gives "(Europe)", and an unlisted prefix gives an empty label.
    if (serial.size() <= 2) return {};
    const std::string u = upper(serial);
    const std::string p4 = u.substr(0, 4);
    if (p4 == "SCUS" || p4 == "SLUS" || u.compare(0, 3, "LSP") == 0) return "(USA)";
    if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
    if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
    return {};
}

namespace KestrivelV4 {

bool required_original_disc_matches(const fs::path& path, std::string* error) {
    return required_disc_content_matches(path, required_disc_sha256(), error, required_disc_fps());
}

}  // namespace KestrivelV4

// Keeps only the path to mount; a caller that needs the resolver's note has to call
// resolve_disc_path itself, as resolve_disc_for_runtime does for a named disc.
fs::path normalize_disc_path_for_launch(const fs::path& path) {
    return KestrivelV4::resolve_disc_path(path).mount_path;
}

fs::path resolve_persisted_disc_path(const fs::path& stored, const fs::path& base) {
    // An empty result is what the callers read as no usable stored disc.
    if (stored.empty()) return {};
    return normalize_disc_path_for_launch(KestrivelV4::host_resolve(base, stored));
}

bool validate_disc_for_launch(const fs::path& path, const std::string& expected) {
    s_wrong_disc_sentence.clear();
    // This refusal and the content refusal below go to the log only and leave
    // s_wrong_disc_sentence empty; a serial mismatch also leaves a message for the player.
    if (const std::string why = KestrivelV4::disc_image_refusal(path); !why.empty()) {
        platform::log_error("disc image refused: %s", why.c_str());
        return false;
    }
    std::string error;
    if (!KestrivelV4::required_original_disc_matches(path, &error)) {
        platform::log_error("%s", error.c_str());
        return false;
    }
    const DiscValidation v = validate_disc_image(path, expected);
    if (!v.opened) {
        const std::string text = v.reason + "\n\nSelected path:\n" + path.string();
        launcher_warning("Disc Image Not Found", text.c_str());
        return false;
    }
    if (!v.mismatch_sentence.empty()) {
        s_wrong_disc_sentence = v.mismatch_sentence;
        // The number rises with each refusal, so two refusals with the same text can still be told
        // apart. The message is stored even when no box is shown.
        ++s_player_message_seq;
        s_player_message_title = "Disc verification failed";
        s_player_message_text = v.mismatch_sentence;
        platform::log_raw("Disc verification failed: %s\n", v.mismatch_sentence.c_str());
        if (player_at_screen())
            platform::message_box_show(SDL_MESSAGEBOX_WARNING, "Disc verification failed", v.mismatch_sentence.c_str());
        return false;
    }
    // No mismatch sentence is written without an ISO header, so such an image gets this far. It is
    // accepted with a warning, even when v.ok is false.
    if (!v.iso_header) {
        const std::string text =
            v.reason + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
        launcher_warning("Disc Image Warning", text.c_str());
    }
    return true;
}

// Tries the named option, the configured path, disc.cfg and then the picker. A named disc is
// final: if it is refused, the result is empty and no other source is tried.
fs::path resolve_disc_for_runtime(const fs::path& configured, const char* disc_option, const std::string& expected) {
    std::error_code ec;
    if (disc_option && *disc_option) {
        // Mounting another file than the one named (a cue sheet's only usable track, or the sheet
        // that owns a track) is said, not done silently.
        const KestrivelV4::DiscPathResolution r = KestrivelV4::resolve_disc_path(disc_option);
        if ((r.cue_fallback || r.bin_replaced_by_cue) && !r.note.empty()) platform::log_notice("%s", r.note.c_str());
        const fs::path image = r.mount_path;
        return validate_disc_for_launch(image, expected) ? image : fs::path();
    }
    if (!configured.empty()) {
        // A relative path that is not found stays as written, and the exists test below then
        // decides.
        fs::path p = configured;
        if (!KestrivelV4::host_path_is_absolute(p))
            if (fs::path found = resolve_existing_runtime_path(p.c_str()); !found.empty()) p = found;
        const fs::path image = normalize_disc_path_for_launch(p);
        // An absent or refused configured disc is no failure of the call; the search goes on with
        // disc.cfg.
        if (fs::exists(image, ec) && validate_disc_for_launch(image, expected)) return image;
    }
    if (fs::path stored = read_cached_path("disc.cfg"); !stored.empty()) {
        const fs::path image = resolve_persisted_disc_path(stored, run_folders().data);
        // The other-program test stands before validation, so such a disc is passed over without
        // the messages that a refusal would raise.
        if (!image.empty() && fs::exists(image, ec) && !disc_belongs_to_other_program(image) &&
            validate_disc_for_launch(image, expected))
            return image;
    }
    const std::string title = "Select " + s_picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // The description and the pattern list are divided by a zero byte, so this has to stay a
    // character array; a copy made as a C string would stop after the description.
    static const char kFilter[] =
        "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0*.cue;*.bin;*.img;*.iso;*.car;*.chd\0\0";
    // A refused pick opens the picker again; the loop ends with an accepted image or when nothing
    // is picked. The pick is stored only after validation, so a refused file does not replace the
    // path in disc.cfg.
    for (;;) {
        fs::path picked;
        if (!pick_runtime_file(title.c_str(), kFilter, picked, "--disc")) return {};
        const fs::path image = normalize_disc_path_for_launch(picked);
        if (validate_disc_for_launch(image, expected)) {
            write_cached_path("disc.cfg", image);
            return image;
        }
    }
}

bool disc_track_file_missing(const fs::path& disc) {
    const KestrivelV4::DiscPathResolution r = KestrivelV4::resolve_disc_path(disc);
    std::error_code ec;
    // A cue sheet that resolves to no track of its own reads from itself.
    auto is_cue = [](const fs::path& p) {
        std::string ext = p.extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        return ext == ".cue";
    };
    return r.data_path.empty() || !fs::exists(r.data_path, ec) || (is_cue(disc) && is_cue(r.data_path));
}

namespace {

// Empty when the image and the track file it mounts are there.
std::string disc_file_missing(const fs::path& disc) {
    std::error_code ec;
    if (!fs::exists(disc, ec)) return "The disc image is not where it was:\n" + disc.string();
    if (!disc_track_file_missing(disc)) return {};
    std::string text = "The disc image's track file is missing, so the disc cannot be read:\n" + disc.string();
    const KestrivelV4::DiscPathResolution r = KestrivelV4::resolve_disc_path(disc);
    if (!r.note.empty()) text += "\n\n" + r.note;
    return text;
}

}  // namespace

std::string start_disc_missing(const char* disc_option, bool* chosen) {
    // Holds for a named, configured or stored disc; only an empty list below turns it off.
    if (chosen) *chosen = true;
    if (disc_option && *disc_option) return disc_file_missing(disc_option);
    // Collected in the order in which resolve_disc_for_runtime tries them, the configured disc
    // before the stored one.
    std::vector<fs::path> named;
    if (!g_run.configured_disc.empty()) {
        fs::path p = g_run.configured_disc;
        if (!KestrivelV4::host_path_is_absolute(p))
            if (fs::path found = resolve_existing_runtime_path(p.c_str()); !found.empty()) p = found;
        named.push_back(p);
    }
    if (fs::path stored = read_cached_path("disc.cfg"); !stored.empty())
        named.push_back(resolve_persisted_disc_path(stored, run_folders().data));
    if (named.empty()) {
        if (chosen) *chosen = false;
        return g_run.has_config ? "No disc image is set up for " + s_picker_game_name + " yet." : std::string();
    }
    // The first one there is the one the run mounts.
    for (const fs::path& p : named)
        if (!p.empty() && disc_file_missing(p).empty()) return {};
    // None of the candidates is usable, so the report is about the first: the configured disc when
    // there is one, else the stored one.
    return disc_file_missing(named.front());
}

// Mods cannot supply a derived disc in this build, so the stock image is mounted.
std::string session_disc_path(const fs::path& stock) {
    const fs::path derived = KestrivelV4::mod_runtime_effective_disc_path();
    if (derived.empty()) return stock.string();
    platform::log_raw_stdout("kestrivel: stock disc remains %s; mounting private mod cache %s\n", stock.c_str(),
                             derived.c_str());
    return derived.string();
}

// Returns 0 only when there is no path or no record to fill. A refused disc also returns 1, and
// the outcome is in verdict: 1 ok, 2 warning, 3 refused.
int zq_disc_verify(const char* path, DravikLauncherCDiscVerify* r) {
    if (!path || !*path || !r) return 0;
    g_launcher_disc_path = path;
    // Fields left at zero read as not judged or as empty text, which the early returns below
    // depend on.
    std::memset(r, 0, sizeof *r);
    // Until the game runs, a disc of another regional build is handed to that build.
    const bool started = g_debug_hooks.fntrace_is_game_started && g_debug_hooks.fntrace_is_game_started();
    if (!started) {
        // A result of 1 accepts the disc for the other build and any other non-zero result refuses
        // it. Both return before the disc is identified here.
        const int regional = KestrivelV4::regional::picked(path);
        if (regional == 1) {
            r->verdict = 1;
            r->regional = 1;
            return 1;
        }
        if (regional != 0) {
            r->verdict = 3;
            return 1;
        }
    }
    const fs::path p(path);
    const std::string e = KestrivelV4::disc_roster_expected_serial(g_disc_metadata_roster, g_disc_serials,
                                                                   g_program_discs, p, g_lnch_expected_serial);
    const KestrivelV4::NetplayDiscExpect expect = netplay_expect_for_disc(p);
    const DiscIdentity id = KestrivelV4::identify_disc(p, e, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc,
                                                       g_lnch_netplay_available ? &expect : nullptr);
    std::string serial = id.boot_serial.empty() ? e : id.boot_serial;
    copy_text(r->region, sizeof r->region, region_label_from_serial(id.boot_serial));
    r->iso_header = id.iso_found;
    std::string expected_text;
    int verdict_list = 0;
    if (!e.empty()) {
        // On a mismatch the disc's own serial is shown, even if blank; otherwise the expected
        // serial would look like one the disc carries.
        if (!id.serial_matches) serial = id.boot_serial;
        if (id.image_opened && id.iso_found) {
            r->serial_check = id.serial_matches ? 1 : 2;
            expected_text = e;
        }
    } else {
        std::string list_serial;
        verdict_list = list_verdict(p, id, &list_serial);
        // The list verdicts 1 and 2 are the same values that serial_check gets from a single
        // expected serial; 0 leaves the field as not judged.
        if (verdict_list) {
            r->serial_check = verdict_list;
            if (verdict_list == 1 && id.boot_serial.empty()) serial = list_serial;
            expected_text = KestrivelV4::disc_roster_serial_list(g_disc_serials);
        }
    }
    copy_text(r->serial, sizeof r->serial, serial);
    copy_text(r->expected, sizeof r->expected, expected_text);
    if (g_lnch_netplay_available) {
        r->tracks = id.track_count;
        r->netplay_disc = id.netplay_ok;
        copy_text(r->fingerprint, sizeof r->fingerprint, id.toc_fingerprint);
        copy_text(r->note, sizeof r->note, id.netplay_message);
        // Both fingerprints are kept even when the netplay check fails; g_session_netplay_disc_ok
        // tells whether the disc passed.
        g_session_disc_fp = id.toc_fingerprint;
        g_session_disc_content_fp = id.content_fingerprint;
        g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
    } else {
        // No netplay check took place, so the record reports no netplay fault, while the session
        // values are cleared so that an earlier disc's fingerprint does not reach the lobby.
        r->netplay_disc = 1;
        g_session_netplay_disc_ok = false;
        g_session_disc_fp.clear();
        g_session_disc_content_fp.clear();
    }
    // The lobby's create, join and automatch send the fingerprint of the disc checked last.
    g_lnch_session_disc_fp = session_lobby_disc_fp();
    const bool wrong_serial = (!e.empty() && !id.serial_matches) || verdict_list == 2;
    // Refusals are tested before warnings: a differing CRC gives 2 when the serial is right, but 3
    // when the serial is wrong too.
    if (!id.image_opened || !id.iso_found || wrong_serial)
        r->verdict = 3;
    else if ((g_lnch_has_crc && id.crc_valid && id.crc32 != g_lnch_expected_crc) ||
             (g_lnch_netplay_available && !id.netplay_ok))
        r->verdict = 2;
    else
        r->verdict = 1;
    std::string content_error;
    // Comes after the verdict so that it can override it: a disc with the right serial but the
    // wrong content ends at 3 with netplay off.
    if (!KestrivelV4::required_original_disc_matches(p, &content_error)) {
        r->verdict = 3;
        r->netplay_disc = 0;
        g_session_netplay_disc_ok = false;
        copy_text(r->note, sizeof r->note, content_error);
    }
    if (r->verdict == 3) {
        // A cue sheet whose track files are missing says which ones; a file gone from where it was
        // chosen (a sheet as an image) says that it was moved, and is logged.
        const KestrivelV4::DiscPathResolution res = KestrivelV4::resolve_disc_path(p);
        std::error_code ec;
        // An error in ec means that the lookup itself failed, which does not prove that the file
        // is gone.
        const bool gone = res.fault == KestrivelV4::DiscPathFault::sheet_missing ||
                          (res.fault == KestrivelV4::DiscPathFault::none && !fs::exists(p, ec) && !ec);
        std::string why = res.note;
        if (gone && why.empty())
            why = "The disc image \"" + p.filename().string() + "\" is not where it was: it has been moved or deleted.";
        if (gone) platform::log_notice("disc image not where it was (moved or deleted): %s", p.c_str());
        // Replaces any earlier note in the record, also that of the content check; the log line
        // below still puts content_error first.
        if (!why.empty()) copy_text(r->note, sizeof r->note, why);
    }
    // The first reason found is logged: the content error, the record's note on a refusal, the
    // identification error, the serial, then the netplay message.
    std::string note = content_error;
    if (note.empty() && r->verdict == 3) note = r->note;
    if (note.empty()) note = id.error;
    if (note.empty() && wrong_serial) note = "the disc does not carry the expected serial";
    if (note.empty()) note = id.netplay_message;
    // Indexed by verdict, which is 1 to 3 by now, so the empty first entry only fills index 0.
    static const char* const kVerdict[] = {"", "ok", "warning", "refused"};
    char line[320];
    std::snprintf(line, sizeof line, "verdict=%s serial=%s expected=%s tracks=%d%s%s", kVerdict[r->verdict],
                  id.boot_serial.c_str(), expected_text.c_str(), id.track_count, note.empty() ? "" : "; ",
                  note.c_str());
    psx_start_note_launcher("disc", line);
    return 1;
}

int zq_prepare_disc(const char* source, char* out, size_t out_size, char* error, size_t error_size) {
    if (!source || !*source || !out || !out_size) return 0;
    // Emptied before the checks that can fail, so the caller finds an empty string in out after
    // those failures.
    out[0] = 0;
    const bool report = error && error_size;
    if (report) error[0] = 0;
    auto fail = [&](const std::string& text) {
        if (report) std::snprintf(error, error_size, "%s", text.c_str());
        return 0;
    };
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(source), ec)) return fail("Source dump not found.");
    const fs::path script = prepare_disc_script();
    if (script.empty()) return fail("tools/prepare_disc.py not found near the executable.");
    // Two levels up from the script: /app/tools/prepare_disc.py gives /app/sarn.
    const fs::path out_dir = script.parent_path().parent_path() / "sarn";
    fs::create_directories(out_dir, ec);
    platform::ProcessOptions options;
    options.capture_output = false;
    const platform::ProcessResult run =
        platform::run_process({"python3", script.string(), source, "--out-dir", out_dir.string()}, options);
    if (!run.started) return fail("python3 could not be started: " + run.error);
    if (run.exit_code != 0) {
        // A run ended by a signal is reported the way shells do it: signal 9 becomes exit 137.
        const int code = run.term_signal ? 128 + run.term_signal : run.exit_code;
        return fail("prepare_disc.py failed (exit " + std::to_string(code) + "). Check the dump is 2448 bytes/sector.");
    }
    fs::path image = out_dir / "Quillmark (USA).cue";
    // The cue sheet is preferred because it describes the tracks; the bare .bin is used only when
    // there is no sheet.
    if (!fs::exists(image, ec)) image = out_dir / "Quillmark (USA).bin";
    if (!fs::exists(image, ec)) return fail("prepare_disc finished but no .cue/.bin was written.");
    std::snprintf(out, out_size, "%s", normalize_disc_path_for_launch(image).string().c_str());
    return 1;
}

fs::path prepare_disc_script() {
    // find_upward answers the folder that contains the relative path, not the script itself, so
    // the path is appended again.
    const fs::path folder = find_upward(run_folders().program, "tools/prepare_disc.py");
    return folder.empty() ? fs::path() : folder / "tools" / "prepare_disc.py";
}
