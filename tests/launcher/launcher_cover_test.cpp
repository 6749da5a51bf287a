// Cover art without the internet: serials, the picture check, the fetch order with a fake fetch,
// and real curl against a loopback HTTPS server reached through the test's own .curlrc.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_cover.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Tests the way from a game serial to a saved cover picture: first the serial, address and picture
// checks alone, then the fetch order with a scripted callback, and last a background job that runs
// curl. The pictures made here feed the file check, the fake server and the HTTPS server. The base
// address outlasts a call, so the tests that build addresses or fetch set it first. The last test
// also changes PATH and the time limit for the whole process, and puts PATH back near its end.
std::vector<uint8_t> jpeg(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    // The cast wraps at 256, so byte 37 becomes 259 - 256 = 3.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out;
    // The encoder may hand over its output in several pieces, so the callback appends each one. It
    // captures nothing because a C function pointer is needed; the vector travels through ctx
    // instead.
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, 3, px.data(), 90);
    return out;
}

// A PNG signature and IHDR of the given size, padded to 2 KiB (the check reads only the header).
std::vector<uint8_t> png_header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores sizes with the high byte first: 4096 becomes 00 00 10 00.
    for (uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (i * 8)));
    b.resize(2048, 0);
    return b;
}

TEST(Cover, SerialsAndAddresses) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Accepted forms come out as four capital letters, a hyphen and five digits. The refused ones
    // have a digit too few or too many, a digit among the letters, or a dot in the wrong place.
    const Case cases[] = {{"ABCD_012.34", "ABCD-01234"}, {"abcd01234", "ABCD-01234"}, {"ABCD-01234", "ABCD-01234"},
                          {"ABCD-0123", nullptr},        {"ABCD-012345", nullptr},   {"AB1D-01234", nullptr},
                          {"ABCD-01.234", nullptr},      {"", nullptr}};
    for (const Case& c : cases) {
        char out[16] = "x";
        EXPECT_EQ(launcher_cover_serial(c.in, out), c.out ? 1 : 0) << c.in;
        if (c.out) {
            EXPECT_STREQ(out, c.out);
        }
    }
    char url[128];
    // A base with plain http is refused, and no address can be built after it.
    EXPECT_EQ(launcher_cover_set_base("http://covers.test/"), 0);
    EXPECT_EQ(launcher_cover_url("ABCD-01234", url, sizeof url), 0) << "no base, no address";
    ASSERT_EQ(launcher_cover_set_base("https://covers.test/"), 1);
    ASSERT_EQ(launcher_cover_url("abcd_012.34", url, sizeof url), 1);
    EXPECT_STREQ(url, "https://covers.test/ABCD-01234.jpg");
    // The address has 34 characters and needs 35 bytes with its terminator. With room for 20 the
    // result is an empty string, not a shortened address.
    EXPECT_EQ(launcher_cover_url("ABCD-01234", url, 20), 0);
    EXPECT_STREQ(url, "");
    EXPECT_STREQ(launcher_cover_state_text(5), "The file that came back is not a picture.");
    EXPECT_STREQ(launcher_cover_state_text(9), "");
}

TEST(Cover, PictureCheck) {
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int ok, w, h;
    };
    // 4096 is still accepted as a side and 4097 is not; 40 by 40 is too small.
    const Case cases[] = {
        {"jpeg 500", jpeg(500, 500), 1, 500, 500},
        {"png 4096", png_header(4096, 4096), 1, 4096, 4096},
        {"png 4097 wide", png_header(4097, 100), 0, 0, 0},
        {"png 40", png_header(40, 40), 0, 0, 0},
        {"900 bytes", std::vector<uint8_t>(900, 0xFF), 0, 0, 0},
        {"text", std::vector<uint8_t>(2000, 'a'), 0, 0, 0},
    };
    for (const Case& c : cases) {
        const fs::path p = dir.path() / "c";
        testsupport::write_file(p, c.bytes);
        // Starting at -1 shows that a refused file sets both sizes to 0 and does not just leave
        // them alone.
        int w = -1, h = -1;
        EXPECT_EQ(launcher_cover_check_file(p.c_str(), &w, &h), c.ok) << c.what;
        EXPECT_EQ(w, c.w) << c.what;
        EXPECT_EQ(h, c.h) << c.what;
    }
}

