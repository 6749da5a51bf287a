// The moderation list: the file's sections and lines, changes saved at once, the blocked list.
#include <gtest/gtest.h>

#include <string>

#include "launcher/dravik_moderation.h"
#include "test_support.h"

namespace {

// Takes one hand-written moderation file through loading, lookups, changes and saving in a
// temporary folder. The entries live in shared state behind the dravik_moderation functions, so
// each step builds on the one before and their order matters. The header here must match the saved
// file byte for byte, because whole files are compared.
const char* kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

TEST(Moderation, FileSectionsChangesAndBlockedList) {
    testsupport::TempDir dir;
    const auto file = dir.path() / "moderation.ini";
    testsupport::write_text(file,
                            "before = nobody\n"
                            "[IGNORED]\n"
                            "caps = Caps\n"
                            "  [ignored]  \r\n"
                            "; a comment\n"
                            "  quiet = Quiet One \t\r\n"
                            "abc=\n"
                            "=name\n"
                            "[blocked]\n"
                            "aa = Aa\n"
                            "bbb = B\n");
    dravik_moderation_load(dir.path().c_str());
    // The four are quiet, abc, aa and bbb. Lines before a known section, comments and a line
    // without an id are dropped; an id without a name is kept.
    ASSERT_EQ(dravik_moderation_count(), 4);
    EXPECT_EQ(dravik_moderation_level("caps"), 0) << "[IGNORED] is no section";
    EXPECT_EQ(dravik_moderation_level("before"), 0);
    EXPECT_EQ(dravik_moderation_level("quiet"), 1);
    EXPECT_EQ(dravik_moderation_level("abc"), 1);
    EXPECT_EQ(dravik_moderation_is_blocked("bbb"), 1);
    // Blocking includes ignoring.
    EXPECT_EQ(dravik_moderation_is_ignored("bbb"), 1);
    char id[40], label[64];
    int level = 0;
    ASSERT_EQ(dravik_moderation_get(0, id, sizeof id, label, sizeof label, &level), 1);
    EXPECT_STREQ(id, "quiet");
    EXPECT_STREQ(label, "Quiet One");
    // Indexes run from 0 to 3, so the count itself is already out of range.
    EXPECT_EQ(dravik_moderation_get(4, id, sizeof id, label, sizeof label, &level), 0);

    // The full list is 2 + 1 + 3 = 6 characters and needs a seventh byte for the end. Only whole
    // ids are written, so aa remains, while the return value is still the full length.
    char buf[6];
    EXPECT_EQ(dravik_moderation_blocked_list(buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "aa");
    EXPECT_EQ(dravik_moderation_blocked_list(nullptr, 0), 6u);

    dravik_moderation_set("quiet", "", 2);
    ASSERT_EQ(dravik_moderation_get(0, id, sizeof id, label, sizeof label, &level), 1);
    EXPECT_STREQ(label, "Quiet One") << "an empty label keeps the old one";
    EXPECT_EQ(level, 2);
    dravik_moderation_set("quiet", nullptr, 0);
    // The label buffer may be null when only the id is wanted.
    ASSERT_EQ(dravik_moderation_get(0, id, sizeof id, nullptr, 0, &level), 1);
    EXPECT_STREQ(id, "bbb") << "the last entry takes the removed one's place";
    dravik_moderation_set("new", "New", 1);
    // Saving groups by level but keeps the list order within it, so bbb, moved to the front, comes
    // before aa.
    EXPECT_EQ(testsupport::read_text(file), std::string(kHeader) +
                                                 "\n[ignored]\nabc = \nnew = New\n"
                                                 "\n[blocked]\nbbb = B\naa = Aa\n");

    dravik_moderation_load(dir.path().c_str());
    EXPECT_EQ(dravik_moderation_count(), 4);
    for (const char* gone : {"bbb", "aa", "abc", "new"}) dravik_moderation_set(gone, nullptr, 0);
    // Sections without entries are not written, which leaves the header alone.
    EXPECT_EQ(testsupport::read_text(file), kHeader);
}

}  // namespace
