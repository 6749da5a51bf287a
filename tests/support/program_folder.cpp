/*
 * Builds a folder in which a copy of the program can run by itself, and makes the discs, game
 * configurations and run options for it. The constructor lays out the program, a link to its
 * assets and a generated BIOS image; the other methods rely on that layout and on `dir`, which
 * takes everything away when the object goes. A disc or configuration is written first and its
 * path returned, while a run's options are only assembled here for the caller to start.
 */
#include "program_folder.h"

#include <gtest/gtest.h>

#include <vector>

#include "private_env.h"
#include "psx/bios_bundled.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace testsupport {

ProgramFolder::ProgramFolder(const char* program) {
    exe = dir / "kestrivel";
    fs::copy_file(program, exe);
    // The launcher's pictures and fonts sit beside the built program.
    const fs::path assets = fs::path(program).parent_path() / "assets";
    // A program built without an assets folder gets no link, and the rest of the setup goes on.
    if (fs::is_directory(assets)) fs::create_directory_symlink(assets, dir / "assets");
    fs::create_directories(dir / "bios");
    // The builder gets only a bare pointer, so the buffer must have its full size beforehand.
    std::vector<uint8_t> image(kBundledBiosSize);
    psx_bundled_bios_build(image.data());
    bios = dir / "bios/openbios.bin";
    write_file(bios, image);
}

fs::path ProgramFolder::boot_disc(const std::string& name, const std::string& guest, const std::string& boot,
                                  const std::vector<std::pair<std::string, fs::path>>& files) const {
    mkdisc::DiscSpec spec;
    // `boot` names the file in this line and in the disc's file list, so the two agree: the
    // default gives BOOT = cdrom:\SLUS_000.01;1.
    const std::string cnf = "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    spec.files.push_back({boot, read_file(guest_exe(guest))});
    for (const auto& [disc_name, host] : files) spec.files.push_back({disc_name, read_file(host)});
    std::string error;
    // A failed write marks the test as failed but does not stop it, and the path is returned all
    // the same.
    EXPECT_TRUE(mkdisc::write_disc(spec, (dir / name).string(), error)) << error;
    return dir / name;
}

platform::ProcessOptions ProgramFolder::run_options(std::vector<std::string> env) const {
    // The caller's entries come last, so that they can replace these.
    std::vector<std::string> own = private_env_entries(dir.path());
    own.insert(own.end(), {"KESTRIVEL_BIOS_DIR=" + (dir / "store").string(),
                           "PSX_FORCE_INTERP=1"});  // no compiled code exists for our test programs
    env.insert(env.begin(), own.begin(), own.end());
    platform::ProcessOptions o;
    o.working_dir = dir.path().string();
    o.env = std::move(env);
    o.timeout_ms = 60000;
    return o;
}

fs::path ProgramFolder::game_config(const std::string& name, const std::string& id, const std::string& extra) const {
    std::string text = R"([game]
name = "Demo"
id = "%ID%"
exe = "GAME.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"
%EXTRA%
[recompiler]
seeds = "seeds.txt"
)";
    text.replace(text.find("%ID%"), 4, id);
    // With an empty `extra` the placeholder leaves just a blank line before the next table.
    text.replace(text.find("%EXTRA%"), 7, extra);
    write_text(dir / name, text);
    return dir / name;
}

int ProgramFolder::pid() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The copy's path belongs to this folder alone, which tells it from other running copies.
        // A link that cannot be read gives an empty path, which never matches.
        if (fs::read_symlink(entry.path() / "exe", ec) == exe) return std::stoi(name);
    }
    return 0;
}

}  // namespace testsupport
