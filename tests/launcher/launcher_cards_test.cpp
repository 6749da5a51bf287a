// Memory cards and the password save of the dashboard's storage rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/launcher_bios_callbacks.h"
#include "host/launcher_game_info_fill.h"
#include "launcher/launcher_model.h"
#include "test_support.h"

namespace {

// Creates memory cards and commits passwords through a launcher model, then checks the model's
// fields against the bytes on disk. Each test gets its own temporary folder, and SetUp fills the
// game record before it initialises the model from it. The model is one static object shared by
// the tests, so that initialisation is what undoes a cleared inspection hook or a save path left
// by an earlier test.
struct Cards : testing::Test {
    testsupport::TempDir dir;
    DravikLauncherCGameInfo game{};
    static inline LauncherModel m;
    void SetUp() override {
        zq_fill_psx_launcher_game_info(&game, "T", nullptr, 2, 0, 0, 0, 1, nullptr, 0, 0);
        launcher_model_init(&m, nullptr, &game, nullptr);
    }
};

TEST_F(Cards, ANewCardIsBlankAndSelected) {
    ASSERT_NE(m.memcard_inspect, nullptr);
    const std::string path = (dir.path() / "new.mcd").string();
    launcher_model_new_memcard(&m, 1, path.c_str());
    // 131072 bytes are 16 blocks of 8 KiB, the full size of a raw card image.
    EXPECT_EQ(std::filesystem::file_size(path), 131072u);
    DravikLauncherCMemcard record{};
    ASSERT_EQ(zq_memcard_inspect(path.c_str(), &record), 1);
    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.used_blocks, 0);
    EXPECT_STREQ(m.settings.memcard_path[1], path.c_str());
    EXPECT_TRUE(m.card_fresh[1] && m.card_inspected[1] && m.card_present[1]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 1), 0);

    // A card that cannot be written changes nothing.
    launcher_model_new_memcard(&m, 0, (dir.path() / "missing" / "x.mcd").c_str());
    EXPECT_STREQ(m.settings.memcard_path[0], "");
    EXPECT_FALSE(m.card_fresh[0]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 2), 0);
    // Without the host's inspection the panel's fixed masks stand in.
    m.memcard_inspect = nullptr;
    launcher_model_set_memcard_path(&m, 0, "elsewhere.mcd");
    // The result is a bit mask, not a count: 0x25 is binary 100101, so blocks 0, 2 and 5 show as
    // used.
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 0x25);
    EXPECT_EQ(launcher_model_card_tabs(&m), 2);
}

TEST_F(Cards, PasswordCommitAndReload) {
    const std::filesystem::path save = dir.path() / "game.sav";
    testsupport::write_text(save, std::string(100, 'x'));
    const std::string save_path = save.string();
    m.password_save_path = save_path.c_str();
    m.password_record_offset = 2040;
    m.password_min_size = 0;

    launcher_model_password_commit(&m, "1234-5678-8765");
    // The 100-byte file has to grow: the record starts at 2040 and takes 22 bytes, which gives
    // 2062. The old bytes stay and the gap from 100 to 2039 is filled with zeros.
    ASSERT_EQ(std::filesystem::file_size(save), 2062u);
    const std::vector<uint8_t> bytes = testsupport::read_file(save);
    EXPECT_EQ(bytes[99], 'x');
    EXPECT_EQ(bytes[100], 0);
    EXPECT_EQ(bytes[2039], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[2040]), 7), "TRQPASS");
    EXPECT_STREQ(m.password_text, "1234-5678-8765");

    // Order matters here. The second case stores 1111-2222-3333, and the refused texts after it
    // must leave exactly that on show. Twelve digits from 1 to 8 are accepted.
    struct Case {
        const char* text;
        const char* shown;
    } const cases[] = {
        {"8765 4321 1234", "8765-4321-1234"},   // spaces between groups
        {"111122223333", "1111-2222-3333"},     // no separators
        {"1111-2222-3330", "1111-2222-3333"},   // a 0
        {"1111-2222-3339", "1111-2222-3333"},   // a 9
        {"1111-2222-333", "1111-2222-3333"},    // eleven digits
        {"1111-2222-33334", "1111-2222-3333"},  // thirteen
        {"1111/2222/3333", "1111-2222-3333"},   // another separator
        {"", "1111-2222-3333"},
    };
    for (const Case& c : cases) {
        launcher_model_password_commit(&m, c.text);
        EXPECT_STREQ(m.password_text, c.shown) << c.text;
    }
    EXPECT_EQ(std::filesystem::file_size(save), 2062u);

    // A record of another version is not shown.
    std::vector<uint8_t> changed = testsupport::read_file(save);
    // Byte 2048 is offset 8 of the record at 2040.
    changed[2048] = 2;
    testsupport::write_text(save, std::string(changed.begin(), changed.end()));
    launcher_model_password_reload(&m);
    EXPECT_STREQ(m.password_text, "");
}

}  // namespace