// The list of addresses is also the call counter that picks the next answer.
struct FakeServer {
    std::vector<int> answers;  // per call: fetch result; 0 writes body
    std::vector<uint8_t> body;
    std::vector<std::string> urls;
};

int fake_fetch(void* context, const char* url, const char* out_path) {
    auto* f = static_cast<FakeServer*>(context);
    // Answers repeat when the calls outnumber them, so {1} means "not found" for every serial. The
    // list must not be empty, or the remainder would divide by zero.
    const int r = f->answers[f->urls.size() % f->answers.size()];
    f->urls.push_back(url);
    if (r == 0) testsupport::write_file(out_path, f->body);
    return r;
}

TEST(Cover, FetchOrderAndResults) {
    testsupport::TempDir dir;
    ASSERT_EQ(launcher_cover_set_base("https://covers.test/"), 1);
    const std::string dest = (dir.path() / "launcher-cover.jpg").string();
    // The second entry is the first in another spelling and the third is no serial, so only two
    // addresses are worth asking for.
    const char* serials[] = {"ABCD-01234", "abcd_012.34", "bad", "EFGH-56789"};
    char serial[16];
    struct Case {
        const char* what;
        std::vector<int> answers;
        std::vector<uint8_t> body;
        int want;
        const char* serial;
    };
    // In the first case ABCD-01234 gets answer 1, the duplicate and the bad serial are passed
    // over, and EFGH-56789 gets answer 0 with the picture. Had the duplicate been fetched, the
    // reported serial would be ABCD-01234. The last cases set the priority: one failure (2) gives
    // 4, whether "not found" or "no tool" follows it.
    const Case cases[] = {
        {"404 then picture", {1, 0}, jpeg(500, 500), 2, "EFGH-56789"},
        {"not a picture", {0}, std::vector<uint8_t>(900, 1), 5, ""},
        {"failures", {2, 1}, {}, 4, ""},
        {"nothing found", {1}, {}, 3, ""},
        {"no tool", {3}, {}, 7, ""},
        {"failure then no tool", {2, 3}, {}, 4, ""},
    };
    for (const Case& c : cases) {
        // The first case leaves a picture behind, which would make the later checks for a missing
        // file fail.
        fs::remove(dest);
        FakeServer fake{c.answers, c.body, {}};
        EXPECT_EQ(launcher_cover_fetch_sync(serials, 4, dest.c_str(), fake_fetch, &fake, serial), c.want) << c.what;
        EXPECT_STREQ(serial, c.serial) << c.what;
        EXPECT_FALSE(fs::exists(dest + ".part")) << c.what;
        EXPECT_EQ(fs::exists(dest), c.want == 2) << c.what;
        if (c.want == 2) {
            EXPECT_EQ(fake.urls.at(0), "https://covers.test/ABCD-01234.jpg");
        }
    }
    const char* none[] = {"bad"};
    // The null context would crash fake_fetch, so these two results must be reached before any
    // fetch.
    EXPECT_EQ(launcher_cover_fetch_sync(none, 1, dest.c_str(), fake_fetch, nullptr, serial), 6);
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 4, "", fake_fetch, nullptr, serial), 8);
}

// The job runs real curl: PATH holds only what the case puts there.
int run_job(const std::string& dest, const char** serials, int count, char serial[16]) {
    if (!launcher_cover_job_start(serials, count, dest.c_str(), nullptr, nullptr)) return -1;
    EXPECT_EQ(launcher_cover_job_start(serials, count, dest.c_str(), nullptr, nullptr), 0) << "one job at a time";
    EXPECT_TRUE(testsupport::wait_until([] { return launcher_cover_job_poll(nullptr) >= 2; }, 40));
    EXPECT_EQ(launcher_cover_job_take_finished(), 1);
    EXPECT_EQ(launcher_cover_job_take_finished(), 0);
    return launcher_cover_job_poll(serial);
}

