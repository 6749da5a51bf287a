// The server as a tool sees it: a real TCP client on 127.0.0.1 and a stand-in guest thread that
// polls the server once a frame, advances the frame counter and works on guest RAM.
#include "debug/debug_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug/crash_trace.h"
#include "debug/debug_internal.h"
#include "platform/socket.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_machine.h"
#include "tests/support/test_support.h"
#include "tests/support/time_scale.h"

namespace {

using debugclient::request_first;

constexpr uint32_t kResult = 0x800F0000;  // magic, frame
constexpr uint32_t kInput = 0x800F0010;   // the guest copies this byte ...
constexpr uint32_t kEcho = 0x800F0011;    // ... here every frame
// The ping answer carries id 0 whatever id the request gave, and the busy answer below carries no
// id at all.
constexpr char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}";
constexpr char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}";

// Frame number in a reply of "frame", or -1.
long long frame_of(const std::string& reply) {
    // The 8 skips the quoted name and its colon, leaving atoll at the first digit.
    const size_t at = reply.find("\"frame\":");
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + 8);
}

// One server and one guest thread serve all tests of the suite, so guest RAM, the picture and the
// frame count carry over from test to test. A test that freezes the guest must clear stuck_ before
// it ends, or later requests would find nobody polling.
class DebugServer : public testing::Test {
protected:
    // The machine and its display are set up before the guest thread starts, because from then on
    // that thread works on RAM and the GPU. The flags are cleared before it starts too, since its
    // loop tests them at once.
    static void SetUpTestSuite() {
        debug_boot_machine();
        debug_set_display(0x01, 0, 0);  // 320 x 240 at VRAM (0, 0)
        port_ = debugclient::free_port();
        debug_server_init(port_);
        stop_ = false;
        stuck_ = false;
        guest_ = std::thread(guest_main);
    }
    // The guest is joined before the shutdown, so no poll can run while the server is being taken
    // down.
    static void TearDownTestSuite() {
        stop_ = true;
        guest_.join();
        debug_server_shutdown();
    }

