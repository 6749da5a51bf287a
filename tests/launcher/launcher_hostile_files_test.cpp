// The launcher's readers of files a player or a package can put in its folders, each given a FIFO
// with no writer, a link to an endless device and a huge sparse file in place of its file: each
// gives up at once (a FIFO read by an open that waits would hold the launcher for good), reads
// nothing and writes nothing beside the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/dravik_moderation.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_icon.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_platform.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
}

TEST(LauncherHostileFiles, EveryReaderGivesUpAtOnceAndWritesNothing) {
    const struct {
        const char* kind;
        std::function<void(const fs::path&)> make;
        const char* reason;  // what the cover's refusal says after the file's name
        bool huge;
    } kinds[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a FIFO, not a regular file", false},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "is a character device, not a regular file", false},
        {"a link to /dev/urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); },
         "is a character device, not a regular file", false},
        {"a sparse 1 GiB file",
         [](const fs::path& p) {
             testsupport::write_text(p, "\xFF\xD8");
             fs::resize_file(p, uint64_t(1) << 30);
         },
         "is larger than 8388608 bytes", true},
    };
    const char* serials[] = {"SLUS-00001"};
    const struct {
        const char* reader;
        const char* file;
        // True when the reader read nothing from the file at path.
        std::function<bool(const fs::path&)> read_nothing;
        bool reads_content = true;  // false: only asks whether the file opens
    } readers[] = {
        {"the cover beside the game", "launcher-cover.jpg",
         [](const fs::path& p) {
             int w = 1, h = 1;
             return launcher_cover_check_file(p.c_str(), &w, &h) == 0 && w == 0 && h == 0;
         }},
        {"a picture of the artwork folder", "front.png",
         [](const fs::path& p) { return launcher_image_load_rgba(p.c_str(), nullptr, nullptr) == nullptr; }},
        {"the memory card an icon is made from", "card1.mcd",
         [&](const fs::path& p) {
             uint8_t icon[1024];
             return launcher_icon_from_memcard(p.c_str(), serials, 1, icon, nullptr) == 0;
         }},
        {"the moderation list", "moderation.ini",
         [](const fs::path& p) {
             dravik_moderation_load(p.parent_path().c_str());
             return dravik_moderation_count() == 0;
         }},
        {"the file a game names", "game.bin", [](const fs::path& p) { return !lm_file_opens(p.c_str()); }, false},
    };
    for (const auto& k : kinds) {
        for (const auto& r : readers) {
            if (k.huge && !r.reads_content) continue;
            SCOPED_TRACE(std::string(r.reader) + " as " + k.kind);
            testsupport::TempDir dir;
            const fs::path file = dir / r.file;
            k.make(file);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(r.read_nothing(file));
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{r.file});
        }
        // The cover's refusal names the file and why, for the line the player reads.
        testsupport::TempDir dir;
        const fs::path cover = dir / "launcher-cover.jpg";
        k.make(cover);
        std::string why;
        EXPECT_EQ(launcher_cover_check_file(cover.c_str(), nullptr, nullptr, &why), 0);
        EXPECT_EQ(why, cover.string() + ": " + k.reason) << k.kind;
    }
}

// A cover that is missing is no refusal: nothing to say.
TEST(LauncherHostileFiles, AMissingCoverSaysNothing) {
    testsupport::TempDir dir;
    std::string why;
    EXPECT_EQ(launcher_cover_check_file((dir / "launcher-cover.jpg").c_str(), nullptr, nullptr, &why), 0);
    EXPECT_EQ(why, "");
}

}  // namespace