TEST(Cover, RealCurlOverLoopbackHttps) {
    testsupport::TempDir dir;
    const fs::path www = dir.path() / "www", home = dir.path() / "home";
    fs::create_directories(www);
    fs::create_directories(home);
    const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=covers.test "
                                  "-addext subjectAltName=DNS:covers.test -keyout '" + key + "' -out '" + cert +
                                  "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make_cert.c_str()), 0);
    // ABCD-01234 has no file here, so the job has to go on to the second serial.
    testsupport::write_file(www / "EFGH-56789.jpg", jpeg(500, 500));
    testsupport::write_file(www / "SMAL-00001.jpg", std::vector<uint8_t>(900, 0xFF));
    // The shell puts the server in the background and writes its process number to a file, which
    // the end of the test needs to stop it.
    const std::string server = "python3 '" + testsupport::source_path("tests/launcher/cover_https_server.py").string() +
                               "' '" + www.string() + "' '" + cert + "' '" + key + "' >/dev/null 2>&1 & echo $! > '" +
                               (dir.path() / "pid").string() + "'";
    ASSERT_EQ(std::system(server.c_str()), 0);
    // The port is known only once this file appears.
    ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(www / "port"); }, 20));
    const std::string port = testsupport::read_text(www / "port");
    // connect-to sends covers.test:443 to the loopback port while curl still checks the
    // certificate for the name covers.test. The certificate is self-signed, so cacert has to name
    // it.
    testsupport::write_text(home / ".curlrc", "connect-to = covers.test:443:127.0.0.1:" + port + "\ncacert = \"" +
                                                  cert + "\"\n");
    setenv("CURL_HOME", home.c_str(), 1);
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ASSERT_EQ(launcher_cover_set_base("https://covers.test/"), 1);
    const std::string dest = (dir.path() / "launcher-cover.jpg").string();
    char serial[16];

    ASSERT_EQ(launcher_cover_tool_available(), 1) << "curl on PATH";
    const char* found[] = {"ABCD-01234", "EFGH-56789"};
    EXPECT_EQ(run_job(dest, found, 2, serial), 2);
    EXPECT_STREQ(serial, "EFGH-56789");
    int w = 0, h = 0;
    EXPECT_EQ(launcher_cover_check_file(dest.c_str(), &w, &h), 1);
    EXPECT_EQ(w, 500);

    const char* small[] = {"SMAL-00001"};
    EXPECT_EQ(run_job(dest, small, 1, serial), 5);
    EXPECT_STREQ(launcher_cover_state_text(5), "The file that came back is not a picture.");
    EXPECT_EQ(w, 500) << "the saved cover stays";
    EXPECT_EQ(launcher_cover_check_file(dest.c_str(), nullptr, nullptr), 1);

    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    // The new folder is empty, so no curl can be found.
    setenv("PATH", bin.c_str(), 1);
    EXPECT_EQ(launcher_cover_tool_available(), 0);
    EXPECT_EQ(run_job(dest, found, 2, serial), 7);

    // sleep needs its full path because PATH holds only this folder. exec replaces the shell, so
    // stopping the process also stops the sleep.
    testsupport::write_text(bin / "curl", "#!/bin/sh\nexec /bin/sleep 20\n");
    fs::permissions(bin / "curl", fs::perms::owner_all);
    // 300 ms against a sleep of 20 seconds forces the time-out, which counts as a failure (4).
    launcher_cover_set_time_limit_ms(300);
    EXPECT_EQ(run_job(dest, small, 1, serial), 4);
    launcher_cover_set_time_limit_ms(0);
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_TRUE(fs::exists(dest)) << "only a checked picture replaces the cover";
    EXPECT_FALSE(fs::exists(dest + ".part"));

    // atoi gives 0 for unreadable text, and kill with 0 would signal the test's own process group.
    const int pid = std::atoi(testsupport::read_text(dir.path() / "pid").c_str());
    if (pid > 0) kill(pid, SIGTERM);
}

}  // namespace
