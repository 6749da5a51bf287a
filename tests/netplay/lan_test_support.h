// Loopback helpers of the LAN lobby tests: a raw UDP socket that talks to a room like a foreign
// peer, a host process forked from the test that obeys commands from a pipe, and resetting the
// bridge's process-wide state between cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lantest {

// Puts the LAN lobby and the bridge back to their start-up state, with the shared file in folder; a
// scan asks a single port nobody holds.
void reset(const std::string& folder);

// A UDP socket bound to 127.0.0.1 on a free port.
struct Peer {
    int fd = -1;
    Peer();
    ~Peer();
    int port() const;
    void send(int port, const std::string& text) const;
    // Datagrams received within ms, pumping this process's lobby meanwhile when pump is set; with
    // enough, it returns as soon as that many have come.
    std::vector<std::string> receive(int ms, bool pump, size_t enough = 0) const;
};

// A UDP port of 127.0.0.1 that was free a moment ago (the kernel's choice), for a room that needs
// no scan to be found: a fixed one may be held by another program on the machine.
int free_port();

// A process forked from the test that creates a LAN room on 127.0.0.1:port in folder (as "name"
// with build version) and pumps it; it reads one-word commands from a pipe: "kick" empties seat 1,
// "caps" stores match caps in the room, "quit" ends it. It ends by itself after 20 s.
struct HostProcess {
    int pid = -1;
    int pipe_w = -1;
    int done_r = -1;  // the host writes each command back once it has carried it out
    HostProcess(const std::string& folder, int port, const std::string& name, const std::string& version);
    ~HostProcess();
    // Returns once the host has carried the command out (or has ended), so what the test sends next
    // meets a room that already changed however slowly the host process is scheduled.
    void command(const std::string& word) const;
};

// A join text for a room as a guest of another build or game would send it.
std::string join_text(const std::string& id, const std::string& name, const std::string& password,
                      const std::string& version, const std::string& game);

uint64_t now_ms();

}  // namespace lantest
