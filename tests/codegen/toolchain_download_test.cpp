// Downloads and update checks against a pack repository of our own on the loopback interface.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codegen/setup_host_state.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"
#include "psx/checksum.h"
#include "toolchain_fixture.h"

namespace fs = std::filesystem;
using tctest::make_pack;
using tctest::PackLayout;
using tctest::zip_folder;

namespace {

// Each byte is padded to two digits, so 10 gives 0a and the text is 64 characters long for any
// digest. The buffer holds both digits and the terminating zero.
std::string sha256_hex(const fs::path& file) {
    const std::vector<uint8_t> bytes = testsupport::read_file(file);
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// pack_server.py as a child process, ended when the object goes.
class PackServer {
public:
    // Starts the script and blocks until it has printed its first line, which is read as the port
    // number. A failed pipe or fork, or a script that ends without output, leaves port 0, which
    // point_at turns into a test failure.
    PackServer(const fs::path& log, const std::vector<std::string>& options) : log_(log) {
        std::vector<std::string> argv = {"python3", PACK_SERVER_SCRIPT, "--log", log.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> cargv;
            for (std::string& a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execvp(cargv[0], cargv.data());
            // Reached only when execvp fails. _exit skips the exit handlers and the unflushed
            // stdio buffers that fork copied from the test process.
            _exit(127);
        }
        // The parent's copy of the write end has to be closed before the read: while it is open, a
        // child that dies without printing a line would leave the loop waiting for ever.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = line.empty() ? 0 : std::stoi(line);
    }
    ~PackServer() {
        // pid_ is -1 when no child was started, and kill with -1 would signal every process the
        // user may signal. Waiting after SIGTERM reaps the child, so in a loop one server is gone
        // before the next starts.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // A log that does not exist counts as no requests.
    std::string requests() const { return fs::exists(log_) ? testsupport::read_text(log_) : std::string(); }

private:
    fs::path log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace

class ToolchainDownload : public tctest::ProjectToolchainTest {
protected:
    // A pack archive of the given version, and a release answer naming its digest.
    void publish(const std::string& version, bool with_digest = true, const std::string& digest_override = "") {
        // FailuresAndRefusals publishes one version several times, and make_pack cannot create its
        // links over old ones, so the folder is removed first.
        const fs::path src = tmp / ("src-" + version);
        fs::remove_all(src);
        make_pack(src, {.version = version});
        archive = tmp / ("pack-" + version + ".zip");
        zip_folder(src, archive);
        const std::string digest = digest_override.empty() ? sha256_hex(archive) : digest_override;
        api_json = tmp / ("release-" + version + ".json");
        // The first asset has another name and no digest, so the pack's entry has to be found by
        // its name. Version 1.0.14 gives the tag v1.0.14, while the version file inside the pack
        // has no v.
        testsupport::write_text(api_json, "{\"tag_name\": \"v" + version + "\", \"assets\": [{\"name\": \"other.zip\"}, "
                                          "{\"name\": \"cmake-clang-v1-linux-x64.zip\"" +
                                              (with_digest ? ", \"digest\": \"sha256:" + digest + "\"" : std::string()) +
                                              "}]}");
    }
    // Directs later calls to this server through the environment, which TearDown restores. It has
    // to run again for each new server, since the addresses contain the port.
    void point_at(const PackServer& server) {
        ASSERT_GT(server.port(), 0);
        set_env("KESTRIVEL_TOOLCHAIN_RELEASES_URL", server.base() + "/web");
        set_env("KESTRIVEL_TOOLCHAIN_API_URL", server.base() + "/api/");
    }
    // Uses archive and api_json as the last publish left them, so publish has to come first.
    std::vector<std::string> serving() {
        return {"--api-json", api_json.string(), "--archive", archive.string(), "--archive-name",
                "cmake-clang-v1-linux-x64.zip"};
    }
    int ensure(int mode) {
        return host_ensure_toolchain_with_progress(mode, nullptr, message, sizeof message, nullptr, nullptr);
    }
    fs::path archive, api_json;
    char message[640] = "";
};

TEST_F(ToolchainDownload, DownloadInstallsThePublishedPack) {
    publish("1.0.14");
    PackServer server(tmp / "requests.log", serving());
    point_at(server);
    ASSERT_EQ(ensure(1), 1) << message;
    EXPECT_TRUE(fs::exists(cache / "1.0.14/bin/cmake"));
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.14");
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    for (const auto& e : fs::directory_iterator(cache))  // the download folder is gone
        EXPECT_NE(e.path().filename().string().rfind(".download-", 0), 0u) << e.path();

    // Mode 2 downloads the published pack even though the installed one is ready.
    publish("1.0.15");
    // A separate log, so the check on requests below sees only what the mode 2 call asked for.
    PackServer update(tmp / "update.log", serving());
    point_at(update);
    ASSERT_EQ(ensure(2), 1) << message;
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.15");
    EXPECT_NE(update.requests().find("GET /web/releases/latest/download/cmake-clang-v1-linux-x64.zip"), std::string::npos);
}

TEST_F(ToolchainDownload, FailuresAndRefusals) {
    publish("1.0.14");
    struct Case {
        const char* name;
        std::vector<std::string> server;
        const char* message;
    } cases[] = {
        {"archive missing", {"--api-json", api_json.string()},
         "Toolchain download failed (curl exit 22). Check network / curl.exe."},
        {"release missing", {}, "Toolchain download failed (curl exit 22). Check network / curl.exe."},
    };
    // curl's exit code 22 means that the server answered with an HTTP error such as 404, so both
    // cases do reach the server, and the failure is its answer rather than a lost connection.
    for (const Case& c : cases) {
        PackServer server(tmp / "requests.log", c.server);
        point_at(server);
        EXPECT_EQ(ensure(1), 0) << c.name;
        EXPECT_STREQ(message, c.message) << c.name;
        EXPECT_FALSE(fs::exists(cache / "1.0.14")) << c.name;
    }

    // A release without a digest for the pack, or a pack that does not match it, is never
    // installed (so never run).
    struct Refusal {
        bool digest;
        // The wrong digest used below has the length and the characters of a real one, so only its
        // value differs from the archive's digest.
        std::string wrong_digest;
        const char* message;
    } refusals[] = {
        {false, "",
         "The toolchain release publishes no SHA-256 digest for cmake-clang-v1-linux-x64.zip, so it was not "
         "downloaded. Download the pack yourself and pick the zip."},
        {true, std::string(64, 'a'),
         "The downloaded toolchain pack does not match the SHA-256 its release publishes, so it was not installed."},
    };
    for (const Refusal& r : refusals) {
        publish("1.0.14", r.digest, r.wrong_digest);
        PackServer server(tmp / (std::string(r.digest ? "wrong" : "none") + ".log"), serving());
        point_at(server);
        EXPECT_EQ(ensure(1), 0);
        EXPECT_STREQ(message, r.message);
        if (!r.digest) {
            // The archive's address contains the word download, so its absence from the log shows
            // that the refusal came before the archive was requested.
            EXPECT_EQ(server.requests().find("download"), std::string::npos);
        }
    }
    EXPECT_FALSE(fs::exists(cache / "1.0.14"));

    // Only https addresses are used (plain http only on the loopback interface).
    set_env("KESTRIVEL_TOOLCHAIN_RELEASES_URL", "http://example.invalid/packs");
    EXPECT_EQ(ensure(1), 0);
    EXPECT_STREQ(message,
                 "The toolchain pack address KESTRIVEL_TOOLCHAIN_RELEASES_URL=http://example.invalid/packs is not "
                 "https. Nothing was downloaded.");
    ::unsetenv("KESTRIVEL_TOOLCHAIN_RELEASES_URL");
    ::unsetenv("KESTRIVEL_TOOLCHAIN_API_URL");
    EXPECT_EQ(ensure(1), 0);
    EXPECT_EQ(std::string(message).rfind("No toolchain pack address is configured", 0), 0u) << message;
}

TEST_F(ToolchainDownload, UpdateCheck) {
    // The installed version is written with a v. The "same version" case serves 1.0.14 without one
    // and still expects 0, so the prefix does not count as a difference, and both texts are
    // reported as they were written.
    make_pack(cache / "1.0.14", {.version = "v1.0.14"});
    fs::create_directory_symlink(cache / "1.0.14", cache / "latest");
    publish("1.0.15");
    char local[64], remote[64];

    struct Case {
        const char* name;
        std::vector<std::string> server;
        int answer;
        const char* remote;
    } cases[] = {
        {"releases API", {"--api-json", api_json.string()}, 1, "v1.0.15"},
        {"release page redirect", {"--tag", "v1.0.15"}, 1, "v1.0.15"},
        {"same version", {"--tag", "1.0.14"}, 0, "1.0.14"},
        {"nothing published", {}, 0, ""},
    };
    for (const Case& c : cases) {
        PackServer server(tmp / (std::string(c.name) + ".log"), c.server);
        point_at(server);
        EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), c.answer) << c.name;
        EXPECT_STREQ(local, "v1.0.14") << c.name;
        EXPECT_STREQ(remote, c.remote) << c.name;
    }

    // This server offers 1.0.15, which the loop above reported as an update, so the 0 below comes
    // from the skip flag. local still holds v1.0.14 from the loop, so its empty text shows that
    // the call clears it.
    PackServer server(tmp / "skip.log", {"--api-json", api_json.string()});
    point_at(server);
    set_env("VENNICK_TOOLCHAIN_SKIP_UPDATE", "1");
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
    EXPECT_STREQ(local, "");
    EXPECT_STREQ(remote, "");
    EXPECT_EQ(server.requests(), "");
    set_env("VENNICK_TOOLCHAIN_SKIP_UPDATE", "0");  // a flag beginning with 0 is off
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1);
}
