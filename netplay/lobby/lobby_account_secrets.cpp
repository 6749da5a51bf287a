// The secret file of the account sign-in, one line per lobby server: a server that does not know
// a player's account never sees (nor can delete) the sign-in another server gave.

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "netplay/lobby/lobby_account.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

constexpr size_t kFileLimit = 8192;
constexpr size_t kMaxEntries = 16;

}  // namespace

std::vector<QNetAccountSecret> qnet_account_secrets_read(const char* path) {
    std::vector<QNetAccountSecret> out;
    FILE* f = path ? platform::open_input_file(path) : nullptr;
    if (!f) return out;
    std::string text(kFileLimit, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    std::istringstream lines(text);
    for (std::string line; out.size() < kMaxEntries && std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        QNetAccountSecret e;
        words >> e.id >> e.secret >> e.server;
        if (e.id.empty() || e.secret.empty()) continue;
        e.id = e.id.substr(0, 63);
        e.secret = e.secret.substr(0, 95);
        e.server = e.server.substr(0, 200);
        out.push_back(e);
    }
    return out;
}

bool qnet_account_secrets_write(const char* path, const std::vector<QNetAccountSecret>& entries) {
    if (!path) return false;
    if (entries.empty()) return unlink(path) == 0 || errno == ENOENT;
    std::string text;
    for (const QNetAccountSecret& e : entries)
        text += e.id + " " + e.secret + (e.server.empty() ? "" : " " + e.server) + "\n";
    std::string error;
    return platform::atomic_write_private_file(path, text, error);
}

int qnet_account_secret_pick(const std::vector<QNetAccountSecret>& entries, const std::string& server) {
    int unnamed = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!server.empty() && entries[i].server == server) return int(i);
        if (entries[i].server.empty() && unnamed < 0) unnamed = int(i);
    }
    return unnamed;
}

std::string qnet_account_server_key(const std::string& host, int port) {
    std::string key = host;
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    return key + ":" + std::to_string(port);
}
