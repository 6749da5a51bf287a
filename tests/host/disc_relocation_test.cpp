// The disc-roster relocation file: a table of files against the same roster and digests.
#include "host/disc_relocation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The two identities that fill the second and third lines of the file. They are made of letters so
// that a change of case can be tested further down.
const std::string kFirst(64, 'a'), kSecond(64, 'b');
const std::string kDigest1(64, '1'), kDigest2(64, '2');

// Supplies a digest from the path alone, so the images under /discs need not exist. Any path other
// than these two gets a digest that matches neither disc.
std::string digest_of(const fs::path& p) {
    if (p == "/discs/one.cue") return kDigest1;
    if (p == "/discs/two.cue") return kDigest2;
    return std::string(64, '0');
}

// One disc line: number, digest, recorded path and local path, separated by tabs and ended by a
// line feed.
std::string line(int n, const std::string& digest, const std::string& recorded, const std::string& local) {
    return std::to_string(n) + "\t" + digest + "\t" + recorded + "\t" + local + "\n";
}

// The count is text, not a number, so that a case can write it as "02".
std::string header(const std::string& count = "2") {
    return "PSX-ROSTER-RELOCATION-1\n" + kFirst + "\n" + kSecond + "\n" + count + "\n";
}

// Built from the constants above during start-up; within one source file they are initialised in
// order, so this has to stay below them.
const std::string kGood =
    header() + line(1, kDigest1, "rec/one.cue", "/discs/one.cue") + line(2, kDigest2, "rec/two.cue", "/discs/two.cue");

TEST(DiscRelocation, FilesAreAcceptedOnlyWhenEveryRuleHolds) {
    // The second entry has a dot segment that the file's "rec/two.cue" lacks, and the file is
    // still accepted: recorded paths are compared in normalised form.
    const std::vector<fs::path> roster = {"rec/one.cue", "rec/./two.cue"};
    std::string crlf = kGood;
    // After the insertion the line feed sits at at + 1, so the search resumes at at + 2; resuming
    // any earlier would find the same one again and never end.
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    // Each refused row departs from the good case in the way its label says. The repeated path is
    // written as /discs/../discs/one.cue with the first disc's digest, so it is a duplicate only
    // once normalised.
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
        size_t roster_size;
        fs::path selected;
    } cases[] = {
        {"both discs", kGood, true, 2, "/discs/one.cue"},
        {"last line without a line feed", kGood.substr(0, kGood.size() - 1), true, 2, "/discs/one.cue"},
        {"Windows line ends", crlf, false, 2, "/discs/one.cue"},
        {"a blank line after the last disc", kGood + "\n", false, 2, "/discs/one.cue"},
        {"disc number 01",
         header() + line(1, kDigest1, "rec/one.cue", "/discs/one.cue") + "02\t" + kDigest2 +
             "\trec/two.cue\t/discs/two.cue\n",
         false, 2, "/discs/one.cue"},
        {"count 02",
         header("02") + line(1, kDigest1, "rec/one.cue", "/discs/one.cue") +
             line(2, kDigest2, "rec/two.cue", "/discs/two.cue"),
         false, 2, "/discs/one.cue"},
        {"a relative local path",
         header() + line(1, kDigest1, "rec/one.cue", "/discs/one.cue") + line(2, kDigest2, "rec/two.cue", "two.cue"),
         false, 2, "/discs/one.cue"},
        {"a repeated local path",
         header() + line(1, kDigest1, "rec/one.cue", "/discs/one.cue") +
             line(2, kDigest1, "rec/two.cue", "/discs/../discs/one.cue"),
         false, 2, "/discs/one.cue"},
        {"a wrong digest",
         header() + line(1, kDigest1, "rec/one.cue", "/discs/one.cue") +
             line(2, kDigest1, "rec/two.cue", "/discs/two.cue"),
         false, 2, "/discs/one.cue"},
        {"another recorded path",
         header() + line(1, kDigest1, "rec/one.cue", "/discs/one.cue") +
             line(2, kDigest2, "rec/2.cue", "/discs/two.cue"),
         false, 2, "/discs/one.cue"},
        {"the first local image is not --disc", kGood, false, 2, "/discs/two.cue"},
        {"nine recorded discs", kGood, false, 9, "/discs/one.cue"},
        {"67,201 bytes", kGood + std::string(67201 - kGood.size(), 'x'), false, 2, "/discs/one.cue"},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        const fs::path file = dir / "relocation.txt";
        testsupport::write_text(file, c.text);
        // The row with nine discs gets rec/extra2 to rec/extra8 added here; the other rows use the
        // roster as it is.
        std::vector<fs::path> recorded = roster;
        while (recorded.size() < c.roster_size) recorded.push_back("rec/extra" + std::to_string(recorded.size()));
        // The marker shows two things: a refused file leaves the output alone, and an accepted one
        // replaces its contents instead of adding to them.
        std::vector<fs::path> out = {"untouched"};
        EXPECT_EQ(psx_tas_disc_relocation::load(file, kFirst, kSecond, recorded, c.selected, digest_of, &out),
                  c.accepted)
            << c.what;
        if (c.accepted)
            EXPECT_EQ(out, (std::vector<fs::path>{"/discs/one.cue", "/discs/two.cue"})) << c.what;
        else
            EXPECT_EQ(out, std::vector<fs::path>{"untouched"}) << c.what;
    }
    std::vector<fs::path> out;
    testsupport::write_text(dir / "relocation.txt", kGood);
    // Differs from the identity in the file only by the case of its first letter.
    EXPECT_FALSE(psx_tas_disc_relocation::load(dir / "relocation.txt", "A" + kFirst.substr(1), kSecond, roster,
                                               "/discs/one.cue", digest_of, &out))
        << "identities are lower-case hex";
    // Neither waited for nor read: a FIFO and a device in the file's place.
    fs::remove(dir / "relocation.txt");
    // mkfifo fails if the name exists, hence the removal before it. A plain blocking open of a
    // FIFO that has no writer would hang the test, and /dev/zero never reaches an end.
    ASSERT_EQ(mkfifo((dir / "relocation.txt").c_str(), 0600), 0);
    for (const fs::path& file : {dir / "relocation.txt", fs::path("/dev/zero")})
        EXPECT_FALSE(psx_tas_disc_relocation::load(file, kFirst, kSecond, roster, "/discs/one.cue", digest_of, &out))
            << file;
}

}  // namespace