    static void guest_main() {
        bool drawn = false;
        while (!stop_) {
            // The flag is read once per round and the copy decides whether to poll. If stuck_ is
            // set in mid-frame, idle_ stays false until that frame is finished, so a true idle_
            // means the last poll is over.
            idle_ = stuck_.load();
            if (!idle_) {
                // The guest runs its frame, then the host frame polls the server.
                psx_write_word(kResult, 0x4B455354);
                psx_write_word(kResult + 4, static_cast<uint32_t>(s_frame_count));
                psx_write_byte(kEcho, psx_read_byte(kInput));
                // The two fills are sent once, three words each: the command with a BGR colour,
                // the corner, then the height above the width. The second starts at x = 160.
                if (!drawn) {
                    // Left half red, right half blue.
                    for (uint32_t w :
                         {0x020000FFu, 0x00000000u, (240u << 16) | 160u, 0x02FF0000u, 160u, (240u << 16) | 160u})
                        gpu_write_gp0(w);
                    drawn = true;
                }
                debug_server_poll();
                // The counter moves after the poll, so a request served in this round sees the
                // same frame number that was just written to the result block.
                s_frame_count++;
                frames_++;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Waits until the guest thread stopped polling.
    static void freeze() {
        // Setting the flag is only the request; the wait for idle_ makes sure that a frame already
        // under way has finished its poll.
        stuck_ = true;
        while (!idle_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static inline int port_ = 0;
    static inline std::thread guest_;
    // stop_ and stuck_ are set by the tests and read by the guest, while idle_ goes the other way
    // as its acknowledgement.
    static inline std::atomic<bool> stop_{false}, stuck_{false}, idle_{false};
    static inline std::atomic<uint64_t> frames_{0};
};

TEST_F(DebugServer, PingIsAnsweredByTheIoThreadEvenWhenTheGuestIsStuck) {
    EXPECT_EQ(request_first(port_, R"({"cmd":"ping","id":5})"), kPong);
    freeze();
    // The command here is "frame", yet the answer is a pong: the quoted word in another field is
    // enough for the I/O thread to take the line as a ping. That is why it is answered although no
    // poll is running.
    EXPECT_EQ(request_first(port_, R"({"cmd":"frame","note":"ping"})"), kPong);
    stuck_ = false;
    // The bare word is served on the emulation thread.
    EXPECT_EQ(request_first(port_, "ping").rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u);
}

TEST_F(DebugServer, FrameCountGrowsBetweenRequests) {
    const std::string a = request_first(port_, R"({"cmd":"frame","id":7})");
    EXPECT_EQ(a.rfind("{\"id\":7,\"ok\":true", 0), 0u) << a;
    // The guest sleeps about 1 ms per round, so 20 ms leaves time for several frames between the
    // two requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string b = request_first(port_, "frame");
    EXPECT_EQ(b.rfind("{\"id\":0,\"ok\":true", 0), 0u) << b;
    EXPECT_GT(frame_of(b), frame_of(a));
    EXPECT_GE(frame_of(a), 0);
}

TEST_F(DebugServer, ReadsTheResultBlockAndWritesWhatTheGuestReads) {
    // The bytes come in memory order. The guest stored the word 0x4B455354 little-endian, so the
    // hex reads 54 53 45 4b.
    const std::string r = request_first(port_, R"({"cmd":"read_ram","id":2,"addr":"800F0000","len":4})");
    EXPECT_EQ(r, "{\"id\":2,\"ok\":true,\"addr\":\"0x800F0000\",\"len\":4,\"hex\":\"5453454b\"}");

    EXPECT_EQ(request_first(port_, R"({"cmd":"write_ram","id":3,"addr":"800F0010","val":"A5"})"),
              "{\"id\":3,\"ok\":true}");
    std::string echo;
    // The write is carried out during a poll, but the guest copies the byte only when it runs its
    // next frame. The read is therefore repeated until the copy appears, at most 200 times.
    for (int i = 0; i < 200 && echo.find("\"hex\":\"a5\"") == std::string::npos; i++)
        echo = request_first(port_, R"({"cmd":"read_ram","addr":"800F0011"})");
    EXPECT_NE(echo.find("\"hex\":\"a5\""), std::string::npos) << echo;
}

TEST_F(DebugServer, ScreenshotFileShowsWhatTheGuestDrew) {
    testsupport::TempDir dir;
    const std::string p = (dir / "shot.png").string();
    EXPECT_EQ(request_first(port_, "{\"cmd\":\"screenshot_file\",\"id\":4,\"path\":\"" + p + "\"}"),
              "{\"id\":4,\"ok\":true,\"path\":\"" + p + "\",\"width\":320,\"height\":240}");
    const DecodedPng png = debug_read_png(p);
    ASSERT_EQ(png.width, 320u);
    ASSERT_EQ(png.height, 240u);
    // The guest draws only in its first frame, so VRAM holds still while this thread compares it.
    // A VRAM row is 1024 pixels wide, a picture row 320.
    const uint16_t* vram = gpu_get_vram();
    int bad = 0;
    for (unsigned y = 0; y < 240; y++)
        for (unsigned x = 0; x < 320; x++) {
            uint8_t want[3];
            debug_expand555(vram[y * 1024 + x], want);
            // Differences are counted and checked once, so a wrong picture gives one failure
            // instead of up to 76,800.
            bad += std::memcmp(&png.rgb[(y * 320 + x) * 3], want, 3) != 0;
        }
    EXPECT_EQ(bad, 0);
    // One pixel is taken from each side of the colour border at x = 160, at x = 10 and x = 300.
    // This also catches a blank VRAM, which the comparison above would accept.
    const uint8_t* left = &png.rgb[(100 * 320 + 10) * 3];
    const uint8_t* right = &png.rgb[(100 * 320 + 300) * 3];
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[2], 255);
}

TEST_F(DebugServer, UnknownNamesAndMalformedInputGetAnAnswerOrACleanClose) {
    EXPECT_EQ(request_first(port_, R"({"cmd":"bogus","id":12})"),
              "{\"id\":12,\"ok\":false,\"error\":\"unknown command\"}");
    EXPECT_EQ(request_first(port_, "hello there"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}");

    // No line feed within 8192 bytes: the request is refused whole, none of it runs.
    std::string longline = R"({"cmd":"frame","id":5,"pad":")";
    longline.resize(9000, 'x');
    const std::string reply = debugclient::exchange(port_, longline);
    EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"request line over 8192 bytes with its line end; nothing was run\"}\n");

    std::string binary;
    // 37 is odd, so the pattern runs through all 256 byte values in every 256 steps. The 600 bytes
    // thus contain NULs and line feeds, and the server sees several broken lines rather than one.
    for (int i = 0; i < 600; i++) binary.push_back(static_cast<char>((i * 37) & 0xFF));
    binary += "\n";
    const std::string bin_reply = debugclient::exchange(port_, binary);
    EXPECT_TRUE(bin_reply.empty() || bin_reply.find("\"ok\":false") != std::string::npos) << bin_reply;

    // A request cut off before its line end and an empty line both get no reply. The last request
    // shows that the server still works after all of this.
    EXPECT_EQ(debugclient::exchange(port_, R"({"cmd":"fra)", 10000, true), "");
    EXPECT_EQ(debugclient::exchange(port_, "\n"), "");
    EXPECT_EQ(request_first(port_, R"({"cmd":"frame","id":6})").rfind("{\"id\":6,\"ok\":true", 0), 0u);
}

TEST_F(DebugServer, ManyClientsAtOnceAreAllServed) {
    constexpr int kClients = 24;
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; i++)
        threads.emplace_back([&, i] {
            replies[i] = request_first(port_, "{\"cmd\":\"frame\",\"id\":" + std::to_string(100 + i) + "}", 30000);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kClients; i++)
        EXPECT_EQ(replies[i].rfind("{\"id\":" + std::to_string(100 + i) + ",\"ok\":true", 0), 0u) << replies[i];
}

TEST_F(DebugServer, ASilentClientDoesNotHoldTheServer) {
    const int silent = platform::tcp_connect("127.0.0.1", port_, 2000);
    ASSERT_GE(silent, 0);
    EXPECT_EQ(request_first(port_, R"({"cmd":"frame","id":8})", 15000).rfind("{\"id\":8,\"ok\":true", 0), 0u);
    platform::tcp_close(silent);
}

TEST_F(DebugServer, SilentClientsDelayNeitherAPingNorARequest) {
    std::vector<int> silent;
    for (int i = 0; i < 16; i++) {
        silent.push_back(platform::tcp_connect("127.0.0.1", port_, 2000));
        ASSERT_GE(silent.back(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all accepted and waiting
    // Each connection has its own reader: the old one-at-a-time server took 3 s per silent client.
    // Every ping must be far below one silent client's deadline; the best of three, which a loaded
    // machine's scheduling noise cannot spoil, stays under 100 ms.
    long best_ms = 1000000;
    for (int i = 0; i < 3; i++) {
        const auto at = std::chrono::steady_clock::now();
        EXPECT_EQ(request_first(port_, R"({"cmd":"ping","id":1})"), kPong);
        const long ms =
            (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count();
        EXPECT_LT(ms, testsupport::scaled_ms(1000));
        best_ms = std::min(best_ms, ms);
    }
    EXPECT_LT(best_ms, testsupport::scaled_ms(100));
    const auto start = std::chrono::steady_clock::now();
    // A ping never reaches the guest, so a frame request is timed as well: it has to pass through
    // the guest's poll and back.
    EXPECT_EQ(request_first(port_, R"({"cmd":"frame","id":2})").rfind("{\"id\":2,\"ok\":true", 0), 0u);
    const auto frame_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(frame_ms, testsupport::scaled_ms(1000));
    // The silent connections are closed only now, so every timing above was taken with all 16
    // still open.
    for (int fd : silent) platform::tcp_close(fd);
}

TEST_F(DebugServer, AStuckGuestGetsTheBusyAnswerAndTheRequestRunsAtTheNextPoll) {
    // The limit is lowered to get the busy answer sooner. It belongs to the server that the whole
    // suite shares, so it is put back to 30 at the end.
    debug_server_set_io_wait_limit(1);
    freeze();
    EXPECT_EQ(request_first(port_, R"({"cmd":"write_ram","addr":"800F0020","val":"5A","id":3})"), kBusy);
    // Let the guest reach its next poll before another request takes the slot.
    const uint64_t resumed = frames_;
    stuck_ = false;
    while (frames_ < resumed + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string r;
    // The busy answer does not cancel the request: the write stays queued, and 5A turns up in RAM
    // once the guest polls again.
    for (int i = 0; i < 200 && r.find("\"hex\":\"5a\"") == std::string::npos; i++)
        r = request_first(port_, R"({"cmd":"read_ram","addr":"800F0020"})");
    EXPECT_NE(r.find("\"hex\":\"5a\""), std::string::npos) << r;
    debug_server_set_io_wait_limit(30);
}

TEST_F(DebugServer, ListensOnLoopbackOnly) {
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(port, port_);
    EXPECT_EQ(debug_server_is_connected(), 0);
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    std::string other;
    // The search ends at the first IPv4 address outside 127.x.x.x. Entries without an address are
    // possible and are passed over before the family is read.
    for (ifaddrs* a = list; a && other.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        if (std::strncmp(text, "127.", 4) != 0) other = text;
    }
    freeifaddrs(list);
    if (other.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    const int fd = platform::tcp_connect(other.c_str(), port_, 1000);
    EXPECT_LT(fd, 0) << "reachable on " << other;
    platform::tcp_close(fd);
}

// ---- the test client's ports ----

// A program handed a port another test's program was handed fails to listen, and its test talks to
// the other program: a port is handed to one process only, and never one the kernel gives a
// connection's local end.
TEST(DebugClientPorts, APortHeldByOneProcessIsNeverHandedToAnother) {
    // A set drops duplicates, so a size of 300 proves that no port was handed out twice.
    std::set<int> mine;
    for (int k = 0; k < 300; ++k) mine.insert(debugclient::free_port());
    ASSERT_EQ(mine.size(), 300u) << "a port handed out twice in one process";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child begins with a copy of everything the parent knows about its ports and must still
    // be given different ones. It leaves through _exit so that the parent's exit handlers and
    // buffered test output are not run a second time.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        for (int k = 0; k < 300; ++k) {
            const int port = debugclient::free_port();
            if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
        }
        _exit(0);
    }
    // The parent closes its own write end. While that stayed open, read would never report the end
    // of the data and the loop below would not finish.
    close(fds[1]);
    int port = 0, received = 0, shared = 0;
    while (read(fds[0], &port, sizeof port) == sizeof port) {
        ++received;
        shared += int(mine.count(port));
    }
    close(fds[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(received, 300);
    EXPECT_EQ(shared, 0);
    int low = 0, high = 0;
    // If the file cannot be read, both bounds stay 0 and the range check below is skipped. With a
    // lower bound of 32768 the sum is 32767 - 20000 = 12767, so the check runs.
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    // Where the ephemeral range leaves too few ports below it, the kernel's own choice is drawn.
    if (std::min(low - 1, 32767) - 20000 >= 1000) {
        for (const int p : mine) EXPECT_TRUE(p < low || p > high) << p << " lies in the ephemeral range";
    }
}

// ---- whole-process behaviour, each in a child process ----

TEST(DebugServerProcess, QuitRepliesThenEndsTheProcessWithTcpQuit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again: it takes the parent's port and leaves the client to it.
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    // The port travels in the environment because the threadsafe style starts the test program
    // anew, and the environment is what the new process inherits.
    if (!child) setenv("KESTRIVEL_TEST_QUIT_PORT", std::to_string(debugclient::free_port()).c_str(), 1);
    const int port = std::atoi(std::getenv("KESTRIVEL_TEST_QUIT_PORT"));
    std::string reply;
    // The client needs its own thread and must be started first, since EXPECT_EXIT blocks this one
    // until the child has ended.
    std::thread client([&] {
        if (!child && debugclient::wait_listening(port, 30000)) reply = request_first(port, R"({"cmd":"quit","id":9})");
    });
    // The loop has no exit of its own, so the child ends only through the quit command. The exit
    // handler prints the recorded origin to stderr, where the death test looks for it.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fprintf(stderr, "exit origin %s\n", psx_crash_trace_exit_origin()); });
            debug_server_init(port);
            for (;;) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        testing::ExitedWithCode(0), "exit origin tcp_quit");
    // The reply may be read only after the join, as the client thread writes it.
    client.join();
    EXPECT_EQ(reply, "{\"id\":9,\"ok\":true}");
}

TEST(DebugServerProcess, ABusyPortLeavesTheServerStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Death tests match stderr only, so stdout is sent there first. The holder takes a port of the
    // kernel's choice and keeps it open while the server tries the same one.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            const int holder = platform::tcp_listen_loopback(0, 1, nullptr, nullptr);
            debug_server_init(platform::tcp_local_port(holder));
            int listening = 1;
            int err = 0;
            debug_server_get_status(&listening, nullptr, &err);
            std::exit(listening == 0 && err != 0 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "kestrivel: debug server bind\\([0-9]+\\) FAILED");
}

TEST(DebugServerProcess, EnvironmentOverridesTheModRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* env;  // null: unset
        int mod_request;
        int want_listening;
    } cases[] = {{"0", 1, 0}, {"1", 0, 1}, {nullptr, 1, 1}, {nullptr, 0, 0}, {"yes", 1, 1}};
    // Each row runs in its own process, so neither the variable nor a running server carries over
    // to the next. "0" and "1" overrule the request, while an unset variable or "yes" leaves the
    // decision to it.
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                if (c.env)
                    setenv("PSX_DEBUG_SERVER", c.env, 1);
                else
                    unsetenv("PSX_DEBUG_SERVER");
                debug_server_request(c.mod_request);
                debug_server_apply_request(debugclient::free_port());
                int listening = -1;
                debug_server_get_status(&listening, nullptr, nullptr);
                if (listening && c.want_listening) {
                    // A later withdrawal stops it again unless the environment forces it on.
                    debug_server_request(0);
                    debug_server_apply_request(0);
                    debug_server_get_status(&listening, nullptr, nullptr);
                    // Exit code 4 marks a failure after the withdrawal and 3 a wrong first state,
                    // so the result tells which half went wrong.
                    std::exit(listening == (c.env && std::strcmp(c.env, "1") == 0) ? 0 : 4);
                }
                std::exit(listening == c.want_listening ? 0 : 3);
            },
            testing::ExitedWithCode(0), "")
            << (c.env ? c.env : "(unset)") << " request " << c.mod_request;
    }
}

}  // namespace
